// prcinfo on files from the project's writer: the tree the walk visits, the outcome it
// has, the tessellation list, and the command line.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <sstream>

#include "inspect.h"
#include "mini_json.h"
#include "TestFiles.h"
#include "prc_writer.h"

namespace {

using namespace prcwriter;

using testfiles::ReadFile;
using testfiles::TempDir;

// Four corners as a flat run of x, y, z, in order around the square.
const std::vector<double> kSquare = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0};

// MakeTriangleMesh takes point numbers, here 0 to 3. The index lists that tests write into a
// tessellation themselves hold offsets into the coordinates instead, so the same points are 0, 3,
// 6 and 9 there.
Tess3D Square() { return MakeTriangleMesh(kSquare, {0, 1, 2, 0, 2, 3}); }
Tess3D Triangle() { return MakeTriangleMesh({0, 0, 0, 1, 0, 0, 0, 1, 0}, {0, 1, 2}); }

// Writes the model to a file, then fills one Inspection from two passes: the walk through the
// library and the list of tessellations. The checks in here only record a failure, because the
// ASSERT macros cannot be used in a function that returns a value. Tests that depend on a pass
// therefore assert in.loaded or in.listed themselves.
prcinfo::Inspection Inspect(const PrcBuilder& b, const TempDir& dir) {
  const std::string path = dir / "model.prc";
  EXPECT_TRUE(b.WritePrcFile(path));
  prcinfo::Inspection in;
  prcinfo::LibrarySession library;
  EXPECT_TRUE(library.Ready()) << library.Error();
  if (!library.Ready()) return in;
  prcinfo::InspectThroughLibrary(path, in);
  prcinfo::ListTessellations(path, in);
  return in;
}

// The lines of the tree that describe items, in the walk's order.
std::vector<std::string> ItemLines(const prcinfo::Inspection& in) {
  std::vector<std::string> out;
  for (const std::string& line : in.tree) {
    const size_t at = line.find("item ");
    // Cuts off whatever precedes the word, so the indentation that shows the depth does not enter
    // the comparison.
    if (at != std::string::npos) out.push_back(line.substr(at));
  }
  return out;
}

TEST(PrcInfoWalk, VisitsPrototypeExternalDataSonsThenPartInThatOrder) {
  PrcBuilder b;
  auto part_with = [&b](const Tess3D& t) {
    PartId p = b.AddPart();
    b.AddMesh(p, t);
    return p;
  };
  // The meshes differ in their counts so that the item lines tell where they came from: 3 vertices
  // and 1 triangle for the prototype, 4 and 2 for the external data, 5 and 3 for the first son, 4
  // and 4 for the second. Root's own two items repeat the counts of the external data and the
  // prototype and are told apart by their place at the end.
  Tess3D two = MakeTriangleMesh({0, 0, 0, 1, 0, 0, 0, 1, 0, 5, 5, 5}, {0, 1, 2, 1, 3, 2});
  Tess3D three = MakeTriangleMesh({0, 0, 0, 1, 0, 0, 0, 1, 0, 5, 5, 5, 6, 6, 6}, {0, 1, 2, 1, 3, 2, 2, 3, 4});
  Tess3D four = MakeTriangleMesh(kSquare, {0, 1, 2, 0, 2, 3, 1, 2, 3, 0, 1, 3});
  OccId proto = b.AddOccurrence(part_with(Triangle()));
  OccId external = b.AddOccurrence(part_with(two));
  OccId son1 = b.AddOccurrence(part_with(three));
  OccId son2 = b.AddOccurrence(part_with(four));
  PartId own = b.AddPart();
  b.AddMesh(own, Square());
  b.AddMesh(own, Triangle());
  OccId root = b.AddOccurrence(own);
  b.SetPrototype(root, proto);
  b.SetExternalData(root, external);
  b.AddSon(root, son1);
  b.AddSon(root, son2);
  b.SetRoots({root});
  TempDir dir("prcinfo-test");
  const prcinfo::Inspection in = Inspect(b, dir);
  ASSERT_TRUE(in.loaded);
  EXPECT_TRUE(in.walk.ok) << in.walk.message;
  EXPECT_EQ(in.walk.meshes, 6u);
  EXPECT_EQ(in.walk.triangles, 1u + 2 + 3 + 4 + 2 + 1);
  EXPECT_EQ(in.walk.vertices, 3u + 4 + 5 + 4 + 4 + 3);
  const std::vector<std::string> expected = {
      "item 0: tessellation 172, 3 vertices, 1 triangle",  "item 0: tessellation 172, 4 vertices, 2 triangles",
      "item 0: tessellation 172, 5 vertices, 3 triangles", "item 0: tessellation 172, 4 vertices, 4 triangles",
      "item 0: tessellation 172, 4 vertices, 2 triangles", "item 1: tessellation 172, 3 vertices, 1 triangle"};
  EXPECT_EQ(ItemLines(in), expected);
  std::string roles;
  // Keeps the first four characters after the indentation, which are enough to name the role of a
  // line. Root's part has to follow both sons here, and its two items close the list.
  for (const std::string& line : in.tree) roles += line.substr(line.find_first_not_of(' '), 4) + "|";
  EXPECT_EQ(roles, "mode|root|prot|part|item|exte|part|item|son |part|item|son |part|item|part|item|item|");
}

