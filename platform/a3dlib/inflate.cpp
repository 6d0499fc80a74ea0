#include "inflate.h"

#include <zlib.h>

#include <algorithm>
#include <climits>
#include <memory>

namespace a3dlib {

bool InflateSection(const uint8_t* data, size_t size, std::vector<uint8_t>& out, std::string& error) {
  // Appending through a fixed chunk keeps the capacity `out` already has (callers
  // reuse one buffer for every section) and never zero-fills memory for nothing.
  out.clear();
  const uint64_t limit = std::min<uint64_t>(kMaxInflatedBytes, uint64_t(size) * kMaxInflateRatio + 4096);
  z_stream zs{};
  if (inflateInit(&zs) != Z_OK) {
    error = "zlib initialisation failed";
    return false;
  }
  constexpr size_t kChunk = 128 * 1024;
  std::unique_ptr<uint8_t[]> chunk(new uint8_t[kChunk]);  // left uninitialised: zlib writes it
  size_t consumed = 0;
  int rc = Z_OK;
  while (rc != Z_STREAM_END) {
    size_t in_chunk = std::min<size_t>(size - consumed, UINT_MAX);
    zs.next_in = const_cast<Bytef*>(data + consumed);
    zs.avail_in = unsigned(in_chunk);
    zs.next_out = chunk.get();
    zs.avail_out = unsigned(kChunk);
    rc = inflate(&zs, Z_NO_FLUSH);
    consumed += in_chunk - zs.avail_in;
    size_t produced = kChunk - zs.avail_out;
    if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) {
      inflateEnd(&zs);
      error = std::string("section stream is corrupt: ") + (zs.msg ? zs.msg : "zlib error");
      return false;
    }
    if (out.size() + produced > limit) {
      inflateEnd(&zs);
      error = "section inflates beyond the allowed size";
      return false;
    }
    out.insert(out.end(), chunk.get(), chunk.get() + produced);
    if (rc != Z_STREAM_END && produced == 0 && consumed == size) {
      // No output and no input left: the stream was cut short.
      inflateEnd(&zs);
      error = "section stream is truncated";
      return false;
    }
    if (rc == Z_BUF_ERROR && produced == 0) {
      inflateEnd(&zs);
      error = "section stream is truncated";
      return false;
    }
  }
  inflateEnd(&zs);
  return true;
}

}  // namespace a3dlib
