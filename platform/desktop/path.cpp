// _splitpath with the runtime's rules: the directory runs to the last separator
// ('/' or '\'), the extension from the last dot after it. Paths here have no drive
// letters, so the drive part is always empty. Each part is cut to the size the
// runtime's buffers have (_MAX_DRIVE, _MAX_DIR, _MAX_FNAME, _MAX_EXT).
#include <cstring>

#include "win32.h"

namespace {
void CopyPart(char* out, std::size_t capacity, const char* begin, const char* end) {
  if (out == nullptr) return;
  std::size_t n = static_cast<std::size_t>(end - begin);
  if (n > capacity - 1) n = capacity - 1;
  std::memcpy(out, begin, n);
  out[n] = '\0';
}
}  // namespace

extern "C" void _splitpath(const char* path, char* drive, char* dir, char* fname, char* ext) {
  if (path == nullptr) path = "";
  const char* end = path + std::strlen(path);
  if (drive != nullptr) drive[0] = '\0';

  const char* name = path;  // first character after the last separator
  for (const char* p = path; p != end; ++p) {
    if (*p == '/' || *p == '\\') name = p + 1;
  }
  const char* dot = nullptr;
  for (const char* p = name; p != end; ++p) {
    if (*p == '.') dot = p;
  }
  if (dot == nullptr) dot = end;

  CopyPart(dir, _MAX_DIR, path, name);
  CopyPart(fname, _MAX_FNAME, name, dot);
  CopyPart(ext, _MAX_EXT, dot, end);
}