TEST(PrcInfoWalk, SharedPrototypeIsWalkedOncePerReferenceAcrossStructures) {
  PrcBuilder b;
  // The builder starts with structure 0, so this one is number 1. The part and its mesh go into
  // it, while the occurrences are added without naming a structure.
  const uint32_t library = b.AddFileStructure();
  PartId part = b.AddPart({}, library);
  b.AddMesh(part, Square());
  OccId shared = b.AddOccurrence(part);
  OccId root = b.AddOccurrence();
  for (int i = 0; i < 3; ++i) {
    OccId son = b.AddOccurrence();
    // The sons have no part, so whatever they contribute comes through this prototype.
    b.SetPrototype(son, shared);
    b.SetTranslation(son, i, 0, 0);
    b.AddSon(root, son);
  }
  b.SetRoots({root});
  TempDir dir("prcinfo-test");
  const prcinfo::Inspection in = Inspect(b, dir);
  EXPECT_TRUE(in.walk.ok) << in.walk.message;
  EXPECT_EQ(in.walk.meshes, 3u);
  // The walk counts per visit, 3 times 2 triangles, whereas the list below counts what is stored,
  // a single tessellation.
  EXPECT_EQ(in.walk.triangles, 6u);
  EXPECT_EQ(ItemLines(in).size(), 3u);
  ASSERT_EQ(in.tessellations.size(), 1u);
  EXPECT_EQ(in.tessellations[0].file_structure, 1u);
}

// How the strict walk ends, and what it appended before.
struct Outcome {
  const char* name;
  // Fills a fresh builder; the test writes the file and runs the passes.
  void (*make)(PrcBuilder&);
  bool ok;
  // Empty means the text is not compared. A failing row must still produce some message.
  const char* message;
  uint64_t meshes;
};

