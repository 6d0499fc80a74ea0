// The writer's bit-level encodings against known encodings, and its double table.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <random>

#include "prc_writer.h"

namespace {

using prcwriter::BitWriter;
using prcwriter::DoubleEncoding;

// Drops everything except '0' and '1', so expected values can be grouped with spaces: "1 00000101
// 0" compares as "1000001010".
std::string Strip(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '0' || c == '1') out += c;
  }
  return out;
}

// Bytes go out lowest first, each after a 1 bit, and a 0 bit ends the number: 300 is 0x12C, so
// 0x2C and then 0x01. Zero is just the end bit. A signed value stops once the remaining bytes
// repeat its sign, which is why 128 needs a second byte of zeros: 0x80 alone reads as -128.
TEST(PrcWriterEncoding, UnsignedAndSignedIntegersMatchKnownBits) {
  struct Case {
    bool is_signed;
    // Wide enough for both 0xFFFFFFFE and the negative cases; the casts below narrow it to the 32
    // bits each method takes.
    int64_t value;
    const char* bits;
  };
  const Case cases[] = {
      {false, 0, "0"},
      {false, 5, "1 00000101 0"},
      {false, 300, "1 00101100 1 00000001 0"},
      {false, 128, "1 10000000 0"},
      {false, 0xFFFFFFFE, "1 11111110 1 11111111 1 11111111 1 11111111 0"},
      {true, 0, "0"},
      {true, 128, "1 10000000 1 00000000 0"},
      {true, -1, "1 11111111 0"},
      {true, 127, "1 01111111 0"},
      {true, -128, "1 10000000 0"},
      {true, -129, "1 01111111 1 11111111 0"},
  };
  for (const Case& c : cases) {
    BitWriter w;
    if (c.is_signed) {
      w.WriteInteger(static_cast<int32_t>(c.value));
    } else {
      w.WriteUnsignedInteger(static_cast<uint32_t>(c.value));
    }
    EXPECT_EQ(w.BitString(), Strip(c.bits)) << (c.is_signed ? "Integer " : "UnsignedInteger ") << c.value;
  }
}

// All three values share one writer, so this also shows that nothing is padded to a byte boundary
// between them. The empty string is a single 0 bit, and the short goes out low byte first, 0x01
// and then 0x20.
TEST(PrcWriterEncoding, StringsAndShortsMatchKnownBits) {
  BitWriter w;
  w.WriteString("Ab");
  w.WriteString("");
  w.WriteUnsignedShort(0x2001);
  EXPECT_EQ(w.BitString(), Strip("1 1 00000010 0 01000001 01100010  0  00000001 00100000"));
}

TEST(PrcWriterEncoding, DoublesMatchKnownBits) {
  const std::pair<double, const char*> cases[] = {
      {0.0, "01"},
      {-0.0, "01"},
      {1.0, "0000 0"},
      {-1.0, "0000 1"},
      {0.5, "11101110111 0"},
      {2.0, "11011 0 0"},
      {3.0, "11011 0 1 1000 1 00000000 0 000"},
      {0.1, "000100 0 1 1001 1 10011001 0 110 10011010"},
      {0.001, "1111 0"},
      {-360.0, "111010101 1"},
  };
  for (const auto& [value, bits] : cases) {
    BitWriter w;
    w.WriteDouble(value);
    EXPECT_EQ(w.BitString(), Strip(bits)) << value;
  }
}

TEST(PrcWriterEncoding, DoubleTableIsACompletePrefixCode) {
  const auto& table = prcwriter::DoubleCodeTable();
  size_t exponents = 0;
  uint64_t kraft = 0;  // in units of 2^-22
  // The length is part of the key because codes such as 01 and 001 have the same numeric value.
  std::map<std::pair<unsigned, uint32_t>, int> seen;
  for (const auto& c : table) {
    ASSERT_GE(c.length, 2u);
    ASSERT_LE(c.length, 22u);
    ASSERT_LT(c.code, 1u << c.length);
    exponents += c.is_exponent;
    // A code of length L covers 2^(22-L) of the 2^22 possible 22-bit strings, so length 2 adds
    // 2^20 and length 22 adds 1. A full sum together with the prefix check means no bit string is
    // left without a meaning.
    kraft += uint64_t{1} << (22 - c.length);
    EXPECT_TRUE(seen.emplace(std::make_pair(c.length, c.code), 0).second) << c.length << ":" << c.code;
  }
  EXPECT_EQ(exponents, 2048u);
  EXPECT_EQ(table.size() - exponents, 29u);
  EXPECT_EQ(kraft, uint64_t{1} << 22);
  // No code begins another: a complete prefix code.
  for (const auto& a : table) {
    for (const auto& b : table) {
      if (&a == &b || a.length >= b.length) continue;
      // The shift leaves the first a.length bits of b. Pairs of equal length are skipped above
      // because the map has already shown them to differ.
      EXPECT_NE(b.code >> (b.length - a.length), a.code) << a.length << ":" << a.code << " prefixes " << b.length
                                                          << ":" << b.code;
    }
  }
}

// A decoder that follows the format's description, to check that every value survives.
class BitReader {
 public:
  explicit BitReader(const BitWriter& w) : bits_(w.BitString()) {}
  bool Bit() {
    if (pos_ >= bits_.size()) throw std::out_of_range("past the end");
    return bits_[pos_++] == '1';
  }
  // Highest bit first; n may be at most 32, or the earliest bits are shifted out.
  uint32_t Bits(unsigned n) {
    uint32_t v = 0;
    for (unsigned i = 0; i < n; ++i) v = (v << 1) | Bit();
    return v;
  }
  bool AtEnd() const { return pos_ == bits_.size(); }

