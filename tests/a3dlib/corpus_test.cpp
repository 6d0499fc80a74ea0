// The real corpus: every stream loads, every section is read to its end, and
// what the reader finds agrees with the survey's index.
#include <cmath>
#include <map>

#include "a3d_module.h"
#include "prc_reader.h"

namespace {

// Writers pad a stream to a byte; one producer adds about ten bytes more.
constexpr uint64_t kMaxUnreadBits = 12 * 8;

// Totals over one whole model, in the shape the index records them. `tessellations` is keyed by
// kind and gains an entry only when that kind occurs, which matters when the map is compared as a
// whole.
struct Counts {
  size_t occurrences = 0, items = 0, cross_fs_prototypes = 0;
  std::map<std::string, size_t> tessellations;
  uint64_t compressed_triangles = 0, compressed_points = 0, tess3d_indices = 0;
};

// Adds up every file structure of the model in one pass, without following references: an
// occurrence or item counts once where it is stored, however often the assembly tree reaches it.
Counts Count(const a3dlib::PrcModel& model) {
  Counts c;
  for (const auto& fs : model.file_structures) {
    c.occurrences += fs.occurrences.size();
    for (const auto& part : fs.parts) c.items += part.items.size();
    // A biased index of 0 means the occurrence names no prototype, so it must be ruled out before
    // asking which file structure the prototype lies in.
    for (const auto& po : fs.occurrences)
      if (po.prototype.biased_index != 0 && !po.prototype.same_file_structure) ++c.cross_fs_prototypes;
    for (const auto& t : fs.tessellations) {
      switch (t.type) {
        case 172:
          ++c.tessellations["3d"];
          c.tess3d_indices += t.triangulated_indices.size();
          break;
        case 173:
          ++c.tessellations["compressed"];
          c.compressed_triangles += t.compressed.triangle_face.size();
          // Points are stored as three consecutive numbers, so an array of 12 entries counts as 4
          // points.
          c.compressed_points += t.compressed.point_array.size() / 3;
          break;
        case 175: ++c.tessellations["wire"]; break;
        case 176: ++c.tessellations["markup"]; break;
        default: ++c.tessellations["other"]; break;
      }
    }
  }
  return c;
}

// Checks that a section was read to its end, give or take the padding. A section of 100 inflated
// bytes has 800 bits: stopping at bit 704 leaves 96 unread and passes, stopping at 703 leaves 97
// and fails. An absent section passes unchecked, so callers that need one must test `present`
// themselves.
void ExpectConsumed(const a3dlib::PrcStreamStats& s, const std::string& what) {
  if (!s.present) return;
  uint64_t bits = s.inflated_bytes * 8;
  // Has to be an ASSERT: it leaves the function before the unsigned subtraction below could wrap
  // when more bits were consumed than exist.
  ASSERT_LE(s.consumed_bits, bits) << what;
  EXPECT_LE(bits - s.consumed_bits, kMaxUnreadBits) << what << ": " << (bits - s.consumed_bits) << " bits unread";
}

TEST(A3DLibCorpus, EveryStreamParsesToItsEndWithTheIndexedCounts) {
  SKIP_WITHOUT_CORPUS();
  Json index = CorpusIndex();
  // Pins the size of the corpus, so that an empty or shortened index cannot let the loop pass with
  // little or nothing tested. Adding or removing a file means changing this number.
  ASSERT_EQ(index.object.size(), 80u);
  for (const auto& [name, facts] : index.object) {
    SCOPED_TRACE(name);
    a3dlib::PrcModel model;
    std::string error;
    ASSERT_TRUE(a3dlib::ReadPrcFile(CorpusDir() + "/prc/" + name, model, error)) << error;
    // Names for the failure messages, indexed by section number, so their order and count must
    // follow the reader's section constants.
    const char* sections[] = {"globals", "tree", "tessellation", "geometry", "extra geometry"};
    for (size_t i = 0; i < model.file_structures.size(); ++i) {
      const auto& fs = model.file_structures[i];
      for (int s = 0; s < a3dlib::kPrcSectionCount; ++s)
        ExpectConsumed(fs.stats[s], "file structure " + std::to_string(i) + " " + sections[s]);
      // ExpectConsumed accepts an absent section silently; these two are required in every file
      // structure.
      EXPECT_TRUE(fs.stats[a3dlib::kPrcTree].present);
      EXPECT_TRUE(fs.stats[a3dlib::kPrcTessellation].present);
    }
    ExpectConsumed(model.model_stats, "model file");

    Counts c = Count(model);
    EXPECT_EQ(model.file_structures.size(), facts["file_structures"].number);
    EXPECT_EQ(c.occurrences, facts["product_occurrences"].number);
    EXPECT_EQ(c.items, facts["representation_items"].number);
    EXPECT_EQ(c.cross_fs_prototypes, facts["cross_fs_prototypes"].number);
    EXPECT_EQ(model.roots.size(), facts["model_roots"].number);
    // The tolerance is relative to the indexed unit: for 25.4 it is 2.54e-11.
    EXPECT_NEAR(model.unit, facts["unit_mm"].number, 1e-12 * std::fabs(facts["unit_mm"].number));
    // Both maps must hold the same kinds as well as the same counts. A kind listed in the index
    // with 0 would fail, because Count makes no entry for a kind it never meets.
    std::map<std::string, size_t> expected;
    for (const auto& [kind, n] : facts["tessellations"].object) expected[kind] = size_t(n.number);
    EXPECT_EQ(c.tessellations, expected);
    EXPECT_EQ(c.compressed_triangles, facts["compressed_triangles_total"].number);
    EXPECT_EQ(c.compressed_points, facts["compressed_new_points_total"].number);
    EXPECT_EQ(c.tess3d_indices, facts["tess3d_triangulated_index_entries_total"].number);
  }
}

using A3DLibCorpusModule = LibraryTest;

// Through the module as the plug-in uses it: every file loads with status 0, the
// roots agree, and the strict walk ends as the index says wherever it does not
// depend on a compressed tessellation the library cannot decode.
TEST_F(A3DLibCorpusModule, EveryFileLoadsAndWalksAsIndexed) {
  SKIP_WITHOUT_CORPUS();
  Json index = CorpusIndex();
  size_t undecided = 0;
  for (const auto& [name, facts] : index.object) {
    SCOPED_TRACE(name);
    std::string path = CorpusDir() + "/prc/" + name;
    A3DAsmModelFile* model = nullptr;
    ASSERT_EQ(lib.Load(path.c_str(), nullptr, &model), A3D_SUCCESS);
    ASSERT_NE(model, nullptr);
    auto data = Zeroed<A3DAsmModelFileData>();
    ASSERT_EQ(lib.ModelFileGet(model, &data), A3D_SUCCESS);
    EXPECT_EQ(data.m_uiPOccurrencesSize, facts["model_roots"].number);
    EXPECT_NEAR(data.m_dUnit, facts["unit_mm"].number, 1e-12 * std::fabs(facts["unit_mm"].number));
    // A Get with a null handle gives back what the earlier Get put in the record, so it comes
    // after the last use of `data`.
    lib.ModelFileGet(nullptr, &data);

    WalkResult walk = Walker(lib).Walk(model);
    const Json& expected = facts["walk"];
    // Such a walk stopped for a reason the index does not describe, so neither its outcome nor its
    // totals are compared; it is only counted.
    if (walk.not_decoded) {
      ++undecided;
    } else if (expected["outcome"].string == "ok") {
      EXPECT_TRUE(walk.ok) << walk.message;
      EXPECT_EQ(walk.meshes, expected["meshes"].number);
      EXPECT_EQ(walk.triangles, expected["triangles"].number);
      EXPECT_GE(walk.vertices, expected["vertices_at_least"].number);
    } else {
      EXPECT_FALSE(walk.ok);
      EXPECT_EQ(walk.message, expected["message"].string);
      // A failed walk keeps the meshes made before the failure, and their number shows that it
      // stopped at the expected place.
      EXPECT_EQ(walk.meshes, expected["meshes_before_failure"].number);
    }
    EXPECT_EQ(lib.Delete(model), A3D_SUCCESS);
  }
  if (undecided) std::printf("%zu corpus walks stopped on undecoded compressed tessellations\n", undecided);
}

// A compressed tessellation is presented as a 3D one when it decodes, with one
// plain-triangle face per PRC face (with a normal slot per corner where its
// stored normals came out, without where they did not or are to be worked
// out); otherwise its Gets fail with a status.
TEST_F(A3DLibCorpusModule, CompressedTessellationsArePresentedAsDecoded) {
  SKIP_WITHOUT_CORPUS();
  const struct {
    const char* name;
    // Whether at least one decoded tessellation of the file must come with normals, and at least
    // one without; a file may need both.
    bool some_with_normals, some_without;
  } files[] = {{"2368549.stream-147.prc", true, false},
               {"2368282.stream-152.prc", true, false},
               {"3D-PDF-Sample-Gear-Box.stream-48.prc", true, true},  // #24's stored normals do not come out
               {"3D-PDF-Example_FEA_Flange.stream-14.prc", false, true},  // normals to be worked out
               {"Preference-PL_12_KD11_1_W-STEP.stream-29.prc", true, false}};
  for (const auto& file : files) {
    const char* name = file.name;
    SCOPED_TRACE(name);
    size_t with_normals = 0, without = 0;
    std::string path = CorpusDir() + "/prc/" + name;
    A3DAsmModelFile* model = nullptr;
    ASSERT_EQ(lib.Load(path.c_str(), nullptr, &model), A3D_SUCCESS);
    // Every tessellation the items of the reachable parts refer to.
    std::vector<A3DTessBase*> handles;
    auto mf = Zeroed<A3DAsmModelFileData>();
    ASSERT_EQ(lib.ModelFileGet(model, &mf), A3D_SUCCESS);
    // A work list in place of recursion, started with the model's roots. Occurrences are not
    // remembered, so a shared one is expanded once per reference, and the loop ends only because
    // the tree has no cycles.
    std::vector<A3DAsmProductOccurrence*> todo(mf.m_ppPOccurrences, mf.m_ppPOccurrences + mf.m_uiPOccurrencesSize);
    std::set<A3DEntity*> seen_parts;
    while (!todo.empty()) {
      A3DAsmProductOccurrence* o = todo.back();
      todo.pop_back();
      auto po = Zeroed<A3DAsmProductOccurrenceData>();
      ASSERT_EQ(lib.OccurrenceGet(o, &po), A3D_SUCCESS);
      todo.insert(todo.end(), po.m_ppPOccurrences, po.m_ppPOccurrences + po.m_uiPOccurrencesSize);
      // The part may hang on the prototype instead of the occurrence itself, so prototypes are
      // visited like children.
      if (po.m_pPrototype) todo.push_back(po.m_pPrototype);
      // `second` is true only on the first insertion, so a part placed ten times contributes its
      // tessellations once.
      if (po.m_pPart && seen_parts.insert(po.m_pPart).second) {
        auto part = Zeroed<A3DAsmPartDefinitionData>();
        ASSERT_EQ(lib.PartGet(po.m_pPart, &part), A3D_SUCCESS);
        for (A3DUns32 i = 0; i < part.m_uiRepItemsSize; ++i) {
          auto item = Zeroed<A3DRiRepresentationItemData>();
          ASSERT_EQ(lib.ItemGet(part.m_ppRepItems[i], &item), A3D_SUCCESS);
          if (item.m_pTessBase) handles.push_back(item.m_pTessBase);
        }
      }
    }
    // Without any handle the loop below would check nothing.
    ASSERT_FALSE(handles.empty());
    for (A3DTessBase* handle : handles) {
      auto base = Zeroed<A3DTessBaseData>();
      auto tess = Zeroed<A3DTess3DData>();
      A3DStatus base_status = lib.TessBaseGet(handle, &base);
      A3DStatus tess_status = lib.Tess3DGet(handle, &tess);
      A3DUns32 type = 0;
      ASSERT_EQ(lib.GetType(handle, &type), A3D_SUCCESS);
      // When decoding fails, both Gets must report it and the type stays the compressed one. The
      // records are then not read.
      if (base_status != A3D_SUCCESS) {
        EXPECT_EQ(base_status, A3D_NOT_DECODED);
        EXPECT_EQ(tess_status, A3D_NOT_DECODED);
        EXPECT_EQ(type, kA3DTypeTess3DCompressed);
        continue;
      }
      ASSERT_EQ(tess_status, A3D_SUCCESS);
      EXPECT_EQ(type, kA3DTypeTess3D);
      // Index entries per triangle corner: the point alone, or a normal followed by the point.
      unsigned per_corner = tess.m_bMustRecalculateNormals ? 1 : 2;
      uint64_t triangles = 0;
      for (A3DUns32 f = 0; f < tess.m_uiFaceTessSize; ++f) {
        const A3DTessFaceData& face = tess.m_psFaceTessData[f];
        EXPECT_EQ(face.m_usUsedEntitiesFlags, kA3DTessFaceDataTriangle);
        ASSERT_EQ(face.m_uiSizesTriangulatedSize, 1u);
        // Compared before this face's triangles are added, so faces must follow one another
        // without gaps. With normals, a first face of 4 triangles fills 4 * 3 * 2 = 24 entries and
        // the second starts at 24.
        EXPECT_EQ(face.m_uiStartTriangulated, triangles * 3 * per_corner);
        triangles += face.m_puiSizesTriangulated[0];
      }
      EXPECT_EQ(tess.m_uiTriangulatedIndexSize, triangles * 3 * per_corner);
      for (A3DUns32 i = 0; i < tess.m_uiTriangulatedIndexSize; ++i) {
        bool normal_slot = per_corner == 2 && i % 2 == 0;
        A3DUns32 limit = normal_slot ? tess.m_uiNormalSize : base.m_uiCoordSize;
        // An entry is the position of an x coordinate, and y and z must fit behind it: with 12
        // coordinates, 9 is the last valid entry. The ASSERT also guards the read of the normal
        // below.
        ASSERT_LT(tess.m_puiTriangulatedIndexes[i] + 2, limit) << i;
        ASSERT_EQ(tess.m_puiTriangulatedIndexes[i] % 3, 0u);
        if (normal_slot) {
          const double* n = tess.m_pdNormals + tess.m_puiTriangulatedIndexes[i];
          // The squared length is tested, which is 1 exactly when the length is.
          ASSERT_NEAR(n[0] * n[0] + n[1] * n[1] + n[2] * n[2], 1.0, 1e-9) << i;
        }
      }
      with_normals += per_corner == 2;
      without += per_corner == 1;
      // Released only now, since the faces, indexes, normals and sizes read above belong to these
      // records.
      lib.Tess3DGet(nullptr, &tess);
      lib.TessBaseGet(nullptr, &base);
    }
    EXPECT_EQ(with_normals > 0, file.some_with_normals);
    EXPECT_EQ(without > 0, file.some_without);
    lib.Delete(model);
  }
}

}  // namespace