const Outcome kOutcomes[] = {
    {"empty model", [](PrcBuilder&) {}, true, "", 0},
    {"part without items",
     [](PrcBuilder& b) { b.SetRoots({b.AddOccurrence(b.AddPart())}); }, true, "", 0},
    {"item without tessellation after a mesh",
     [](PrcBuilder& b) {
       PartId p = b.AddPart();
       b.AddMesh(p, Triangle());
       b.AddItem(p, ItemType::kBrepModel);
       // Never reached: if the walk went on past the item without a tessellation, the row would
       // count 2 meshes instead of 1.
       b.AddMesh(p, Triangle());
       b.SetRoots({b.AddOccurrence(p)});
     },
     false, "Unable to get tesselation type", 1},
    {"wire after a mesh in a nested set",
     [](PrcBuilder& b) {
       PartId p = b.AddPart();
       // Both items sit inside a set, so the one mesh expected also shows that the walk goes down
       // into sets and keeps their order.
       ItemId set = b.AddSet(p);
       b.AddItem(set, ItemType::kPolyBrepModel, b.AddTess3D(Triangle()));
       WireTess w;
       w.coords = {0, 0, 0, 1, 1, 1};
       // A count of 2 points, then their offsets 0 and 3 into the coordinates.
       w.wire_indexes = {2, 0, 3};
       b.AddItem(set, ItemType::kPolyWire, b.AddWire(w));
       b.SetRoots({b.AddOccurrence(p)});
     },
     false, "Unsupported tesselation type", 1},
    {"markup",
     [](PrcBuilder& b) {
       PartId p = b.AddPart();
       MarkupTess m;
       m.codes = {1};
       b.AddItem(p, ItemType::kPolyBrepModel, b.AddMarkup(m));
       b.SetRoots({b.AddOccurrence(p)});
     },
     false, "Unsupported tesselation type", 0},
    {"second of three roots fails",
     [](PrcBuilder& b) {
       PartId good = b.AddPart();
       b.AddMesh(good, Square());
       PartId bad = b.AddPart();
       b.AddItem(bad, ItemType::kPointSet);
       // The good part is used by the first and the last root, so a count of 1 shows that the
       // third root was not visited.
       b.SetRoots({b.AddOccurrence(good), b.AddOccurrence(bad), b.AddOccurrence(good)});
     },
     false, "Unable to get tesselation type", 1},
    {"failing son keeps the parent's part from being visited",
     [](PrcBuilder& b) {
       PartId bad = b.AddPart();
       b.AddItem(bad, ItemType::kBrepModel);
       PartId own = b.AddPart();
       b.AddMesh(own, Square());
       OccId root = b.AddOccurrence(own);
       // The son is walked before root's own part, so the square, which would convert, is not
       // counted and the row expects 0 meshes.
       b.AddSon(root, b.AddOccurrence(bad));
       b.SetRoots({root});
     },
     false, "Unable to get tesselation type", 0},
    {"hidden and removed occurrences are converted",
     [](PrcBuilder& b) {
       PartId p = b.AddPart();
       b.AddMesh(p, Square());
       OccId hidden = b.AddOccurrence(p);
       b.SetBehaviour(hidden, 0);
       OccId removed = b.AddOccurrence(p);
       b.SetBehaviour(removed, 0x2000);
       b.SetRoots({hidden, removed});
     },
     true, "", 2},
    {"index outside the coordinates",
     [](PrcBuilder& b) {
       PartId p = b.AddPart();
       Tess3D t = Triangle();
       // The triangle has 9 coordinates, so its last point starts at offset 6 and 9 is the first
       // offset past the end.
       t.triangulated[5] = 9;
       b.AddMesh(p, t);
       b.SetRoots({b.AddOccurrence(p)});
     },
     false, "", 0},
};

TEST(PrcInfoWalk, StrictOutcomes) {
  for (const Outcome& c : kOutcomes) {
    SCOPED_TRACE(c.name);
    // Made anew for each row, so that no part or root carries over into the next model.
    PrcBuilder b;
    c.make(b);
    TempDir dir("prcinfo-test");
    const prcinfo::Inspection in = Inspect(b, dir);
    ASSERT_TRUE(in.loaded);
    EXPECT_EQ(in.walk.ok, c.ok);
    // Two checks work together: rows that give a text need exactly that text, and failing rows
    // need a message that is not empty. The row with the index outside the coordinates relies on
    // the second alone.
    if (*c.message) {
      EXPECT_EQ(in.walk.message, c.message);
    }
    if (!c.ok) {
      EXPECT_FALSE(in.walk.message.empty());
    }
    EXPECT_EQ(in.walk.meshes, c.meshes);
    // The description marks the item where the walk stops, and only that one.
    size_t marks = 0;
    for (const std::string& line : in.tree) marks += line.find("the walk stops here") != std::string::npos;
    EXPECT_EQ(marks, c.ok ? 0u : 1u);
  }
}

