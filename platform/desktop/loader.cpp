// Dynamic loading over dlopen, with the Windows search order for bare names:
// the folder of the running executable first, then the system's search.
#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <string>

#include "win32.h"

namespace {
// Libraries are loaded, searched for symbols and released through the dynamic linker, with its
// handle serving directly as the HMODULE. For a name without a slash, LoadLibraryExA first tries
// the folder found here from the process's own executable link; an empty result skips that step.
std::string ExecutableFolder() {
  char buffer[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", buffer, sizeof(buffer) - 1);
  if (n <= 0) return std::string();
  buffer[n] = '\0';
  std::string path(buffer);
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}
}  // namespace

extern "C" HMODULE WINAPI LoadLibraryExA(LPCSTR lpLibFileName, HANDLE, DWORD) {
  if (lpLibFileName == nullptr || *lpLibFileName == '\0') return nullptr;
  // RTLD_NOW makes a library with unresolved symbols fail here instead of at a later call;
  // RTLD_LOCAL keeps its symbols from resolving those of libraries loaded afterwards.
  const int mode = RTLD_NOW | RTLD_LOCAL;
  const bool bare = std::strchr(lpLibFileName, '/') == nullptr;
  void* handle = nullptr;
  if (bare) {
    const std::string folder = ExecutableFolder();
    if (!folder.empty()) {
      const std::string beside = folder + "/" + lpLibFileName;
      if (access(beside.c_str(), F_OK) == 0) handle = dlopen(beside.c_str(), mode);
    }
  }
  // Also reached when the file beside the executable exists but fails to load.
  if (handle == nullptr) handle = dlopen(lpLibFileName, mode);
  return static_cast<HMODULE>(handle);
}

extern "C" FARPROC WINAPI GetProcAddress(HMODULE hModule, LPCSTR lpProcName) {
  if (hModule == nullptr || lpProcName == nullptr) return nullptr;
  void* symbol = dlsym(static_cast<void*>(hModule), lpProcName);
  FARPROC proc;
  static_assert(sizeof(proc) == sizeof(symbol), "function and object pointers differ in size");
  std::memcpy(&proc, &symbol, sizeof(proc));
  return proc;
}

extern "C" BOOL WINAPI FreeLibrary(HMODULE hLibModule) {
  if (hLibModule == nullptr) return FALSE;
  // dlclose returns 0 on success, the reverse of BOOL. It drops one reference, so a library loaded
  // twice needs two calls.
  return dlclose(static_cast<void*>(hLibModule)) == 0 ? TRUE : FALSE;
}

extern "C" int _unlink(const char* path) { return unlink(path); }
