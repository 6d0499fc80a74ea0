// The operations of the library module as the plug-in calls them: lifecycle,
// record conventions, failures, and what the records present.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <set>

#include "a3d_module.h"
#include "prc_reader.h"

namespace {

// Writes the bytes to a new file and returns its path. The file stays on disk, so the caller
// removes it. Failures are only recorded by the EXPECT checks and do not stop the test.
std::string TempFile(const std::vector<uint8_t>& bytes) {
  // mkstemp overwrites the X's with the name it picks, so this must be a writable array and not a
  // pointer to a literal.
  char path[] = "/tmp/a3dlib-test-XXXXXX";
  int fd = mkstemp(path);
  EXPECT_GE(fd, 0);
  // An empty vector may have a null data pointer, so nothing is written and the file stays at zero
  // bytes.
  if (!bytes.empty()) {
    EXPECT_EQ(write(fd, bytes.data(), bytes.size()), ssize_t(bytes.size()));
  }
  close(fd);
  return path;
}

std::string AsyFile(const char* name) { return CorpusDir() + "/asy/" + name + ".prc"; }

// One sample stands for the whole set: if it opens, the tests run, and any other sample that is
// absent then fails its test instead of skipping it.
bool HaveAsy() {
  std::ifstream in(AsyFile("t01_triangle"));
  return bool(in);
}

// Runs on the bare module, without the fixture, because it needs to start with no session open. It
// also ends with none open, since a second Initialize is refused.
TEST(A3DLibLifecycle, NothingWorksUntilInitialisedWithTheReportedVersion) {
  A3DModule& lib = A3DModule::Get();
  ASSERT_TRUE(lib.Ready()) << "cannot load " << A3DLIB_PATH;
  // Starting at -1 makes a call that reports success without writing its results fail the two
  // checks below.
  A3DInt32 major = -1, minor = -1;
  ASSERT_EQ(lib.GetVersion(&major, &minor), A3D_SUCCESS);
  EXPECT_EQ(major, 2);
  EXPECT_GE(minor, 0);
  // Either place missing: refused, and the other left as it was.
  A3DInt32 untouched = -7;
  EXPECT_EQ(lib.GetVersion(nullptr, &untouched), A3D_INVALID_DATA_STRUCT_NULL);
  EXPECT_EQ(lib.GetVersion(&untouched, nullptr), A3D_INVALID_DATA_STRUCT_NULL);
  EXPECT_EQ(untouched, -7);

  A3DAsmModelFile* model = nullptr;
  A3DUns32 type = 0;
  EXPECT_NE(lib.Load("/nonexistent.prc", nullptr, &model), A3D_SUCCESS);
  EXPECT_NE(lib.GetType(nullptr, &type), A3D_SUCCESS);
  auto data = Zeroed<A3DAsmModelFileData>();
  // A null handle asks for a release of the record. Even that is refused before Initialize, while
  // the same call succeeds once the session is open.
  EXPECT_NE(lib.ModelFileGet(nullptr, &data), A3D_SUCCESS);
  EXPECT_NE(lib.Terminate(), A3D_SUCCESS);

  // The version must match exactly: for a reported 2.m, the attempts 2.m+1, 3.m and 1.m all fail.
  // None of them may leave a session open, or the proper Initialize after them would be refused as
  // a repeat.
  EXPECT_NE(lib.Initialize(major, minor + 1), A3D_SUCCESS);
  EXPECT_NE(lib.Initialize(major + 1, minor), A3D_SUCCESS);
  EXPECT_NE(lib.Initialize(major - 1, minor), A3D_SUCCESS);
  ASSERT_EQ(lib.Initialize(major, minor), A3D_SUCCESS);
  EXPECT_NE(lib.Initialize(major, minor), A3D_SUCCESS);  // already initialised
  EXPECT_EQ(lib.ModelFileGet(nullptr, &data), A3D_SUCCESS);
  EXPECT_EQ(lib.Terminate(), A3D_SUCCESS);
  // The path does not exist, so only the exact status shows that the missing session is noticed
  // before the file is looked for.
  EXPECT_EQ(lib.Load("/nonexistent.prc", nullptr, &model), A3D_NOT_INITIALIZED);
  // A second session after the first.
  ASSERT_EQ(lib.Initialize(major, minor), A3D_SUCCESS);
  EXPECT_EQ(lib.Terminate(), A3D_SUCCESS);
}

using A3DLibLoad = LibraryTest;

// Three kinds of bad file must give three different statuses, while the empty file and the null
// arguments need only fail.
TEST_F(A3DLibLoad, EveryKindOfBadFileFailsWithItsOwnStatusAndNoModel) {
  std::string missing = "/nonexistent/dir/model.prc";
  std::string not_prc = TempFile({'%', 'P', 'D', 'F', '-', '1', '.', '4'});
  std::string empty = TempFile({});
  std::vector<uint8_t> junk = {'P', 'R', 'C'};
  // The bytes run 0, 37, 74 and so on, wrapping at 256 (the eighth is 259 - 256 = 3), so the file
  // has the right first three letters and 203 bytes in all, but no valid content.
  for (int i = 0; i < 200; ++i) junk.push_back(uint8_t(i * 37));
  std::string broken = TempFile(junk);

  // A set keeps equal statuses once, so two kinds of file sharing a status would leave a size of 2
  // instead of 3.
  std::set<A3DStatus> statuses;
  for (const std::string& path : {missing, not_prc, broken}) {
    A3DAsmModelFile* model = nullptr;
    A3DStatus status = lib.Load(path.c_str(), nullptr, &model);
    EXPECT_NE(status, A3D_SUCCESS) << path;
    EXPECT_EQ(model, nullptr) << path;
    statuses.insert(status);
  }
  EXPECT_EQ(statuses.size(), 3u) << "missing, foreign and broken files should be told apart";
  A3DAsmModelFile* model = nullptr;
  EXPECT_NE(lib.Load(empty.c_str(), nullptr, &model), A3D_SUCCESS);
  EXPECT_NE(lib.Load(nullptr, nullptr, &model), A3D_SUCCESS);
  EXPECT_NE(lib.Load(broken.c_str(), nullptr, nullptr), A3D_SUCCESS);
  EXPECT_NE(lib.Delete(nullptr), A3D_SUCCESS);
  std::remove(not_prc.c_str());
  std::remove(empty.c_str());
  std::remove(broken.c_str());
}

using A3DLibRecords = LibraryTest;

TEST_F(A3DLibRecords, SizeFieldReleaseAndHandleChecks) {
  if (!HaveAsy()) GTEST_SKIP() << "no asymptote samples in " << CorpusDir();
  A3DAsmModelFile* model = nullptr;
  ASSERT_EQ(lib.Load(AsyFile("t07_assembly").c_str(), nullptr, &model), A3D_SUCCESS);
  ASSERT_NE(model, nullptr);

  auto data = Zeroed<A3DAsmModelFileData>();
  // One byte short is enough to be refused: the size has to match, not merely be plausible.
  data.m_usStructSize = sizeof data - 1;
  EXPECT_EQ(lib.ModelFileGet(model, &data), A3D_INVALID_DATA_STRUCT_SIZE);
  EXPECT_NE(lib.ModelFileGet(model, nullptr), A3D_SUCCESS);
  // Zeroing again restores the size field spoilt above. Without it this call would be refused too.
  data = Zeroed<A3DAsmModelFileData>();
  ASSERT_EQ(lib.ModelFileGet(model, &data), A3D_SUCCESS);
  ASSERT_EQ(data.m_uiPOccurrencesSize, 1u);
  // The handle is copied out of the record because it is used after the record has been released.
  A3DAsmProductOccurrence* root = data.m_ppPOccurrences[0];
  EXPECT_NEAR(data.m_dUnit, 25.4 / 72, 1e-12);

  // Handles of one kind are refused by the operations of another, and so are foreign pointers.
  auto part = Zeroed<A3DAsmPartDefinitionData>();
  EXPECT_NE(lib.PartGet(root, &part), A3D_SUCCESS);
  // The address of a local variable was never handed out by the library, so it has to be refused
  // whatever the memory there holds.
  int foreign = 0;
  auto po = Zeroed<A3DAsmProductOccurrenceData>();
  EXPECT_NE(lib.OccurrenceGet(&foreign, &po), A3D_SUCCESS);
  A3DUns32 type = 0;
  EXPECT_NE(lib.GetType(&foreign, &type), A3D_SUCCESS);
  EXPECT_NE(lib.GetType(nullptr, &type), A3D_SUCCESS);
  ASSERT_EQ(lib.GetType(root, &type), A3D_SUCCESS);
  EXPECT_EQ(type, kA3DTypeAsmProductOccurrence);
  ASSERT_EQ(lib.GetType(model, &type), A3D_SUCCESS);
  EXPECT_EQ(type, kA3DTypeAsmModelFile);

  // The root holds three sons and a part; a release clears the record.
  ASSERT_EQ(lib.OccurrenceGet(root, &po), A3D_SUCCESS);
  EXPECT_EQ(po.m_uiPOccurrencesSize, 3u);
  EXPECT_NE(po.m_pPart, nullptr);
  EXPECT_EQ(po.m_pPrototype, nullptr);
  EXPECT_EQ(po.m_pExternalData, nullptr);
  ASSERT_EQ(lib.GetType(po.m_pPart, &type), A3D_SUCCESS);
  EXPECT_EQ(type, kA3DTypeAsmPartDefinition);
  // Passing a null handle releases what the record holds. The counts and pointers are cleared but
  // the size field is kept, so the record can be filled again without further preparation.
  EXPECT_EQ(lib.OccurrenceGet(nullptr, &po), A3D_SUCCESS);
  EXPECT_EQ(po.m_uiPOccurrencesSize, 0u);
  EXPECT_EQ(po.m_ppPOccurrences, nullptr);
  EXPECT_EQ(po.m_pPart, nullptr);
  EXPECT_EQ(po.m_usStructSize, sizeof po);
  auto item = Zeroed<A3DRiRepresentationItemData>();
  // A release checks the size field as well, so a record with a wrong size is refused before
  // anything in it is touched.
  item.m_usStructSize = 64;
  EXPECT_EQ(lib.ItemGet(nullptr, &item), A3D_INVALID_DATA_STRUCT_SIZE);
  EXPECT_EQ(lib.ModelFileGet(nullptr, &data), A3D_SUCCESS);

  // Deleting the model invalidates every handle it gave.
  EXPECT_EQ(lib.Delete(model), A3D_SUCCESS);
  // Both pointers are stale by now and must be refused, not followed. The record passed with the
  // model still has its proper size, so the handle is the reason for that refusal.
  EXPECT_NE(lib.GetType(root, &type), A3D_SUCCESS);
  EXPECT_NE(lib.ModelFileGet(model, &data), A3D_SUCCESS);
  EXPECT_NE(lib.Delete(model), A3D_SUCCESS);
}

// Reads each file twice, once directly with the reader and once through the module, and compares
// the two. Values are compared for equality without a tolerance, because the module should pass
// them on unchanged.
TEST_F(A3DLibRecords, A3DTessellationIsPresentedExactlyAsStored) {
  if (!HaveAsy()) GTEST_SKIP() << "no asymptote samples in " << CorpusDir();
  for (const char* name : {"t03_cube", "t04_cube_rectangles"}) {
    SCOPED_TRACE(name);
    a3dlib::PrcModel prc;
    std::string error;
    ASSERT_TRUE(a3dlib::ReadPrcFile(AsyFile(name), prc, error)) << error;
    // This refers into prc, which therefore has to outlive every comparison below.
    const a3dlib::PrcTessellation& stored = prc.file_structures.at(0).tessellations.at(0);

    A3DAsmModelFile* model = nullptr;
    ASSERT_EQ(lib.Load(AsyFile(name).c_str(), nullptr, &model), A3D_SUCCESS);
    auto mf = Zeroed<A3DAsmModelFileData>();
    ASSERT_EQ(lib.ModelFileGet(model, &mf), A3D_SUCCESS);
    auto po = Zeroed<A3DAsmProductOccurrenceData>();
    ASSERT_EQ(lib.OccurrenceGet(mf.m_ppPOccurrences[0], &po), A3D_SUCCESS);
    auto part = Zeroed<A3DAsmPartDefinitionData>();
    ASSERT_EQ(lib.PartGet(po.m_pPart, &part), A3D_SUCCESS);
    ASSERT_EQ(part.m_uiRepItemsSize, 1u);
    auto item = Zeroed<A3DRiRepresentationItemData>();
    ASSERT_EQ(lib.ItemGet(part.m_ppRepItems[0], &item), A3D_SUCCESS);
    auto base = Zeroed<A3DTessBaseData>();
    // The same handle serves two calls: this one gives the coordinates, and Tess3DGet gives the
    // indexes, normals and faces.
    ASSERT_EQ(lib.TessBaseGet(item.m_pTessBase, &base), A3D_SUCCESS);
    auto tess = Zeroed<A3DTess3DData>();
    ASSERT_EQ(lib.Tess3DGet(item.m_pTessBase, &tess), A3D_SUCCESS);

    EXPECT_EQ(std::vector<double>(base.m_pdCoords, base.m_pdCoords + base.m_uiCoordSize), stored.coords);
    EXPECT_EQ(std::vector<A3DUns32>(tess.m_puiTriangulatedIndexes,
                                    tess.m_puiTriangulatedIndexes + tess.m_uiTriangulatedIndexSize),
              stored.triangulated_indices);
    EXPECT_EQ(tess.m_uiNormalSize, stored.normals.size());
    EXPECT_EQ(bool(tess.m_bMustRecalculateNormals), stored.must_recalculate_normals);
    // The loop below indexes the module's array by the stored count, so a mismatch has to end the
    // test here.
    ASSERT_EQ(tess.m_uiFaceTessSize, stored.faces.size());
    for (size_t f = 0; f < stored.faces.size(); ++f) {
      const A3DTessFaceData& face = tess.m_psFaceTessData[f];
      // The caller never set the size of these nested records, so the library has to fill it in
      // for each face.
      EXPECT_EQ(face.m_usStructSize, sizeof(A3DTessFaceData));
      EXPECT_EQ(face.m_usUsedEntitiesFlags, stored.faces[f].used_entities_flag);
      EXPECT_EQ(face.m_uiStartTriangulated, stored.faces[f].start_triangulated);
      EXPECT_EQ(std::vector<A3DUns32>(face.m_puiSizesTriangulated,
                                      face.m_puiSizesTriangulated + face.m_uiSizesTriangulatedSize),
                stored.faces[f].sizes_triangulated);
    }
    // Releases come after the comparisons, which read through the pointers in the records, and
    // before the model is deleted.
    lib.Tess3DGet(nullptr, &tess);
    EXPECT_EQ(tess.m_puiTriangulatedIndexes, nullptr);
    lib.TessBaseGet(nullptr, &base);
    EXPECT_EQ(base.m_pdCoords, nullptr);
    lib.ItemGet(nullptr, &item);
    lib.PartGet(nullptr, &part);
    lib.OccurrenceGet(nullptr, &po);
    lib.ModelFileGet(nullptr, &mf);
    lib.Delete(model);
  }
}

// The asymptote samples: the walk's meshes, vertices and faces as their notes list them.
TEST_F(A3DLibRecords, AsymptoteSamplesGiveTheirListedMeshes) {
  if (!HaveAsy()) GTEST_SKIP() << "no asymptote samples in " << CorpusDir();
  for (const char* name : {"t01_triangle", "t03_cube", "t04_cube_rectangles", "t07_assembly",
                           "t12_wire_after_mesh"}) {
    SCOPED_TRACE(name);
    std::vector<uint8_t> text = ReadBytes(CorpusDir() + "/asy/" + name + ".json");
    Json expected = minijson::Parse(std::string(text.begin(), text.end()))["expected_walk"];
    A3DAsmModelFile* model = nullptr;
    ASSERT_EQ(lib.Load(AsyFile(name).c_str(), nullptr, &model), A3D_SUCCESS);
    WalkResult walk = Walker(lib).Walk(model);
    // The notes may list a sample whose walk is expected to fail, so the outcome is compared
    // rather than required to be good.
    EXPECT_EQ(walk.ok, expected["outcome"].string == "ok");
    if (expected.Has("message")) {
      EXPECT_EQ(walk.message, expected["message"].string);
    }
    const auto& meshes = expected["meshes"].array;
    ASSERT_EQ(walk.meshes, meshes.size());
    // The walk reports only totals, so the per-mesh figures of the notes are added up before
    // comparing.
    uint64_t triangles = 0, vertices = 0;
    for (const Json& m : meshes) {
      triangles += uint64_t(m["T"].number);
      vertices += uint64_t(m["V"].number);
    }
    EXPECT_EQ(walk.triangles, triangles);
    EXPECT_EQ(walk.vertices, vertices);
    lib.Delete(model);
  }
}

// Vertex positions and faces of the small samples, through the records.
TEST_F(A3DLibRecords, AsymptoteSampleGeometryMatches) {
  if (!HaveAsy()) GTEST_SKIP() << "no asymptote samples in " << CorpusDir();
  for (const char* name : {"t01_triangle", "t03_cube", "t04_cube_rectangles"}) {
    SCOPED_TRACE(name);
    std::vector<uint8_t> text = ReadBytes(CorpusDir() + "/asy/" + name + ".json");
    // The mesh is copied because the parsed document is a temporary that is gone after this
    // statement. A reference into it would dangle.
    const Json mesh = minijson::Parse(std::string(text.begin(), text.end()))["expected_walk"]["meshes"].array.at(0);
    a3dlib::PrcModel prc;
    std::string error;
    ASSERT_TRUE(a3dlib::ReadPrcFile(AsyFile(name), prc, error)) << error;
    const a3dlib::PrcTessellation& t = prc.file_structures.at(0).tessellations.at(0);
    const auto& vertices = mesh["vertices"].array;
    ASSERT_EQ(t.coords.size(), 3 * vertices.size());
    for (size_t v = 0; v < vertices.size(); ++v)
      for (size_t k = 0; k < 3; ++k) EXPECT_NEAR(t.coords[3 * v + k], vertices[v].array[k].number, 1e-9);
    // The number of index entries per triangle varies, and each corner takes a third of them.
    unsigned stride = unsigned(mesh["entries_per_triangle"].number);
    const auto& faces = mesh["faces"].array;
    ASSERT_EQ(t.triangulated_indices.size(), stride * faces.size());
    for (size_t f = 0; f < faces.size(); ++f) {
      for (size_t k = 0; k < 3; ++k) {
        // The point index is the last entry of its corner. With 3 entries per triangle, corner 2
        // of face 1 is at 3 + 2 + 0 = 5; with 6 it is at 6 + 4 + 1 = 11.
        uint32_t point = t.triangulated_indices[stride * f + (stride / 3) * k + (stride / 3 - 1)];
        // Stored indexes count coordinates, not vertices, so vertex 4 appears as 12.
        EXPECT_EQ(point, 3 * uint32_t(faces[f].array[k].number)) << "face " << f;
      }
    }
  }
}

}  // namespace