// Faces of every convertible kind: the list and the walk count the same triangles.
TEST(PrcInfoTessellations, TriangleCountsFollowTheFaceDescriptors) {
  struct Case {
    const char* name;
    uint32_t flags;
    // Separate triangles take one number, how many there are. Fans and strips give how many runs
    // there are and then the points of each, and a run of n points makes n - 2 triangles: {2, 4,
    // 3} is two strips with 2 + 1 = 3. A face of two kinds puts one after the other: {1, 4, 1, 3}
    // is a fan of 4 points and a strip of 3, again 2 + 1 = 3.
    std::vector<uint32_t> sizes;
    // Offsets into the coordinates, in steps of 3. With normals, an offset into those precedes
    // each point, or each triangle for the one-normal kind: {0, 0, 3, 6} is normal 0 and three
    // points. The textured row has a texture index between normal and point, which makes 9 entries
    // for one triangle.
    std::vector<uint32_t> indices;
    bool normals;
    uint32_t textures;
    uint64_t triangles;
  };
  // A size can carry a flag besides the number of points. With kNormalSingle the strip of 4 points
  // needs five indices, one normal and four points. The one-normal fan lacks the flag, so its 3
  // points take six indices, a normal before each.
  const std::vector<Case> cases = {
      {"triangles without normals", kFaceTriangle, {2}, {0, 3, 6, 3, 6, 9}, false, 0, 2},
      {"fan of five", kFaceTriangleFan, {1, 5}, {0, 0, 0, 3, 0, 6, 0, 9, 0, 12}, true, 0, 3},
      {"two strips", kFaceTriangleStripe, {2, 4, 3}, {0, 3, 6, 9, 0, 3, 6}, false, 0, 3},
      {"one-normal triangles", kFaceTriangleOneNormal, {2}, {0, 0, 3, 6, 0, 3, 6, 9}, true, 0, 2},
      {"one-normal strip with a single normal", kFaceTriangleStripeOneNormal, {1, 4 | kNormalSingle},
       {0, 0, 3, 6, 9}, true, 0, 2},
      {"one-normal fan with a normal per vertex", kFaceTriangleFanOneNormal, {1, 3}, {0, 0, 0, 3, 0, 6}, true, 0, 1},
      {"textured triangles", kFaceTriangleTextured, {1}, {0, 0, 0, 0, 1, 3, 0, 2, 6}, true, 1, 1},
      {"fan then strip", kFaceTriangleFan | kFaceTriangleStripe, {1, 4, 1, 3}, {0, 3, 6, 9, 3, 6, 9}, false, 0, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Tess3D t;
    t.coords = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0, 2, 2, 0};
    // A single normal, which is why the normal offsets in the rows are all 0.
    t.normals = {0, 0, 1};
    t.texture_coords = {0, 0, 1, 1, 0.5, 0};
    // Set for the rows whose indices carry no normals.
    t.must_recalculate_normals = !c.normals;
    t.triangulated = c.indices;
    TessFace face;
    face.used_entities_flags = c.flags;
    face.sizes_triangulated = c.sizes;
    face.texture_coord_indexes = c.textures;
    t.faces = {face};
    PrcBuilder b;
    PartId p = b.AddPart();
    b.AddMesh(p, t);
    b.SetRoots({b.AddOccurrence(p)});
    TempDir dir("prcinfo-test");
    const prcinfo::Inspection in = Inspect(b, dir);
    EXPECT_TRUE(in.walk.ok) << in.walk.message;
    EXPECT_EQ(in.walk.triangles, c.triangles);
    // Every stored point counts, used or not: the first row refers to four of the five.
    EXPECT_EQ(in.walk.vertices, 5u);
    ASSERT_EQ(in.tessellations.size(), 1u);
    EXPECT_TRUE(in.tessellations[0].convertible) << in.tessellations[0].problem;
    EXPECT_EQ(in.tessellations[0].triangles, c.triangles);
    EXPECT_EQ(in.tessellations[0].vertices, 5u);
  }
}

