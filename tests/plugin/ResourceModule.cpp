// A module whose resource table holds bitmaps good and bad, for the desktop's
// LoadBitmapA to read or refuse.
#include <cstdint>
#include <vector>

#include "resources.h"

namespace {

std::vector<unsigned char> Dib(int32_t width, int32_t height, uint16_t bpp, uint32_t compression,
                               uint32_t colours, const std::vector<unsigned char>& pixels,
                               std::size_t paletteEntries) {
  std::vector<unsigned char> out;
  auto u32 = [&out](uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<unsigned char>(v >> (8 * i)));
  };
  auto u16 = [&out](uint16_t v) {
    out.push_back(static_cast<unsigned char>(v));
    out.push_back(static_cast<unsigned char>(v >> 8));
  };
  u32(40);
  u32(static_cast<uint32_t>(width));
  u32(static_cast<uint32_t>(height));
  u16(1);
  u16(bpp);
  u32(compression);
  u32(static_cast<uint32_t>(pixels.size()));
  u32(2835);
  u32(2835);
  u32(colours);
  u32(0);
  for (std::size_t i = 0; i < paletteEntries; ++i) {
    // blue, green, red, reserved: entry i is the grey i * 16
    const unsigned char grey = static_cast<unsigned char>(i * 16);
    out.insert(out.end(), {grey, grey, grey, 0});
  }
  out.insert(out.end(), pixels.begin(), pixels.end());
  return out;
}

// 2 by 2, 8 bits, top-down rows: indexes 1 2 / 3 4.
const std::vector<unsigned char> kTopDown =
    Dib(2, -2, 8, 0, 5, {1, 2, 0, 0, 3, 4, 0, 0}, 5);
// 9 by 2, 1 bit, bottom-up: the bottom row all set, the top row only its first pixel.
const std::vector<unsigned char> kOneBit =
    Dib(9, 2, 1, 0, 2, {0xFF, 0x80, 0, 0, 0x80, 0, 0, 0}, 2);
const std::vector<unsigned char> kTruncated(kTopDown.begin(), kTopDown.begin() + 20);
const std::vector<unsigned char> kRunLength = Dib(2, 2, 4, 2 /* RLE4 */, 16, {0, 0, 0, 0}, 16);
const std::vector<unsigned char> kHuge = Dib(30000, 30000, 4, 0, 16, {0, 0, 0, 0}, 16);
const std::vector<unsigned char> kTooManyColours = Dib(1, 1, 4, 0, 17, {0, 0, 0, 0}, 17);
const std::vector<unsigned char> kNoRows = Dib(1, 0, 8, 0, 1, {}, 1);
const std::vector<unsigned char> kShortPixels(kTopDown.begin(), kTopDown.end() - 1);

const DesktopResource kResources[] = {
    {RT_BITMAP, 1, kTopDown.data(), kTopDown.size()},
    {RT_BITMAP, 2, kOneBit.data(), kOneBit.size()},
    {RT_BITMAP, 3, kTruncated.data(), kTruncated.size()},
    {RT_BITMAP, 4, kRunLength.data(), kRunLength.size()},
    {RT_BITMAP, 5, kHuge.data(), kHuge.size()},
    {RT_BITMAP, 6, kTooManyColours.data(), kTooManyColours.size()},
    {RT_BITMAP, 7, kNoRows.data(), kNoRows.size()},
    {RT_BITMAP, 8, kShortPixels.data(), kShortPixels.size()},
    {RT_BITMAP, 9, nullptr, 0},
    {10 /* RT_RCDATA */, 10, kTopDown.data(), kTopDown.size()},
};

}  // namespace

extern "C" __attribute__((visibility("default"))) const DesktopResource* DesktopModuleResources(
    std::size_t* count) {
  *count = sizeof(kResources) / sizeof(kResources[0]);
  return kResources;
}
