// The module's resources on systems without a resource section: the same bitmap
// the Windows build compiles from res/Traxel.rc, embedded as bytes, and the table
// the desktop's LoadBitmapA looks up in this module.
#if !defined(_WIN32)

#include "resources.h"

#include "resource.h"

namespace {
// The device-independent bitmap of res/Toolbar.bmp, without its file header.
const unsigned char kToolbarBitmap[] = {
#include "ToolbarBitmap.inc"
};

const DesktopResource kResources[] = {
    {RT_BITMAP, IDB_TOOLBAR, kToolbarBitmap, sizeof(kToolbarBitmap)},
};
}  // namespace

extern "C" __attribute__((visibility("default"))) const DesktopResource* DesktopModuleResources(
    std::size_t* count) {
  if (count != nullptr) *count = sizeof(kResources) / sizeof(kResources[0]);
  return kResources;
}

#endif
