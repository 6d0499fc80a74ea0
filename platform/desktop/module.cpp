// Module handles and file names over the dynamic linker.
//
// A module handle here is what dlopen returns, the same value LoadLibraryExA hands
// out, so a handle the host got when it loaded a plug-in equals the one the
// plug-in finds for itself by name.
#ifndef _GNU_SOURCE
#define _GNU_SOURCE
#endif
#include <dlfcn.h>
#include <limits.h>
#include <link.h>
#include <strings.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "module_internal.h"
#include "win32.h"

namespace desktop {

std::string ExecutablePath() {
  char buffer[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", buffer, sizeof(buffer) - 1);
  if (n <= 0) return std::string();
  buffer[n] = '\0';
  return std::string(buffer);
}

bool IsLoadedModule(HMODULE module) {
  if (module == nullptr) return false;
  void* self = dlopen(nullptr, RTLD_LAZY);
  if (self == nullptr) return false;
  struct link_map* map = nullptr;
  const bool found = dlinfo(self, RTLD_DI_LINKMAP, &map) == 0;
  dlclose(self);
  if (!found) return false;
  // A handle is the dynamic linker's record of the object; compare addresses only,
  // so a stale or foreign value is never read through.
  while (map != nullptr && map->l_prev != nullptr) map = map->l_prev;
  for (; map != nullptr; map = map->l_next) {
    if (static_cast<void*>(map) == static_cast<void*>(module)) return true;
  }
  return false;
}

std::string ModulePath(HMODULE module) {
  if (module == nullptr) return ExecutablePath();
  if (!IsLoadedModule(module)) return std::string();
  struct link_map* map = nullptr;
  if (dlinfo(static_cast<void*>(module), RTLD_DI_LINKMAP, &map) != 0 || map == nullptr) {
    return std::string();
  }
  const char* name = map->l_name;
  if (name == nullptr || *name == '\0') return ExecutablePath();
  if (name[0] == '/') return std::string(name);
  // Loaded by a relative path: the full path is what callers are promised.
  char resolved[PATH_MAX];
  if (realpath(name, resolved) != nullptr) return std::string(resolved);
  return std::string(name);
}

}  // namespace desktop

namespace {

std::string BaseName(const std::string& path) {
  const std::size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Windows adds ".dll" to a module name without an extension; a trailing dot
// stands for "no extension" and is dropped.
std::string WindowsModuleName(const char* name) {
  std::string wanted(name);
  const std::string base = BaseName(wanted);
  if (!base.empty() && base.back() == '.') {
    wanted.pop_back();
  } else if (base.find('.') == std::string::npos) {
    wanted += ".dll";
  }
  return wanted;
}

struct ModuleSearch {
  std::string wanted;  // a file name, or a full path when it holds a separator
  bool by_path = false;
  std::string found;   // the dynamic linker's name of the match
  bool found_executable = false;
};

int VisitModule(struct dl_phdr_info* info, std::size_t, void* data) {
  auto* search = static_cast<ModuleSearch*>(data);
  const char* raw = info->dlpi_name;
  const bool executable = raw == nullptr || *raw == '\0';
  std::string path = executable ? desktop::ExecutablePath() : std::string(raw);
  if (path.empty()) return 0;
  if (search->by_path) {
    char resolved[PATH_MAX];
    if (realpath(path.c_str(), resolved) != nullptr) path = resolved;
  } else {
    path = BaseName(path);
  }
  if (strcasecmp(path.c_str(), search->wanted.c_str()) != 0) return 0;
  search->found = executable ? std::string() : std::string(raw);
  search->found_executable = executable;
  return 1;
}

}  // namespace

extern "C" HMODULE WINAPI GetModuleHandleA(LPCSTR lpModuleName) {
  if (lpModuleName == nullptr) {
    void* self = dlopen(nullptr, RTLD_LAZY);
    // The executable stays loaded for the life of the process, so the reference
    // just taken need not be kept.
    if (self != nullptr) dlclose(self);
    return static_cast<HMODULE>(self);
  }
  if (*lpModuleName == '\0') return nullptr;
  ModuleSearch search;
  search.wanted = WindowsModuleName(lpModuleName);
  for (char& c : search.wanted) {
    if (c == '\\') c = '/';
  }
  search.by_path = search.wanted.find('/') != std::string::npos;
  if (search.by_path) {
    char resolved[PATH_MAX];
    if (realpath(search.wanted.c_str(), resolved) == nullptr) return nullptr;
    search.wanted = resolved;
  }
  if (dl_iterate_phdr(VisitModule, &search) == 0) return nullptr;
  if (search.found_executable) return GetModuleHandleA(nullptr);
  void* handle = dlopen(search.found.c_str(), RTLD_LAZY | RTLD_NOLOAD);
  if (handle == nullptr) return nullptr;
  // Like GetModuleHandle, hand out the handle without holding the module:
  // the object was loaded before this call, so dropping this reference keeps it.
  dlclose(handle);
  return static_cast<HMODULE>(handle);
}

extern "C" DWORD WINAPI GetModuleFileNameA(HMODULE hModule, LPSTR lpFilename, DWORD nSize) {
  if (lpFilename == nullptr || nSize == 0) return 0;
  const std::string path = desktop::ModulePath(hModule);
  if (path.empty()) {
    lpFilename[0] = '\0';
    return 0;
  }
  if (path.size() >= nSize) {
    // Too small a buffer: Windows copies what fits, terminates it and answers nSize.
    std::memcpy(lpFilename, path.data(), nSize - 1);
    lpFilename[nSize - 1] = '\0';
    return nSize;
  }
  std::memcpy(lpFilename, path.c_str(), path.size() + 1);
  return static_cast<DWORD>(path.size());
}