TEST(PrcInfoTessellations, ListsEveryStructureInFileOrder) {
  // With the two added below there are structures 0, 1 and 2. Number 1 stays empty, so the list
  // has to keep the number 2 for the last one and not close the gap. No part refers to these
  // tessellations, and they are listed all the same.
  PrcBuilder b;
  b.AddFileStructure();
  b.AddFileStructure();
  WireTess w;
  w.coords = {0, 0, 0, 1, 1, 1};
  w.wire_indexes = {2, 0, 3};
  b.AddWire(w, 0);
  b.AddTess3D(Square(), 0);
  b.AddMarkup({}, 2);
  b.AddTess3D(Triangle(), 2);
  TempDir dir("prcinfo-test");
  const prcinfo::Inspection in = Inspect(b, dir);
  ASSERT_TRUE(in.listed) << in.list_error;
  struct Row {
    uint32_t fs, index, type;
    bool convertible;
    uint64_t vertices, triangles;
  };
  // The index starts again at 0 in each structure. Wires and markups keep their place in the list,
  // but are not convertible and count no vertices or triangles.
  const Row rows[] = {{0, 0, 175, false, 0, 0}, {0, 1, 172, true, 4, 2}, {2, 0, 176, false, 0, 0},
                      {2, 1, 172, true, 3, 1}};
  // Has to hold before the loop, which reads four entries by position.
  ASSERT_EQ(in.tessellations.size(), 4u);
  for (size_t i = 0; i < 4; ++i) {
    const auto& e = in.tessellations[i];
    EXPECT_EQ(e.file_structure, rows[i].fs) << i;
    EXPECT_EQ(e.index, rows[i].index) << i;
    EXPECT_EQ(e.type, rows[i].type) << i;
    EXPECT_EQ(e.convertible, rows[i].convertible) << i;
    EXPECT_EQ(e.vertices, rows[i].vertices) << i;
    EXPECT_EQ(e.triangles, rows[i].triangles) << i;
  }
}

// The command line.
struct CommandResult {
  // The exit status, or -1 if the program could not be started or did not exit by itself.
  int status;
  std::string out;
};

// The arguments pass through a shell, so callers put file names in single quotes. Error output is
// thrown away, which leaves only standard output in the result.
CommandResult Prcinfo(const std::string& args) {
  CommandResult r{-1, ""};
  FILE* p = popen((std::string(PRCINFO_PATH) + " " + args + " 2>/dev/null").c_str(), "r");
  if (!p) return r;
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0) r.out.append(buffer, n);
  // Waits for the program to end and gives its wait status, from which the exit status still has
  // to be taken.
  const int status = pclose(p);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

TEST(PrcInfoCommand, JsonCarriesTessellationsAndTheWalk) {
  PrcBuilder b;
  PartId p = b.AddPart();
  b.AddMesh(p, Square());
  // Has no tessellation and comes after the square, so the walk fails with one mesh already
  // converted, and the JSON must report both.
  b.AddItem(p, ItemType::kBrepModel);
  b.SetRoots({b.AddOccurrence(p)});
  TempDir dir("prcinfo-test");
  ASSERT_TRUE(b.WritePrcFile(dir / "a.prc"));
  const CommandResult r = Prcinfo("'" + (dir / "a.prc") + "' --json");
  EXPECT_EQ(r.status, 0);  // the file loads, even though the walk fails
  const minijson::Value v = minijson::Parse(r.out);
  ASSERT_EQ(v["tessellations"].size(), 1u);
  EXPECT_EQ(v["tessellations"][0]["file_structure"].Uint(), 0u);
  EXPECT_EQ(v["tessellations"][0]["index"].Uint(), 0u);
  EXPECT_EQ(v["tessellations"][0]["type"].Uint(), 172u);
  EXPECT_EQ(v["tessellations"][0]["vertices"].Uint(), 4u);
  EXPECT_EQ(v["tessellations"][0]["triangles"].Uint(), 2u);
  EXPECT_EQ(v["walk"]["outcome"].string, "fail");
  EXPECT_EQ(v["walk"]["message"].string, "Unable to get tesselation type");
  EXPECT_EQ(v["walk"]["meshes"].Uint(), 1u);
  EXPECT_EQ(v["walk"]["vertices"].Uint(), 4u);
  EXPECT_EQ(v["walk"]["triangles"].Uint(), 2u);
}

