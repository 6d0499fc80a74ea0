// The writer's file layout: header words, section offsets, zlib streams that fill their ranges.
#include <gtest/gtest.h>
#include <zlib.h>

#include "prc_writer.h"

namespace {

// Reads a little-endian word. at() throws past the end, so a short file fails the test instead of
// reading stray memory, and the cast keeps a top byte of 0x80 or more from being shifted into the
// sign of an int.
uint32_t Word(const std::vector<uint8_t>& b, size_t at) {
  return b.at(at) | b.at(at + 1) << 8 | b.at(at + 2) << 16 | static_cast<uint32_t>(b.at(at + 3)) << 24;
}

// Inflates one zlib stream that must end exactly at `end`.
std::vector<uint8_t> InflateRange(const std::vector<uint8_t>& b, size_t begin, size_t end) {
  z_stream z{};
  EXPECT_EQ(inflateInit(&z), Z_OK);
  z.next_in = const_cast<Bytef*>(b.data() + begin);
  // Limits the input to the range, so a stream that runs over its end fails instead of continuing
  // into the next section.
  z.avail_in = static_cast<uInt>(end - begin);
  std::vector<uint8_t> out;
  uint8_t chunk[4096];
  int rc = Z_OK;
  // Ends on Z_STREAM_END or on an error. A truncated stream stops too, because inflate reports
  // Z_BUF_ERROR when it can make no progress.
  while (rc == Z_OK) {
    z.next_out = chunk;
    z.avail_out = sizeof chunk;
    rc = inflate(&z, Z_NO_FLUSH);
    out.insert(out.end(), chunk, chunk + (sizeof chunk - z.avail_out));
  }
  EXPECT_EQ(rc, Z_STREAM_END);
  EXPECT_EQ(z.avail_in, 0u) << "bytes after the stream";
  inflateEnd(&z);
  return out;
}

// The part and its occurrence live in the second structure while the root and its son live in the
// first, so the son's prototype is a reference between structures.
prcwriter::PrcBuilder TwoStructureAssembly() {
  prcwriter::PrcBuilder b;
  const uint32_t second = b.AddFileStructure();
  auto part = b.AddPart({{0, 0, 0}, {1, 1, 0}}, second);
  b.AddMesh(part, prcwriter::MakeTriangleMesh({0, 0, 0, 1, 0, 0, 0, 1, 0}, {0, 1, 2}));
  auto shared = b.AddOccurrence(part);
  auto root = b.AddOccurrence();
  auto son = b.AddOccurrence();
  b.AddSon(root, son);
  b.SetPrototype(son, shared);
  b.SetRoots({root});
  return b;
}

TEST(PrcWriterLayout, HeaderOffsetsAndSectionsAreConsistent) {
  for (uint32_t structures : {1u, 2u, 5u}) {
    prcwriter::PrcBuilder b = TwoStructureAssembly();
    while (b.FileStructureCount() < structures) b.AddFileStructure();
    const uint32_t n = b.FileStructureCount();
    const std::vector<uint8_t> bytes = b.Build();
    ASSERT_GT(bytes.size(), 60u);
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 3), "PRC");
    EXPECT_EQ(Word(bytes, 43), n);
    // A fixed part of 47 bytes, then 48 per structure. With two structures this is 143, and the
    // three words after it put the first structure at 155.
    const size_t after_descriptions = 47 + 48 * n;
    const uint32_t model_start = Word(bytes, after_descriptions);
    const uint32_t model_end = Word(bytes, after_descriptions + 4);
    EXPECT_EQ(Word(bytes, after_descriptions + 8), 0u);  // no uncompressed files
    EXPECT_EQ(model_end, bytes.size());
    // Every range follows the previous one without gaps.
    uint32_t expected = static_cast<uint32_t>(after_descriptions + 12);
    for (uint32_t i = 0; i < n; ++i) {
      // Each description holds the four UUID words, one more word, the section count at 20 and six
      // offsets from 24 to 47.
      const size_t d = 47 + 48 * i;
      const prcwriter::Uuid id = b.FileStructureUuid(i);
      for (int k = 0; k < 4; ++k) EXPECT_EQ(Word(bytes, d + 4 * k), id.w[k]);
      EXPECT_EQ(Word(bytes, d + 20), 6u);
      std::vector<uint32_t> offsets;
      for (int k = 0; k < 6; ++k) offsets.push_back(Word(bytes, d + 24 + 4 * k));
      // A section's length is not stored, so the last one ends where the next structure's first
      // offset, or the model file, begins.
      offsets.push_back(i + 1 < n ? Word(bytes, d + 48 + 24) : model_start);
      EXPECT_EQ(offsets[0], expected);
      EXPECT_EQ(offsets[1] - offsets[0], 47u);  // the structure's header
      EXPECT_EQ(std::string(bytes.begin() + offsets[0], bytes.begin() + offsets[0] + 3), "PRC");
      for (int k = 0; k < 4; ++k) EXPECT_EQ(Word(bytes, offsets[0] + 11 + 4 * k), id.w[k]);
      // Starts at 1 because section 0 is the plain header checked above; the rest are zlib
      // streams.
      for (int k = 1; k < 6; ++k) {
        // Must stop the test here: with the offsets reversed, the length in InflateRange would
        // wrap around.
        ASSERT_LT(offsets[k], offsets[k + 1]);
        // The usual first byte of a zlib stream, deflate with a 32 KB window.
        EXPECT_EQ(bytes[offsets[k]], 0x78);
        EXPECT_FALSE(InflateRange(bytes, offsets[k], offsets[k + 1]).empty());
      }
      expected = offsets[6];
    }
    EXPECT_EQ(expected, model_start);
    EXPECT_FALSE(InflateRange(bytes, model_start, model_end).empty());
  }
}

