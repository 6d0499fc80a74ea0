// What the desktop's own files share about loaded modules.
#pragma once

#include <string>

#include "win32.h"

namespace desktop {
// The full path of the running executable, or empty.
std::string ExecutablePath();
// Whether a handle names an object the dynamic linker has loaded into the process.
// Only compares addresses, so any value may be asked about.
bool IsLoadedModule(HMODULE module);
// The full path of a loaded module (null: the executable), or empty when the
// handle names no loaded module.
std::string ModulePath(HMODULE module);
}  // namespace desktop
