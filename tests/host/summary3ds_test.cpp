// The host's summary of a written 3D Studio file: hand-made chunk trees with
// the counts worked out by hand, damaged ones refused with the reason, and a
// file written by lib3ds summed up as lib3ds itself reads it back.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <lib3ds/file.h>
#include <lib3ds/mesh.h>

#include "Summary3DS.h"

namespace {

using traxel_host::Summarize3DS;
using traxel_host::Summary3DS;
using Bytes = std::vector<unsigned char>;

// Builds 3D Studio files byte by byte and checks what Summarize3DS counts in them or why it
// refuses them. Put16 and Put32 write numbers with the low byte first, Chunk wraps data and
// sub-chunks in a header, and List, Mesh and File combine these into whole trees. The fixture
// supplies one temporary path, which the cases overwrite in turn. The last test has lib3ds write
// the file and compares the summary with lib3ds's own reading of it.
void Put16(Bytes& b, unsigned v) {
  b.push_back(v & 0xFF);
  b.push_back((v >> 8) & 0xFF);
}

// The value 3 becomes the bytes 03 00 00 00.
void Put32(Bytes& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back((v >> (8 * i)) & 0xFF);
}

// A chunk: header, data and sub-chunks; `length` overrides the true length.
Bytes Chunk(unsigned id, const Bytes& data, const std::vector<Bytes>& children = {}, long long length = -1) {
  Bytes b;
  Put16(b, id);
  // The 6 is the header, two bytes of id and four of length, and the length counts the header and
  // all sub-chunks. Four bytes of data without children give 10.
  size_t size = 6 + data.size();
  for (const Bytes& c : children) size += c.size();
  // An override changes only the length field and not the bytes that follow, which is how the
  // damaged files get their wrong sizes.
  Put32(b, static_cast<uint32_t>(length >= 0 ? length : static_cast<long long>(size)));
  b.insert(b.end(), data.begin(), data.end());
  for (const Bytes& c : children) b.insert(b.end(), c.begin(), c.end());
  return b;
}

// The added 1 keeps the terminating zero, so "A" takes two bytes and an empty name takes one.
Bytes Name(const char* name) { return Bytes(name, name + std::strlen(name) + 1); }

// A list of n items of `item` bytes each; `claimed` overrides the count.
Bytes List(unsigned id, unsigned n, unsigned item, long claimed = -1) {
  Bytes data;
  Put16(data, claimed >= 0 ? static_cast<unsigned>(claimed) : n);
  // Keeps the two count bytes and fills the items with 0x11. List(0x4110, 2, 12, 3) has 26 bytes
  // of data, room for two items, while its count says three.
  data.resize(2 + n * item, 0x11);
  return Chunk(id, data);
}

// Mesh(3, 1) comes to 120 bytes: 6 for the header, 44 for the points, 16 for the faces and 54 for
// the last chunk, which adds nothing to the counts.
Bytes Mesh(unsigned points, unsigned faces) {
  return Chunk(0x4100, {}, {List(0x4110, points, 12), List(0x4120, faces, 8), Chunk(0x4160, Bytes(48, 0))});
}

// The objects follow the 0x3D3E chunk inside 0x3D3D, and `length` applies to the outermost chunk
// only. File({}) is 32 bytes long.
Bytes File(const std::vector<Bytes>& objects, long long length = -1) {
  Bytes version;
  Put32(version, 3);
  std::vector<Bytes> editor = {Chunk(0x3D3E, version)};
  editor.insert(editor.end(), objects.begin(), objects.end());
  return Chunk(0x4D4D, {}, {Chunk(0x0002, version), Chunk(0x3D3D, {}, editor)}, length);
}

class Summary3DSTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char name[] = "/tmp/traxel-summary-XXXXXX";
    // mkstemp creates the file, which reserves the name. The descriptor is closed because Write
    // and lib3ds open the path themselves.
    const int fd = mkstemp(name);
    ASSERT_GE(fd, 0);
    close(fd);
    path_ = name;
  }
  void TearDown() override { unlink(path_.c_str()); }
  // Opening with "wb" empties the file, so nothing of a longer earlier case remains. An empty
  // vector leaves a file of zero bytes.
  void Write(const Bytes& b) {
    std::FILE* f = std::fopen(path_.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    if (!b.empty()) {
      ASSERT_EQ(std::fwrite(b.data(), 1, b.size(), f), b.size());
    }
    std::fclose(f);
  }
  std::string path_;
};

TEST_F(Summary3DSTest, CountsTheMeshObjectsOfWellFormedFiles) {
  // Expected values are objects, vertices and faces. Two meshes of 3 and 5 points with 1 and 4
  // faces give {2, 8, 5}, and 65535 is the largest count the 16-bit field can hold.
  const struct {
    const char* name;
    Bytes file;
    Summary3DS expected;
  } cases[] = {
      {"no objects", File({}), {0, 0, 0}},
      {"two meshes", File({Chunk(0x4000, Name("Obj0000001"), {Mesh(3, 1)}), Chunk(0x4000, Name("Obj0000002"), {Mesh(5, 4)})}),
       {2, 8, 5}},
      // A camera object and a chunk the summary does not know are passed
      // over; a point list outside a mesh is not counted.
      {"other chunks passed over",
       File({Chunk(0x4000, Name("Camera01"), {Chunk(0x4700, Bytes(32, 0))}), Chunk(0xB000, {}, {List(0x4110, 7, 12)}),
             Chunk(0x4000, Name(""), {Mesh(65535, 0)})}),
       {1, 65535, 0}},
      {"bytes after the file chunk", [] {
         Bytes b = File({Chunk(0x4000, Name("A"), {Mesh(1, 2)})});
         // The five extra bytes lie beyond the length stated by the file chunk, so they must not
         // be taken for another chunk.
         b.resize(b.size() + 5, 0);
         return b;
       }(),
       {1, 1, 2}},
  };
  for (const auto& c : cases) {
    Write(c.file);
    Summary3DS s;
    std::string why;
    ASSERT_TRUE(Summarize3DS(path_, &s, &why)) << c.name << ": " << why;
    EXPECT_EQ(s.objects, c.expected.objects) << c.name;
    EXPECT_EQ(s.vertices, c.expected.vertices) << c.name;
    EXPECT_EQ(s.faces, c.expected.faces) << c.name;
  }
}

