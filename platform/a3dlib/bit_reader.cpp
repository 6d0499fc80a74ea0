#include "bit_reader.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

namespace a3dlib {

void BitReader::Overrun() const { throw ParseError("bit stream ends early"); }

uint32_t BitReader::ReadBitsSlow(unsigned n) {
  if (n == 0) return 0;
  if (n > 32) throw ParseError("field wider than 32 bits");
  if (n > BitsRemaining()) Overrun();
  uint64_t first = pos_ >> 3;
  unsigned skip = unsigned(pos_ & 7);
  pos_ += n;
  unsigned nbytes = (skip + n + 7) / 8;
  uint64_t acc = 0;
  for (unsigned i = 0; i < nbytes; ++i) acc = (acc << 8) | data_[first + i];
  unsigned tail = nbytes * 8 - skip - n;
  return uint32_t((acc >> tail) & ((uint64_t(1) << n) - 1));
}

void BitReader::VariableWidthTooWide() { throw ParseError("variable bit number wider than 32 bits"); }

uint16_t BitReader::ReadUnsignedShort() {
  uint16_t lo = ReadCharacter();
  uint16_t hi = ReadCharacter();
  return uint16_t(lo | (hi << 8));
}

uint32_t BitReader::ReadUnsignedInteger() {
  uint32_t value = 0;
  for (unsigned i = 0; ReadBit(); ++i) {
    if (i == 4) throw ParseError("unsigned integer longer than four bytes");
    value |= uint32_t(ReadCharacter()) << (8 * i);
  }
  return value;
}

int32_t BitReader::ReadInteger() {
  uint32_t value = 0;
  unsigned i = 0;
  uint8_t last = 0;
  for (; ReadBit(); ++i) {
    if (i == 4) throw ParseError("integer longer than four bytes");
    last = ReadCharacter();
    value |= uint32_t(last) << (8 * i);
  }
  if (i > 0 && i < 4 && (last & 0x80)) value |= ~uint32_t(0) << (8 * i);
  int32_t result;
  std::memcpy(&result, &value, sizeof result);
  return result;
}

float BitReader::ReadFloatAsBytes() {
  uint32_t bits = 0;
  for (unsigned i = 0; i < 4; ++i) bits |= uint32_t(ReadCharacter()) << (8 * i);
  float f;
  std::memcpy(&f, &bits, sizeof f);
  return f;
}

bool BitReader::ReadString(std::string* out) {
  if (out) out->clear();
  if (!ReadBit()) return false;
  uint32_t n = ReadUnsignedInteger();
  CheckCount(n, 8);
  if (out) {
    out->resize(n);
    for (uint32_t i = 0; i < n; ++i) (*out)[i] = char(ReadCharacter());
  } else {
    pos_ += uint64_t(n) * 8;
  }
  return true;
}

void BitReader::SkipUserData() { Skip(ReadUnsignedInteger()); }

uint32_t BitReader::ReadNumberOfBitsThenUnsignedInteger() { return ReadBits(ReadBits(5)); }

void BitReader::CheckCount(uint64_t count, unsigned min_bits) const {
  if (min_bits == 0) min_bits = 1;
  if (count > BitsRemaining() / min_bits) throw ParseError("count exceeds what the stream holds");
}

uint32_t BitReader::ReadCount(unsigned min_bits) {
  uint32_t n = ReadUnsignedInteger();
  CheckCount(n, min_bits);
  return n;
}

// ---------------------------------------------------------------------------
// Doubles

namespace {

// Exponent codes: "E:L:C" or "E+k:L:C" (k consecutive exponents, consecutive codes).
const char kExponentCodes[] =
    "0+2:22:D1D32 2+40:22:F78D8 42+810:22:3A8300 852:18:F787 853:18:D1D4 854:19:77F9F 855:18:3B8FB "
    "856:19:1EF1A 857:21:1D4315 858:16:3DE2 859+13:22:3A862C 872:21:1D431D 873:22:3A8639 "
    "874:22:3A863C 875:16:3DE0 876:18:3A95E 877:21:1D431F 878:22:3A863D 879:22:3A8640 880:20:34749 "
    "881:20:3474D 882+29:22:3A8641 911:21:1D432F 912+3:22:3A8660 915:21:1D4332 916:18:D1D5 "
    "917:18:3BFDA 918+2:15:7528 920:18:3A95F 921:17:1D434 922:19:750CD 923:18:3A867 924:19:771FD "
    "925:15:7764 926:20:EE3F9 927:18:3BFDB 928:16:EFF7 929:18:D1D6 930:22:3A8663 931:22:3A8666 "
    "932:18:3B8FA 933:17:1D435 934:17:1DFE4 935:19:750D8 936:18:3A95B 937:19:77F9E 938:19:750D9 "
    "939:18:D1D7 940:18:3B8FF 941:17:1DC7C 942:19:750DA 943:17:7BC2 944:18:3BFCA 945:19:1A3A5 "
    "946:17:1D4AC 947:18:3A86E 948:17:1D438 949:18:3BFCB 950:19:1A3A7 951:17:1D4AE 952:18:3BFCE "
    "953:18:F78C 954:17:1DFEC 955:17:1D439 956:17:68E8 957:18:F786 958:15:771E 959:17:1DFE6 "
    "960:15:77F8 961:14:3BB3 962:14:3B8E 963:14:3A82 964:14:3B96 965:13:68F 966:12:3D4 967:13:1DCA "
    "968:12:346 969:12:EE7 970:12:EEA 971:11:1ED 972:12:3DF 973:11:1A2 974:11:56F 975:11:B9 "
    "976:13:7B2 977:13:1DD8 978:13:15BA 979:12:EE6 980:13:15B8 981:14:F79 982:14:3A81 983:14:D1C "
    "984:15:7765 985:14:F54 986:13:15B9 987:13:7AB 988:15:7500 989:15:1EAA 990:15:7501 991:15:1EAB "
    "992:14:3B97 993:15:752A 994:15:77FA 995:14:3A93 996:13:1DC6 997:13:7BD 998:13:1DFF 999:12:EFE "
    "1000:12:EED 1001:11:B8 1002:12:3D8 1003:11:1EB 1004:13:1D4B 1005:13:7B3 1006:10:5D 1007:12:EEB "
    "1008:11:1EE 1009:10:5F 1010:10:2B6 1011:9:1DE 1012:8:E8 1013:8:AE 1014:7:1B 1015:7:76 1016:7:A "
    "1017:6:8 1018:6:E 1019:6:4 1020:6:C 1021:5:3 1022:4:8 1023:5:13 1024:5:1B 1025:5:17 1026:5:12 "
    "1027+2:5:19 1029:5:18 1030:5:1C 1031:5:14 1032:5:5 1033:8:16 1034:12:EE2 1035:12:EE4 1036:8:AC "
    "1037:13:15BB 1038:22:3A8667 1039+3:22:3A86D8 1042:17:1DC7E 1043+5:22:3A86DB 1048+16:22:3A86F0 "
    "1064+25:22:3A8740 1089:15:1A3B 1090+167:22:3A8759 1257+768:22:3A9000 2025+16:22:3A95A0 "
    "2041+4:22:3B8FE0 2045+2:21:68E90 2047:21:68E98";

// Values with a code of their own: "L:C:pattern".
const char kSpecialCodes[] =
    "2:1:0000000000000000 10:F4:3E35798EE2308C3A 11:77C:3E45798EE2308C3A 8:AF:3E8AD7F29ABCAF4A "
    "9:1D2:3EC0C6F7A0B5ED8E 10:D0:3F454C985F06F694 6:9:3F4A36E2EB1C432D 4:F:3F50624DD2F1A9FC "
    "5:16:3F60624DD2F1A9FC 11:751:3FBE69AD42C3C9EE 11:777:3FE0000000000000 9:1D6:3FEFFFFFF8000002 "
    "4:0:3FF0000000000000 9:15A:401921FB54442D18 11:774:4035EE1480000000 9:1D3:404CA5DC1A63C1F8 "
    "11:77E:405BB32FE0000000 10:5E:405C332FE0000000 9:1D7:4066800000000000 9:1D5:4076800000000000 "
    "11:77D:408F400000000000 10:D2:409233FFFFFFFFFF 8:3C:4092340000000000 11:753:4092340000000001 "
    "10:D3:4092ABFFFFFFFFFF 8:35:4092AC0000000000 11:770:4092AC0000000001 7:1F:40C81C8000000000 "
    "6:2A:41CDCD64FF800000";

std::vector<DoubleCodeEntry> BuildTable() {
  std::vector<DoubleCodeEntry> table;
  std::istringstream exps(kExponentCodes);
  std::string item;
  while (exps >> item) {
    unsigned e = 0, k = 1, len = 0;
    unsigned long code = 0;
    if (item.find('+') != std::string::npos) {
      std::sscanf(item.c_str(), "%u+%u:%u:%lx", &e, &k, &len, &code);
    } else {
      std::sscanf(item.c_str(), "%u:%u:%lx", &e, &len, &code);
    }
    for (unsigned i = 0; i < k; ++i) {
      uint64_t exponent = e + i;
      uint64_t pattern = exponent == 2047 ? 0x7FF8000000000000ull : exponent << 52;
      table.push_back({len, uint32_t(code + i), pattern, false});
    }
  }
  std::istringstream specials(kSpecialCodes);
  while (specials >> item) {
    unsigned len = 0;
    unsigned long code = 0;
    unsigned long long pattern = 0;
    std::sscanf(item.c_str(), "%u:%lx:%llx", &len, &code, &pattern);
    table.push_back({len, uint32_t(code), uint64_t(pattern), true});
  }
  return table;
}

// A binary trie over the codes: node i has children child[2i], child[2i+1];
// a negative child -(k+1) is table entry k, zero is "no code".
struct DoubleTrie {
  std::vector<int32_t> child;
  DoubleTrie() {
    const auto& table = DoubleCodeTable();
    child.assign(2, 0);
    for (size_t k = 0; k < table.size(); ++k) {
      const DoubleCodeEntry& entry = table[k];
      size_t node = 0;
      for (unsigned b = entry.length; b-- > 0;) {
        unsigned bit = (entry.code >> b) & 1;
        int32_t& slot = child[2 * node + bit];
        if (b == 0) {
          if (slot != 0) std::abort();  // the table is fixed: a clash is a build fault
          slot = -int32_t(k + 1);
        } else {
          if (slot < 0) std::abort();
          if (slot == 0) {
            slot = int32_t(child.size() / 2);
            child.resize(child.size() + 2, 0);
          }
          // `slot` may dangle after the resize; re-read through the index.
          node = size_t(child[2 * node + bit]);
        }
      }
    }
  }
};

const DoubleTrie& Trie() {
  static const DoubleTrie trie;
  return trie;
}

}  // namespace

const std::vector<DoubleCodeEntry>& DoubleCodeTable() {
  static const std::vector<DoubleCodeEntry> table = BuildTable();
  return table;
}

double BitReader::ReadDouble() {
  const DoubleTrie& trie = Trie();
  const auto& table = DoubleCodeTable();
  size_t node = 0;
  int32_t next;
  for (unsigned len = 0;; ++len) {
    if (len == 22) throw ParseError("invalid double code");
    next = trie.child[2 * node + (ReadBit() ? 1 : 0)];
    if (next < 0) break;
    if (next == 0) throw ParseError("invalid double code");
    node = size_t(next);
  }
  const DoubleCodeEntry& entry = table[size_t(-next - 1)];
  uint8_t b[8];
  for (int i = 0; i < 8; ++i) b[i] = uint8_t(entry.pattern >> (56 - 8 * i));
  auto value = [&b]() {
    uint64_t bits = 0;
    for (int i = 0; i < 8; ++i) bits = (bits << 8) | b[i];
    double d;
    std::memcpy(&d, &bits, sizeof d);
    return d;
  };
  if (entry.special && entry.pattern == 0) return 0.0;  // zero carries no sign bit
  if (ReadBit()) b[0] |= 0x80;
  if (entry.special) return value();
  if (!ReadBit()) return value();
  b[1] |= uint8_t(ReadBits(4));
  for (int i = 2; i < 8; ++i) {
    if (ReadBit()) {
      b[i] = uint8_t(ReadBits(8));
      continue;
    }
    unsigned d = ReadBits(3);
    if (d == 0) {
      for (int j = i; j < 8; ++j) b[j] = b[i - 1];
      break;
    }
    if (d == 6) {
      for (int j = i; j < 7; ++j) b[j] = b[i - 1];
      b[7] = uint8_t(ReadBits(8));
      break;
    }
    if (d == 7 || int(d) > i) throw ParseError("invalid double mantissa copy");
    b[i] = b[i - int(d)];
  }
  return value();
}

// ---------------------------------------------------------------------------
// Compressed arrays

namespace {

// The Huffman payload: 32-bit words, read least significant bit first.
class PayloadReader {
 public:
  PayloadReader(std::vector<uint32_t> words, uint64_t bits) : words_(std::move(words)), bits_(bits) {}
  uint64_t Remaining() const { return bits_ - pos_; }
  unsigned Bit() {
    if (pos_ >= bits_) throw ParseError("compressed array payload ends early");
    unsigned bit = (words_[pos_ >> 5] >> (pos_ & 31)) & 1;
    ++pos_;
    return bit;
  }
  // The next n (<= 24) bits, the first in bit 0, zeros past the end; nothing consumed.
  uint32_t Peek(unsigned n) const {
    uint64_t word = pos_ >> 5;
    uint64_t window = word < words_.size() ? words_[word] : 0;
    if (word + 1 < words_.size()) window |= uint64_t(words_[word + 1]) << 32;
    return uint32_t((window >> (pos_ & 31)) & ((uint64_t(1) << n) - 1));
  }
  void Advance(unsigned n) {
    if (n > Remaining()) throw ParseError("compressed array payload ends early");
    pos_ += n;
  }
  uint32_t Field(unsigned n) {  // LSB first
    if (n > 32) throw ParseError("compressed array field wider than 32 bits");
    uint32_t v = 0;
    for (unsigned i = 0; i < n; ++i) v |= uint32_t(Bit()) << i;
    return v;
  }

