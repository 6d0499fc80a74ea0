// A 3D Studio file is a tree of chunks: a 16-bit id and a 32-bit length
// (header included), both little-endian, then the chunk's data and its
// sub-chunks. The meshes lie at file (0x4D4D) > editor data (0x3D3D) > named
// object (0x4000: a zero-terminated name, then sub-chunks) > triangle mesh
// (0x4100) > point list (0x4110) and face list (0x4120), each list starting
// with its 16-bit length; points are three 32-bit floats, faces three 16-bit
// point numbers and a 16-bit flag word.
#include "Summary3DS.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

namespace traxel_host {
namespace {

constexpr uint16_t kFile = 0x4D4D, kEditor = 0x3D3D, kNamedObject = 0x4000, kTriangleMesh = 0x4100,
                   kPointList = 0x4110, kFaceList = 0x4120;
constexpr uint64_t kHeader = 6;
constexpr int kMaxName = 64;  // bytes of an object's name, its terminating zero included

std::string Hex(uint16_t id) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%04X", id);
  return text;
}

class Walker {
 public:
  Walker(int fd, uint64_t size, Summary3DS* summary) : fd_(fd), size_(size), summary_(summary) {}

  bool Walk(std::string* why) {
    uint16_t id;
    uint64_t end;
    if (size_ < kHeader) return Fail("the file is too short to hold a chunk", why);
    if (!Header(0, size_, &id, &end, why)) return false;
    if (id != kFile) return Fail("it does not begin with a 3D Studio file chunk (" + Hex(id) + ")", why);
    return Children(kHeader, end, 0, why);
  }

 private:
  // The chunks between `from` and `to`, the data of a chunk with id `parent`
  // (0 for the file chunk).
  bool Children(uint64_t from, uint64_t to, uint16_t parent, std::string* why) {
    for (uint64_t at = from; at < to;) {
      uint16_t id;
      uint64_t end;
      if (!Header(at, to, &id, &end, why)) return false;
      const uint64_t data = at + kHeader;
      bool ok = true;
      if (parent == 0 && id == kEditor) {
        ok = Children(data, end, id, why);
      } else if (parent == kEditor && id == kNamedObject) {
        uint64_t after_name;
        ok = SkipName(data, end, &after_name, why) && Children(after_name, end, id, why);
      } else if (parent == kNamedObject && id == kTriangleMesh) {
        ++summary_->objects;
        ok = Children(data, end, id, why);
      } else if (parent == kTriangleMesh && (id == kPointList || id == kFaceList)) {
        ok = List(id, data, end, id == kPointList ? 12 : 8, why);
      }
      if (!ok) return false;
      at = end;
    }
    return true;
  }

  // The header of the chunk at `at`, which must end by `limit`.
  bool Header(uint64_t at, uint64_t limit, uint16_t* id, uint64_t* end, std::string* why) {
    unsigned char h[kHeader];
    if (at + kHeader > limit) return Fail("a chunk header at byte " + std::to_string(at) + " is cut short", why);
    if (!Read(at, h, kHeader, why)) return false;
    *id = static_cast<uint16_t>(h[0] | h[1] << 8);
    const uint64_t length = uint64_t(h[2]) | uint64_t(h[3]) << 8 | uint64_t(h[4]) << 16 | uint64_t(h[5]) << 24;
    if (length < kHeader || at + length > limit) {
      return Fail("chunk " + Hex(*id) + " at byte " + std::to_string(at) + " claims " + std::to_string(length) +
                      " bytes, more than " + (length < kHeader ? "it has" : "its parent holds"),
                  why);
    }
    *end = at + length;
    return true;
  }

  bool SkipName(uint64_t at, uint64_t end, uint64_t* after, std::string* why) {
    unsigned char name[kMaxName];
    const uint64_t n = std::min<uint64_t>(kMaxName, end - at);
    if (!Read(at, name, n, why)) return false;
    const void* zero = std::memchr(name, 0, n);
    if (zero == nullptr) {
      return Fail("the name of the object at byte " + std::to_string(at - kHeader) + " has no end", why);
    }
    *after = at + (static_cast<const unsigned char*>(zero) - name) + 1;
    return true;
  }

  bool List(uint16_t id, uint64_t at, uint64_t end, uint64_t item_size, std::string* why) {
    unsigned char count[2];
    if (end - at < 2) return Fail("list " + Hex(id) + " at byte " + std::to_string(at - kHeader) + " has no length", why);
    if (!Read(at, count, 2, why)) return false;
    const uint64_t n = count[0] | count[1] << 8;
    if (2 + n * item_size > end - at) {
      return Fail("list " + Hex(id) + " at byte " + std::to_string(at - kHeader) + " claims " + std::to_string(n) +
                      " items, more than its chunk holds",
                  why);
    }
    (id == kPointList ? summary_->vertices : summary_->faces) += n;
    return true;
  }

  // Bytes [at, at + n) of the file, n at most kBlock, through a block of the
  // file held in memory: the headers of a run of small chunks are read with
  // one call.
  bool Read(uint64_t at, unsigned char* into, uint64_t n, std::string* why) {
    if (n == 0) return true;
    if (at < block_at_ || at + n > block_at_ + block_.size()) {
      block_.resize(static_cast<size_t>(std::min<uint64_t>(kBlock, size_ - at)));
      size_t done = 0;
      while (done < block_.size()) {
        const ssize_t got = ::pread(fd_, block_.data() + done, block_.size() - done, static_cast<off_t>(at + done));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
          block_.clear();
          return Fail(std::string("it cannot be read (") + (got < 0 ? std::strerror(errno) : "end of file") + ")",
                      why);
        }
        done += static_cast<size_t>(got);
      }
      block_at_ = at;
      if (n > block_.size()) return Fail("it cannot be read (end of file)", why);
    }
    std::memcpy(into, block_.data() + (at - block_at_), static_cast<size_t>(n));
    return true;
  }

  static bool Fail(const std::string& reason, std::string* why) {
    *why = reason;
    return false;
  }

  static constexpr uint64_t kBlock = 1 << 16;
  int fd_;
  uint64_t size_;
  Summary3DS* summary_;
  std::vector<unsigned char> block_;
  uint64_t block_at_ = 0;
};

}  // namespace

bool Summarize3DS(const std::string& path, Summary3DS* summary, std::string* why) {
  *summary = Summary3DS();
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    *why = std::string("it cannot be opened (") + std::strerror(errno) + ")";
    return false;
  }
  struct stat st;
  bool ok;
  if (::fstat(fd, &st) != 0) {
    *why = std::string("it cannot be read (") + std::strerror(errno) + ")";
    ok = false;
  } else {
    Walker walker(fd, static_cast<uint64_t>(st.st_size), summary);
    ok = walker.Walk(why);
  }
  ::close(fd);
  return ok;
}

}  // namespace traxel_host