// A damaged tessellation can give figures that are not finite; JSON has no
// such numbers, so they are null and the rest stays readable.
TEST(PrcInfoCommand, JsonWritesFiguresThatAreNotFiniteAsNull) {
  // Filled by hand, as ToJson needs no file to show how it writes such figures.
  prcinfo::Inspection in;
  in.loaded = true;
  in.listed = true;
  prcinfo::TessellationEntry e;
  e.type = 173;
  e.convertible = true;
  e.origin_miss = std::nan("");
  e.flat_face_miss = INFINITY;
  e.against_normals = 0.25;
  in.tessellations.push_back(e);
  const std::string json = prcinfo::ToJson(in);
  // Searches the whole text, so a key or message containing one of these words would fail the test
  // as well.
  for (const char* word : {"nan", "inf"}) EXPECT_EQ(json.find(word), std::string::npos) << json;
  const minijson::Value v = minijson::Parse(json);
  EXPECT_EQ(v["tessellations"][0]["origin_miss"].kind, minijson::Value::kNull);
  EXPECT_EQ(v["tessellations"][0]["flat_face_miss"].kind, minijson::Value::kNull);
  // A quarter has an exact binary form, so the comparison needs no tolerance.
  EXPECT_EQ(v["tessellations"][0]["against_normals"].number, 0.25);
}

// Messages can carry a file's name, and a name can hold any bytes: what is
// not UTF-8 becomes U+FFFD, so the output stays JSON; the rest is kept.
TEST(PrcInfoCommand, JsonStringsAreUtf8WhateverTheNames) {
  prcinfo::Inspection in;
  // The literal is split after the first byte because a hex escape takes in every hex digit that
  // follows, and the letter b is one.
  in.list_error = "cannot open /tmp/a\xff" "b\xc3\xa9\xe2\x82\xac\xc0\xaf\xed\xa0\x80\xf0\x9f\x98\x80\xe2\x82.prc \"q\"";
  const std::string json = prcinfo::ToJson(in);
  // Each byte of a bad sequence gets its own replacement. The five in a row stand for the two
  // bytes c0 af and the three bytes ed a0 80, and the last two for a sequence cut off before its
  // third byte. The complete characters between them pass through unescaped.
  EXPECT_NE(json.find("\"tessellations_error\": \"cannot open /tmp/a\\ufffdb\xc3\xa9\xe2\x82\xac"
                      "\\ufffd\\ufffd\\ufffd\\ufffd\\ufffd\xf0\x9f\x98\x80\\ufffd\\ufffd.prc \\\"q\\\"\""),
            std::string::npos)
      << json;
}

TEST(PrcInfoCommand, ExitStatusSaysWhetherTheFileLoads) {
  TempDir dir("prcinfo-test");
  PrcBuilder b;
  ASSERT_TRUE(b.WritePrcFile(dir / "empty.prc"));
  std::vector<uint8_t> bytes = b.Build();
  // Half of a file that loads when whole, so the cut alone is what makes this case fail.
  bytes.resize(bytes.size() / 2);
  ASSERT_TRUE(WritePrcFile(dir / "truncated.prc", bytes));
  ASSERT_TRUE(WritePrcFile(dir / "garbage.prc", std::vector<uint8_t>(300, 0x5A)));
  // The second value is the exit status: 0 when the file loads or help is asked for, 1 when it
  // does not load, 2 when the command line itself is wrong.
  const std::pair<std::string, int> cases[] = {
      {"'" + (dir / "empty.prc") + "'", 0},
      {"'" + (dir / "truncated.prc") + "'", 1},
      {"'" + (dir / "garbage.prc") + "' --json", 1},
      {"'" + (dir / "missing.prc") + "'", 1},
      {"", 2},
      {"'" + (dir / "empty.prc") + "' --bogus", 2},
      {"'" + (dir / "empty.prc") + "' --ply 0 ''", 2},
      {"--help", 0},
  };
  for (const auto& [args, status] : cases) EXPECT_EQ(Prcinfo(args).status, status) << args;
  // Searching backwards from position 0 can only match at the very start, so this tests for a
  // prefix.
  EXPECT_EQ(Prcinfo("--help").out.rfind("usage: prcinfo FILE.prc", 0), 0u);
  // A file that does not load still gives complete JSON, with the reason as the walk's message.
  const minijson::Value v = minijson::Parse(Prcinfo("'" + (dir / "garbage.prc") + "' --json").out);
  EXPECT_EQ(v["walk"]["outcome"].string, "fail");
  EXPECT_EQ(v["walk"]["message"].string, "Unable to load model file");
}