 private:
  std::vector<uint32_t> words_;
  uint64_t bits_;
  uint64_t pos_ = 0;
};

int32_t SignExtend6(uint32_t v) {
  v &= 0x3F;
  return (v & 0x20) ? int32_t(v) - 64 : int32_t(v);
}

std::vector<int32_t> DecodeHuffman(BitReader& r, uint32_t word_count, const CharacterArrayOptions& o) {
  r.CheckCount(word_count, 32);
  std::vector<uint32_t> words(word_count);
  // Four bytes, least significant first: one 32-bit field with its bytes swapped.
  for (auto& w : words) w = __builtin_bswap32(r.ReadBits(32));
  uint32_t last_bits = r.ReadUnsignedInteger();
  if (last_bits > 32) throw ParseError("compressed array: bad bit count of last word");
  uint64_t total = uint64_t(word_count - 1) * 32 + last_bits;
  PayloadReader p(std::move(words), total);

  unsigned nbits = o.nbits;
  uint32_t leaves = p.Field(nbits + 1);
  unsigned length_bits = p.Field(8);
  // Trie of the codes, as in the double table: negative = leaf value index.
  std::vector<int32_t> child(2, 0);
  std::vector<int32_t> values;
  int32_t root_leaf = 0;  // a single code of length zero
  for (uint32_t k = 0; k < leaves; ++k) {
    uint32_t value = p.Field(nbits);
    uint32_t len = p.Field(length_bits);
    if (len > 32) throw ParseError("compressed array: code longer than 32 bits");
    uint32_t code = p.Field(len);
    values.push_back(o.sign_extend_6 ? SignExtend6(value) : int32_t(value));
    if (len == 0) {
      if (leaves != 1) throw ParseError("compressed array: empty code among several");
      root_leaf = -int32_t(values.size());
      continue;
    }
    size_t node = 0;
    for (unsigned b = len; b-- > 0;) {
      unsigned bit = (code >> b) & 1;
      int32_t slot = child[2 * node + bit];
      if (b == 0) {
        if (slot != 0) throw ParseError("compressed array: codes clash");
        child[2 * node + bit] = -int32_t(values.size());
      } else {
        if (slot < 0) throw ParseError("compressed array: codes clash");
        if (slot == 0) {
          slot = int32_t(child.size() / 2);
          child[2 * node + bit] = slot;
          child.resize(child.size() + 2, 0);
        }
        node = size_t(slot);
      }
    }
  }
  uint32_t count = p.Field(32);
  if (count > 0 && leaves == 0) throw ParseError("compressed array: elements without codes");
  uint64_t cap = root_leaf ? kMaxArrayElements : p.Remaining();
  if (count > cap || count > kMaxArrayElements) throw ParseError("compressed array: too many elements");
  std::vector<int32_t> out;
  out.reserve(count);
  if (root_leaf) {
    out.assign(count, values[size_t(-root_leaf - 1)]);
    return out;
  }
  if (count < 1024) {
    for (uint32_t i = 0; i < count; ++i) {
      int32_t next = 0;
      do {
        next = child[2 * size_t(next) + p.Bit()];
        if (next == 0) throw ParseError("compressed array: unknown code");
      } while (next > 0);
      out.push_back(values[size_t(-next - 1)]);
    }
    return out;
  }
  // Codes of up to kFast bits are found by one lookup on the next kFast bits
  // (in stream order, first bit lowest); longer ones walk the trie from there.
  constexpr unsigned kFast = 10;
  std::vector<int32_t> fast(1u << kFast, 0);       // leaf (negative) or trie node after kFast bits
  std::vector<uint8_t> fast_length(1u << kFast, 0);
  for (uint32_t index = 0; index < (1u << kFast); ++index) {
    size_t node = 0;
    for (unsigned b = 0; b < kFast; ++b) {
      int32_t next = child[2 * node + ((index >> b) & 1)];
      if (next < 0) {
        fast[index] = next;
        fast_length[index] = uint8_t(b + 1);
        break;
      }
      if (next == 0) break;  // no code: fast stays 0
      node = size_t(next);
      if (b + 1 == kFast) {
        fast[index] = next;
        fast_length[index] = kFast;
      }
    }
  }
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t index = p.Peek(kFast);
    int32_t next = fast[index];
    if (next == 0) throw ParseError("compressed array: unknown code");
    p.Advance(fast_length[index]);
    while (next > 0) {
      next = child[2 * size_t(next) + p.Bit()];
      if (next == 0) throw ParseError("compressed array: unknown code");
    }
    out.push_back(values[size_t(-next - 1)]);
  }
  return out;
}

}  // namespace

