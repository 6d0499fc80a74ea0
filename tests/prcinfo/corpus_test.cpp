// prcinfo on real files: the asymptote samples with their trees and meshes, and the
// walk facts of the corpus index.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>

#include "inspect.h"
#include "TestFiles.h"
#include "compressed_tess.h"
#include "mini_json.h"

namespace {

namespace fs = std::filesystem;

const fs::path kCorpus = TRAXEL_CORPUS_DIR;

minijson::Value ReadJson(const fs::path& path) { return minijson::Parse(testfiles::ReadFile(path.string())); }

prcinfo::Inspection Inspect(const fs::path& path) {
  prcinfo::Inspection in;
  prcinfo::LibrarySession library;
  EXPECT_TRUE(library.Ready()) << library.Error();
  if (library.Ready()) prcinfo::InspectThroughLibrary(path.string(), in);
  prcinfo::ListTessellations(path.string(), in);
  return in;
}

TEST(PrcInfoCorpus, AsymptoteSamplesGiveTheirTreesAndMeshes) {
  if (!fs::is_directory(kCorpus / "asy")) GTEST_SKIP() << "no corpus at " << kCorpus;
  size_t samples = 0;
  for (const auto& entry : fs::directory_iterator(kCorpus / "asy")) {
    if (entry.path().extension() != ".json") continue;
    fs::path prc = entry.path();
    prc.replace_extension(".prc");
    if (!fs::exists(prc)) continue;
    SCOPED_TRACE(prc.filename().string());
    ++samples;
    const minijson::Value facts = ReadJson(entry.path());
    const prcinfo::Inspection in = Inspect(prc);
    ASSERT_TRUE(in.loaded);
    ASSERT_TRUE(in.listed) << in.list_error;

    const minijson::Value& tess = facts["tessellations"];
    ASSERT_EQ(in.tessellations.size(), tess.size());
    for (size_t i = 0; i < tess.size(); ++i) {
      EXPECT_EQ(in.tessellations[i].index, tess[i]["index"].Uint());
      EXPECT_EQ(in.tessellations[i].type, tess[i]["type"].Uint());
      if (tess[i]["type"].Uint() == 172) {
        EXPECT_EQ(in.tessellations[i].vertices, tess[i]["coordinates"].Uint() / 3);
      }
    }

    const minijson::Value& walk = facts["expected_walk"];
    EXPECT_EQ(in.walk.ok, walk["outcome"].string == "ok");
    if (walk.Has("message")) {
      EXPECT_EQ(in.walk.message, walk["message"].string);
    }
    const minijson::Value& meshes = walk["meshes"];
    EXPECT_EQ(in.walk.meshes, meshes.size());
    uint64_t vertices = 0, triangles = 0;
    for (const minijson::Value& m : meshes.array) {
      vertices += m["V"].Uint();
      triangles += m["T"].Uint();
      // Every mesh's tessellation is listed with the same counts.
      const uint64_t t = m["tessellation"].Uint();
      ASSERT_LT(t, in.tessellations.size());
      EXPECT_EQ(in.tessellations[t].vertices, m["V"].Uint());
      EXPECT_EQ(in.tessellations[t].triangles, m["T"].Uint());
    }
    EXPECT_EQ(in.walk.vertices, vertices);
    EXPECT_EQ(in.walk.triangles, triangles);
    // One item line per converted mesh, plus the failing one.
    size_t items = 0;
    for (const std::string& line : in.tree) items += line.find("item ") != std::string::npos;
    EXPECT_EQ(items, meshes.size() + (in.walk.ok ? 0 : 1));
  }
  EXPECT_GT(samples, 0u);
}

TEST(PrcInfoCorpus, WalkAndTessellationKindsAgreeWithTheIndex) {
  const fs::path index = kCorpus / "prc" / "INDEX.json";
  if (!fs::exists(index)) GTEST_SKIP() << "no corpus index at " << index;
  const minijson::Value facts = ReadJson(index);
  for (const auto& [name, f] : facts.object) {
    SCOPED_TRACE(name);
    const prcinfo::Inspection in = Inspect(kCorpus / "prc" / name);
    ASSERT_TRUE(in.loaded);
    ASSERT_TRUE(in.listed) << in.list_error;
    std::map<std::string, uint64_t> kinds;
    for (const auto& t : in.tessellations) {
      const char* kind = t.type == 172 ? "3d" : t.type == 173 ? "compressed" : t.type == 175 ? "wire" : "markup";
      ++kinds[kind];
    }
    for (const auto& [kind, count] : f["tessellations"].object) EXPECT_EQ(kinds[kind], count.Uint()) << kind;
    if (!f.Has("walk")) continue;
    const minijson::Value& walk = f["walk"];
    if (walk["outcome"].string == "ok") {
      EXPECT_TRUE(in.walk.ok) << in.walk.message;
      EXPECT_EQ(in.walk.meshes, walk["meshes"].Uint());
      EXPECT_EQ(in.walk.triangles, walk["triangles"].Uint());
      EXPECT_GE(in.walk.vertices, walk["vertices_at_least"].Uint());
    } else {
      EXPECT_FALSE(in.walk.ok);
      EXPECT_EQ(in.walk.message, walk["message"].string);
      EXPECT_EQ(in.walk.meshes, walk["meshes_before_failure"].Uint());
    }
  }
}

// The list says where a compressed tessellation's normals come from: stored
// in the file and read, or worked out because the file asks for it; and where
// the file stores normals that do not come out even on the triangles decoded,
// that they were left out.
TEST(PrcInfoCorpus, ListSaysWhichNormalsAreStoredAndWhichRecalculated) {
  const struct {
    const char* file;
    size_t tessellation;
    const char* normals;
    bool recalculated, left_out;
  } cases[] = {
      {"2368549.stream-147.prc", 0, "180 stored normals", false, false},
      {"3D-PDF-Sample-Chasis.stream-48.prc", 0, "recalculated normals", true, false},
      {"21787509_A1-PMI_Test_Tray_Handle.stream-51.prc", 19, "stored normals left out (they do not come out even)",
       false, true},
  };
  for (const auto& c : cases) {
    const fs::path path = kCorpus / "prc" / c.file;
    if (!fs::exists(path)) GTEST_SKIP() << "no corpus file " << path;
    prcinfo::Inspection in;
    ASSERT_TRUE(prcinfo::ListTessellations(path.string(), in)) << in.list_error;
    ASSERT_GT(in.tessellations.size(), c.tessellation);
    const prcinfo::TessellationEntry& e = in.tessellations[c.tessellation];
    ASSERT_EQ(e.type, 173u) << c.file;
    EXPECT_EQ(e.normals > 0, !c.left_out) << c.file;
    EXPECT_EQ(e.normals_recalculated, c.recalculated) << c.file;
    EXPECT_EQ(e.normals_left_out, c.left_out) << c.file;
    const std::string text = prcinfo::ToText(in);
    const std::string line = text.substr(text.find("  0:" + std::to_string(c.tessellation) + " type 173"));
    EXPECT_NE(line.substr(0, line.find('\n')).find(c.normals), std::string::npos) << line.substr(0, line.find('\n'));
    const minijson::Value listed = minijson::Parse(prcinfo::ToJson(in))["tessellations"][c.tessellation];
    EXPECT_EQ(listed["normals_recalculated"].boolean, c.recalculated);
    EXPECT_EQ(listed["normals_left_out"].boolean, c.left_out);
  }
}

// Tessellations whose decoded points miss their stored centre, or leave a
// face the file calls planar, by a hundredth of their size are marked in the
// list (the part looks distorted), by the larger of the two; so are those of
// whose triangles two hundredths or more face against their stored normals
// (folded over, parts of the surface look crumpled). The JSON carries all
// three shares for every compressed tessellation.
TEST(PrcInfoCorpus, ListMarksTessellationsWhosePointsDrift) {
  const struct {
    const char* file;
    size_t index;        // counted over the file's tessellations
    const char* listed;  // the line's address in the list
    const char* drift;   // the drift mark's end; "" when there is none
    bool folds;          // marked for triangles against their normals
  } cases[] = {
      // A box, and a long moulding bar whose far end fans out, where its
      // triangles fold over too (10.8%).
      {"3D-PDF-Sample-School.stream-48.prc", 15, "0:15", "", false},
      {"3D-PDF-Sample-School.stream-48.prc", 78, "0:78", "of its size off the stored centre", true},
      // A part whose points centre well but one of whose flat faces is bent
      // (by 8.1% of its size), its triangles folding over too; and two parts
      // that came out right (the first bends its flat face by 1.1% of its
      // size unless the decoder settles its points onto it).
      {"3D-PDF-Sample-Gear-Box.stream-48.prc", 12, "13:0", "of its size off a flat face", true},
      {"3D-PDF-Sample-Gear-Box.stream-48.prc", 0, "0:0", "", false},
      {"3D-PDF-Sample-Gear-Box.stream-48.prc", 2, "2:0", "", false},
      // Curved parts that centre well, with no flat face bent, but whose
      // triangles fold over in places (6.5%); and one drifting as well.
      {"Preference-PL_12_KD11_1_W-STEP.stream-29.prc", 0, "0:0", "", true},
      {"Preference-PL_12_KD11_1_W-STEP.stream-29.prc", 34, "0:34", "of its size off the stored centre", true},
  };
  struct Listed {
    prcinfo::Inspection in;
    std::string text, json;
  };
  std::map<std::string, Listed> listed;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " " + c.listed);
    const fs::path path = kCorpus / "prc" / c.file;
    if (!fs::exists(path)) GTEST_SKIP() << "no corpus file " << path;
    Listed& l = listed[c.file];
    const prcinfo::Inspection& in = l.in;
    if (in.tessellations.empty()) {
      ASSERT_TRUE(prcinfo::ListTessellations(path.string(), l.in)) << l.in.list_error;
      l.text = prcinfo::ToText(in);
      l.json = prcinfo::ToJson(in);
    }
    const std::string& text = l.text;
    const std::string& json = l.json;
    ASSERT_GT(in.tessellations.size(), c.index);
    const prcinfo::TessellationEntry& e = in.tessellations[c.index];
    ASSERT_EQ(e.type, 173u);
    const bool drifts = *c.drift != 0;
    EXPECT_EQ(std::max(e.origin_miss, e.flat_face_miss) >= a3dlib::kVisibleDrift, drifts)
        << e.origin_miss << " " << e.flat_face_miss;
    EXPECT_EQ(e.against_normals >= a3dlib::kVisibleFolds, c.folds) << e.against_normals;
    const size_t at = text.find(std::string("  ") + c.listed + " type 173");
    ASSERT_NE(at, std::string::npos);
    const std::string line = text.substr(at, text.find('\n', at) - at);
    EXPECT_EQ(line.find("points drift") != std::string::npos, drifts) << line;
    if (drifts) {
      EXPECT_NE(line.find(c.drift), std::string::npos) << line;
    }
    const std::string folds = "of its triangles face against their stored normals";
    EXPECT_EQ(line.find(folds) != std::string::npos, c.folds) << line;
    if (c.folds) {
      EXPECT_EQ(line.compare(line.size() - folds.size(), folds.size(), folds), 0) << line;  // after any drift
    }
    EXPECT_NE(json.find("\"origin_miss\": "), std::string::npos);
    EXPECT_NE(json.find("\"flat_face_miss\": "), std::string::npos);
    EXPECT_NE(json.find("\"against_normals\": "), std::string::npos);
  }
}

}  // namespace