TEST(PrcInfoCommand, PlyHoldsTheTessellationsVerticesAndTriangles) {
  PrcBuilder b;
  b.AddTess3D(Triangle());
  Tess3D strip;
  strip.coords = {0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0};
  strip.must_recalculate_normals = true;
  strip.triangulated = {0, 3, 6, 9};
  TessFace face;
  face.used_entities_flags = kFaceTriangleStripe;
  face.sizes_triangulated = {1, 4};
  strip.faces = {face};
  // Goes into a second structure, where its own index is 0. The command below asks for 1, so the
  // number given to --ply counts across the whole file.
  b.AddTess3D(strip, b.AddFileStructure());
  TempDir dir("prcinfo-test");
  ASSERT_TRUE(b.WritePrcFile(dir / "m.prc"));
  const std::string ply = dir / "out.ply";
  ASSERT_EQ(Prcinfo("'" + (dir / "m.prc") + "' --ply 1 '" + ply + "'").status, 0);
  // Header, then the vertices, then the triangles (with any per-triangle extras after them).
  std::istringstream text(ReadFile(ply));
  std::string line;
  size_t vertices = 0, faces = 0;
  while (std::getline(text, line) && line != "end_header") {
    // A line that does not match leaves the variable as it was, so both patterns can be tried on
    // each header line.
    std::sscanf(line.c_str(), "element vertex %zu", &vertices);
    std::sscanf(line.c_str(), "element face %zu", &faces);
  }
  ASSERT_EQ(vertices, 4u);
  ASSERT_EQ(faces, 2u);
  std::vector<std::string> rows;
  while (std::getline(text, line)) rows.push_back(line);
  // Four vertices and two triangles, one to a row. The triangle rows are compared by their first 7
  // characters, as more values may follow.
  ASSERT_EQ(rows.size(), 6u);
  EXPECT_EQ(rows[0], "0 0 0");
  EXPECT_EQ(rows[3], "1 1 0");
  EXPECT_EQ(rows[4].substr(0, 7), "3 0 1 2");
  EXPECT_EQ(rows[5].substr(0, 7), "3 2 1 3");  // the strip's second triangle turned round
  // The file has tessellations 0 and 1, so 2 does not exist. That gives 1, unlike the 2 for a
  // command line refused outright.
  EXPECT_EQ(Prcinfo("'" + (dir / "m.prc") + "' --ply 2 '" + ply + "'").status, 1);
  // Never over the file being read, by any of its names.
  const std::string before = ReadFile(dir / "m.prc");
  // The target is relative and resolves in the link's own directory, so the link leads to the file
  // being read.
  ASSERT_EQ(symlink("m.prc", (dir / "link.prc").c_str()), 0);
  for (const char* name : {"m.prc", "./m.prc", "link.prc"}) {
    EXPECT_EQ(Prcinfo("'" + (dir / "m.prc") + "' --ply 0 '" + (dir / name) + "'").status, 2) << name;
    // The status alone would not show a file that was emptied before the refusal, so its bytes are
    // compared after each attempt.
    EXPECT_EQ(ReadFile(dir / "m.prc"), before) << name;
  }
}

}  // namespace
