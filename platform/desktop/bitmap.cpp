// Bitmap resources of modules: LoadBitmapA over the table a module exports
// (resources.h), and the bitmap handles it gives out.
#ifndef _GNU_SOURCE
#define _GNU_SOURCE
#endif
#include <dlfcn.h>
#include <link.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <vector>

#include "module_internal.h"
#include "resources.h"
#include "win32.h"

// Bitmap handles are heap objects made from device-independent bitmaps found in a module's
// resource table. LoadBitmapA turns the name into a numeric id, finds the matching table entry,
// has ParseDib copy it into this top-down form and enters the pointer in g_bitmaps. The functions
// that take a handle look it up in that set first, so a null, deleted or foreign value gets a
// failure result. A handle lives until DeleteObject removes it, or until the set itself is
// destroyed. Palette and pixels stay as parsed, without conversion to another depth.
struct HBITMAP__ {
  int32_t width = 0;
  int32_t height = 0;
  uint16_t bits_per_pixel = 0;
  std::size_t stride = 0;             // bytes per pixel row
  std::vector<uint32_t> palette;      // 0x00RRGGBB
  std::vector<unsigned char> pixels;  // rows from the top down
};

namespace {

// Every live handle, so that foreign values are refused. Like the system's own
// graphics objects, whatever a process still holds goes when the process ends.
struct BitmapRegistry : std::set<HBITMAP__*> {
  // Copying is deleted because the destructor deletes the bitmaps: two registries with the same
  // pointers would free them twice.
  BitmapRegistry() = default;
  BitmapRegistry(const BitmapRegistry&) = delete;
  BitmapRegistry& operator=(const BitmapRegistry&) = delete;
  ~BitmapRegistry() {
    for (HBITMAP__* bitmap : *this) delete bitmap;
  }
};

std::mutex g_bitmaps_lock;
BitmapRegistry g_bitmaps;

// Looks the pointer up by value and never reads through it, so any value may be passed. The
// const_cast is needed only to match the set's key type.
bool IsBitmap(const void* handle) {
  std::lock_guard<std::mutex> lock(g_bitmaps_lock);
  return g_bitmaps.count(static_cast<HBITMAP__*>(const_cast<void*>(handle))) != 0;
}

uint32_t ReadU32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}
uint16_t ReadU16(const unsigned char* p) {
  return static_cast<uint16_t>(p[0] | p[1] << 8);
}

// Reads a device-independent bitmap: an info header, a colour table and
// uncompressed pixel rows. Everything is checked against the resource's size.
HBITMAP__* ParseDib(const unsigned char* data, std::size_t size) {
  // The shortest header accepted. Checking the size against it first makes the fixed-offset reads
  // below stay inside the data.
  constexpr std::size_t kInfoHeaderSize = 40;
  if (data == nullptr || size < kInfoHeaderSize) return nullptr;
  const uint32_t header_size = ReadU32(data);
  const int32_t width = static_cast<int32_t>(ReadU32(data + 4));
  const int32_t height = static_cast<int32_t>(ReadU32(data + 8));
  const uint16_t planes = ReadU16(data + 12);
  const uint16_t bpp = ReadU16(data + 14);
  const uint32_t compression = ReadU32(data + 16);
  const uint32_t colours_used = ReadU32(data + 32);
  if (header_size < kInfoHeaderSize || header_size > size) return nullptr;
  if (planes != 1 || compression != 0 /* BI_RGB */) return nullptr;
  if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 24 && bpp != 32) return nullptr;
  // The lower bound on height also keeps the negation below from overflowing.
  if (width <= 0 || width > 32767 || height == 0 || height > 32767 || height < -32767) {
    return nullptr;
  }
  // A negative height marks rows stored from the top down; a positive one means the bottom row
  // comes first.
  const bool top_down = height < 0;
  const int32_t rows = top_down ? -height : height;
  std::size_t colours = 0;
  if (bpp <= 8) {
    const std::size_t full = std::size_t{1} << bpp;
    // Zero colours used means a full table: 16 entries at 4 bits per pixel, 256 at 8.
    colours = colours_used == 0 ? full : colours_used;
    if (colours > full) return nullptr;
  } else {
    colours = colours_used;  // optional table, skipped
    if (colours > 256) return nullptr;
  }
  // Rows are padded to whole 32-bit words. A width of 10 at 24 bits is 240 bits, which rounds up
  // to 8 words, or 32 bytes.
  const std::size_t stride = ((static_cast<std::size_t>(width) * bpp + 31) / 32) * 4;
  const std::size_t table_end = header_size + colours * 4;
  const std::size_t pixels_size = stride * static_cast<std::size_t>(rows);
  // The table is tested first so that size - table_end cannot wrap below zero.
  if (table_end > size || pixels_size > size - table_end) return nullptr;

  auto* bitmap = new HBITMAP__;
  bitmap->width = width;
  bitmap->height = rows;
  bitmap->bits_per_pixel = bpp;
  bitmap->stride = stride;
  // Only depths up to 8 bits get a palette, so an empty palette later marks a bitmap whose pixels
  // are direct colours.
  if (bpp <= 8) {
    for (std::size_t i = 0; i < colours; ++i) {
      const unsigned char* q = data + header_size + i * 4;  // blue, green, red, reserved
      bitmap->palette.push_back(static_cast<uint32_t>(q[2]) << 16 |
                                static_cast<uint32_t>(q[1]) << 8 | q[0]);
    }
  }
  bitmap->pixels.resize(pixels_size);
  const unsigned char* first = data + table_end;
  for (int32_t row = 0; row < rows; ++row) {
    // Flips bottom-up data while copying: with 3 rows, row 0 is read from stored row 2.
    const int32_t source = top_down ? row : rows - 1 - row;
    std::memcpy(&bitmap->pixels[static_cast<std::size_t>(row) * stride],
                first + static_cast<std::size_t>(source) * stride, stride);
  }
  return bitmap;
}

