// The scan of a document's 3D annotations and the copy of each PRC stream to disk.
#include "AnnotationScan.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "A3DLoader.h"
#include "LastError.h"
#include "ModelWalk.h"

extern char** environ;

namespace {

constexpr CosType kCosStream = 8;
constexpr ASTCount kCopyBufferSize = 1024;
// The bytes collected from the stream before they go to the file in one write.
constexpr std::size_t kWriteBatch = 64 * 1024;

// The value of the first variable whose name equals `name` without regard to
// case, preferring the exact spelling; null when none is set or all are empty.
const char* GetEnvNoCase(const char* name) {
  const char* exact = std::getenv(name);
  if (exact && *exact) return exact;
  const std::size_t n = std::strlen(name);
  for (char** e = environ; e && *e; ++e) {
    if (::strncasecmp(*e, name, n) == 0 && (*e)[n] == '=' && (*e)[n + 1] != '\0') return *e + n + 1;
  }
  return nullptr;
}

void SetErrnoMessage(const char* what, int err) {
  std::string text = what;
  text += ": ";
  text += std::strerror(err);
  SetLastErrorMessage(text.c_str());
}

bool WriteAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) {
      errno = EIO;
      return false;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

std::string TempFolder() {
  for (const char* name : {"temp", "tmp"}) {
    if (const char* value = GetEnvNoCase(name)) return value;
  }
  if (const char* value = std::getenv("TMPDIR"); value && *value) return value;
  return "/tmp";
}

int CreateTempPRCFile(const std::string& folder, TempPRCFile& file) {
  std::string path = folder;
  if (path.empty() || path.back() != '/') path += '/';
  path += "QorTemp-XXXXXX.prc";
  // Created with O_CREAT|O_EXCL and mode 0600: an existing file or link of
  // that name, whoever put it there, is never opened, followed or replaced.
  const int fd = ::mkostemps(&path[0], 4, O_CLOEXEC);
  if (fd < 0) {
    SetLastErrorMessage("Unable to create PRC file");
    return 0;
  }
  file.fd = fd;
  file.path = path;
  return 1;
}

int RemoveTempPRCFile(TempPRCFile& file, bool report) {
  if (file.fd < 0) return 1;
  // Only the file this scan created goes: if the name now leads elsewhere,
  // someone else's file is left alone.
  struct stat mine, named;
  const bool same = ::fstat(file.fd, &mine) == 0 && ::lstat(file.path.c_str(), &named) == 0 &&
                    mine.st_dev == named.st_dev && mine.st_ino == named.st_ino;
  if (same) ::unlink(file.path.c_str());
  const int closed = ::close(file.fd);
  const int err = errno;
  file.fd = -1;
  file.path.clear();
  if (closed != 0 && err != EINTR) {
    if (report) SetErrnoMessage("Unable to write PRC file", err);
    return 0;
  }
  return 1;
}

int WriteStreamToFile(CosObj stream, TempPRCFile& file) {
  // The previous stream's bytes go first; the descriptor is ours, so the name
  // is never opened again.
  if (::ftruncate(file.fd, 0) != 0 || ::lseek(file.fd, 0, SEEK_SET) != 0) {
    SetErrnoMessage("Unable to write PRC file", errno);
    return 0;
  }
  ASStm stm = CosStreamOpenStm(stream, cosOpenFiltered);
  if (!stm) {
    SetLastErrorMessage("Unable to read the 3D stream of an annotation");
    return 0;
  }
  std::string batch;
  batch.reserve(kWriteBatch + kCopyBufferSize);
  char buffer[kCopyBufferSize];
  bool ok = true;
  for (;;) {
    ASTCount n = ASStmRead(buffer, 1, kCopyBufferSize, stm);
    if (n < 0) n = 0;
    if (n > kCopyBufferSize) n = kCopyBufferSize;
    batch.append(buffer, static_cast<std::size_t>(n));
    if (batch.size() >= kWriteBatch || n < kCopyBufferSize) {
      if (!WriteAll(file.fd, batch.data(), batch.size())) {
        ok = false;
        break;
      }
      batch.clear();
    }
    if (n < kCopyBufferSize) break;
  }
  const int err = errno;
  ASStmClose(stm);
  if (!ok) {
    // A model cut short must not reach the library.
    SetErrnoMessage("Unable to write PRC file", err);
    return 0;
  }
  return 1;
}

int ScanPRCAnnotations(AVDoc avDoc, MeshList& meshes) {
  PDDoc pdDoc = AVDocGetPDDoc(avDoc);
  const std::string folder = TempFolder();
  meshes.Destroy();
  if (!pdDoc) {
    SetLastErrorMessage("The active document has no PDF document to export");
    return 0;
  }
  const ASAtom k3D = ASAtomFromString("3D");
  const ASAtom k3DD = ASAtomFromString("3DD");
  const ASAtom kSubtype = ASAtomFromString("Subtype");
  const ASAtom kPRC = ASAtomFromString("PRC");

  TempPRCFile temp;
  int result = 1;
  for (ASInt32 p = 0; result && p < PDDocGetNumPages(pdDoc); ++p) {
    PDPage page = PDDocAcquirePage(pdDoc, p);
    if (!page) continue;
    for (ASInt32 a = 0; a < PDPageGetNumAnnots(page); ++a) {
      PDAnnot annot = PDPageGetAnnot(page, a);
      if (!PDAnnotIsValid(annot)) continue;
      if (PDAnnotGetSubtype(annot) != k3D) continue;
      CosObj stream = CosDictGet(PDAnnotGetCosObj(annot), k3DD);
      if (CosObjGetType(stream) != kCosStream) continue;  // a 3D reference dictionary, or nothing
      if (CosNameValue(CosDictGet(stream, kSubtype)) != kPRC) continue;  // U3D and others
      if ((temp.fd < 0 && !CreateTempPRCFile(folder, temp)) || !WriteStreamToFile(stream, temp) ||
          !ReadModelFileMeshes(temp.path.c_str(), meshes)) {
        result = 0;
        break;
      }
    }
    PDPageRelease(page);
  }
  // A failure already reported keeps its message.
  if (!RemoveTempPRCFile(temp, result == 1)) result = 0;
  return result;
}

int CollectMeshes(AVDoc avDoc, MeshList& meshes) {
  HMODULE module = LoadA3DLibrary();
  if (!module) return 0;
  if (!InitializeA3DLibrary()) {
    UnloadA3DLibrary(module);
    return 0;
  }
  const int result = ScanPRCAnnotations(avDoc, meshes);
  TerminateA3DLibrary();
  UnloadA3DLibrary(module);
  return result;
}
