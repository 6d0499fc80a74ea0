// Bit strings written as text ("1 00000101 0"), packed most significant bit
// first as the PRC streams are.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct BitString {
  std::vector<uint8_t> bytes;
  size_t bits = 0;

  BitString() = default;
  explicit BitString(const std::string& text) { Append(text); }

  BitString& Append(const std::string& text) {
    for (char c : text) {
      if (c == '0' || c == '1') Push(c == '1');
    }
    return *this;
  }
  BitString& Push(bool bit) {
    if (bits % 8 == 0) bytes.push_back(0);
    if (bit) bytes.back() |= uint8_t(0x80 >> (bits % 8));
    ++bits;
    return *this;
  }
  BitString& Value(uint64_t v, unsigned n) {  // n bits, most significant first
    for (unsigned i = n; i-- > 0;) Push((v >> i) & 1);
    return *this;
  }
  BitString& UnsignedInteger(uint32_t v) {
    while (v != 0) {
      Push(true);
      Value(v & 0xFF, 8);
      v >>= 8;
    }
    return Push(false);
  }
};
