#include "inflate.h"

#include <zlib.h>

#include <algorithm>
#include <climits>

namespace a3dlib {

bool InflateSection(const uint8_t* data, size_t size, std::vector<uint8_t>& out, std::string& error) {
  out.clear();
  const uint64_t limit = std::min<uint64_t>(kMaxInflatedBytes, uint64_t(size) * kMaxInflateRatio + 4096);
  z_stream zs{};
  if (inflateInit(&zs) != Z_OK) {
    error = "zlib initialisation failed";
    return false;
  }
  size_t consumed = 0;
  size_t produced = 0;
  out.resize(std::min<uint64_t>(limit, std::max<uint64_t>(uint64_t(size) * 4, 4096)));
  int rc = Z_OK;
  while (rc != Z_STREAM_END) {
    if (produced == out.size()) {
      if (out.size() >= limit) {
        inflateEnd(&zs);
        error = "section inflates beyond the allowed size";
        return false;
      }
      out.resize(std::min<uint64_t>(limit, uint64_t(out.size()) * 2));
    }
    size_t in_chunk = std::min<size_t>(size - consumed, UINT_MAX);
    size_t out_chunk = std::min<size_t>(out.size() - produced, UINT_MAX);
    zs.next_in = const_cast<Bytef*>(data + consumed);
    zs.avail_in = unsigned(in_chunk);
    zs.next_out = out.data() + produced;
    zs.avail_out = unsigned(out_chunk);
    rc = inflate(&zs, Z_NO_FLUSH);
    consumed += in_chunk - zs.avail_in;
    produced += out_chunk - zs.avail_out;
    if (rc == Z_BUF_ERROR && zs.avail_out != 0) {
      // No progress possible with output room left: the input ran out.
      inflateEnd(&zs);
      error = "section stream is truncated";
      return false;
    }
    if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) {
      inflateEnd(&zs);
      error = std::string("section stream is corrupt: ") + (zs.msg ? zs.msg : "zlib error");
      return false;
    }
    if (rc == Z_OK && consumed == size && zs.avail_out != 0) {
      inflateEnd(&zs);
      error = "section stream is truncated";
      return false;
    }
  }
  inflateEnd(&zs);
  out.resize(produced);
  return true;
}

}  // namespace a3dlib