// The module's resource table, when the module itself (not one it depends on)
// exports it.
const DesktopResource* ModuleResources(HMODULE module, std::size_t* count) {
  // dlsym on a handle also searches the module's dependencies, so a symbol found here may belong
  // to another library. The link maps compared below settle which object owns it.
  void* symbol = dlsym(static_cast<void*>(module), DESKTOP_MODULE_RESOURCES);
  if (symbol == nullptr) return nullptr;
  Dl_info info;
  struct link_map* owner = nullptr;
  struct link_map* self = nullptr;
  if (dladdr1(symbol, &info, reinterpret_cast<void**>(&owner), RTLD_DL_LINKMAP) == 0) {
    return nullptr;
  }
  if (dlinfo(static_cast<void*>(module), RTLD_DI_LINKMAP, &self) != 0 || owner != self) {
    return nullptr;
  }
  DesktopModuleResourcesProc* proc = nullptr;
  static_assert(sizeof(proc) == sizeof(symbol), "function and object pointers differ in size");
  // Copies the pointer's bytes because C++ does not guarantee a cast from an object pointer to a
  // function pointer.
  std::memcpy(&proc, &symbol, sizeof(proc));
  return proc(count);
}

// Accepts an integer id carried in the pointer value itself, or a "#" followed by a decimal
// number. Other names fail, since the table is searched by number only.
bool ResourceId(LPCSTR name, uint16_t* id) {
  const auto value = reinterpret_cast<uintptr_t>(name);
  // Values up to 0xFFFF are ids, not addresses, and must be caught before name is dereferenced.
  if (value != 0 && value <= 0xFFFF) {
    *id = static_cast<uint16_t>(value);
    return true;
  }
  // "#102" names resource 102, as on Windows.
  if (name == nullptr || name[0] != '#' || name[1] == '\0') return false;
  char* end = nullptr;
  const unsigned long number = std::strtoul(name + 1, &end, 10);
  // Requires the digits to run to the end of the string, so "#102x" is refused, as are 0 and
  // numbers beyond 16 bits.
  if (*end != '\0' || number == 0 || number > 0xFFFF) return false;
  *id = static_cast<uint16_t>(number);
  return true;
}

}  // namespace