std::vector<int32_t> ReadCharacterArray(BitReader& r, const CharacterArrayOptions& o) {
  bool compressed = o.has_flag ? r.ReadBit() : o.implied_compressed;
  uint32_t size = r.ReadUnsignedInteger();
  if (size == 0) return {};
  if (compressed) return DecodeHuffman(r, size, o);
  unsigned width = o.is_short ? 16 : 8;
  r.CheckCount(size, width);
  std::vector<int32_t> out(size);
  for (auto& v : out) {
    uint32_t raw = o.is_short ? r.ReadUnsignedShort() : r.ReadCharacter();
    v = o.sign_extend_6 ? SignExtend6(raw) : int32_t(raw);
  }
  return out;
}

std::vector<int32_t> ReadCompressedIntegerArray(BitReader& r) {
  CharacterArrayOptions o;
  o.nbits = 6;
  std::vector<int32_t> counts = ReadCharacterArray(r, o);
  std::vector<int32_t> values(counts.size());
  for (size_t i = 0; i < counts.size(); ++i) {
    if (counts[i] < 0 || counts[i] > 32) throw ParseError("compressed integer array: bad bit count");
    values[i] = r.ReadIntegerWithVariableBitNumber(unsigned(counts[i]));
  }
  return values;
}

namespace {

std::vector<int32_t> IndicesFromDeltas(BitReader& r, const std::vector<int32_t>& deltas) {
  std::vector<int32_t> values(deltas.size());
  int32_t bits = 0;
  uint32_t value = 0;  // wraps like the writer's 32-bit arithmetic
  for (size_t i = 0; i < deltas.size(); ++i) {
    bits += deltas[i];
    if (bits < 0 || bits > 32) throw ParseError("compressed index array: bad bit count");
    value += uint32_t(r.ReadIntegerWithVariableBitNumber(unsigned(bits)));
    int32_t v;
    std::memcpy(&v, &value, sizeof v);
    values[i] = v;
  }
  return values;
}

}  // namespace

std::vector<int32_t> ReadCompressedIndiceArray(BitReader& r) {
  CharacterArrayOptions o;
  o.nbits = 6;
  o.sign_extend_6 = true;
  return IndicesFromDeltas(r, ReadCharacterArray(r, o));
}

std::vector<int32_t> ReadCompressedIndiceArrayWithoutBit(BitReader& r, uint64_t reference_count) {
  CharacterArrayOptions o;
  o.nbits = 6;
  o.sign_extend_6 = true;
  o.has_flag = false;
  o.implied_compressed = reference_count > 3;
  return IndicesFromDeltas(r, ReadCharacterArray(r, o));
}

}  // namespace a3dlib