  // Extends the code bit by bit until a table entry has the same length and value; since no code
  // begins another, the first match is the right one. The entry supplies the upper bits, and the
  // sign and mantissa bytes are then filled in.
  double Double() {
    const auto& table = prcwriter::DoubleCodeTable();
    uint32_t code = 0;
    const prcwriter::DoubleCode* entry = nullptr;
    for (unsigned length = 1; length <= 22 && !entry; ++length) {
      code = (code << 1) | Bit();
      for (const auto& c : table) {
        if (c.length == length && c.code == code) entry = &c;
      }
    }
    if (!entry) throw std::runtime_error("no code");
    uint8_t b[8];
    // Highest byte first: b[0] holds the sign, and b[1] the last exponent bits above the first
    // mantissa nibble.
    for (int i = 0; i < 8; ++i) b[i] = static_cast<uint8_t>(entry->pattern >> (56 - 8 * i));
    // Holds b by reference, so each call sees the bytes as they stand at that moment.
    auto value = [&b] {
      uint64_t v = 0;
      for (int i = 0; i < 8; ++i) v = (v << 8) | b[i];
      double d;
      std::memcpy(&d, &v, sizeof d);
      return d;
    };
    // Zero has no sign bit. The is_exponent test keeps out exponent entries, which go on to a sign
    // and mantissa.
    if (!entry->is_exponent && entry->pattern == 0) return value();
    if (Bit()) b[0] |= 0x80;
    // The order matters: a whole-value entry returns before the mantissa bit would be read, as it
    // has none.
    if (!entry->is_exponent || !Bit()) return value();
    b[1] |= static_cast<uint8_t>(Bits(4));
    for (int i = 2; i < 8; ++i) {
      if (Bit()) {
        b[i] = static_cast<uint8_t>(Bits(8));
        continue;
      }
      // 0 repeats the previous byte to the end, 6 repeats it up to b[6] and reads b[7], and 1 to 5
      // copy from that many bytes back. For 0.1, b[2] is 0x99, code 6 fills b[3] to b[6], and b[7]
      // is 0x9A.
      const uint32_t d = Bits(3);
      if (d == 0) {
        for (int j = i; j < 8; ++j) b[j] = b[i - 1];
        break;
      }
      if (d == 6) {
        for (int j = i; j < 7; ++j) b[j] = b[i - 1];
        b[7] = static_cast<uint8_t>(Bits(8));
        break;
      }
      // At i = 2 a distance of 3 would reach before b[0].
      if (d == 7 || static_cast<int>(d) > i) throw std::runtime_error("bad copy");
      b[i] = b[i - d];
    }
    return value();
  }

 private:
  std::string bits_;
  size_t pos_ = 0;
};

// All values share one stream, so a value read with the wrong length upsets those after it, and
// AtEnd catches leftover bits. The fixed seed repeats the same values on each run.
TEST(PrcWriterEncoding, DoublesRoundTripInBothEncodings) {
  std::vector<double> values = {1e-300, -2.5e-310, 1.7976931348623157e308, 123456.789, -0.25, 1165.0,
                                2 * M_PI, 0.1188, 0x1.0101010101010p0, 0x1.2121212121234p3, 0x1.abababababab0p-3,
                                std::numeric_limits<double>::denorm_min()};
  std::mt19937_64 rng(7);
  for (int i = 0; i < 4000; ++i) {
    uint64_t bits = rng();
    if (i % 4 == 1) bits &= 0xFFFFFFFF00000000ull;    // short mantissas
    if (i % 4 == 2) bits |= 0x0000FFFFFFFF0000ull;    // repeated bytes
    if ((bits >> 52 & 0x7FF) == 0x7FF) continue;      // not numbers
    double d;
    std::memcpy(&d, &bits, sizeof d);
    values.push_back(d);
  }
  for (DoubleEncoding encoding : {DoubleEncoding::kCompact, DoubleEncoding::kLiteral}) {
    BitWriter w;
    for (double v : values) w.WriteDouble(v, encoding);
    BitReader r(w);
    for (double v : values) {
      const double back = r.Double();
      // Compares bit patterns, excusing only the sign of zero, which the encoding drops.
      ASSERT_EQ(std::memcmp(&back, &v, sizeof v) == 0 || (v == 0 && back == 0), true)
          << std::hexfloat << v << " came back as " << back;
    }
    EXPECT_TRUE(r.AtEnd());
  }
}

TEST(PrcWriterEncoding, CompactDoublesAreNeverLongerThanLiteralOnes) {
  std::mt19937_64 rng(11);
  for (int i = 0; i < 1000; ++i) {
    // Clearing the top two bits makes the value positive and below 2, which also rules out
    // infinities and NaNs.
    uint64_t bits = rng() & 0x3FFFFFFFFFFFFFFFull;
    bits |= (i % 2) ? 0x0000F0F0F0F00000ull : 0;
    double d;
    std::memcpy(&d, &bits, sizeof d);
    BitWriter compact, literal;
    compact.WriteDouble(d, DoubleEncoding::kCompact);
    literal.WriteDouble(d, DoubleEncoding::kLiteral);
    EXPECT_LE(compact.BitCount(), literal.BitCount()) << std::hexfloat << d;
  }
}

}  // namespace