// Returns a handle the caller releases with DeleteObject, or null on failure.
extern "C" HBITMAP WINAPI LoadBitmapA(HINSTANCE hInstance, LPCSTR lpBitmapName) {
  uint16_t id = 0;
  if (!ResourceId(lpBitmapName, &id)) return nullptr;
  // A null instance asks for the system's own bitmaps, which this desktop has not.
  if (!desktop::IsLoadedModule(hInstance)) return nullptr;
  std::size_t count = 0;
  const DesktopResource* table = ModuleResources(hInstance, &count);
  if (table == nullptr) return nullptr;
  for (std::size_t i = 0; i < count; ++i) {
    if (table[i].type != RT_BITMAP || table[i].id != id) continue;
    HBITMAP__* bitmap = ParseDib(table[i].data, table[i].size);
    // The first entry with the right type and id decides: if its data is malformed, later
    // duplicates are not tried.
    if (bitmap == nullptr) return nullptr;
    std::lock_guard<std::mutex> lock(g_bitmaps_lock);
    g_bitmaps.insert(bitmap);
    return bitmap;
  }
  return nullptr;
}

// A null buffer asks for the size needed. The row size reported is computed with 16-bit padding
// and can differ from the stored stride: 10 pixels at 8 bits give 10 bytes here against 12 in
// memory.
extern "C" int WINAPI GetObjectA(HGDIOBJ h, int c, LPVOID pv) {
  if (!IsBitmap(h)) return 0;
  const auto* bitmap = static_cast<const HBITMAP__*>(h);
  if (pv == nullptr) return static_cast<int>(sizeof(BITMAP));
  if (c < static_cast<int>(sizeof(BITMAP))) return 0;
  BITMAP out{};
  out.bmType = 0;
  out.bmWidth = bitmap->width;
  out.bmHeight = bitmap->height;
  // Rows of a device-dependent bitmap are padded to 16 bits.
  out.bmWidthBytes = static_cast<int32_t>(((bitmap->width * bitmap->bits_per_pixel + 15) / 16) * 2);
  out.bmPlanes = 1;
  out.bmBitsPixel = bitmap->bits_per_pixel;
  out.bmBits = nullptr;
  std::memcpy(pv, &out, sizeof(out));
  return static_cast<int>(sizeof(BITMAP));
}

// Lookup and removal happen under one lock, so of two calls with the same handle only one gets the
// pointer to delete; the other returns FALSE.
extern "C" BOOL WINAPI DeleteObject(HGDIOBJ ho) {
  HBITMAP__* bitmap = nullptr;
  {
    std::lock_guard<std::mutex> lock(g_bitmaps_lock);
    auto it = g_bitmaps.find(static_cast<HBITMAP__*>(ho));
    if (it == g_bitmaps.end()) return FALSE;
    bitmap = *it;
    g_bitmaps.erase(it);
  }
  delete bitmap;
  return TRUE;
}

extern "C" int DesktopBitmapPaletteSize(HBITMAP bitmap) {
  if (!IsBitmap(bitmap)) return -1;
  return static_cast<int>(bitmap->palette.size());
}

// Returns the palette index of a pixel, with y counted from the top, or -1 for a bad handle, a
// bitmap without a palette or a point outside it. The index may lie past the end of a short
// palette, for which DesktopBitmapPaletteColor answers -1.
extern "C" int DesktopBitmapPixelIndex(HBITMAP bitmap, int x, int y) {
  if (!IsBitmap(bitmap) || bitmap->palette.empty()) return -1;
  if (x < 0 || y < 0 || x >= bitmap->width || y >= bitmap->height) return -1;
  const unsigned bpp = bitmap->bits_per_pixel;
  // At 4 bits per pixel, x = 3 starts at bit 12: byte 1, bit 4 within it, so the shift is 0 and
  // the low half is taken.
  const std::size_t bit = static_cast<std::size_t>(x) * bpp;
  const unsigned char byte = bitmap->pixels[static_cast<std::size_t>(y) * bitmap->stride + bit / 8];
  // The leftmost pixel sits in the highest bits of its byte.
  const unsigned shift = 8 - bpp - static_cast<unsigned>(bit % 8);
  return (byte >> shift) & ((1u << bpp) - 1);
}

extern "C" int32_t DesktopBitmapPaletteColor(HBITMAP bitmap, int index) {
  if (!IsBitmap(bitmap) || index < 0 || static_cast<std::size_t>(index) >= bitmap->palette.size()) {
    return -1;
  }
  // Entries are 0x00RRGGBB, so a colour is never negative and cannot be mistaken for -1.
  return static_cast<int32_t>(bitmap->palette[static_cast<std::size_t>(index)]);
}
