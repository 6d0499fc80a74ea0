// Bit-level reading of PRC section streams.
//
// Every read is bounds-checked: running past the end of the stream, or meeting
// an encoding no writer produces, throws ParseError. Nothing here trusts a
// count or a length taken from the stream.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace a3dlib {

class ParseError : public std::runtime_error {
 public:
  explicit ParseError(const std::string& what) : std::runtime_error(what) {}
};

class BitReader {
 public:
  BitReader(const uint8_t* data, size_t size) : data_(data), size_bits_(uint64_t(size) * 8) {}

  uint64_t Position() const { return pos_; }
  uint64_t SizeBits() const { return size_bits_; }
  uint64_t BitsRemaining() const { return size_bits_ - pos_; }

  bool ReadBit() {
    if (pos_ >= size_bits_) Overrun();
    bool bit = (data_[pos_ >> 3] >> (7 - (pos_ & 7))) & 1;
    ++pos_;
    return bit;
  }
  // n (0..32) bits, most significant first. Inline: it is the innermost step of
  // every primitive; the rare cases (the last bytes, bad widths) go out of line.
  uint32_t ReadBits(unsigned n) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    uint64_t first = pos_ >> 3;
    if (n - 1 < 32 && n <= BitsRemaining() && first + 8 <= size_bits_ / 8) {
      // Eight bytes hold any field of up to 32 bits from any bit offset.
      uint64_t window;
      std::memcpy(&window, data_ + first, sizeof window);
      window = __builtin_bswap64(window);
      unsigned skip = unsigned(pos_ & 7);
      pos_ += n;
      return uint32_t((window << skip) >> (64 - n));
    }
#endif
    return ReadBitsSlow(n);
  }
  void Skip(uint64_t n) {
    if (n > BitsRemaining()) Overrun();
    pos_ += n;
  }

  // The PRC primitives.
  bool ReadBoolean() { return ReadBit(); }
  uint8_t ReadCharacter() { return uint8_t(ReadBits(8)); }
  uint16_t ReadUnsignedShort();  // low byte first
  uint32_t ReadUnsignedInteger();
  int32_t ReadInteger();
  double ReadDouble();
  float ReadFloatAsBytes();  // IEEE single, least significant byte first
  // Returns false for a null string.
  bool ReadString(std::string* out);
  void SkipString() { ReadString(nullptr); }
  void SkipUserData();
  uint32_t ReadUnsignedIntegerWithVariableBitNumber(unsigned n) { return ReadBits(n); }
  // Sign bit, then n-1 bits of magnitude; read as one field.
  int32_t ReadIntegerWithVariableBitNumber(unsigned n) {
    if (n == 0) return 0;
    if (n > 32) VariableWidthTooWide();
    uint32_t field = ReadBits(n);
    uint32_t magnitude = n == 1 ? 0 : field & (~uint32_t(0) >> (33 - n));
    // Magnitudes reach at most 2^31 - 1, so negation stays in range.
    return (field >> (n - 1)) ? -int32_t(magnitude) : int32_t(magnitude);
  }
  uint32_t ReadNumberOfBitsThenUnsignedInteger();

  // A count of elements that each take at least min_bits: refused when the
  // stream cannot hold that many, so no caller allocates for a lying count.
  uint32_t ReadCount(unsigned min_bits = 1);
  void CheckCount(uint64_t count, unsigned min_bits) const;

  [[noreturn]] void Overrun() const;

 private:
  uint32_t ReadBitsSlow(unsigned n);
  [[noreturn]] static void VariableWidthTooWide();

  const uint8_t* data_;
  uint64_t size_bits_;
  uint64_t pos_ = 0;
};

// Decodes the 2-to-22-bit prefix code of a PRC double from the bits the
// reader yields; exposed for tests and for the table's own checks.
struct DoubleCodeEntry {
  unsigned length;
  uint32_t code;
  uint64_t pattern;  // IEEE bits of the value (or of the exponent with a zero mantissa)
  bool special;      // a value in its own right, not an exponent
};
const std::vector<DoubleCodeEntry>& DoubleCodeTable();

// Arrays of the compressed tessellation and the compressed B-rep: optionally
// Huffman-coded. `has_flag` says whether a leading bit tells if the array is
// compressed; without it `implied_compressed` does.
struct CharacterArrayOptions {
  unsigned nbits = 8;           // width of a value inside the Huffman payload
  bool is_short = false;        // uncompressed elements are 16 bits, low byte first
  bool has_flag = true;
  bool implied_compressed = false;
  bool sign_extend_6 = false;   // values are signed 6-bit numbers (bit-count deltas)
};
std::vector<int32_t> ReadCharacterArray(BitReader& r, const CharacterArrayOptions& options);
std::vector<int32_t> ReadCompressedIntegerArray(BitReader& r);
std::vector<int32_t> ReadCompressedIndiceArray(BitReader& r);
// The variant without a flag bit: compressed exactly when the caller's count exceeds 3.
std::vector<int32_t> ReadCompressedIndiceArrayWithoutBit(BitReader& r, uint64_t reference_count);

// Largest number of elements one compressed array may claim (each element may
// take no bits at all in a single-leaf code, so the payload cannot bound it).
constexpr uint64_t kMaxArrayElements = uint64_t(1) << 24;

}  // namespace a3dlib