// 47 + 48 + 12 = 107. This also shows that a builder with nothing added can be built.
TEST(PrcWriterLayout, OneStructureHeaderIs107Bytes) {
  prcwriter::PrcBuilder b;
  const std::vector<uint8_t> bytes = b.Build();
  EXPECT_EQ(Word(bytes, 47 + 24), 107u);
}

TEST(PrcWriterLayout, FileStructureUuidsAreDistinctAndSettable) {
  prcwriter::PrcBuilder b;
  b.AddFileStructure();
  b.AddFileStructure();
  EXPECT_FALSE(b.FileStructureUuid(0) == b.FileStructureUuid(1));
  EXPECT_FALSE(b.FileStructureUuid(1) == b.FileStructureUuid(2));
  prcwriter::Uuid id{{1, 2, 3, 4}};
  b.SetFileStructureUuid(2, id);
  const std::vector<uint8_t> bytes = b.Build();
  // The description of structure 2 starts at 47 + 2 * 48 = 143, and the fourth UUID word lies 12
  // bytes further.
  EXPECT_EQ(Word(bytes, 47 + 2 * 48), 1u);
  EXPECT_EQ(Word(bytes, 47 + 2 * 48 + 12), 4u);
}

// Sons, parts and tessellations must be in the structure of whatever refers to them. The builder
// throws at the call itself, before any Build.
TEST(PrcWriterLayout, RefusesReferencesAcrossStructuresWhereTheFormatHasNone) {
  prcwriter::PrcBuilder b;
  b.AddFileStructure();
  auto a = b.AddOccurrence(std::nullopt, 0);
  auto c = b.AddOccurrence(std::nullopt, 1);
  EXPECT_THROW(b.AddSon(a, c), std::invalid_argument);
  EXPECT_THROW(b.SetPart(a, b.AddPart({}, 1)), std::invalid_argument);
  auto part = b.AddPart({}, 0);
  auto set = b.AddSet(part);
  auto mesh = b.AddPolyBrep(part, b.AddTess3D({}, 0));
  // A different rule: both sides are in structure 0, but an item that is not a set cannot hold
  // other items.
  EXPECT_THROW(b.AddItem(mesh, prcwriter::ItemType::kPolyBrepModel), std::invalid_argument);
  // The set belongs to a part of structure 0, the tessellation to structure 1.
  EXPECT_THROW(b.AddItem(set, prcwriter::ItemType::kPolyBrepModel, b.AddTess3D({}, 1)), std::invalid_argument);
}

}  // namespace
