/*
 * Checks TessellationToMesh, which reads a tessellation's base record, type and 3D record and
 * appends one mesh to a list. Tests build a scripted tessellation with Tess, convert it, and
 * compare vertices, triangles, messages or the library's log. One table of cases covers the index
 * layouts that convert, another the faults that must leave the list unchanged. The fixtures
 * underneath load the library beforehand and fail a test that leaves a record unreleased.
 */
#include <array>
#include <ostream>
#include <string>
#include <vector>

#include "ReadyLibraryFixture.h"
#include "TessellationToMesh.h"

namespace {

using Triangle = std::array<int, 3>;
using Triangles = std::vector<Triangle>;
using Indexes = std::vector<A3DUns32>;

// Combined with a vertex count in a face's sizes. For a one-normal strip, 4 | kSingle means one
// normal and then four points, 5 entries in all; a plain 4 means a normal before each point, 8
// entries.
constexpr A3DUns32 kSingle = kA3DTessFaceDataNormalSingle;

// Point indexes of vertices 0..n-1, as the index array holds them.
constexpr A3DUns32 P(A3DUns32 vertex) { return 3 * vertex; }
// As a point, 99 would be vertex 33, outside the coordinates of the cases that use it, so a
// converter that mistook the slot would be refused.
constexpr A3DUns32 N = 99;  // a normal index: never read
// As a point, 77 would be vertex 25, likewise outside.
constexpr A3DUns32 T = 77;  // a texture index: never read

// Vertex i lies at (i, 10 + i, 20 + i), so Points(3) gives nine numbers.
std::vector<double> Points(int count) {
  std::vector<double> coordinates;
  for (int i = 0; i < count; ++i) coordinates.insert(coordinates.end(), {double(i), 10.0 + i, 20.0 + i});
  return coordinates;
}

// Lists the corners in mesh order. The check on the fourth corner does not stop the loop, so the
// caller still compares the complete list.
Triangles FacesOf(const ON_Mesh& mesh) {
  Triangles faces;
  for (int i = 0; i < mesh.FaceCount(); ++i) {
    const ON_MeshFace& f = mesh.Face(i);
    EXPECT_EQ(f.vi[2], f.vi[3]) << "a triangle is a quad whose last two corners are equal";
    faces.push_back({f.vi[0], f.vi[1], f.vi[2]});
  }
  return faces;
}

class TessellationTest : public ReadyLibraryTest {
 protected:
  // Adds the tessellation to the script and leaves its type and statuses at their defaults, so a
  // test changes only what it is about. Without faces, the index array is read in groups of six
  // entries.
  FakeEntity* Tess(std::vector<double> coordinates, Indexes indexes, std::vector<FakeFace> faces = {},
                   bool mustRecalculateNormals = false) {
    FakeEntity* t = script_->Add(FakeEntity::kTessellation, "tess");
    t->coordinates = std::move(coordinates);
    t->indexes = std::move(indexes);
    t->faces = std::move(faces);
    t->mustRecalculateNormals = mustRecalculateNormals;
    return t;
  }
};

TEST_F(TessellationTest, CarriesCoordinatesUnchangedAndTrianglesInGroupOrder) {
  FakeEntity* t = Tess({0, 0, 0, 1, 0, 0, 0, 1, 0}, {0, 0, 0, 3, 0, 6});
  ASSERT_EQ(TessellationToMesh(t, meshes_), 1) << GetLastErrorMessage();
  // The nines stand in the normal slots. The point entries 0, 6 and 3 divide by three to vertices
  // 0, 2 and 1, the order expected of the face below.
  FakeEntity* placed = Tess({1000.25, -2e5, 0.1, 1, 2, 3, 4, 5, 6}, {9, 0, 9, 6, 9, 3});
  ASSERT_EQ(TessellationToMesh(placed, meshes_), 1) << GetLastErrorMessage();

  ASSERT_EQ(meshes_.Count(), 2);
  const ON_Mesh& first = meshes_[0];
  ASSERT_EQ(first.VertexCount(), 3);
  const float expected[3][3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
  for (int v = 0; v < 3; ++v) {
    EXPECT_EQ(first.Vertex(v).x, expected[v][0]);
    EXPECT_EQ(first.Vertex(v).y, expected[v][1]);
    EXPECT_EQ(first.Vertex(v).z, expected[v][2]);
  }
  EXPECT_EQ(FacesOf(first), (Triangles{{0, 1, 2}}));
  EXPECT_FALSE(first.HasVertexNormals());
  EXPECT_FALSE(first.HasTextureCoordinates());
  // The mesh gives back single-precision coordinates, so the doubles are compared with float
  // literals; 0.1 in particular differs between the two.
  EXPECT_EQ(meshes_[1].Vertex(0).x, 1000.25f);
  EXPECT_EQ(meshes_[1].Vertex(0).y, -2e5f);
  EXPECT_EQ(meshes_[1].Vertex(0).z, 0.1f);
  EXPECT_EQ(FacesOf(meshes_[1]), (Triangles{{0, 2, 1}}));
  // The log was not cleared in between, so it holds both conversions. In each, the 3D record is
  // released before the base record, the reverse of the order they were filled in.
  EXPECT_EQ(script_->log,
            (std::vector<std::string>{"A3DTessBaseGet tess", "A3DEntityGetType tess", "A3DTess3DGet tess",
                                      "release A3DTess3DGet tess", "release A3DTessBaseGet tess",
                                      "A3DTessBaseGet tess", "A3DEntityGetType tess", "A3DTess3DGet tess",
                                      "release A3DTess3DGet tess", "release A3DTessBaseGet tess"}));
}

// What a tessellation converts to: its vertex count and its triangles.
struct ConversionCase {
  const char* label;
  int points;                 // coordinates: x, y, z for each
  // Numbers that do not make up a whole point: three points and one extra are ten coordinates and
  // still three vertices.
  std::vector<double> extra;  // further coordinates after the points
  // Point entries are offsets into the coordinates, not vertex numbers, and are divided by three
  // rounding down: 7, 3 and 0 give vertices 2, 1 and 0.
  Indexes indexes;
  std::vector<FakeFace> faces;
  // With faces present, true means that the index array has no normal slots, so an untextured
  // triangle takes 3 entries instead of 6. Without faces it changes nothing.
  bool mustRecalculateNormals;
  int vertices;
  // Compared in order and corner by corner, so a triangle with reversed winding fails the case.
  Triangles triangles;
};
void PrintTo(const ConversionCase& c, std::ostream* os) { *os << c.label; }

// Joins the tessellation builder with the case parameter. The library is loaded and initialised
// afresh for each case.
class ConversionTest : public TessellationTest, public ::testing::WithParamInterface<ConversionCase> {};

TEST_P(ConversionTest, GivesExactlyTheseTriangles) {
  const ConversionCase& c = GetParam();
  std::vector<double> coordinates = Points(c.points);
  coordinates.insert(coordinates.end(), c.extra.begin(), c.extra.end());
  FakeEntity* t = Tess(coordinates, c.indexes, c.faces, c.mustRecalculateNormals);
  ASSERT_EQ(TessellationToMesh(t, meshes_), 1) << GetLastErrorMessage();
  ASSERT_EQ(meshes_.Count(), 1);
  EXPECT_EQ(meshes_[0].VertexCount(), c.vertices);
  EXPECT_EQ(FacesOf(meshes_[0]), c.triangles);
}

// `sizes` holds, for each kind in flag order, the number of triangles, or for fans and strips
// their number followed by the vertex count of each: {2, 3, 4} is two strips, of 3 and of 4
// vertices. `start` counts entries of the index array, and `texture` is the number of texture
// indexes before each point.
FakeFace Face(A3DUns32 flags, std::vector<A3DUns32> sizes, A3DUns32 start = 0, A3DUns32 texture = 0) {
  FakeFace face;
  face.flags = flags;
  face.sizes = std::move(sizes);
  face.start = start;
  face.textureIndexesPerVertex = texture;
  return face;
}

// A strip or fan of n vertices gives n - 2 triangles. In a strip every second one starts with its
// first two corners swapped to keep the winding: vertices 0 to 4 give 0 1 2, 2 1 3 and 2 3 4.
// Entries left over after the last group of six are ignored, so thirteen make two triangles. In
// no_normal_triangles the second face stores start 6, but its run begins at entry 3, right after
// the first.
INSTANTIATE_TEST_SUITE_P(
    Kinds, ConversionTest,
    ::testing::Values(
        // Arrays without face descriptors: groups of six entries.
        ConversionCase{"six_entry_groups", 3, {}, {N, P(0), N, P(1), N, P(2)}, {}, false, 3, {{0, 1, 2}}},
        ConversionCase{"ten_coordinates_thirteen_entries",
                       3,
                       {7.5},
                       {N, P(0), N, P(1), N, P(2), N, P(2), N, P(0), N, P(1), N},
                       {},
                       false,
                       3,
                       {{0, 1, 2}, {2, 0, 1}}},
        ConversionCase{"index_not_multiple_of_three", 3, {}, {N, 7, N, 3, N, 0}, {}, false, 3, {{2, 1, 0}}},
        ConversionCase{"no_indexes", 4, {}, {}, {}, false, 4, {}},
        ConversionCase{"nothing", 0, {}, {}, {}, false, 0, {}},
        ConversionCase{"no_descriptor_though_normals_recalculated",
                       3,
                       {},
                       {N, P(0), N, P(1), N, P(2)},
                       {},
                       true,
                       3,
                       {{0, 1, 2}}},
        // Face descriptors, with normal slots.
        ConversionCase{"triangles",
                       4,
                       {},
                       {N, P(0), N, P(1), N, P(2), N, P(2), N, P(1), N, P(3)},
                       {Face(kA3DTessFaceDataTriangle, {2})},
                       false,
                       4,
                       {{0, 1, 2}, {2, 1, 3}}},
        ConversionCase{"fan",
                       5,
                       {},
                       {N, P(0), N, P(1), N, P(2), N, P(3), N, P(4)},
                       {Face(kA3DTessFaceDataTriangleFan, {1, 5})},
                       false,
                       5,
                       {{0, 1, 2}, {0, 2, 3}, {0, 3, 4}}},
        ConversionCase{"strip",
                       5,
                       {},
                       {N, P(0), N, P(1), N, P(2), N, P(3), N, P(4)},
                       {Face(kA3DTessFaceDataTriangleStripe, {1, 5})},
                       false,
                       5,
                       {{0, 1, 2}, {2, 1, 3}, {2, 3, 4}}},
        ConversionCase{"two_strips",
                       6,
                       {},
                       {N, P(0), N, P(1), N, P(2), N, P(3), N, P(4), N, P(5), N, P(3)},
                       {Face(kA3DTessFaceDataTriangleStripe, {2, 3, 4})},
                       false,
                       6,
                       {{0, 1, 2}, {3, 4, 5}, {5, 4, 3}}},
        ConversionCase{"one_normal_strip_single_normal",
                       4,
                       {},
                       {N, P(0), P(1), P(2), P(3)},
                       {Face(kA3DTessFaceDataTriangleStripeOneNormal, {1, 4 | kSingle})},
                       false,
                       4,
                       {{0, 1, 2}, {2, 1, 3}}},
        ConversionCase{"one_normal_strip_normal_per_vertex",
                       4,
                       {},
                       {N, P(0), N, P(1), N, P(2), N, P(3)},
                       {Face(kA3DTessFaceDataTriangleStripeOneNormal, {1, 4})},
                       false,
                       4,
                       {{0, 1, 2}, {2, 1, 3}}},
        ConversionCase{"one_normal_fan_single_normal",
                       4,
                       {},
                       {N, P(3), P(0), P(1), P(2)},
                       {Face(kA3DTessFaceDataTriangleFanOneNormal, {1, 4 | kSingle})},
                       false,
                       4,
                       {{3, 0, 1}, {3, 1, 2}}},
        ConversionCase{"one_normal_triangles",
                       4,
                       {},
                       {N, P(0), P(1), P(2), N, P(3), P(2), P(1)},
                       {Face(kA3DTessFaceDataTriangleOneNormal, {2})},
                       false,
                       4,
                       {{0, 1, 2}, {3, 2, 1}}},
        ConversionCase{"textured_triangles",
                       3,
                       {},
                       {N, T, T, P(0), N, T, T, P(1), N, T, T, P(2)},
                       {Face(kA3DTessFaceDataTriangleTextured, {1}, 0, 2)},
                       false,
                       3,
                       {{0, 1, 2}}},
        ConversionCase{"textured_one_normal_strip_single_normal",
                       4,
                       {},
                       {N, T, P(0), T, P(1), T, P(2), T, P(3)},
                       {Face(kA3DTessFaceDataTriangleStripeOneNormalTextured, {1, 4 | kSingle}, 0, 1)},
                       false,
                       4,
                       {{0, 1, 2}, {2, 1, 3}}},
        ConversionCase{"textured_one_normal_triangle",
                       3,
                       {},
                       {N, T, P(2), T, P(1), T, P(0)},
                       {Face(kA3DTessFaceDataTriangleOneNormalTextured, {1}, 0, 1)},
                       false,
                       3,
                       {{2, 1, 0}}},
        ConversionCase{"textured_fan",
                       4,
                       {},
                       {N, T, P(0), N, T, P(1), N, T, P(2), N, T, P(3)},
                       {Face(kA3DTessFaceDataTriangleFanTextured, {1, 4}, 0, 1)},
                       false,
                       4,
                       {{0, 1, 2}, {0, 2, 3}}},
        // Kinds follow one another in flag order within a face's run.
        ConversionCase{"triangle_then_strip",
                       5,
                       {},
                       {N, P(4), N, P(3), N, P(2), N, P(0), N, P(1), N, P(2), N, P(3)},
                       {Face(kA3DTessFaceDataTriangle | kA3DTessFaceDataTriangleStripe, {1, 1, 4})},
                       false,
                       5,
                       {{4, 3, 2}, {0, 1, 2}, {2, 1, 3}}},
        // With normals, each face starts where it says, in any order.
        ConversionCase{"stored_starts",
                       4,
                       {},
                       {N, P(3), N, P(2), N, P(1), N, P(0), N, P(1), N, P(2)},
                       {Face(kA3DTessFaceDataTriangle, {1}, 6), Face(kA3DTessFaceDataTriangle, {1}, 0)},
                       false,
                       4,
                       {{0, 1, 2}, {3, 2, 1}}},
        // A face without triangles may start where the array ends.
        ConversionCase{"face_without_triangles_at_the_end",
                       3,
                       {},
                       {N, P(0), N, P(1), N, P(2)},
                       {Face(kA3DTessFaceDataTriangle, {1}, 0), Face(kA3DTessFaceDataTriangle, {0}, 6)},
                       false,
                       3,
                       {{0, 1, 2}}},
        ConversionCase{"fewer_than_three_vertices_and_no_entities",
                       3,
                       {},
                       {N, P(0), N, P(1), N, P(0), N, P(1), N, P(2)},
                       {Face(0, {}), Face(kA3DTessFaceDataTriangleFan, {1, 2}),
                        Face(kA3DTessFaceDataTriangleFan, {1, 3}, 4)},
                       false,
                       3,
                       {{0, 1, 2}}},
        // No normal slots at all: the faces' runs follow one another, whatever starts are stored.
        ConversionCase{"no_normal_triangles",
                       4,
                       {},
                       {P(0), P(1), P(2), P(2), P(1), P(3)},
                       {Face(kA3DTessFaceDataTriangle, {1}, 0), Face(kA3DTessFaceDataTriangle, {1}, 6)},
                       true,
                       4,
                       {{0, 1, 2}, {2, 1, 3}}},
        ConversionCase{
            "no_normal_fan_and_strip",
            5,
            {},
            {P(0), P(1), P(2), P(3), P(4), P(3), P(2), P(1)},
            {Face(kA3DTessFaceDataTriangleFan, {1, 4}), Face(kA3DTessFaceDataTriangleStripe, {1, 4}, 8)},
            true,
            5,
            {{0, 1, 2}, {0, 2, 3}, {4, 3, 2}, {2, 3, 1}}},
        ConversionCase{"no_normal_one_normal_strip",
                       4,
                       {},
                       {P(0), P(1), P(2), P(3)},
                       {Face(kA3DTessFaceDataTriangleStripeOneNormal, {1, 4 | kSingle})},
                       true,
                       4,
                       {{0, 1, 2}, {2, 1, 3}}},
        ConversionCase{"no_normal_textured_triangle",
                       3,
                       {},
                       {T, P(0), T, P(1), T, P(2)},
                       {Face(kA3DTessFaceDataTriangleTextured, {1}, 0, 1)},
                       true,
                       3,
                       {{0, 1, 2}}}),
    [](const ::testing::TestParamInfo<ConversionCase>& info) { return std::string(info.param.label); });

// Tessellations that are refused: the message says why, nothing is appended,
// every record is released.
struct RejectionCase {
  // Also the suffix of the test's name, so it has to be unique and made of letters, digits and
  // underscores.
  const char* label;
  // Spoils a tessellation that would otherwise convert. A plain function pointer is enough because
  // the lambdas capture nothing.
  void (*script)(FakeEntity* tessellation);
  const char* message;
};
void PrintTo(const RejectionCase& c, std::ostream* os) { *os << c.label; }

class RejectionTest : public TessellationTest, public ::testing::WithParamInterface<RejectionCase> {};

TEST_P(RejectionTest, AppendsNothing) {
  // One triangle over three points: nine coordinates and six entries. The faults below are
  // measured against these numbers.
  FakeEntity* t = Tess(Points(3), {N, P(0), N, P(1), N, P(2)});
  GetParam().script(t);
  // With one mesh already in the list, a count of 1 afterwards shows that the failure neither
  // appended a mesh nor emptied the list.
  meshes_.Append(ON_Mesh());
  EXPECT_EQ(TessellationToMesh(t, meshes_), 0);
  EXPECT_EQ(GetLastErrorMessage(), GetParam().message);
  EXPECT_EQ(meshes_.Count(), 1);
}

// The spelling in these texts has to match the plug-in's messages letter for letter.
const char* const kOutside = "Tesselation refers to a point outside its coordinates";
const char* const kBeyond = "Tesselation face runs beyond its index array";

// The huge counts guard the size arithmetic against wrapping. In huge_texture_indexes a vertex
// takes 1 normal, 0xFFFFFFFF texture indexes and 1 point; in 32 bits that sum wraps to 1, so the
// triangle would seem to need 3 entries and fit in the six. In start_beyond_indexes the face
// starts at 7, past the end of the array.
INSTANTIATE_TEST_SUITE_P(
    Faults, RejectionTest,
    ::testing::Values(
        RejectionCase{"base_record", [](FakeEntity* t) { t->getStatus = A3D_ERROR; },
                      "Unable to retrieve tesselation data"},
        RejectionCase{"type", [](FakeEntity* t) { t->typeStatus = A3D_ERROR; },
                      "Unable to get tesselation type"},
        RejectionCase{"wire", [](FakeEntity* t) { t->type = kA3DTypeTess3DWire; },
                      "Unsupported tesselation type"},
        RejectionCase{"compressed", [](FakeEntity* t) { t->type = kA3DTypeTess3DCompressed; },
                      "Unsupported tesselation type"},
        RejectionCase{"record_3d", [](FakeEntity* t) { t->tess3DStatus = A3D_ERROR; },
                      "Unable to retrieve tesselation 3d data"},
        RejectionCase{"coordinates_withheld", [](FakeEntity* t) { t->withholdsArrays = true; },
                      "Unable to retrieve tesselation data"},
        RejectionCase{"indexes_withheld",
                      [](FakeEntity* t) {
                        // Withholding hides the coordinates as well, and they are checked first.
                        // With none to hide, the conversion gets as far as the index array.
                        t->coordinates.clear();
                        t->withholdsArrays = true;
                      },
                      "Unable to retrieve tesselation 3d data"},
        RejectionCase{"faces_withheld",
                      [](FakeEntity* t) {
                        // Coordinates and indexes are both emptied, so that the face array is the
                        // only one with a size above zero and a null pointer.
                        t->coordinates.clear();
                        t->indexes.clear();
                        // A face of no triangles needs no index entries, so only the missing face
                        // array can be at fault.
                        t->faces = {Face(kA3DTessFaceDataTriangle, {0})};
                        t->withholdsArrays = true;
                      },
                      "Unable to retrieve tesselation 3d data"},
        RejectionCase{"six_entry_point_outside", [](FakeEntity* t) { t->indexes[5] = P(3); }, kOutside},
        RejectionCase{"point_outside_of_ten_coordinates",
                      [](FakeEntity* t) {
                        t->coordinates.push_back(1.0);  // ten: still three vertices
                        // Entry 9 is a valid offset into ten numbers, but it means vertex 3, and
                        // only vertices 0 to 2 are complete.
                        t->indexes[3] = 9;
                      },
                      kOutside},
        RejectionCase{"fan_point_outside",
                      [](FakeEntity* t) {
                        // The fan's four vertices fill the eight entries exactly, so the run
                        // itself fits; P(7) is 21, far outside the nine coordinates.
                        t->indexes = {N, P(0), N, P(1), N, P(2), N, P(7)};
                        t->faces = {Face(kA3DTessFaceDataTriangleFan, {1, 4})};
                      },
                      kOutside},
        RejectionCase{"fan_beyond_indexes",
                      [](FakeEntity* t) {
                        // Four vertices with a normal slot each need 8 entries, and there are six.
                        t->faces = {Face(kA3DTessFaceDataTriangleFan, {1, 4})};
                      },
                      kBeyond},
        RejectionCase{"start_beyond_indexes",
                      [](FakeEntity* t) { t->faces = {Face(kA3DTessFaceDataTriangle, {1}, 7)}; }, kBeyond},
        RejectionCase{"huge_triangle_count",
                      [](FakeEntity* t) { t->faces = {Face(kA3DTessFaceDataTriangle, {0xFFFFFFFFu})}; },
                      kBeyond},
        RejectionCase{"huge_strip_count",
                      [](FakeEntity* t) {
                        // At two entries per vertex this strip needs 8589934590 entries, more than
                        // 32 bits can count.
                        t->faces = {Face(kA3DTessFaceDataTriangleStripe, {1, 0xFFFFFFFFu})};
                      },
                      kBeyond},
        RejectionCase{
            "huge_texture_indexes",
            [](FakeEntity* t) { t->faces = {Face(kA3DTessFaceDataTriangleTextured, {1}, 0, 0xFFFFFFFFu)}; },
            kBeyond},
        RejectionCase{"single_normal_outside_one_normal_kinds",
                      [](FakeEntity* t) {
                        // A strip of 3 vertices would fit the six entries exactly. The
                        // single-normal bit has a meaning only for the one-normal kinds; here it
                        // counts as part of the number and makes the strip too long.
                        t->faces = {Face(kA3DTessFaceDataTriangleStripe, {1, 3 | kSingle})};
                      },
                      kBeyond},
        RejectionCase{
            "runs_without_normals_add_up_beyond",
            [](FakeEntity* t) {
              // Four entries hold one triangle without normals but not two: the second run would
              // cover entries 3 to 5. Each face would fit alone from its stored start 0, so the
              // refusal shows that the runs are added up.
              t->indexes = {P(0), P(1), P(2), P(0)};
              t->faces = {Face(kA3DTessFaceDataTriangle, {1}), Face(kA3DTessFaceDataTriangle, {1}, 0)};
              t->mustRecalculateNormals = true;
            },
            kBeyond},
        RejectionCase{"sizes_missing",
                      [](FakeEntity* t) {
                        // Announces two fans but gives the vertex count of only one, which by
                        // itself would fit.
                        t->faces = {Face(kA3DTessFaceDataTriangleFan, {2, 3})};
                      },
                      "Tesselation face lacks the sizes of its triangles"},
        RejectionCase{"polyface",
                      [](FakeEntity* t) {
                        // The triangle kind beside it is supported and has its size, but the face
                        // is refused as a whole.
                        t->faces = {Face(kA3DTessFaceDataPolyface | kA3DTessFaceDataTriangle, {1, 1})};
                      },
                      "Tesselation face holds an unsupported kind of triangles"},
        RejectionCase{"unknown_flag", [](FakeEntity* t) { t->faces = {Face(0x10000, {})}; },
                      "Tesselation face holds an unsupported kind of triangles"}),
    [](const ::testing::TestParamInfo<RejectionCase>& info) { return std::string(info.param.label); });

// With a null handle the first Get acts as a release and succeeds, so the conversion goes on to
// the type query, which is the first call to refuse null.
TEST_F(TessellationTest, NullTessellationFailsAtItsType) {
  EXPECT_EQ(TessellationToMesh(nullptr, meshes_), 0);
  EXPECT_EQ(GetLastErrorMessage(), "Unable to get tesselation type");
  EXPECT_EQ(meshes_.Count(), 0);
  // The last line is the usual clean-up of the base record, made because the first Get reported
  // success although it had filled nothing.
  EXPECT_EQ(script_->log, (std::vector<std::string>{"release nothing A3DTessBaseGet", "A3DEntityGetType null",
                                                    "release nothing A3DTessBaseGet"}));
}

// Moves the failure one step further each time, on the same tessellation, and clears the log in
// between so that each list shows a single conversion.
TEST_F(TessellationTest, FailedStepsReleaseWhatWasFilledAndNoMore) {
  FakeEntity* t = Tess(Points(3), {N, P(0), N, P(1), N, P(2)});
  t->getStatus = A3D_ERROR;
  EXPECT_EQ(TessellationToMesh(t, meshes_), 0);
  // The refused Get filled no record, so no release follows it.
  EXPECT_EQ(script_->log, (std::vector<std::string>{"A3DTessBaseGet tess"}));

  script_->log.clear();
  t->getStatus = A3D_SUCCESS;
  t->tess3DStatus = A3D_ERROR;
  EXPECT_EQ(TessellationToMesh(t, meshes_), 0);
  // Only the base record was filled and only it is released; the failed 3D Get has no release
  // line.
  EXPECT_EQ(script_->log, (std::vector<std::string>{"A3DTessBaseGet tess", "A3DEntityGetType tess",
                                                    "A3DTess3DGet tess", "release A3DTessBaseGet tess"}));

  script_->log.clear();
  t->tess3DStatus = A3D_SUCCESS;
  // P(5) is 15, outside nine coordinates. The fault is found after both records were filled, so
  // both are released, the 3D record first.
  t->indexes[1] = P(5);
  EXPECT_EQ(TessellationToMesh(t, meshes_), 0);
  EXPECT_EQ(script_->log,
            (std::vector<std::string>{"A3DTessBaseGet tess", "A3DEntityGetType tess", "A3DTess3DGet tess",
                                      "release A3DTess3DGet tess", "release A3DTessBaseGet tess"}));
}

}  // namespace
