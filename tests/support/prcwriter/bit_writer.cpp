// The bit-level primitives of PRC section streams.
#include <cstdio>
#include <cstring>
#include <mutex>
#include <sstream>

#include "prc_writer.h"

namespace prcwriter {

namespace {

// The canonical prefix codes of doubles. Exponent entries "E:L:C" give biased exponent E
// the L-bit code C; "E+k:L:C" gives exponents E … E+k−1 the codes C … C+k−1.
const char* const kExponentCodes =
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

// Special values "L:C:pattern": the code stands for ± exactly this IEEE value.
const char* const kSpecialCodes =
    "2:1:0000000000000000 10:F4:3E35798EE2308C3A 11:77C:3E45798EE2308C3A 8:AF:3E8AD7F29ABCAF4A "
    "9:1D2:3EC0C6F7A0B5ED8E 10:D0:3F454C985F06F694 6:9:3F4A36E2EB1C432D 4:F:3F50624DD2F1A9FC "
    "5:16:3F60624DD2F1A9FC 11:751:3FBE69AD42C3C9EE 11:777:3FE0000000000000 9:1D6:3FEFFFFFF8000002 "
    "4:0:3FF0000000000000 9:15A:401921FB54442D18 11:774:4035EE1480000000 9:1D3:404CA5DC1A63C1F8 "
    "11:77E:405BB32FE0000000 10:5E:405C332FE0000000 9:1D7:4066800000000000 9:1D5:4076800000000000 "
    "11:77D:408F400000000000 10:D2:409233FFFFFFFFFF 8:3C:4092340000000000 11:753:4092340000000001 "
    "10:D3:4092ABFFFFFFFFFF 8:35:4092AC0000000000 11:770:4092AC0000000001 7:1F:40C81C8000000000 "
    "6:2A:41CDCD64FF800000";

struct Tables {
  std::vector<DoubleCode> all;
  DoubleCode exponent[2048];
  std::vector<DoubleCode> specials;
};

const Tables& GetTables() {
  static Tables tables;
  static std::once_flag once;
  std::call_once(once, [] {
    std::istringstream ex(kExponentCodes);
    std::string entry;
    while (ex >> entry) {
      unsigned e = 0, count = 1, length = 0;
      uint32_t code = 0;
      if (entry.find('+') != std::string::npos) {
        std::sscanf(entry.c_str(), "%u+%u:%u:%x", &e, &count, &length, &code);
      } else {
        std::sscanf(entry.c_str(), "%u:%u:%x", &e, &length, &code);
      }
      for (unsigned k = 0; k < count; ++k) {
        uint64_t pattern = static_cast<uint64_t>(e + k) << 52;
        if (e + k == 2047) pattern = 0x7FF8000000000000ull;
        DoubleCode c{length, code + k, true, pattern};
        tables.exponent[e + k] = c;
        tables.all.push_back(c);
      }
    }
    std::istringstream sp(kSpecialCodes);
    while (sp >> entry) {
      unsigned length = 0;
      uint32_t code = 0;
      unsigned long long pattern = 0;
      std::sscanf(entry.c_str(), "%u:%x:%llx", &length, &code, &pattern);
      DoubleCode c{length, code, false, pattern};
      tables.specials.push_back(c);
      tables.all.push_back(c);
    }
  });
  return tables;
}

}  // namespace

const std::vector<DoubleCode>& DoubleCodeTable() { return GetTables().all; }

void BitWriter::WriteBit(bool bit) {
  if (bit_count_ % 8 == 0) bytes_.push_back(0);
  if (bit) bytes_.back() |= static_cast<uint8_t>(0x80u >> (bit_count_ % 8));
  ++bit_count_;
}

void BitWriter::WriteBits(uint64_t value, unsigned count) {
  for (unsigned i = count; i-- > 0;) WriteBit((value >> i) & 1u);
}

void BitWriter::WriteUnsignedShort(uint16_t value) {
  WriteCharacter(static_cast<uint8_t>(value & 0xFF));
  WriteCharacter(static_cast<uint8_t>(value >> 8));
}

void BitWriter::WriteUnsignedInteger(uint32_t value) {
  while (value != 0) {
    WriteBit(true);
    WriteCharacter(static_cast<uint8_t>(value & 0xFF));
    value >>= 8;
  }
  WriteBit(false);
}

void BitWriter::WriteInteger(int32_t value) {
  // Bytes go out until what remains is the sign extension of the last one written.
  int64_t v = value;
  bool done = value == 0;
  while (!done) {
    const uint8_t byte = static_cast<uint8_t>(v & 0xFF);
    WriteBit(true);
    WriteCharacter(byte);
    v >>= 8;  // arithmetic: -1 stays -1
    done = (v == 0 && !(byte & 0x80)) || (v == -1 && (byte & 0x80));
  }
  WriteBit(false);
}

void BitWriter::WriteNullString() { WriteBit(false); }

void BitWriter::WriteString(const std::string& value) {
  if (value.empty()) {
    WriteNullString();
    return;
  }
  WriteBit(true);
  WriteUnsignedInteger(static_cast<uint32_t>(value.size()));
  for (char c : value) WriteCharacter(static_cast<uint8_t>(c));
}

void BitWriter::WriteDouble(double value, DoubleEncoding encoding) {
  const Tables& t = GetTables();
  uint64_t bits = 0;
  std::memcpy(&bits, &value, sizeof bits);
  const bool negative = (bits >> 63) != 0;
  const uint64_t magnitude = bits & 0x7FFFFFFFFFFFFFFFull;
  if (magnitude == 0) {  // ±0 share the one code that carries no sign
    WriteBits(1, 2);
    return;
  }
  for (const DoubleCode& c : t.specials) {
    if (c.pattern == magnitude) {
      WriteBits(c.code, c.length);
      WriteBit(negative);
      return;
    }
  }
  const unsigned exponent = static_cast<unsigned>(magnitude >> 52);
  const DoubleCode& c = t.exponent[exponent];
  WriteBits(c.code, c.length);
  WriteBit(negative);
  const uint64_t mantissa = magnitude & 0x000FFFFFFFFFFFFFull;
  if (mantissa == 0) {
    WriteBit(false);
    return;
  }
  WriteBit(true);
  uint8_t b[8];
  for (int i = 0; i < 8; ++i) b[i] = static_cast<uint8_t>(magnitude >> (56 - 8 * i));
  WriteBits(b[1] & 0x0F, 4);
  for (int i = 2; i < 8; ++i) {
    if (encoding == DoubleEncoding::kCompact && i >= 3) {
      // Repeats of the previous mantissa byte to the end, or to the last byte.
      bool rest_same = true;
      for (int j = i; j < 8; ++j) rest_same = rest_same && b[j] == b[i - 1];
      if (rest_same) {
        WriteBit(false);
        WriteBits(0, 3);
        return;
      }
      bool to_last_same = i <= 6;
      for (int j = i; j < 7 && to_last_same; ++j) to_last_same = b[j] == b[i - 1];
      if (to_last_same) {
        WriteBit(false);
        WriteBits(6, 3);
        WriteCharacter(b[7]);
        return;
      }
      int back = 0;
      for (int d = 1; d <= 5 && i - d >= 2; ++d) {
        if (b[i - d] == b[i]) {
          back = d;
          break;
        }
      }
      if (back != 0) {
        WriteBit(false);
        WriteBits(static_cast<uint64_t>(back), 3);
        continue;
      }
    }
    WriteBit(true);
    WriteCharacter(b[i]);
  }
}

void BitWriter::Append(const BitWriter& other) {
  for (size_t i = 0; i < other.bit_count_; ++i) {
    WriteBit((other.bytes_[i / 8] >> (7 - i % 8)) & 1u);
  }
}

std::string BitWriter::BitString() const {
  std::string s;
  s.reserve(bit_count_);
  for (size_t i = 0; i < bit_count_; ++i) s += ((bytes_[i / 8] >> (7 - i % 8)) & 1u) ? '1' : '0';
  return s;
}

}  // namespace prcwriter
