// Damaged files: cut short at every byte, bits flipped in the file and inside
// the inflated section streams. Nothing may crash, hang or read out of bounds
// (the sanitizer build checks that); a damaged file either fails to load or
// yields a model whose handles all work.
#include <zlib.h>
#include <unistd.h>

#include <cstdio>
#include <random>

#include "a3d_module.h"
#include "inflate.h"
#include "prc_reader.h"

namespace {

const char* const kSmallFiles[] = {"prc/2368549.stream-147.prc", "prc/2003002153310.stream-7.prc",
                                   "asy/t07_assembly.prc"};

std::vector<uint8_t> Load(const char* name) { return ReadBytes(CorpusDir() + "/" + name); }

bool Parses(const std::vector<uint8_t>& bytes) {
  a3dlib::PrcModel model;
  std::string error;
  return a3dlib::ReadPrc(bytes.data(), bytes.size(), model, error);
}

// Loads through the module and walks everything reachable; returns the load status.
A3DStatus LoadAndWalk(A3DModule& lib, const std::vector<uint8_t>& bytes) {
  char path[] = "/tmp/a3dlib-damaged-XXXXXX";
  int fd = mkstemp(path);
  EXPECT_GE(fd, 0);
  EXPECT_EQ(write(fd, bytes.data(), bytes.size()), ssize_t(bytes.size()));
  close(fd);
  A3DAsmModelFile* model = nullptr;
  A3DStatus status = lib.Load(path, nullptr, &model);
  std::remove(path);
  if (status == A3D_SUCCESS) {
    EXPECT_NE(model, nullptr);
    Walker(lib).Walk(model);
    EXPECT_EQ(lib.Delete(model), A3D_SUCCESS);
  } else {
    EXPECT_EQ(model, nullptr);
  }
  return status;
}

using A3DLibDamaged = LibraryTest;

TEST_F(A3DLibDamaged, EveryTruncationFails) {
  SKIP_WITHOUT_CORPUS();
  for (const char* name : kSmallFiles) {
    SCOPED_TRACE(name);
    std::vector<uint8_t> bytes = Load(name);
    ASSERT_FALSE(bytes.empty());
    ASSERT_TRUE(Parses(bytes));
    // The model stream runs to the last byte, so any cut breaks it.
    for (size_t n = 0; n < bytes.size(); ++n) {
      std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + n);
      ASSERT_FALSE(Parses(cut)) << "cut at " << n;
    }
    for (size_t n = 0; n < bytes.size(); n += 211) {
      std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + n);
      EXPECT_NE(LoadAndWalk(lib, cut), A3D_SUCCESS) << "cut at " << n;
    }
  }
}

TEST_F(A3DLibDamaged, FlippedFileBitsNeverCrash) {
  SKIP_WITHOUT_CORPUS();
  std::mt19937 random(1234);
  for (const char* name : kSmallFiles) {
    SCOPED_TRACE(name);
    std::vector<uint8_t> bytes = Load(name);
    ASSERT_FALSE(bytes.empty());
    // Every bit of the uncompressed headers, then a sample of the rest.
    std::vector<uint64_t> bits;
    for (uint64_t b = 0; b < 8 * std::min<uint64_t>(bytes.size(), 160); ++b) bits.push_back(b);
    for (int i = 0; i < 400; ++i) bits.push_back(random() % (8 * bytes.size()));
    size_t loaded = 0;
    for (uint64_t bit : bits) {
      std::vector<uint8_t> damaged = bytes;
      damaged[bit / 8] ^= uint8_t(0x80 >> (bit % 8));
      if (Parses(damaged)) ++loaded;
    }
    // Through the module, a smaller sample.
    for (size_t i = 0; i < bits.size(); i += 17) {
      std::vector<uint8_t> damaged = bytes;
      damaged[bits[i] / 8] ^= uint8_t(0x80 >> (bits[i] % 8));
      LoadAndWalk(lib, damaged);
    }
    EXPECT_LT(loaded, bits.size()) << "no flip was ever noticed";
  }
}

// Rewrites a one-file-structure PRC file with one stream's inflated bytes damaged.
struct Rebuilder {
  std::vector<uint8_t> file;
  a3dlib::PrcFileLayout layout;
  std::vector<uint32_t> starts;  // the six section offsets, then the model file
  std::vector<std::vector<uint8_t>> streams;  // inflated sections 1..5 and the model

  bool Init(const std::vector<uint8_t>& bytes) {
    file = bytes;
    std::string error;
    if (!a3dlib::ReadPrcLayout(file.data(), file.size(), layout, error) || layout.structures.size() != 1) return false;
    starts.assign(layout.structures[0].offsets, layout.structures[0].offsets + 6);
    starts.push_back(layout.model_start);
    starts.push_back(uint32_t(file.size()));
    for (size_t i = 0; i + 1 < starts.size(); ++i)
      if (starts[i] >= starts[i + 1]) return false;
    for (size_t s = 1; s <= 6; ++s) {
      std::vector<uint8_t> out;
      if (!a3dlib::InflateSection(file.data() + starts[s], starts[s + 1] - starts[s], out, error)) return false;
      streams.push_back(out);
    }
    return true;
  }

  // Stream k (0..5: globals, tree, tessellation, geometry, extra geometry, model) with one bit flipped.
  std::vector<uint8_t> Flip(size_t k, uint64_t bit) const {
    std::vector<uint8_t> out(file.begin(), file.begin() + starts[1]);
    std::vector<uint32_t> offsets(starts.begin(), starts.begin() + 7);
    for (size_t s = 0; s < 6; ++s) {
      offsets[s + 1] = uint32_t(out.size());
      std::vector<uint8_t> stream = streams[s];
      if (s == k && !stream.empty()) stream[(bit / 8) % stream.size()] ^= uint8_t(0x80 >> (bit % 8));
      uLongf size = compressBound(uLong(stream.size()));
      std::vector<uint8_t> z(size);
      compress(z.data(), &size, stream.data(), uLong(stream.size()));
      out.insert(out.end(), z.begin(), z.begin() + size);
    }
    // Header words: offsets of file structure 0 at byte 71, model start and end after them.
    auto put = [&out](size_t at, uint32_t v) {
      for (int i = 0; i < 4; ++i) out[at + i] = uint8_t(v >> (8 * i));
    };
    for (size_t s = 0; s < 6; ++s) put(71 + 4 * s, offsets[s]);
    put(95, offsets[6]);
    put(99, uint32_t(out.size()));
    return out;
  }
};

TEST_F(A3DLibDamaged, FlippedStreamBitsNeverCrash) {
  SKIP_WITHOUT_CORPUS();
  std::mt19937 random(99);
  for (const char* name : kSmallFiles) {
    SCOPED_TRACE(name);
    Rebuilder rebuilder;
    ASSERT_TRUE(rebuilder.Init(Load(name)));
    ASSERT_TRUE(Parses(rebuilder.Flip(99, 0))) << "the rebuilt file itself must load";
    for (size_t k : {0u, 1u, 2u, 5u}) {
      uint64_t bits = 8 * rebuilder.streams[k].size();
      for (int i = 0; i < 150; ++i) {
        std::vector<uint8_t> damaged = rebuilder.Flip(k, random() % bits);
        if (i % 10 == 0) {
          LoadAndWalk(lib, damaged);
        } else {
          Parses(damaged);
        }
      }
    }
  }
}

}  // namespace
