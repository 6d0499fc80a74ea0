// Resources of a module on systems whose shared objects have no resource section.
//
// A module that carries resources exports one C function, DesktopModuleResources,
// that hands out its table; LoadBitmapA finds it in the module named by the
// instance handle. A bitmap resource holds what a Windows RT_BITMAP resource holds:
// a device-independent bitmap (BITMAPINFOHEADER, colour table, pixel rows) without
// the file header of a .bmp file.
#pragma once

#include <cstddef>
#include <cstdint>

#include "win32.h"

#if !defined(_WIN32)

struct DesktopResource {
  uint16_t type;  // RT_BITMAP, ...
  uint16_t id;    // the integer resource name
  const unsigned char* data;
  std::size_t size;
};

#define DESKTOP_MODULE_RESOURCES "DesktopModuleResources"

// The exported function: the module's resources and their number.
extern "C" typedef const DesktopResource* DesktopModuleResourcesProc(std::size_t* count);

extern "C" {
// What a bitmap handle holds beyond GetObjectA: the size of its colour table, and
// the colour-table index of one pixel (x, y from the top-left corner), -1 when the
// handle is no bitmap, the point lies outside or the bitmap has no colour table.
DESKTOP_API int DesktopBitmapPaletteSize(HBITMAP bitmap);
DESKTOP_API int DesktopBitmapPixelIndex(HBITMAP bitmap, int x, int y);
// The colour of a colour-table entry as 0x00RRGGBB, or -1.
DESKTOP_API int32_t DesktopBitmapPaletteColor(HBITMAP bitmap, int index);
}

#endif
