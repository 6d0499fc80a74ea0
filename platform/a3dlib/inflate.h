// zlib inflation of one PRC section, with a ceiling on what it may produce.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace a3dlib {

// Inflates the zlib stream that starts at `data` (it may be followed by other
// bytes: inflation stops at the stream's end marker). The output is refused
// when it would exceed kMaxInflatedBytes or kMaxInflateRatio times the input
// available, so a crafted stream cannot make us allocate without bound.
// Returns false with a reason in `error`.
constexpr uint64_t kMaxInflatedBytes = uint64_t(1) << 30;
constexpr uint64_t kMaxInflateRatio = 1100;  // deflate itself cannot exceed about 1032:1
bool InflateSection(const uint8_t* data, size_t size, std::vector<uint8_t>& out, std::string& error);

}  // namespace a3dlib
