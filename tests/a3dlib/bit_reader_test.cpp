/*
 * Checks the decoding of PRC bit streams, from single integers and doubles up to Huffman-coded
 * arrays, and the inflation of compressed sections. Inputs are built bit by bit with BitString,
 * read back through a BitReader and compared with known values. Most decoding tests also require
 * that no written bit is left over, because a field read one bit too long or too short would shift
 * everything after it. Malformed bit streams must throw ParseError, while a failed inflation is
 * reported by a false return.
 */
#include "bit_reader.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cmath>
#include <cstring>

#include "bit_string.h"
#include "inflate.h"

namespace {

using a3dlib::BitReader;
using a3dlib::ParseError;

// Comparing bit patterns tells 0.0 from -0.0 and lets a NaN equal itself, which == on doubles does
// not.
uint64_t BitsOf(double d) {
  uint64_t u;
  std::memcpy(&u, &d, sizeof u);
  return u;
}

// Keeps its own copy of the bits and a reader over that copy. s is declared first because r is
// built from the address of its bytes, so s must not change while r is in use.
struct Reader {
  BitString s;
  BitReader r;
  explicit Reader(const BitString& bits) : s(bits), r(s.bytes.data(), s.bytes.size()) {}
  // Bits left that are not padding of the last byte.
  uint64_t Unread() const { return s.bits - r.Position(); }
};

TEST(BitReaderIntegers, WorkedExamples) {
  // A 1 bit announces a byte and a 0 bit ends the number, low byte first. 300 is 0x12C, so it is
  // written as 0x2C, then 0x01, then the closing 0. Zero is the closing bit alone.
  struct Case {
    const char* bits;
    uint32_t unsigned_value;
  } cases[] = {
      {"0", 0},
      {"1 00000101 0", 5},
      {"1 00101100 1 00000001 0", 300},
      {"1 10000000 0", 128},
      {"1 11111110 1 11111111 1 11111111 1 11111111 0", 0xFFFFFFFEu},
  };
  for (const auto& c : cases) {
    Reader rd{BitString(c.bits)};
    EXPECT_EQ(rd.r.ReadUnsignedInteger(), c.unsigned_value) << c.bits;
    EXPECT_EQ(rd.Unread(), 0u) << c.bits;
  }
  // The same framing read as Integer sign-extends from the last byte read.
  struct SignedCase {
    // The top bit of the last byte is the sign, so 128 needs a second, zero byte: 0x80 alone reads
    // as -128.
    const char* bits;
    int32_t value;
  } signed_cases[] = {
      {"1 10000000 1 00000000 0", 128},
      {"1 11111111 0", -1},
      {"1 10000000 0", -128},
      {"1 00000101 0", 5},
      {"0", 0},
      {"1 00000000 1 00000000 1 00000000 1 10000000 0", INT32_MIN},
  };
  for (const auto& c : signed_cases) {
    Reader rd{BitString(c.bits)};
    EXPECT_EQ(rd.r.ReadInteger(), c.value) << c.bits;
    EXPECT_EQ(rd.Unread(), 0u) << c.bits;
  }
}

TEST(BitReaderIntegers, FifthByteAndEarlyEndAreErrors) {
  // Four bytes fill 32 bits, so a fifth is refused even though its value is only 1.
  Reader five{BitString("1 00000001 1 00000000 1 00000000 1 00000000 1 00000001 0")};
  EXPECT_THROW(five.r.ReadUnsignedInteger(), ParseError);
  Reader cut{BitString("1 0000")};
  // After the flag bit only seven bits of the byte are left, padding included, while the flag
  // promises eight.
  BitReader r(cut.s.bytes.data(), 1);  // only the first byte exists
  EXPECT_THROW(r.ReadUnsignedInteger(), ParseError);
}

TEST(BitReaderFields, ShortStringUserDataAndVariableBitNumbers) {
  BitString s;
  // The fields follow one another in a single stream, so the reads below must keep this order, and
  // a wrong length in one field shows up in the next.
  s.Value(0x34, 8).Value(0x12, 8);           // UnsignedShort 0x1234, low byte first
  s.Push(false);                             // null string
  s.Push(true).UnsignedInteger(3).Value('a', 8).Value('b', 8).Value('c', 8);
  s.UnsignedInteger(5).Value(0x1F, 5);       // user data: 5 bits
  // The width includes the sign: one sign bit, then four bits holding 6. With a width of 1 only
  // the sign bit is left, which gives 0.
  s.Push(true).Value(6, 4);                  // IWVBN(5) = -6
  s.Push(false);                             // IWVBN(1) = 0
  s.Value(0xA, 4);                           // UIWVBN(4)
  s.Value(3, 5).Value(5, 3);                 // NumberOfBitsThenUnsignedInteger = 5
  // The bytes come low first and form 0x3FC00000, the single-precision pattern of 1.5.
  s.Value(0x00, 8).Value(0x00, 8).Value(0xC0, 8).Value(0x3F, 8);  // FloatAsBytes 1.5
  Reader rd{s};
  BitReader& r = rd.r;
  EXPECT_EQ(r.ReadUnsignedShort(), 0x1234);
  // Starts non-empty to show that reading a null string clears the target and does not just leave
  // it alone.
  std::string str = "x";
  EXPECT_FALSE(r.ReadString(&str));
  EXPECT_EQ(str, "");
  EXPECT_TRUE(r.ReadString(&str));
  EXPECT_EQ(str, "abc");
  r.SkipUserData();
  EXPECT_EQ(r.ReadIntegerWithVariableBitNumber(5), -6);
  EXPECT_EQ(r.ReadIntegerWithVariableBitNumber(1), 0);
  EXPECT_EQ(r.ReadUnsignedIntegerWithVariableBitNumber(4), 0xAu);
  EXPECT_EQ(r.ReadNumberOfBitsThenUnsignedInteger(), 5u);
  EXPECT_EQ(r.ReadFloatAsBytes(), 1.5f);
  EXPECT_EQ(rd.Unread(), 0u);
}

TEST(BitReaderFields, LyingCountsAndLengthsAreRefused) {
  BitString s;
  s.Push(true).UnsignedInteger(1000).Value('a', 8);  // string claims 1000 bytes
  Reader rd{s};
  // The length is checked even when the caller passes no string to fill.
  EXPECT_THROW(rd.r.ReadString(nullptr), ParseError);
  Reader count{BitString().UnsignedInteger(100000)};
  EXPECT_THROW(count.r.ReadCount(1), ParseError);
  Reader user{BitString().UnsignedInteger(500)};
  EXPECT_THROW(user.r.SkipUserData(), ParseError);
}

// --- doubles

TEST(BitReaderDoubles, WorkedExamples) {
  // A value is a prefix code, a sign bit and, for exponent codes, a mantissa flag. 3.0 uses the
  // exponent code of 2.0, sign 0, flag 1, nibble 1000 and one zero byte; the last four bits, 0
  // 000, complete the mantissa, giving 0x4008000000000000. The code for 0.0 has no sign bit, and
  // those for 1.0 and 0.001 end after the sign.
  struct Case {
    const char* bits;
    double value;
  } cases[] = {
      {"01", 0.0},
      {"0000 0", 1.0},
      {"0000 1", -1.0},
      {"11101110111 0", 0.5},
      {"11011 0 0", 2.0},
      {"11011 0 1 1000 1 00000000 0 000", 3.0},
      {"000100 0 1 1001 1 10011001 0 110 10011010", 0.1},
      {"1111 0", 0.001},
  };
  for (const auto& c : cases) {
    Reader rd{BitString(c.bits)};
    EXPECT_EQ(BitsOf(rd.r.ReadDouble()), BitsOf(c.value)) << c.bits;
    EXPECT_EQ(rd.Unread(), 0u) << c.bits;
  }
}

TEST(BitReaderDoubles, TableIsACompletePrefixCode) {
  const auto& table = a3dlib::DoubleCodeTable();
  // 2048 of these are exponent entries, one per exponent as the next test checks, which leaves 29
  // special values.
  EXPECT_EQ(table.size(), 2077u);
  // A code of length L covers 2^(22 - L) of the 2^22 possible 22-bit strings; a 2-bit code covers
  // 2^20. A smaller sum would leave strings that decode to nothing, a larger one would mean codes
  // that overlap. The length bounds asserted in the loop also keep the shift from going negative.
  uint64_t kraft = 0;  // in units of 2^-22
  for (const auto& e : table) {
    ASSERT_GE(e.length, 2u);
    ASSERT_LE(e.length, 22u);
    kraft += uint64_t(1) << (22 - e.length);
  }
  EXPECT_EQ(kraft, uint64_t(1) << 22);
}

TEST(BitReaderDoubles, EveryCodeDecodesToItsValueWithEitherSign) {
  for (const auto& e : a3dlib::DoubleCodeTable()) {
    for (int sign = 0; sign < 2; ++sign) {
      BitString s;
      s.Value(e.code, e.length);
      // Pattern 0 alone does not identify the special zero, since an exponent entry for 0 without
      // mantissa can have it too. That entry takes a sign bit and can yield -0.0.
      bool zero = e.special && e.pattern == 0;
      if (!zero) s.Push(sign);
      if (!e.special) s.Push(false);  // no mantissa
      Reader rd{s};
      uint64_t expected = e.pattern | (!zero && sign ? 0x8000000000000000ull : 0);
      ASSERT_EQ(BitsOf(rd.r.ReadDouble()), expected) << "code length " << e.length << " code " << e.code;
      ASSERT_EQ(rd.Unread(), 0u);
      // Zero has no sign bit, so a second round would only repeat the first.
      if (zero) break;
    }
  }
  // Exponent entries carry exactly the exponents 0..2047, once each.
  std::vector<int> seen(2048, 0);
  for (const auto& e : a3dlib::DoubleCodeTable()) {
    // Special entries stand for whole values, whose exponents may repeat those of the exponent
    // entries, so they are left out of the count.
    if (!e.special) ++seen[(e.pattern >> 52) & 0x7FF];
  }
  for (int exp = 0; exp < 2048; ++exp) EXPECT_EQ(seen[exp], 1) << exp;
}

TEST(BitReaderDoubles, MantissaCopiesAndFills) {
  // Exponent 1024 (2.0 .. 4.0), nibble 0x5, literal 0x12, copy of B2 (d = 1),
  // literal 0x34, then "fill up to B6 with B5, literal B7 0x56".
  BitString s("11011 0 1");
  // Exponent and nibble give the bytes 40 05. Then come 12, its copy 12, the literal 34, two more
  // 34 from the fill, and 56.
  s.Value(0x5, 4);
  s.Push(true).Value(0x12, 8);
  s.Push(false).Value(1, 3);
  s.Push(true).Value(0x34, 8);
  s.Push(false).Value(6, 3).Value(0x56, 8);
  Reader rd{s};
  EXPECT_EQ(BitsOf(rd.r.ReadDouble()), 0x4005121234343456ull);
  EXPECT_EQ(rd.Unread(), 0u);
  // A copy from further back than the bytes decoded so far, or offset 7, is an error.
  for (unsigned d : {3u, 7u}) {
    BitString bad("11011 0 1");
    // Only the first two bytes are known at this point, so three back lies before the start of the
    // double.
    bad.Value(0x5, 4).Push(false).Value(d, 3);
    Reader r2{bad};
    EXPECT_THROW(r2.r.ReadDouble(), ParseError) << d;
  }
}

// --- compressed arrays

// Writes a Huffman-coded array as the format lays it out: LSB-first payload words.
struct Payload {
  std::vector<uint32_t> words;
  uint64_t bits = 0;
  // Fills each word from its lowest bit upward, the reverse of BitString, and opens a new word
  // after every 32 bits.
  void Bit(unsigned b) {
    if (bits % 32 == 0) words.push_back(0);
    if (b) words.back() |= 1u << (bits % 32);
    ++bits;
  }
  void Field(uint32_t v, unsigned n) {
    for (unsigned i = 0; i < n; ++i) Bit((v >> i) & 1);
  }
  // Codes go in top bit first, unlike fields, so that a decoder meets the bits in the order that
  // leads from the root of the code tree to a leaf. The code 10 is written as 1, 0, while a field
  // with the same value would be written as 0, 1.
  void Code(uint32_t code, unsigned len) {
    for (unsigned i = len; i-- > 0;) Bit((code >> i) & 1);
  }
  void AppendTo(BitString& s) const {
    s.UnsignedInteger(uint32_t(words.size()));
    for (uint32_t w : words)
      for (int k = 0; k < 4; ++k) s.Value((w >> (8 * k)) & 0xFF, 8);
    // Tells how many bits of the last word are used: 70 bits take three words, so 70 - 64 = 6. At
    // least one bit must have been written, or the word count minus one would wrap.
    s.UnsignedInteger(uint32_t(bits - 32 * (words.size() - 1)));
  }
};

struct Leaf {
  uint32_t value;
  unsigned length;
  uint32_t code;
};

// The elements are positions in `leaves`, not values: with kLeaves, element 1 stands for -2.
Payload Huffman(unsigned nbits, const std::vector<Leaf>& leaves, const std::vector<size_t>& elements) {
  Payload p;
  // One bit wider than a value, because a full table of 2^nbits leaves would not fit in nbits.
  p.Field(uint32_t(leaves.size()), nbits + 1);
  p.Field(3, 8);  // code lengths take 3 bits
  for (const Leaf& l : leaves) {
    p.Field(l.value, nbits);
    p.Field(l.length, 3);
    p.Field(l.code, l.length);
  }
  p.Field(uint32_t(elements.size()), 32);
  for (size_t e : elements) p.Code(leaves[e].code, leaves[e].length);
  return p;
}

// A leaf holds the raw bits of its value: 0x3E is 62, which as a signed 6-bit number is 62 - 64 =
// -2.
const std::vector<Leaf> kLeaves = {{5, 1, 0b0}, {0x3E, 2, 0b10}, {1, 2, 0b11}};  // 5, -2 (6-bit), 1

TEST(CompressedArrays, CharacterArrayPlainAndHuffman) {
  BitString s;
  s.Push(false).UnsignedInteger(3).Value(7, 8).Value(0, 8).Value(255, 8);  // plain
  s.Push(true);
  Huffman(6, kLeaves, {0, 1, 2, 0, 0, 2}).AppendTo(s);
  s.Push(true).UnsignedInteger(0);  // empty: nothing follows the size
  s.Push(false).UnsignedInteger(2).Value(0x34, 8).Value(0x12, 8).Value(0xFF, 8).Value(0xFF, 8);  // shorts
  Reader rd{s};
  a3dlib::CharacterArrayOptions chars;
  // Without sign extension the byte 255 stays 255; the shorts below likewise keep 0xFFFF as 65535.
  EXPECT_EQ(a3dlib::ReadCharacterArray(rd.r, chars), (std::vector<int32_t>{7, 0, 255}));
  a3dlib::CharacterArrayOptions deltas;
  deltas.nbits = 6;
  deltas.sign_extend_6 = true;
  EXPECT_EQ(a3dlib::ReadCharacterArray(rd.r, deltas), (std::vector<int32_t>{5, -2, 1, 5, 5, 1}));
  EXPECT_TRUE(a3dlib::ReadCharacterArray(rd.r, chars).empty());
  a3dlib::CharacterArrayOptions shorts;
  shorts.is_short = true;
  shorts.nbits = 16;
  EXPECT_EQ(a3dlib::ReadCharacterArray(rd.r, shorts), (std::vector<int32_t>{0x1234, 0xFFFF}));
  EXPECT_EQ(rd.Unread(), 0u);
}

TEST(CompressedArrays, IntegerAndIndexArrays) {
  // Integer array: plain bit counts 3, 0, 5; values -3, 0, 13.
  BitString s;
  // The bit counts form a character array of their own, ahead of the values. A count of 0 has no
  // value bits at all and stands for 0.
  s.Push(false).UnsignedInteger(3).Value(3, 8).Value(0, 8).Value(5, 8);
  s.Push(true).Value(3, 2);                 // IWVBN(3) = -3
  s.Push(false).Value(13, 4);               // IWVBN(5) = 13
  // Index array, Huffman-coded deltas 5, -2, 1: running bit counts 5, 3, 4.
  s.Push(true);
  // Widths and values are both stored as deltas. The widths add up as 5, 5 - 2 = 3 and 3 + 1 = 4,
  // and each one includes the sign bit of its value.
  Huffman(6, kLeaves, {0, 1, 2}).AppendTo(s);
  s.Push(false).Value(10, 4);               // first value 10
  s.Push(true).Value(2, 2);                 // -2 -> 8
  s.Push(false).Value(7, 3);                // +7 -> 15
  Reader rd{s};
  EXPECT_EQ(a3dlib::ReadCompressedIntegerArray(rd.r), (std::vector<int32_t>{-3, 0, 13}));
  EXPECT_EQ(a3dlib::ReadCompressedIndiceArray(rd.r), (std::vector<int32_t>{10, 8, 15}));
  EXPECT_EQ(rd.Unread(), 0u);
}

TEST(CompressedArrays, WithoutBitVariantFollowsTheCallersCount) {
  // Up to three references: plain deltas, no flag bit.
  BitString plain;
  // The byte 0xFF counts as -1 here, so the widths are 4 and then 3. The argument 3 only selects
  // the plain form; the array still has two elements.
  plain.UnsignedInteger(2).Value(4, 8).Value(0xFF, 8);  // deltas 4, -1
  plain.Push(false).Value(5, 3);                        // 5
  plain.Push(true).Value(1, 2);                         // -1 -> 4
  Reader a{plain};
  EXPECT_EQ(a3dlib::ReadCompressedIndiceArrayWithoutBit(a.r, 3), (std::vector<int32_t>{5, 4}));
  EXPECT_EQ(a.Unread(), 0u);
  // More than three: Huffman-coded, still no flag bit.
  BitString coded;
  // Both elements pick the leaf with value 1, so the widths are 1 and 2.
  Huffman(6, kLeaves, {2, 2}).AppendTo(coded);  // deltas 1, 1
  coded.Push(false);                            // IWVBN(1) = 0
  coded.Push(false).Value(1, 1);                // +1
  Reader b{coded};
  EXPECT_EQ(a3dlib::ReadCompressedIndiceArrayWithoutBit(b.r, 4), (std::vector<int32_t>{0, 1}));
  EXPECT_EQ(b.Unread(), 0u);
}

TEST(CompressedArrays, MalformedPayloadsAreErrors) {
  // Element count larger than the payload can code.
  Payload lying;
  // Written field by field because Huffman() derives the element count from its input. The single
  // leaf has value 5 and the 1-bit code 0. The payload ends right after the claim of 1000
  // elements, without one coded bit.
  lying.Field(1, 7);
  lying.Field(3, 8);
  lying.Field(5, 6);
  lying.Field(1, 3);
  lying.Field(0, 1);
  lying.Field(1000, 32);
  BitString s;
  s.Push(true);
  lying.AppendTo(s);
  Reader rd{s};
  EXPECT_THROW(a3dlib::ReadCompressedIndiceArray(rd.r), ParseError);
  // Two leaves with the same code.
  BitString clash;
  clash.Push(true);
  Huffman(6, {{1, 1, 0}, {2, 1, 0}}, {0}).AppendTo(clash);
  Reader rc{clash};
  EXPECT_THROW(a3dlib::ReadCharacterArray(rc.r, {}), ParseError);
  // A bit count of more than 32 in an integer array.
  BitString wide;
  wide.Push(false).UnsignedInteger(1).Value(40, 8);
  Reader rw{wide};
  EXPECT_THROW(a3dlib::ReadCompressedIntegerArray(rw.r), ParseError);
}

// --- inflation

std::vector<uint8_t> Deflate(const std::vector<uint8_t>& in) {
  // compressBound is the worst case, so the buffer cannot be too small. compress then sets size to
  // the length used, and the resize drops the rest.
  uLongf size = compressBound(uLong(in.size()));
  std::vector<uint8_t> out(size);
  EXPECT_EQ(compress(out.data(), &size, in.data(), uLong(in.size())), Z_OK);
  out.resize(size);
  return out;
}

TEST(Inflate, StopsAtTheStreamEndAndRefusesBrokenStreams) {
  std::vector<uint8_t> text(100000);
  for (size_t i = 0; i < text.size(); ++i) text[i] = uint8_t(i * 7 % 251);
  std::vector<uint8_t> z = Deflate(text);
  // Bytes after the end of the stream must be ignored, neither inflated nor taken as an error.
  std::vector<uint8_t> followed = z;
  followed.insert(followed.end(), {'P', 'R', 'C', 0, 0});
  std::vector<uint8_t> out;
  std::string error;
  ASSERT_TRUE(a3dlib::InflateSection(followed.data(), followed.size(), out, error)) << error;
  EXPECT_EQ(out, text);
  // Cut short, or with a damaged checksum, it fails.
  EXPECT_FALSE(a3dlib::InflateSection(z.data(), z.size() - 5, out, error));
  std::vector<uint8_t> damaged = z;
  // A zlib stream ends with its checksum, so the data still inflates in full and only the final
  // comparison can fail.
  damaged.back() ^= 1;
  EXPECT_FALSE(a3dlib::InflateSection(damaged.data(), damaged.size(), out, error));
  EXPECT_FALSE(a3dlib::InflateSection(z.data(), 0, out, error));
}

TEST(Inflate, HighlyCompressibleDataWithinTheRatioIsAccepted) {
  // 16 MiB shrink to roughly 16 KiB, close to the most that deflate can reach, so a limit on the
  // expansion ratio must not be set below this.
  std::vector<uint8_t> zeros(16u << 20, 0);  // zeros deflate about 1000:1
  std::vector<uint8_t> z = Deflate(zeros);
  std::vector<uint8_t> out;
  std::string error;
  ASSERT_TRUE(a3dlib::InflateSection(z.data(), z.size(), out, error)) << error;
  EXPECT_EQ(out.size(), zeros.size());
}

}  // namespace
