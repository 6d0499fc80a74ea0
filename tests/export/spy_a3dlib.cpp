// A 3D library that records what the plug-in hands it and passes every call on
// to the real library. It lets the tests see the temporary PRC files exactly as
// the library got them: their name, their mode and their bytes.
//
//   TRAXEL_SPY_REAL  the real library to pass calls on to
//   TRAXEL_SPY_DIR   where to record: calls.txt (one line per call) and
//                    load-N.prc, a copy of the N-th file loaded (from 1)
#include <dlfcn.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "A3DInterface.h"

namespace {

void* RealLibrary() {
  static void* handle = [] {
    const char* path = std::getenv("TRAXEL_SPY_REAL");
    return path ? dlopen(path, RTLD_NOW | RTLD_LOCAL) : nullptr;
  }();
  return handle;
}

template <typename F>
F Real(const char* name) {
  void* h = RealLibrary();
  return h ? reinterpret_cast<F>(dlsym(h, name)) : nullptr;
}

std::string SpyDir() {
  const char* d = std::getenv("TRAXEL_SPY_DIR");
  return d ? d : ".";
}

void Record(const std::string& line) {
  std::ofstream(SpyDir() + "/calls.txt", std::ios::app) << line << "\n";
}

int g_loads = 0;

}  // namespace

#define SPY_FORWARD(name, params, args)                        \
  A3D_EXPORT A3DStatus name params {                           \
    Record(#name);                                             \
    auto real = Real<PF##name>(#name);                         \
    return real ? real args : A3D_ERROR;                       \
  }

SPY_FORWARD(A3DDllGetVersion, (A3DInt32 * a, A3DInt32* b), (a, b))
SPY_FORWARD(A3DDllInitialize, (A3DInt32 a, A3DInt32 b), (a, b))
SPY_FORWARD(A3DDllTerminate, (void), ())
SPY_FORWARD(A3DAsmModelFileDelete, (A3DAsmModelFile * m), (m))
SPY_FORWARD(A3DAsmModelFileGet, (const A3DAsmModelFile* m, A3DAsmModelFileData* d), (m, d))
SPY_FORWARD(A3DAsmProductOccurrenceGet, (const A3DAsmProductOccurrence* o, A3DAsmProductOccurrenceData* d), (o, d))
SPY_FORWARD(A3DAsmPartDefinitionGet, (const A3DAsmPartDefinition* p, A3DAsmPartDefinitionData* d), (p, d))
SPY_FORWARD(A3DRiRepresentationItemGet, (const A3DRiRepresentationItem* i, A3DRiRepresentationItemData* d), (i, d))
SPY_FORWARD(A3DEntityGetType, (const A3DEntity* e, A3DUns32* t), (e, t))
SPY_FORWARD(A3DTessBaseGet, (const A3DTessBase* t, A3DTessBaseData* d), (t, d))
SPY_FORWARD(A3DTess3DGet, (const A3DTessBase* t, A3DTess3DData* d), (t, d))

A3D_EXPORT A3DStatus A3DAsmModelFileLoadFromFile(const char* path, const A3DRWParamsLoadData* params,
                                                 A3DAsmModelFile** model) {
  ++g_loads;
  struct stat st;
  const bool found = path && ::lstat(path, &st) == 0;
  char line[64];
  std::snprintf(line, sizeof line, "\t%s\t%o\t%lld", found && S_ISREG(st.st_mode) ? "file" : "other",
                found ? static_cast<unsigned>(st.st_mode & 07777) : 0u,
                found ? static_cast<long long>(st.st_size) : -1LL);
  Record(std::string("A3DAsmModelFileLoadFromFile\t") + (path ? path : "") + line);
  if (found) {
    std::ifstream in(path, std::ios::binary);
    std::ofstream(SpyDir() + "/load-" + std::to_string(g_loads) + ".prc", std::ios::binary) << in.rdbuf();
  }
  auto real = Real<PFA3DAsmModelFileLoadFromFile>("A3DAsmModelFileLoadFromFile");
  return real ? real(path, params, model) : A3D_ERROR;
}
