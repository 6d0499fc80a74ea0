#include "A3DLoader.h"

#include <string>

#include "LastError.h"

A3DEntryPoint gA3DEntryPoints[kA3DEntryPointCount];

namespace {
// The first operation the plug-in calls that the library lacks, in table order.
const char* MissingCalledOperation() {
  for (int slot : kA3DCalledSlots) {
    if (gA3DEntryPoints[slot] == nullptr) return kA3DEntryPointNames[slot];
  }
  return nullptr;
}
}  // namespace

HMODULE LoadA3DLibrary() {
  HMODULE module = LoadLibraryExA("A3DLIB.dll", nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (module == nullptr) {
    SetLastErrorMessage("Unable to load Acrobat 3D Library (A3DLIB.DLL)");
    return nullptr;
  }
  ResolveA3DEntryPoints(module);
  // A null slot would be called blindly later on; refuse such a library now,
  // while nothing of it has run yet.
  if (const char* missing = MissingCalledOperation()) {
    const std::string message = std::string("Acrobat 3D Library lacks the operation ") + missing;
    // The module goes away, so its pointers must not stay behind in the table.
    for (A3DEntryPoint& slot : gA3DEntryPoints) slot = nullptr;
    FreeLibrary(module);
    SetLastErrorMessage(message.c_str());
    return nullptr;
  }
  return module;
}

void ResolveA3DEntryPoints(HMODULE module) {
  for (int slot = 0; slot < kA3DEntryPointCount; ++slot) {
    gA3DEntryPoints[slot] =
        reinterpret_cast<A3DEntryPoint>(GetProcAddress(module, kA3DEntryPointNames[slot]));
  }
}

int InitializeA3DLibrary() {
  A3DInt32 major = 0;
  A3DInt32 minor = 0;
  // A library that fails here and writes nothing leaves the zeros, which the
  // major-version test rejects; its status adds nothing to that.
  A3DDllGetVersionEntry()(&major, &minor);
  if (major != 2) {
    SetLastErrorMessage("Incompatible Acrobat 3D Library [Invalid major version]");
    return 0;
  }
  if (minor < 0) {
    SetLastErrorMessage("Incompatible Acrobat 3D Library [Invalid minor version]");
    return 0;
  }
  if (A3DDllInitializeEntry()(major, minor) != A3D_SUCCESS) {
    SetLastErrorMessage("Unable to initialize the Acrobat 3D Library");
    return 0;
  }
  return 1;
}

void TerminateA3DLibrary() { A3DDllTerminateEntry()(); }

void UnloadA3DLibrary(HMODULE module) { FreeLibrary(module); }
