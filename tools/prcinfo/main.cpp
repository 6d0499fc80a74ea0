// prcinfo FILE.prc [--json] [--ply N OUT.ply]
// Shows what a PRC file holds as the plug-in sees it through the 3D library.
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "inspect.h"
#include "prc_reader.h"
#include "tess_mesh.h"

namespace {

const char kUsage[] = "usage: prcinfo FILE.prc [--json] [--ply N OUT.ply]\n";

// Returns 2 so that callers can tell a bad command line from a failure with the file, which gives
// 1.
int Usage() {
  std::fputs(kUsage, stderr);
  return 2;
}

// Tessellation N of the file-order list (over every file structure) as PLY.
bool WriteTessellationPly(const std::string& path, unsigned long n, const std::string& out_path) {
  a3dlib::PrcModel model;
  std::string error;
  if (!a3dlib::ReadPrcFile(path, model, error)) {
    std::fprintf(stderr, "prcinfo: %s\n", error.c_str());
    return false;
  }
  // Points into model, which therefore has to stay alive until the mesh is made.
  const a3dlib::PrcTessellation* tess = nullptr;
  size_t count = 0;
  for (const auto& fs : model.file_structures) {
    // count is the number of tessellations in the structures already passed. With structures of 3
    // and 2, number 4 misses the first, then 4 - 3 = 1 picks the second entry of the next. The
    // loop runs on after a hit.
    if (!tess && n >= count && n - count < fs.tessellations.size()) tess = &fs.tessellations[n - count];
    count += fs.tessellations.size();
  }
  if (!tess) {
    // Handled apart because count - 1 would wrap around for an empty file.
    if (count == 0)
      std::fprintf(stderr, "prcinfo: the file has no tessellations\n");
    else
      std::fprintf(stderr, "prcinfo: the file has no tessellation %lu (it has %zu, numbered from 0 to %zu)\n", n,
                   count, count - 1);
    return false;
  }
  prcinfo::TriangleMesh mesh;
  if (!prcinfo::TessellationMesh(*tess, mesh, error)) {
    std::fprintf(stderr, "prcinfo: tessellation of type %u: %s\n", tess->type, error.c_str());
    return false;
  }
  if (!a3dlib::WritePly(mesh, out_path, error)) {
    std::fprintf(stderr, "prcinfo: %s\n", error.c_str());
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::string path;
  bool json = false;
  bool ply = false;
  unsigned long ply_index = 0;
  std::string ply_path;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      std::fputs(kUsage, stdout);
      return std::fflush(stdout) == 0 ? 0 : 1;
    } else if (std::strcmp(argv[i], "--json") == 0) {
      json = true;
    } else if (std::strcmp(argv[i], "--ply") == 0 && i + 2 < argc) {
      char* end = nullptr;
      ply_index = std::strtoul(argv[i + 1], &end, 10);
      // strtoul accepts a minus sign and wraps the value, and returns 0 for an empty string, so
      // both are refused here along with trailing characters.
      if (!end || *end != '\0' || argv[i + 1][0] == '\0' || argv[i + 1][0] == '-') return Usage();
      ply = true;
      ply_path = argv[i + 2];
      if (ply_path.empty()) return Usage();
      i += 2;
    } else if (path.empty() && argv[i][0] != '-') {
      path = argv[i];
    } else {
      return Usage();
    }
  }
  if (path.empty()) return Usage();
  // The PLY file is put in place by renaming: over the file being read, it
  // would take that file's place.
  struct stat in, out;
  // Comparing device and inode also catches links and different spellings of one path. If the
  // output does not exist yet, stat fails and there is no clash.
  if (ply && ::stat(path.c_str(), &in) == 0 && ::stat(ply_path.c_str(), &out) == 0 && in.st_dev == out.st_dev &&
      in.st_ino == out.st_ino) {
    std::fprintf(stderr, "prcinfo: %s is the file being read; the PLY file needs a name of its own\n",
                 ply_path.c_str());
    return 2;
  }

  prcinfo::Inspection inspection;
  {
    // The block ends the session before the file is listed; inspection keeps no library pointers.
    prcinfo::LibrarySession library;
    if (!library.Ready()) {
      std::fprintf(stderr, "prcinfo: %s\n", library.Error().c_str());
      return 1;
    }
    prcinfo::InspectThroughLibrary(path, inspection);
  }
  // Runs whether or not the library loaded the file, and its failure is only reported, without
  // changing the exit code.
  prcinfo::ListTessellations(path, inspection);
  const std::string report = json ? prcinfo::ToJson(inspection) : prcinfo::ToText(inspection);
  std::fwrite(report.data(), 1, report.size(), stdout);
  // Tested after printing, so a file the library refuses still gets its report, but no PLY file.
  if (!inspection.loaded) return 1;
  if (ply && !WriteTessellationPly(path, ply_index, ply_path)) return 1;
  return 0;
}
