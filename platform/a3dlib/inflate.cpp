#include "inflate.h"

#include <zlib.h>

#include <algorithm>
#include <climits>

namespace a3dlib {

bool InflateSection(const uint8_t* data, size_t size, std::vector<uint8_t>& out, std::string& error) {
  // zlib writes straight into `out`: no staging chunk to copy from. Callers
  // reuse one buffer for every section of a file, so its capacity usually
  // suffices; when not, fresh pages are what large sections cost most, so the
  // first size is a guess near the usual ratio of PRC sections rather than a
  // small block grown many times.
  const uint64_t limit = std::min<uint64_t>(kMaxInflatedBytes, uint64_t(size) * kMaxInflateRatio + 4096);
  // One byte past the limit tells "exactly at the limit" from "beyond it".
  const uint64_t ceiling = limit + 1;
  z_stream zs{};
  if (inflateInit(&zs) != Z_OK) {
    error = "zlib initialisation failed";
    return false;
  }
  size_t produced = 0;
  auto fail = [&](std::string why) {
    inflateEnd(&zs);
    out.resize(produced);
    error = std::move(why);
    return false;
  };
  constexpr size_t kFirstGuess = 16 * 1024;
  uint64_t initial = std::min<uint64_t>(uint64_t(size) * 4, uint64_t(64) << 20);
  initial = std::min<uint64_t>(std::max<uint64_t>(initial, kFirstGuess), ceiling);
  out.resize(size_t(initial));
  size_t consumed = 0;
  int rc = Z_OK;
  while (rc != Z_STREAM_END) {
    if (produced == out.size()) {
      if (out.size() >= ceiling) return fail("section inflates beyond the allowed size");
      out.resize(size_t(std::min<uint64_t>(uint64_t(out.size()) * 2, ceiling)));
    }
    size_t in_chunk = std::min<size_t>(size - consumed, UINT_MAX);
    size_t out_chunk = std::min<size_t>(out.size() - produced, UINT_MAX);
    zs.next_in = const_cast<Bytef*>(data + consumed);
    zs.avail_in = unsigned(in_chunk);
    zs.next_out = out.data() + produced;
    zs.avail_out = unsigned(out_chunk);
    rc = inflate(&zs, Z_NO_FLUSH);
    consumed += in_chunk - zs.avail_in;
    size_t step = out_chunk - zs.avail_out;
    produced += step;
    if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR)
      return fail(std::string("section stream is corrupt: ") + (zs.msg ? zs.msg : "zlib error"));
    if (produced > limit) return fail("section inflates beyond the allowed size");
    // No output and no input left, or no progress possible: the stream was cut short.
    if (rc != Z_STREAM_END && step == 0 && consumed == size) return fail("section stream is truncated");
    if (rc == Z_BUF_ERROR && step == 0) return fail("section stream is truncated");
  }
  inflateEnd(&zs);
  out.resize(produced);
  return true;
}

}  // namespace a3dlib