TEST_F(Summary3DSTest, RefusesDamagedFilesWithTheReason) {
  const Bytes good = File({Chunk(0x4000, Name("A"), {Mesh(3, 1)})});
  // Each case breaks one rule. The file cut by three bytes keeps its stated lengths, the length 4
  // is less than the 6-byte header, three bytes of data cannot hold a sub-chunk's header, and the
  // object claiming 400 bytes has only 128.
  const struct {
    const char* name;
    Bytes file;
    const char* reason;
  } cases[] = {
      {"empty", {}, "too short"},
      {"not a 3DS file", Chunk(0x1234, Bytes(10, 0)), "does not begin with a 3D Studio file chunk (0x1234)"},
      {"cut off at the end", Bytes(good.begin(), good.end() - 3), "more than its parent holds"},
      {"file chunk shorter than its header", Chunk(0x4D4D, {}, {}, 4), "more than it has"},
      {"sub-chunk past its parent",
       Chunk(0x4D4D, {}, {Chunk(0x3D3D, {}, {Chunk(0x4000, Name("A"), {Mesh(3, 1)}, 400)})}), "chunk 0x4000"},
      {"header cut short inside its parent", Chunk(0x4D4D, Bytes(3, 0)), "cut short"},
      {"more points than the chunk holds",
       File({Chunk(0x4000, Name("A"), {Chunk(0x4100, {}, {List(0x4110, 2, 12, 3)})})}), "claims 3 items"},
      {"more faces than the chunk holds",
       File({Chunk(0x4000, Name("A"), {Chunk(0x4100, {}, {List(0x4120, 2, 8, 60000)})})}), "claims 60000 items"},
      {"list without a length", File({Chunk(0x4000, Name("A"), {Chunk(0x4100, {}, {Chunk(0x4110, {7})})})}),
       "has no length"},
      {"name without an end", File({Chunk(0x4000, Bytes(70, 'a'))}), "has no end"},
      {"object without a name at the end of the file", File({Chunk(0x4000, {})}), "has no end"},
  };
  for (const auto& c : cases) {
    Write(c.file);
    Summary3DS s;
    std::string why;
    EXPECT_FALSE(Summarize3DS(path_, &s, &why)) << c.name;
    // Only a part of the message is compared, so the wording around it may change.
    EXPECT_NE(why.find(c.reason), std::string::npos) << c.name << ": " << why;
  }
  std::string why;
  Summary3DS s;
  EXPECT_FALSE(Summarize3DS(path_ + ".absent", &s, &why));
  EXPECT_NE(why.find("cannot be opened"), std::string::npos) << why;
}

// What lib3ds writes (with its own chunks around the lists: the mesh matrix,
// the object's flags) is summed up as lib3ds reads it back.
TEST_F(Summary3DSTest, AgreesWithLib3dsOnAFileItWrote) {
  Lib3dsFile* file = lib3ds_file_new();
  ASSERT_NE(file, nullptr);
  // The sums pass 16 bits, with 65612 vertices and 65538 faces, so a total kept in the width of a
  // single count would wrap and fail.
  const unsigned sizes[][2] = {{3, 1}, {70, 0}, {4, 2}, {65535, 65535}};
  for (unsigned i = 0; i < 4; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "Obj%u", i);
    Lib3dsMesh* mesh = lib3ds_mesh_new(name);
    ASSERT_NE(mesh, nullptr);
    ASSERT_TRUE(sizes[i][0] == 0 || lib3ds_mesh_new_point_list(mesh, sizes[i][0]));
    // The second mesh has no faces, so no face list is requested for it.
    ASSERT_TRUE(sizes[i][1] == 0 || lib3ds_mesh_new_face_list(mesh, sizes[i][1]));
    // The file takes over the mesh, and lib3ds_file_free releases both.
    lib3ds_file_insert_mesh(file, mesh);
  }
  ASSERT_TRUE(lib3ds_file_save(file, path_.c_str()));
  lib3ds_file_free(file);

  // The expected counts come from loading the file again and not from the sizes above, so the
  // comparison covers what was really written.
  Lib3dsFile* back = lib3ds_file_load(path_.c_str());
  ASSERT_NE(back, nullptr);
  Summary3DS expected;
  for (Lib3dsMesh* m = back->meshes; m != nullptr; m = m->next) {
    ++expected.objects;
    expected.vertices += m->points;
    expected.faces += m->faces;
  }
  lib3ds_file_free(back);
  // Guards against an agreement on too few objects, should lib3ds lose one while writing or
  // reading.
  EXPECT_EQ(expected.objects, 4u);

  Summary3DS s;
  std::string why;
  ASSERT_TRUE(Summarize3DS(path_, &s, &why)) << why;
  EXPECT_EQ(s.objects, expected.objects);
  EXPECT_EQ(s.vertices, expected.vertices);
  EXPECT_EQ(s.faces, expected.faces);
}

}  // namespace
