// Hand-made compressed tessellations whose triangles and points can be worked
// out on paper: first triangles, new points in the gate frame, references,
// stack order, components, the two edge-status layouts, stored normals and
// which way the triangles face, bad input, and PLY output.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "TestFiles.h"
#include "compressed_tess.h"

namespace {

using a3dlib::CompressedTessFields;
using a3dlib::DecodedTess;

struct Point {
  double x, y, z;
};

// Triangle count and statuses set together; `layout` = entries per triangle.
CompressedTessFields Fields(std::vector<int32_t> points, std::vector<uint8_t> status, std::vector<uint8_t> is_ref,
                            std::vector<int32_t> refs, int layout = 1) {
  CompressedTessFields f;
  f.tolerance = 0.5;
  f.has_origin = true;
  f.origin[0] = 10;
  f.origin[1] = 20;
  f.origin[2] = 30;
  f.point_array = std::move(points);
  f.triangle_face.assign(status.size(), 0);
  f.edge_status = status;
  f.edge_status.resize(status.size() * layout, 0);
  f.point_is_reference = std::move(is_ref);
  f.point_reference = std::move(refs);
  return f;
}

Point VertexOf(const DecodedTess& d, size_t v) { return {d.coords[3 * v], d.coords[3 * v + 1], d.coords[3 * v + 2]}; }

void ExpectPoint(const DecodedTess& d, size_t v, Point p) {
  ASSERT_LT(3 * v + 2, d.coords.size()) << "vertex " << v;
  Point q = VertexOf(d, v);
  EXPECT_NEAR(q.x, p.x, 1e-9) << "vertex " << v;
  EXPECT_NEAR(q.y, p.y, 1e-9) << "vertex " << v;
  EXPECT_NEAR(q.z, p.z, 1e-9) << "vertex " << v;
}

// The first triangle used by most cases: V0 = origin, V1 = V0 + (2,0,0),
// V2 = middle of V0 V1 + (-1,2,0) = V0 + (0,2,0) (tolerance 0.5).
const std::vector<int32_t> kSeed = {0, 0, 0, 4, 0, 0, -2, 4, 0};

template <typename T>
std::vector<T> Concat(std::vector<T> a, const std::vector<T>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The same fields, with normals to be recalculated and one reversed-normal bit per triangle.
CompressedTessFields WithReversed(CompressedTessFields f, std::vector<uint8_t> reversed) {
  f.must_recalculate_normals = true;
  f.normal_is_reversed = std::move(reversed);
  return f;
}

struct TopologyCase {
  const char* name;
  CompressedTessFields fields;
  std::vector<uint32_t> triangles;
  uint32_t vertices;
  uint32_t components;
};

class Topology : public ::testing::TestWithParam<TopologyCase> {};

TEST_P(Topology, TrianglesComeOutInDecodeOrder) {
  const TopologyCase& c = GetParam();
  DecodedTess d;
  std::string error;
  ASSERT_TRUE(a3dlib::DecodeCompressedTess(c.fields, d, error)) << error;
  EXPECT_EQ(d.triangles, c.triangles);
  EXPECT_EQ(d.coords.size(), 3u * c.vertices);
  EXPECT_EQ(d.components, c.components);
  EXPECT_EQ(d.triangle_face.size(), c.fields.triangle_face.size());
  EXPECT_EQ(d.unused_points, 0u);
  EXPECT_EQ(d.unused_references, 0u);

  // Decoded into a tessellation that held a larger one, it comes out the same.
  std::vector<int32_t> strip_points = kSeed;
  for (int i = 0; i < 11; ++i) strip_points = Concat(strip_points, {1, -2, 0});
  std::vector<uint8_t> strip_status(11, 2);
  strip_status.push_back(0);
  DecodedTess reused;
  ASSERT_TRUE(a3dlib::DecodeCompressedTess(Fields(strip_points, strip_status, std::vector<uint8_t>(14, 0), {}),
                                           reused, error))
      << error;
  ASSERT_EQ(reused.triangles.size(), 3u * 12);
  ASSERT_TRUE(a3dlib::DecodeCompressedTess(c.fields, reused, error)) << error;
  EXPECT_EQ(reused.triangles, d.triangles);
  EXPECT_EQ(reused.coords, d.coords);
  EXPECT_EQ(reused.triangle_face, d.triangle_face);
  EXPECT_EQ(reused.components, d.components);
}

// Triangle (g0, g1, apex): status 2 continues across (g0, apex), status 1
// across (apex, g1); with both, (g0, apex) first.
INSTANTIATE_TEST_SUITE_P(
    Cases, Topology,
    ::testing::Values(
        TopologyCase{"first_triangle_walks_second_point_to_first", Fields(kSeed, {0}, {0, 0, 0}, {}), {1, 0, 2}, 3, 1},
        TopologyCase{"status_2_grows_across_g0_apex", Fields(Concat(kSeed, {1, -2, 0}), {2, 0}, {0, 0, 0, 0}, {}),
                     {1, 0, 2, 1, 2, 3}, 4, 1},
        TopologyCase{"status_1_grows_across_apex_g1", Fields(Concat(kSeed, {1, -2, 0}), {1, 0}, {0, 0, 0, 0}, {}),
                     {1, 0, 2, 2, 0, 3}, 4, 1},
        TopologyCase{"status_3_takes_g0_apex_first",
                     Fields(Concat(kSeed, {1, -2, 0, 1, -2, 0}), {3, 0, 0}, {0, 0, 0, 0, 0}, {}),
                     {1, 0, 2, 1, 2, 3, 2, 0, 4}, 5, 1},
        // A fan around vertex 1 closed by a reference to vertex 0.
        TopologyCase{"reference_closes_a_fan", Fields(Concat(kSeed, {1, -2, 0}), {2, 2, 0}, {0, 0, 0, 0, 1}, {0}),
                     {1, 0, 2, 1, 2, 3, 1, 3, 0}, 4, 1},
        // An empty stack with triangles left starts a new first triangle; its
        // first point here refers back to vertex 2.
        TopologyCase{"empty_stack_starts_second_component",
                     Fields(Concat(kSeed, {2, 0, 0, 0, 2, 0}), {0, 0}, {0, 0, 0, 1, 0, 0}, {2}),
                     {1, 0, 2, 3, 2, 4}, 5, 2},
        TopologyCase{"first_triangle_of_references", Fields(kSeed, {0, 0}, {0, 0, 0, 1, 1, 1}, {2, 0, 1}),
                     {1, 0, 2, 0, 2, 1}, 3, 2},
        // One status per triangle: the edge (2,0) pushed by the first
        // triangle is still grown on after (3,2,0) closed it.
        TopologyCase{"one_status_per_triangle_never_skips",
                     Fields(Concat(kSeed, {1, -2, 0, 1, -2, 0}), {3, 1, 0, 0}, {0, 0, 0, 0, 1, 0}, {0}, 1),
                     {1, 0, 2, 1, 2, 3, 3, 2, 0, 2, 0, 4}, 5, 1},
        // Three statuses per triangle: the same stale edge is passed over
        // and the fourth triangle starts a new component.
        TopologyCase{"three_statuses_per_triangle_skip_closed_edges",
                     Fields(Concat(kSeed, {1, -2, 0, 0, 0, 0, 2, 0, 0, 0, 2, 0}), {3, 1, 0, 0},
                            {0, 0, 0, 0, 1, 0, 0, 0}, {0}, 3),
                     {1, 0, 2, 1, 2, 3, 3, 2, 0, 5, 4, 6}, 7, 2},
        // With a reversed-normal bit per triangle, status bit 1 is the edge
        // from the apex to the higher-numbered gate vertex and bit 2 the one
        // to the lower-numbered, exchanged where the bit is set. The winding
        // still follows the traversal.
        TopologyCase{"reversed_first_triangle_grows_across_its_lower_vertex",
                     WithReversed(Fields(Concat(kSeed, {1, -2, 0}), {1, 0}, {0, 0, 0, 0}, {}), {1, 1}),
                     {1, 0, 2, 2, 0, 3}, 4, 1},
        TopologyCase{"unreversed_first_triangle_grows_across_its_higher_vertex",
                     WithReversed(Fields(Concat(kSeed, {1, -2, 0}), {1, 0}, {0, 0, 0, 0}, {}), {0, 0}),
                     {1, 0, 2, 1, 2, 3}, 4, 1},
        // The second triangle's gate (2, 0) runs from higher to lower number:
        // its bit 2 leads across (2, 3) when reversed, across (0, 3) when not,
        // whichever way the winding goes.
        TopologyCase{"sides_follow_numbers_not_winding_when_reversed",
                     WithReversed(Fields(Concat(kSeed, {1, -2, 0, 1, -2, 0}), {1, 2, 0}, {0, 0, 0, 0, 0}, {}), {1, 1, 1}),
                     {1, 0, 2, 2, 0, 3, 2, 3, 4}, 5, 1},
        TopologyCase{"sides_follow_numbers_not_winding_when_not_reversed",
                     WithReversed(Fields(Concat(kSeed, {1, -2, 0, 1, -2, 0}), {1, 2, 0}, {0, 0, 0, 0, 0}, {}), {1, 0, 0}),
                     {1, 0, 2, 2, 0, 3, 3, 0, 4}, 5, 1}),
    [](const ::testing::TestParamInfo<TopologyCase>& info) { return std::string(info.param.name); });

// A stream whose plain reading closes a triangle onto its own gate and then
// leaves reference bits over. Read with the first triangle's sides exchanged,
// its second triangle covers the first one's back (closing edge (1,2), which
// is passed over) and a second component follows: the whole stream is used.
// With three statuses per triangle the decoder finds that reading; with one
// status per triangle it decodes the stream as it stands.
bool HasDegenerate(const DecodedTess& d) {
  for (size_t t = 0; t + 2 < d.triangles.size(); t += 3)
    if (d.triangles[t] == d.triangles[t + 1] || d.triangles[t + 1] == d.triangles[t + 2] ||
        d.triangles[t] == d.triangles[t + 2])
      return true;
  return false;
}

TEST(CompressedTessRepair, SideExchangeIsFoundWhereTheStreamStopsMakingSense) {
  const auto points = Concat(kSeed, {0, 0, 0, 2, 0, 0, 0, 2, 0});
  const std::vector<uint8_t> is_ref = {0, 0, 0, 1, 0, 0, 0};
  DecodedTess d;
  std::string error;
  ASSERT_TRUE(a3dlib::DecodeCompressedTess(Fields(points, {3, 0, 0}, is_ref, {1}, 3), d, error)) << error;
  EXPECT_EQ(d.triangles, (std::vector<uint32_t>{1, 0, 2, 2, 0, 1, 4, 3, 5}));
  EXPECT_EQ(d.components, 2u);
  EXPECT_EQ(d.unused_points, 0u);

  ASSERT_TRUE(a3dlib::DecodeCompressedTess(Fields(points, {3, 0, 0}, is_ref, {1}, 1), d, error)) << error;
  EXPECT_TRUE(HasDegenerate(d));
  EXPECT_EQ(d.unused_points, 2u);
  // The two points no triangle took are still vertices 4 and 5, placed in
  // the frame of the last gate (2,0): O = (10,21,30), X = -y, Y = +x.
  ASSERT_EQ(d.coords.size(), 3u * 6);
  ExpectPoint(d, 4, {10, 20, 30});
  ExpectPoint(d, 5, {11, 21, 30});
}

// A stream as it stands, and with one coded point too many at the end.
struct PointsLeftOver {
  std::vector<int32_t> appended;
  uint32_t unused_points;
};
const PointsLeftOver kAsItStandsAndWithAPointTooMany[] = {{{}, 0}, {{1, 1, 0}, 1}};

// Several such components in a row, each needing the exchange on its own
// first triangle: every search goes on from where the last one's winning try
// left the pass, and each finds its exchange.
TEST(CompressedTessRepair, ExchangesInARowAreAllFound) {
  const uint32_t kBlocks = 5;
  std::vector<int32_t> points;
  std::vector<uint8_t> status, is_ref;
  std::vector<int32_t> refs;
  std::vector<uint32_t> expected;
  for (uint32_t i = 0; i < kBlocks; ++i) {
    const uint32_t b = 3 * i;  // the block's first vertex
    points = Concat(points, kSeed);
    status = Concat(status, {3, 0});
    is_ref = Concat(is_ref, {0, 0, 0, 1});
    refs.push_back(int32_t(b + 1));
    expected = Concat(expected, {b + 1, b, b + 2, b + 2, b, b + 1});
  }
  DecodedTess d;
  std::string error;
  ASSERT_TRUE(a3dlib::DecodeCompressedTess(Fields(points, status, is_ref, refs, 3), d, error)) << error;
  EXPECT_EQ(d.triangles, expected);
  EXPECT_EQ(d.components, kBlocks);
  EXPECT_EQ(d.unused_points, 0u);
  EXPECT_EQ(d.unused_references, 0u);
}

// A component needing that exchange comes after three harmless ones whose
// first triangles are candidates too (exchanging them does not mend it), and
// before a long run of them. The nearest candidate is tried first and goes
// on without a new anomaly far past the point where the search stops
// following a try; the other candidates are tried after it. The output must
// be the pass with the nearest one's exchange, taken up again and carried to
// the end, and not the last try's.
TEST(CompressedTessRepair, WinnerTriedFirstIsCarriedOnToTheEnd) {
  const uint32_t kBefore = 3, kAfter = 100;
  std::vector<int32_t> points;
  std::vector<uint8_t> status, is_ref;
  std::vector<int32_t> refs;
  std::vector<uint32_t> expected;
  uint32_t v = 0;
  auto harmless = [&]() {  // a first triangle with one neighbour, grown on a new point
    points = Concat(Concat(points, kSeed), {1, -2, 0});
    status = Concat(status, {1, 0});
    is_ref = Concat(is_ref, {0, 0, 0, 0});
    expected = Concat(expected, {v + 1, v, v + 2, v + 2, v, v + 3});
    v += 4;
  };
  for (uint32_t i = 0; i < kBefore; ++i) harmless();
  points = Concat(points, kSeed);
  status = Concat(status, {3, 0});
  is_ref = Concat(is_ref, {0, 0, 0, 1});
  refs.push_back(int32_t(v + 1));
  expected = Concat(expected, {v + 1, v, v + 2, v + 2, v, v + 1});
  v += 3;
  for (uint32_t i = 0; i < kAfter; ++i) harmless();
  DecodedTess d;
  std::string error;
  ASSERT_TRUE(a3dlib::DecodeCompressedTess(Fields(points, status, is_ref, refs, 3), d, error)) << error;
  EXPECT_EQ(d.triangles, expected);
  EXPECT_EQ(d.components, kBefore + 1 + kAfter);
  EXPECT_EQ(d.unused_points, 0u);
  EXPECT_EQ(d.unused_references, 0u);
}

// The same stream after a component that really holds a degenerate
// triangle: its second triangle closes onto its own gate whichever side of
// the first it grows on, so no exchange mends it. The search passes over it
// and still finds the exchange the later component needs. With a point no
// triangle takes at the end, the search is then left with an anomaly it
// cannot mend at the very end, and its last try (an exchange that mends
// nothing) is not the output: the pass with the exchange found is, the point
// left over kept as a vertex.
TEST(CompressedTessRepair, AnomalyNoExchangeMendsDoesNotStopTheSearch) {
  const auto points = Concat(Concat(kSeed, kSeed), {0, 0, 0, 2, 0, 0, 0, 2, 0});
  const std::vector<uint8_t> is_ref = {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
  for (const auto& c : kAsItStandsAndWithAPointTooMany) {
    SCOPED_TRACE(c.unused_points);
    DecodedTess d;
    std::string error;
    ASSERT_TRUE(a3dlib::DecodeCompressedTess(Fields(Concat(points, c.appended), {1, 0, 3, 0, 0}, is_ref, {2, 4}, 3),
                                             d, error))
        << error;
    EXPECT_EQ(d.triangles, (std::vector<uint32_t>{1, 0, 2, 2, 0, 2, 4, 3, 5, 5, 3, 4, 7, 6, 8}));
    EXPECT_EQ(d.components, 3u);
    EXPECT_EQ(d.unused_points, c.unused_points);
    EXPECT_EQ(d.unused_references, 0u);
    EXPECT_EQ(d.coords.size(), 3u * (9 + c.unused_points));
  }
}

// The first triangle flags a neighbour across (1,2), but the second triangle
// lies on another face and the stream codes it as a first triangle of its
// own. With three statuses per triangle the decoder takes the reading that
// keeps traversals inside a face, since only that one uses the stream up;
// with one status per triangle a flagged neighbour is always grown on.
TEST(CompressedTessFaces, TraversalStaysInsideAFaceWhenOnlyThatUsesTheStreamUp) {
  const auto points = Concat(kSeed, {2, 0, 0, 2, 0, 0, 0, 2, 0});
  struct {
    int layout;
    std::vector<uint32_t> triangles;
    uint32_t components, unused_points;
  } cases[] = {{3, {1, 0, 2, 4, 3, 5}, 2, 0}, {1, {1, 0, 2, 1, 2, 3}, 1, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.layout);
    auto f = Fields(points, {2, 0}, std::vector<uint8_t>(6, 0), {}, c.layout);
    f.triangle_face = {0, 1};
    DecodedTess d;
    std::string error;
    ASSERT_TRUE(a3dlib::DecodeCompressedTess(f, d, error)) << error;
    EXPECT_EQ(d.triangles, c.triangles);
    EXPECT_EQ(d.components, c.components);
    EXPECT_EQ(d.unused_points, c.unused_points);
    EXPECT_EQ(d.coords.size(), 3u * 6);  // every coded point, used or not
  }
}

// A component holding a degenerate triangle (its second closes onto its own
// gate, and no exchange mends that), then the stream above: both readings
// meet the same anomaly first. Carried on past it, the plain reading grows
// across the face border and leaves two points more over than the
// face-bound one, which is the one used: whether it uses the stream up or,
// with a point too many at the end, leaves that one over.
TEST(CompressedTessFaces, OfTwoReadingsThatGetEquallyFarTheOneLeavingLessOverIsUsed) {
  const auto points = Concat(Concat(kSeed, kSeed), {2, 0, 0, 2, 0, 0, 0, 2, 0});
  for (const auto& c : kAsItStandsAndWithAPointTooMany) {
    SCOPED_TRACE(c.unused_points);
    auto f = Fields(Concat(points, c.appended), {1, 0, 2, 0}, {0, 0, 0, 1, 0, 0, 0, 0, 0, 0}, {2}, 3);
    f.triangle_face = {0, 0, 1, 2};
    DecodedTess d;
    std::string error;
    ASSERT_TRUE(a3dlib::DecodeCompressedTess(f, d, error)) << error;
    EXPECT_EQ(d.triangles, (std::vector<uint32_t>{1, 0, 2, 2, 0, 2, 4, 3, 5, 7, 6, 8}));
    EXPECT_EQ(d.components, 3u);
    EXPECT_EQ(d.unused_points, c.unused_points);
    EXPECT_EQ(d.unused_references, 0u);
  }
}

TEST(CompressedTessGeometry, FirstTrianglePointsFollowOriginAndTolerance) {
  DecodedTess d;
  std::string error;
  ASSERT_TRUE(a3dlib::DecodeCompressedTess(Fields(kSeed, {0}, {0, 0, 0}, {}), d, error)) << error;
  ExpectPoint(d, 0, {10, 20, 30});
  ExpectPoint(d, 1, {12, 20, 30});
  ExpectPoint(d, 2, {10, 22, 30});
}

TEST(CompressedTessGeometry, SecondComponentPredictsFromItsReferencedPoint) {
  DecodedTess d;
  std::string error;
  auto f = Fields(Concat(kSeed, {2, 0, 0, 0, 2, 0}), {0, 0}, {0, 0, 0, 1, 0, 0}, {2});
  ASSERT_TRUE(a3dlib::DecodeCompressedTess(f, d, error)) << error;
  ExpectPoint(d, 3, {11, 22, 30});  // V2 + (1,0,0)
  ExpectPoint(d, 4, {10.5, 23, 30});  // middle of V2 and V3 + (0,1,0)
}

// Gate (2,0) from the first triangle: X runs from V2 to V0 (higher to lower
// vertex number) = -y, Y points at the far vertex V1 = +x, Z = X x Y = +z.
// The coded offset (1,-2,3) then lands at O + (0,-1,0) + (-2,0,0) + (0,0,3)
// from O = (10,21,30).
TEST(CompressedTessGeometry, NewPointIsCodedInTheGateFrame) {
  DecodedTess d;
  std::string error;
  auto f = Fields(Concat(kSeed, {2, -4, 6}), {1, 0}, {0, 0, 0, 0}, {});
  ASSERT_TRUE(a3dlib::DecodeCompressedTess(f, d, error)) << error;
  ExpectPoint(d, 3, {8, 20, 33});
}

// Gate (1,2), far vertex V0: here the edge runs from the lower number, so X =
// V1 - V2 = (1,-1,0)/sqrt(2) agrees with the edge direction; Y points at V0
// from the edge middle (11,21,30). The offset (1,0,0) moves along X only.
TEST(CompressedTessGeometry, GateFrameOnAnEdgeFromLowerToHigherNumber) {
  DecodedTess d;
  std::string error;
  auto f = Fields(Concat(kSeed, {2, 0, 0}), {2, 0}, {0, 0, 0, 0}, {});
  ASSERT_TRUE(a3dlib::DecodeCompressedTess(f, d, error)) << error;
  double s = std::sqrt(0.5);
  ExpectPoint(d, 3, {11 + s, 21 - s, 30});
}

// A sliver: V2 lies one tolerance (1e-7) off the line from V0 to V1, which
// are 2 apart. The gate (1,2) still has its far vertex V0 on one side, just
// below the edge's line, so Y points down and a point coded at Y = -10 lands
// above the line, not wherever some fixed axis would put it.
TEST(CompressedTessGeometry, GateFrameOnASliverStillFacesItsFarVertex) {
  auto f = Fields({0, 0, 0, 20000000, 0, 0, 0, 1, 0, 0, -10, 0}, {2, 0}, {0, 0, 0, 0}, {});
  f.tolerance = 1e-7;
  DecodedTess d;
  std::string error;
  ASSERT_TRUE(a3dlib::DecodeCompressedTess(f, d, error)) << error;
  ExpectPoint(d, 2, {11, 20 + 1e-7, 30});
  // Y = (-1e-7, -1) / |.|, from the edge's middle (11.5, 20 + 0.5e-7, 30).
  const double n = std::sqrt(1 + 1e-14);
  const Point p = VertexOf(d, 3);
  EXPECT_NEAR(p.x, 11.5 + 1e-13 / n, 1e-12);
  EXPECT_NEAR(p.y, 20 + 0.5e-7 + 1e-6 / n, 1e-12);
  EXPECT_NEAR(p.z, 30, 1e-12);
}

// A gate whose pushing triangle has no area, or which has no length itself,
// has no frame of its own: any right-handed unit frame will do, but the
// point must still come out at its offset's distance from the gate's middle,
// and as far along the gate as the offset says where the gate has a length.
TEST(CompressedTessGeometry, GateWithoutAFrameStillPlacesItsPoint) {
  const struct {
    const char* name;
    std::vector<int32_t> seed;
    uint8_t status;        // 2: gate (1,2); 1: gate (2,0)
    Point middle, along;   // the gate's middle, and its direction from the higher-numbered end (none: no length)
  } cases[] = {
      {"flat_along_x", {0, 0, 0, 4, 0, 0, 0, 0, 0}, 2, {11.5, 20, 30}, {1, 0, 0}},
      {"flat_along_y", {0, 0, 0, 0, 4, 0, 0, 0, 0}, 2, {10, 21.5, 30}, {0, 1, 0}},
      {"flat_along_z", {0, 0, 0, 0, 0, 4, 0, 0, 0}, 2, {10, 20, 31.5}, {0, 0, 1}},
      {"gate_without_length", {0, 0, 0, 4, 0, 0, -2, 0, 0}, 1, {10, 20, 30}, {0, 0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DecodedTess d;
    std::string error;
    ASSERT_TRUE(a3dlib::DecodeCompressedTess(Fields(Concat(c.seed, {2, -4, 6}), {c.status, 0}, {0, 0, 0, 0}, {}), d,
                                             error))
        << error;
    const Point p = VertexOf(d, 3);
    const double dx = p.x - c.middle.x, dy = p.y - c.middle.y, dz = p.z - c.middle.z;
    EXPECT_NEAR(std::sqrt(dx * dx + dy * dy + dz * dz), std::sqrt(14.0), 1e-9);  // offset (1,-2,3)
    if (c.along.x != 0 || c.along.y != 0 || c.along.z != 0) {
      EXPECT_NEAR(dx * c.along.x + dy * c.along.y + dz * c.along.z, 1.0, 1e-9);
    }
  }
}

TEST(CompressedTessGeometry, FaceIdsAndFaceCountFollowTriangleFace) {
  auto f = Fields(Concat(kSeed, {1, -2, 0}), {2, 0}, {0, 0, 0, 0}, {});
  f.triangle_face = {4, 1};
  DecodedTess d;
  std::string error;
  ASSERT_TRUE(a3dlib::DecodeCompressedTess(f, d, error)) << error;
  EXPECT_EQ(d.triangle_face, (std::vector<uint32_t>{4, 1}));
  EXPECT_EQ(d.face_count, 5u);
}

TEST(CompressedTessGeometry, NoTrianglesDecodeToNothing) {
  CompressedTessFields f;
  f.tolerance = 0.1;
  DecodedTess d;
  std::string error;
  ASSERT_TRUE(a3dlib::DecodeCompressedTess(f, d, error)) << error;
  EXPECT_TRUE(d.coords.empty());
  EXPECT_TRUE(d.triangles.empty());
  EXPECT_EQ(d.components, 0u);
}

// How far decoded points miss the stored origin (the writer's box centre or
// mean, whichever is nearer), as a share of their box's size.
TEST(CompressedTessGeometry, OriginMissIsTheNearerOfBoxCentreAndMean) {
  // Points 0, 1, 3 on x (box centre 1.5, mean 4/3) and 0, 2 on y.
  const std::vector<double> coords = {0, 0, 0, 1, 0, 0, 3, 2, 0};
  const struct {
    const char* name;
    bool has_origin;
    float origin[3];
    std::vector<double> coords;
    double miss;
  } cases[] = {
      {"no stored origin", false, {9, 9, 9}, coords, 0.0},
      {"box centre", true, {1.5f, 1, 0}, coords, 0.0},
      {"mean", true, {4.0f / 3, 2.0f / 3, 0}, coords, 0.0},
      // Off the box centre by (0.5, 0, 0.3), off the mean by (2/3, 1/3, 0.3): the box is 3 wide.
      {"off both", true, {2, 1, 0.3f}, coords, 0.5 / 3},
      {"no points", true, {1, 1, 1}, {}, 0.0},
  };
  for (const auto& c : cases) {
    CompressedTessFields f;
    f.has_origin = c.has_origin;
    for (int k = 0; k < 3; ++k) f.origin[k] = c.origin[k];
    DecodedTess d;
    d.coords = c.coords;
    EXPECT_NEAR(a3dlib::OriginMiss(f, d), c.miss, 1e-7) << c.name;
  }
}

// Points of faces the file calls planar, against their face's plane (through
// the mean of the face's corners, across the sum of its area vectors). Two
// squares of two triangles each, 4 wide, the second 6 further along y, whose
// last corner is lifted by `lift`; tolerance 0.05. Lifted by 2, the square's
// plane leans to (1,-1,4)/sqrt(18): its corners lie 0.3143 and 0.6285 off it
// (from the mean of the corners, 1/3 up); lifted by 0.2, 0.0333 and 0.0666.
// The points' box is 10 long.
TEST(CompressedTessGeometry, FlatFacesMeasureHowFarPointsLeaveTheirPlane) {
  const struct {
    const char* name;
    double lift;
    std::vector<uint8_t> planar;
    bool cancel;  // the second square's triangles are one triangle, once each way round
    uint64_t corners, corners_off;
    double miss;
  } cases[] = {
      {"both flat", 0, {1, 1}, false, 12, 0, 0.0},
      {"a corner lifted far", 2, {1, 1}, false, 12, 6, 0.62854 / 10},
      {"a corner lifted within three tolerances", 0.2, {1, 1}, false, 12, 0, 0.066635 / 10},
      {"the bent face not planar", 2, {1, 0}, false, 6, 0, 0.0},
      {"no planar faces", 2, {}, false, 0, 0, 0.0},
      {"triangles that cancel leave no plane", 2, {1, 1}, true, 6, 0, 0.0},
  };
  for (const auto& c : cases) {
    CompressedTessFields f;
    f.tolerance = 0.05;
    f.is_face_planar = c.planar;
    DecodedTess d;
    d.coords = {0, 0, 0, 4, 0, 0, 4, 4, 0, 0, 4, 0, 0, 6, 0, 4, 6, 0, 4, 10, 0, 0, 10, c.lift};
    d.triangles = {0, 1, 2, 0, 2, 3, 4, 5, 6, 4, 6, 7};
    if (c.cancel) d.triangles = {0, 1, 2, 0, 2, 3, 4, 5, 7, 4, 7, 5};
    d.triangle_face = {0, 0, 1, 1};
    d.face_count = 2;
    const a3dlib::FlatFaces flat = a3dlib::CheckFlatFaces(f, d);
    EXPECT_EQ(flat.corners, c.corners) << c.name;
    EXPECT_EQ(flat.corners_off, c.corners_off) << c.name;
    EXPECT_NEAR(flat.miss, c.miss, 1e-5) << c.name;
  }
}

// Triangles against the normals stored for their corners. A square of two
// triangles in the z = 0 plane, both wound to face +z; normal 0 is +z, 1 is
// -z, 2 leans to -z only a little less than 0 leans to +z.
TEST(CompressedTessGeometry, AgainstStoredNormalsIsTheShareOfFoldedTriangles) {
  const struct {
    const char* name;
    std::vector<uint32_t> triangles, corner_normals;
    bool recalculate;
    double share;
  } cases[] = {
      {"all along", {0, 1, 2, 0, 2, 3}, {0, 0, 0, 0, 0, 0}, false, 0.0},
      {"one folded", {0, 1, 2, 0, 2, 3}, {0, 0, 0, 1, 1, 1}, false, 0.5},
      {"corners taken together", {0, 1, 2, 0, 2, 3}, {0, 1, 1, 0, 0, 2}, false, 0.5},
      {"normals to be recalculated", {0, 1, 2, 0, 2, 3}, {1, 1, 1, 1, 1, 1}, true, 0.0},
      {"a triangle without area is not counted", {0, 1, 2, 0, 2, 2}, {1, 1, 1, 0, 0, 0}, false, 1.0},
      {"no normals for the second", {0, 1, 2, 0, 2, 3}, {1, 1, 1}, false, 1.0},
      {"a normal that is not there", {0, 1, 2, 0, 2, 3}, {1, 1, 1, 0, 0, 7}, false, 1.0},
  };
  for (const auto& c : cases) {
    CompressedTessFields f;
    f.must_recalculate_normals = c.recalculate;
    DecodedTess d;
    d.coords = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0};
    d.triangles = c.triangles;
    d.normals = {0, 0, 1, 0, 0, -1, 0.1, 0, -0.9};
    d.corner_normals = c.corner_normals;
    EXPECT_DOUBLE_EQ(a3dlib::AgainstStoredNormals(f, d), c.share) << c.name;
  }
}

// Stored normals: three bits (reversed, x reversed, y reversed) and two
// angles per normal, in the frame of the triangle taken as (lower, higher,
// apex), after a bit that says whether the vertex has several normals where
// the vertex is first read. For the first triangle, (0,1,2), that frame is
// X = +x (the right angle is at V0), Y = +y, Z = +z; the traversal winds it
// (1,0,2), facing -z. With two-bit angles, 3 is a quarter turn.
CompressedTessFields WithNormals(CompressedTessFields f, std::vector<uint8_t> bits, std::vector<uint16_t> angles,
                                 std::vector<uint8_t> planar = {0}) {
  f.normal_angle_bits = 2;
  f.normal_binary_data = std::move(bits);
  f.normal_angle = std::move(angles);
  f.is_face_planar = std::move(planar);
  return f;
}

std::vector<uint8_t> Repeat(std::vector<uint8_t> v, int times) {
  std::vector<uint8_t> out;
  for (int i = 0; i < times; ++i) out.insert(out.end(), v.begin(), v.end());
  return out;
}

const double kHalf = 0.5, kRoot3Half = std::sqrt(3.0) / 2;

struct FacingCase {
  const char* name;
  CompressedTessFields fields;
  std::vector<uint32_t> triangles;  // as they come out
  std::vector<double> normals;      // per corner of those triangles; empty: left to be recalculated
  bool turned_over;
};

class Facing : public ::testing::TestWithParam<FacingCase> {};

TEST_P(Facing, TrianglesFaceTheWayTheFileSays) {
  const FacingCase& c = GetParam();
  DecodedTess d;
  std::string error;
  ASSERT_TRUE(a3dlib::DecodeCompressedTess(c.fields, d, error)) << error;
  EXPECT_EQ(d.triangles, c.triangles);
  EXPECT_EQ(d.turned_over, c.turned_over);
  ASSERT_EQ(3 * d.corner_normals.size(), c.normals.size());
  for (size_t i = 0; i < c.normals.size(); ++i) {
    ASSERT_LT(3 * d.corner_normals[i / 3] + 2, d.normals.size());
    EXPECT_NEAR(d.normals[3 * d.corner_normals[i / 3] + i % 3], c.normals[i], 1e-9) << "coordinate " << i;
  }
}

const auto kTwoTriangles = Fields(Concat(kSeed, {1, -2, 0}), {2, 0}, {0, 0, 0, 0}, {});

// Tetrahedra as the writers of one status per triangle code them, one
// component each: the first triangle (kSeed scaled by `scale`, its first
// point `first` from the origin) wound (1,0,2), facing -z; a fourth point
// across the edge (1,2), raised by `lift` along the gate frame's Z, which
// points down here (a positive lift puts the point below the first triangle,
// so that the solid faces inwards); then (1,3,0) and (3,2,0) close onto the
// first point. The reversed-normal bits are set where g0 > g1, as these
// writers set them.
struct Tetrahedron {
  std::vector<int32_t> first;
  int32_t scale, lift;
};

CompressedTessFields OneStatusTetrahedra(const std::vector<Tetrahedron>& solids) {
  std::vector<int32_t> points, refs;
  std::vector<uint8_t> status, is_ref, reversed;
  int32_t base = 0;
  for (const Tetrahedron& t : solids) {
    points = Concat(Concat(points, t.first), {4 * t.scale, 0, 0, -2 * t.scale, 4 * t.scale, 0, 0, -2 * t.scale, t.lift});
    status = Concat(status, {2, 3, 0, 0});
    is_ref = Concat(is_ref, {0, 0, 0, 0, 1, 1});
    refs = Concat(refs, {base, base});
    reversed = Concat(reversed, {1, 0, 0, 1});
    base += 4;
  }
  return WithReversed(Fields(points, status, is_ref, refs), reversed);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Facing,
    ::testing::Values(
        FacingCase{"normal_up_turns_the_triangle_over",
                   WithNormals(Fields(kSeed, {0}, {0, 0, 0}, {}), Repeat({0, 0, 0, 0}, 3), {0, 3, 0, 3, 0, 3}),
                   {0, 1, 2}, {0, 0, 1, 0, 0, 1, 0, 0, 1}, true},
        FacingCase{"reversed_normal_points_down_with_the_winding",
                   WithNormals(Fields(kSeed, {0}, {0, 0, 0}, {}), Repeat({0, 1, 0, 0}, 3), {0, 3, 0, 3, 0, 3}),
                   {1, 0, 2}, {0, 0, -1, 0, 0, -1, 0, 0, -1}, false},
        // One record per vertex in the order V0, V1, V2: V0 a quarter turn
        // from X with Y flipped (-y); V1 a third of that with X flipped;
        // V2 lifted all the way (+z). Their sum faces up: turned over.
        FacingCase{"first_angle_turns_towards_y_second_lifts_towards_z",
                   WithNormals(Fields(kSeed, {0}, {0, 0, 0}, {}), {0, 0, 0, 1, 0, 0, 1, 0, 0, 0, 0, 0},
                               {3, 0, 1, 0, 0, 3}),
                   {0, 1, 2}, {0, -1, 0, -kRoot3Half, kHalf, 0, 0, 0, 1}, true},
        // The frame's X leaves the corner whose angle is nearest a right
        // angle, wherever the other two lie: here (0,0,0), (2,0,0), (2,1,0)
        // has its right angle at V1 and V0 farthest from one, so X runs from
        // V1 to V2 (+y), and records with both angles 0 say X.
        FacingCase{"frame_x_leaves_the_corner_nearest_a_right_angle",
                   WithNormals(Fields({0, 0, 0, 4, 0, 0, 2, 2, 0}, {0}, {0, 0, 0}, {}), Repeat({0, 0, 0, 0}, 3),
                               {0, 0, 0, 0, 0, 0}),
                   {1, 0, 2}, {0, 1, 0, 0, 1, 0, 0, 1, 0}, false},
        // Two components, the second shifted along x: the first's normals
        // say up, against its winding, the second's (reversed) say down,
        // along it. Each component is turned its own way.
        FacingCase{"each_component_faces_its_own_way",
                   WithNormals(Fields(Concat(kSeed, {20, 0, 0, 4, 0, 0, -2, 4, 0}), {0, 0}, {0, 0, 0, 0, 0, 0}, {}),
                               Concat(Repeat({0, 0, 0, 0}, 3), Repeat({0, 1, 0, 0}, 3)),
                               {0, 3, 0, 3, 0, 3, 0, 3, 0, 3, 0, 3}),
                   {0, 1, 2, 4, 3, 5},
                   {0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, -1, 0, 0, -1, 0, 0, -1}, false},
        // A planar face states one normal, at its first triangle.
        FacingCase{"planar_face_states_one_normal", WithNormals(kTwoTriangles, {0, 1, 0, 0}, {0, 3}, {1}),
                   {1, 0, 2, 1, 2, 3}, {0, 0, -1, 0, 0, -1, 0, 0, -1, 0, 0, -1, 0, 0, -1, 0, 0, -1}, false},
        // V1 has several normals: at the second triangle it states a new
        // one, and V3 its first; both say "down" in that triangle's frame
        // (which faces -z). A bit is left over, so the normals are left out,
        // and what was read after V1 chose is not believed either: V2's
        // "up" (V0 and V1 lie in the plane) turns the tessellation over,
        // where the two later votes would have kept it.
        FacingCase{"votes_after_a_vertex_chose_do_not_count_when_the_stream_fails",
                   WithNormals(kTwoTriangles, {0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1},
                               {0, 0, 0, 0, 0, 3, 0, 3, 0, 3}),
                   {0, 1, 2, 2, 1, 3}, {}, true},
        // The second triangle's apex refers back to vertex 2, a vertex of its
        // own gate: it has no area and no new normal, and each of its
        // corners takes its own vertex's (V2's twice).
        FacingCase{"corners_of_a_triangle_with_a_vertex_twice_take_their_own_normals",
                   WithNormals(Fields(kSeed, {2, 0}, {0, 0, 0, 1}, {2}), {0, 0, 0, 1, 0, 0, 1, 0, 0, 0, 0, 0},
                               {3, 0, 1, 0, 0, 3}),
                   {0, 1, 2, 2, 1, 2},
                   {0, -1, 0, -kRoot3Half, kHalf, 0, 0, 0, 1, 0, 0, 1, -kRoot3Half, kHalf, 0, 0, 0, 1}, true},
        FacingCase{"too_few_records_leave_normals_out",
                   WithNormals(Fields(kSeed, {0}, {0, 0, 0}, {}), Repeat({0, 0, 0, 0}, 2), {0, 3, 0, 3}),
                   {0, 1, 2}, {}, true},
        FacingCase{"records_left_over_leave_normals_out",
                   WithNormals(Fields(kSeed, {0}, {0, 0, 0}, {}), Repeat({0, 0, 0, 0}, 4), {0, 3, 0, 3, 0, 3, 0, 3}),
                   {0, 1, 2}, {}, true},
        // V1 has several normals, and the stream runs out at V3; V0 and V1
        // say "down" (reversed), but lie in the triangle's plane (no lift),
        // which says nothing about its sides: V2's "up" decides.
        FacingCase{"normals_in_the_triangles_plane_do_not_say_which_way",
                   WithNormals(kTwoTriangles, {0, 1, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
                               {1, 0, 2, 0, 0, 3, 0, 3}),
                   {0, 1, 2, 2, 1, 3}, {}, true},
        // Recalculated normals of writers with three statuses per triangle:
        // the bit set means the normal runs along (lower, higher, apex).
        FacingCase{"reversed_bit_of_three_status_stream_turns_it_over",
                   WithReversed(Fields(kSeed, {0}, {0, 0, 0}, {}, 3), {1}), {0, 1, 2}, {}, true},
        FacingCase{"clear_bit_of_three_status_stream_keeps_the_winding",
                   WithReversed(Fields(kSeed, {0}, {0, 0, 0}, {}, 3), {0}), {1, 0, 2}, {}, false},
        // A component whose bits disagree, one triangle each way, says
        // nothing: it is turned with the tessellation (here by the first
        // component's bit).
        FacingCase{"component_whose_bits_disagree_follows_the_tessellation",
                   WithReversed(Fields(Concat(Concat(kSeed, {20, 0, 0, 4, 0, 0, -2, 4, 0}), {1, -2, 0}), {0, 2, 0},
                                       {0, 0, 0, 0, 0, 0, 0}, {}, 3),
                                {1, 0, 1}),
                   {0, 1, 2, 3, 4, 5, 3, 5, 6}, {}, true},
        // The writers of one status per triangle: their bits follow the
        // vertex numbers and say nothing more. A piece that does not close
        // (a terrain) keeps the traversal's winding; closed pieces that
        // enclose a volume facing inwards turn the tessellation over.
        FacingCase{"one_status_stream_keeps_the_winding", WithReversed(Fields(kSeed, {0}, {0, 0, 0}, {}), {1}),
                   {1, 0, 2}, {}, false},
        FacingCase{"one_status_solid_facing_inwards_is_turned_over", OneStatusTetrahedra({{{0, 0, 0}, 1, 4}}),
                   {0, 1, 2, 2, 1, 3, 3, 1, 0, 2, 3, 0}, {}, true},
        FacingCase{"one_status_solid_facing_outwards_keeps_the_winding", OneStatusTetrahedra({{{0, 0, 0}, 1, -4}}),
                   {1, 0, 2, 1, 2, 3, 1, 3, 0, 3, 2, 0}, {}, false},
        // A small tetrahedron inside a large one: a cavity, which faces into
        // the solid around it. The tessellation is turned by what the two
        // enclose together, so the cavity keeps facing the other way.
        FacingCase{"cavity_facing_into_its_solid_keeps_the_winding",
                   OneStatusTetrahedra({{{0, 0, 0}, 10, -40}, {{12, 12, 4}, 1, 2}}),
                   {1, 0, 2, 1, 2, 3, 1, 3, 0, 3, 2, 0, 5, 4, 6, 5, 6, 7, 5, 7, 4, 7, 6, 4}, {}, false},
        // The tetrahedron again, in two components of two triangles each
        // (the second one's first triangle refers to points of the first):
        // neither closes on its own, but together they enclose the solid.
        FacingCase{"solid_in_open_components_is_turned_over_whole",
                   WithReversed(Fields(Concat(kSeed, {0, -2, 4}), {2, 0, 1, 0}, {0, 0, 0, 0, 1, 1, 1, 1}, {3, 1, 0, 2}),
                                {1, 0, 0, 0}),
                   {0, 1, 2, 2, 1, 3, 3, 1, 0, 3, 0, 2}, {}, true},
        FacingCase{"solid_inside_out_is_turned_over_with_its_cavity",
                   OneStatusTetrahedra({{{0, 0, 0}, 10, 40}, {{12, 12, 4}, 1, -2}}),
                   {0, 1, 2, 2, 1, 3, 3, 1, 0, 2, 3, 0, 4, 5, 6, 6, 5, 7, 7, 5, 4, 6, 7, 4}, {}, true}),
    [](const ::testing::TestParamInfo<FacingCase>& info) { return std::string(info.param.name); });

// A fan of four triangles around V1: (1,0,2), (1,2,3), (1,3,4), (1,4,0),
// read by number as (0,1,2), (1,2,3), (1,3,4), (1,4,0).
const auto kFan = Fields(Concat(kSeed, {1, -2, 0, 1, -2, 0}), {2, 2, 2, 0}, {0, 0, 0, 0, 0, 1}, {0});

// The normal number at vertex `v` of output triangle `t`.
uint32_t NormalAt(const DecodedTess& d, size_t t, uint32_t v) {
  for (int k = 0; k < 3; ++k)
    if (d.triangles[3 * t + k] == v) return d.corner_normals[3 * t + k];
  ADD_FAILURE() << "triangle " << t << " has no vertex " << v;
  return ~0u;
}

// A vertex of several normals states a new one at a later corner (a 0, then
// the normal) or takes one it stated earlier (a 1, then how far back from the
// last one, low bit first, in one bit for one or two normals and two for
// three). V1 says so at its first corner; it states new normals at the second
// and third triangles and picks at the fourth; the vertices of one normal
// keep theirs.
TEST(StoredNormals, VertexOfSeveralNormalsTakesTheOneItPicks) {
  const struct {
    const char* name;
    std::vector<uint8_t> pick;  // the fourth triangle's bits for V1
    int takes;                  // the triangle whose V1 normal it takes; -1: the normals are left out
  } cases[] = {
      {"last one", {1, 0, 0}, 2},
      {"one back", {1, 1, 0}, 1},
      {"two back, high bit", {1, 0, 1}, 0},
      {"past its first normal", {1, 1, 1}, -1},
      {"a new one", {0, 0, 0, 0}, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> bits = {0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0,  // (0,1,2): V0, V1 of several normals, V2
                                 0, 0, 0, 0, 0, 0, 0, 0,              // (1,2,3): V1 states a new one, V3
                                 0, 0, 0, 0, 0, 0, 0, 0};             // (1,3,4): V1 again, V4
    bits = Concat(bits, c.pick);
    std::vector<uint16_t> angles(2 * (7 + (c.takes == 3)), 3);
    DecodedTess d;
    std::string error;
    ASSERT_TRUE(a3dlib::DecodeCompressedTess(WithNormals(kFan, bits, angles), d, error)) << error;
    ASSERT_EQ(d.triangles.size(), 12u);
    if (c.takes < 0) {
      EXPECT_TRUE(d.corner_normals.empty());
      EXPECT_TRUE(d.normals.empty());
      continue;
    }
    ASSERT_EQ(d.corner_normals.size(), 12u);
    const uint32_t v1[4] = {NormalAt(d, 0, 1), NormalAt(d, 1, 1), NormalAt(d, 2, 1), NormalAt(d, 3, 1)};
    EXPECT_NE(v1[0], v1[1]);
    EXPECT_NE(v1[1], v1[2]);
    if (c.takes < 3) {
      EXPECT_EQ(v1[3], v1[c.takes]);
    } else {
      EXPECT_NE(v1[3], v1[0]);
      EXPECT_NE(v1[3], v1[1]);
      EXPECT_NE(v1[3], v1[2]);
    }
    EXPECT_EQ(NormalAt(d, 3, 0), NormalAt(d, 0, 0));
    EXPECT_EQ(NormalAt(d, 1, 2), NormalAt(d, 0, 2));
    EXPECT_EQ(NormalAt(d, 2, 3), NormalAt(d, 1, 3));
    EXPECT_EQ(NormalAt(d, 3, 4), NormalAt(d, 2, 4));
    EXPECT_EQ(d.normals.size(), 3 * (c.takes == 3 ? 8u : 7u));
  }
}

// A vertex of several normals picks among all it stated, on whatever face,
// and does so for a planar face too; whether it has several is said once,
// where it is first read. The fan's first two triangles are one face, the
// last two another: V1 picks at its first corner there as at any other.
TEST(StoredNormals, VertexOfSeveralNormalsPicksOnEveryFace) {
  const struct {
    const char* name;
    std::vector<uint8_t> bits;  // after V0, V1 (of several) and V2 at the first triangle
    size_t angles;
    bool planar;          // the second face is planar
    int v1_first_face;    // the triangle of the first face whose V1 normal V1 takes on the second face; -1: a new one
  } cases[] = {
      // (1,2,3): V1 takes its normal, V3 states its own; (1,3,4): V1 states
      // a new one (its first bit only says so: a vertex of one normal there
      // would take the next three bits for its normal), V3 keeps its own, V4
      // states its own; (1,4,0): V1 takes its new one, V0 and V4 keep theirs.
      {"new on the second face", {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0}, 6, false, -1},
      // The same, but V1 takes its normal of the first face on the second.
      {"earlier on the second face", {1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0}, 5, false, 0},
      // (1,2,3): V1 states a new one, V3 its own; the planar face whose
      // first triangle V1 starts takes V1's normal one back from its last.
      {"planar face", {0, 0, 0, 0, 0, 0, 0, 0, 1, 1}, 5, true, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CompressedTessFields f = WithNormals(kFan, Concat({0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0}, c.bits),
                                         std::vector<uint16_t>(2 * c.angles, 3), {0, c.planar});
    f.triangle_face = {0, 0, 1, 1};
    DecodedTess d;
    std::string error;
    ASSERT_TRUE(a3dlib::DecodeCompressedTess(f, d, error)) << error;
    ASSERT_EQ(d.corner_normals.size(), 12u);
    EXPECT_EQ(d.normals.size(), 3 * c.angles);
    const uint32_t second = NormalAt(d, 2, 1);
    if (c.v1_first_face < 0) {
      EXPECT_NE(second, NormalAt(d, 0, 1));
      EXPECT_NE(second, NormalAt(d, 1, 1));
    } else {
      EXPECT_EQ(second, NormalAt(d, c.v1_first_face, 1));
    }
    EXPECT_EQ(NormalAt(d, 3, 1), second);
    if (c.planar) {
      for (uint32_t v : {3u, 4u}) EXPECT_EQ(NormalAt(d, 2, v), second);
      for (uint32_t v : {0u, 4u}) EXPECT_EQ(NormalAt(d, 3, v), second);
    } else {
      EXPECT_EQ(NormalAt(d, 3, 0), NormalAt(d, 0, 0));
      EXPECT_EQ(NormalAt(d, 2, 3), NormalAt(d, 1, 3));
    }
  }
}

// A vertex of one normal states it once, where it is first read, and keeps
// it everywhere without another bit: on later faces, and as the normal of a
// planar face whose first triangle it starts by number. A vertex first read
// as a planar face's keeps that normal on the faces after.
TEST(StoredNormals, VertexOfOneNormalKeepsItOnEveryFace) {
  const struct {
    const char* name;
    std::vector<int32_t> faces;
    std::vector<uint8_t> planar;
    size_t angles;           // one normal per vertex read; none for a planar face started by one already read
    std::vector<int> taken;  // per output triangle, the vertex whose normal all its corners take (-1: their own)
  } cases[] = {
      {"every face curved", {0, 0, 1, 1}, {0, 0}, 5, {-1, -1, -1, -1}},
      {"a planar face started by a vertex read before", {0, 0, 1, 1}, {0, 1}, 4, {-1, -1, 1, 1}},
      {"a vertex first read for a planar face", {0, 1, 1, 2}, {1, 0, 0}, 5, {0, -1, -1, -1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CompressedTessFields f = WithNormals(kFan, Repeat({0, 0, 0, 0}, int(c.angles)),
                                         std::vector<uint16_t>(2 * c.angles, 3), c.planar);
    f.triangle_face = c.faces;
    DecodedTess d;
    std::string error;
    ASSERT_TRUE(a3dlib::DecodeCompressedTess(f, d, error)) << error;
    ASSERT_EQ(d.corner_normals.size(), 12u);
    EXPECT_EQ(d.normals.size(), 3 * c.angles);
    // The normal each vertex has where it is first seen outside planar faces
    // that another vertex starts.
    std::map<uint32_t, uint32_t> own;
    for (size_t t = 0; t < 4; ++t)
      for (int k = 0; k < 3; ++k) {
        const uint32_t v = d.triangles[3 * t + k];
        const uint32_t taken = c.taken[t] < 0 ? v : uint32_t(c.taken[t]);
        if (taken == v) own.emplace(v, d.corner_normals[3 * t + k]);
      }
    std::set<uint32_t> distinct;
    for (const auto& [v, n] : own) distinct.insert(n);
    EXPECT_EQ(distinct.size(), c.angles);
    for (size_t t = 0; t < 4; ++t)
      for (int k = 0; k < 3; ++k) {
        const uint32_t v = d.triangles[3 * t + k];
        const uint32_t taken = c.taken[t] < 0 ? v : uint32_t(c.taken[t]);
        ASSERT_TRUE(own.count(taken)) << "triangle " << t << " vertex " << v;
        EXPECT_EQ(d.corner_normals[3 * t + k], own[taken]) << "triangle " << t << " vertex " << v;
      }
  }
}

// A triangle whose writer exchanged its sides though its normal does not
// say so: its neighbours come in the other order. The traversal fits either
// order; the stored normals only one. Seed (1,0,2); (2,0,3) has neighbours on
// both sides; each takes a new point. Read as the file has them, (2,3,4) comes
// before (3,0,5), and V0 (of several normals) picks at the last triangle; the
// writer's order, (3,0,4) then (2,3,5), has V0 pick first. Its normals: V0 of
// several, V1 and V2 of one, at the seed; V0's pick and V3's normal; V0's
// pick and V4's normal; V5's normal. Whether (2,0,3) is flat (V3 on the line
// through V2 and V0, a triangle of either winding) or not, the reading whose
// normals come out even is the writer's.
TEST(StoredNormals, TriangleWithItsSidesExchangedIsMendedByTheNormals) {
  const std::vector<uint8_t> bits = {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0,
                                     1, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  const struct {
    const char* name;
    int32_t apex_across;  // V3's offset across the gate: 0 puts it on the gate's line
    size_t extra_bits;    // bits after the writer's: no reading uses them up
    std::vector<uint32_t> third, fourth;  // the vertices of the last two triangles
    bool normals;
  } cases[] = {
      {"flat: its sides exchanged", 0, 0, {0, 3, 4}, {2, 3, 5}, true},
      {"not flat: its sides exchanged", -1, 0, {0, 3, 4}, {2, 3, 5}, true},
      {"no reading comes out even: left as the file has it", -1, 1, {2, 3, 4}, {0, 3, 5}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> stored = bits;
    stored.resize(bits.size() + c.extra_bits, 0);
    CompressedTessFields f = WithNormals(
        Fields(Concat(kSeed, {4, c.apex_across, 0, 0, -4, 0, 0, -4, 0}), {1, 3, 0, 0}, {0, 0, 0, 0, 0, 0}, {}, 3),
        stored, std::vector<uint16_t>(12, 3), {0, 0, 0});
    f.triangle_face = {0, 0, 1, 2};
    DecodedTess d;
    std::string error;
    ASSERT_TRUE(a3dlib::DecodeCompressedTess(f, d, error)) << error;
    ASSERT_EQ(d.triangles.size(), 12u);
    EXPECT_EQ(d.unused_points + d.unused_references, 0u);
    auto vertices = [&](size_t t) {
      std::vector<uint32_t> v(d.triangles.begin() + 3 * t, d.triangles.begin() + 3 * t + 3);
      std::sort(v.begin(), v.end());
      return v;
    };
    EXPECT_EQ(vertices(0), (std::vector<uint32_t>{0, 1, 2}));
    EXPECT_EQ(vertices(1), (std::vector<uint32_t>{0, 2, 3}));
    EXPECT_EQ(vertices(2), c.third);
    EXPECT_EQ(vertices(3), c.fourth);
    EXPECT_EQ(d.corner_normals.size(), c.normals ? 12u : 0u);
    EXPECT_EQ(d.normals.size(), c.normals ? 18u : 0u);
  }
}

struct BadCase {
  const char* name;
  CompressedTessFields fields;
};

class BadInput : public ::testing::TestWithParam<BadCase> {};

TEST_P(BadInput, IsRefusedWithAReason) {
  DecodedTess d;
  d.coords = {1, 2, 3};  // must be cleared
  std::string error;
  EXPECT_FALSE(a3dlib::DecodeCompressedTess(GetParam().fields, d, error));
  EXPECT_FALSE(error.empty());
  EXPECT_TRUE(d.coords.empty());
  EXPECT_TRUE(d.triangles.empty());
}

CompressedTessFields With(CompressedTessFields f, void (*change)(CompressedTessFields&)) {
  change(f);
  return f;
}

const CompressedTessFields kGood = Fields(Concat(kSeed, {1, -2, 0}), {2, 2, 0}, {0, 0, 0, 0, 1}, {0});

INSTANTIATE_TEST_SUITE_P(
    Cases, BadInput,
    ::testing::Values(
        BadCase{"tolerance_not_finite", With(kGood, [](CompressedTessFields& f) { f.tolerance = std::nan(""); })},
        BadCase{"origin_not_finite", With(kGood, [](CompressedTessFields& f) { f.origin[1] = INFINITY; })},
        // A finite tolerance whose offsets overflow double precision: the
        // points would be infinite, and the frames built on them not numbers.
        BadCase{"points_overflow", With(kGood, [](CompressedTessFields& f) { f.tolerance = 1e307; })},
        BadCase{"edge_status_too_short", With(kGood, [](CompressedTessFields& f) { f.edge_status.resize(2); })},
        BadCase{"points_run_out", With(kGood, [](CompressedTessFields& f) { f.point_array.resize(9); })},
        BadCase{"reference_bits_run_out", With(kGood, [](CompressedTessFields& f) { f.point_is_reference.resize(4); })},
        BadCase{"references_run_out", With(kGood, [](CompressedTessFields& f) { f.point_reference.clear(); })},
        BadCase{"reference_to_a_later_point", With(kGood, [](CompressedTessFields& f) { f.point_reference = {4}; })},
        BadCase{"negative_reference", With(kGood, [](CompressedTessFields& f) { f.point_reference = {-1}; })},
        BadCase{"negative_face_id", With(kGood, [](CompressedTessFields& f) { f.triangle_face[1] = -3; })},
        // A face number far beyond the triangles, with no per-face bits
        // behind it, would have two thousand million faces laid out.
        BadCase{"face_id_far_beyond_the_triangles",
                With(kGood, [](CompressedTessFields& f) { f.triangle_face[1] = 2000000000; })},
        // A huge triangle count with nothing behind it stops at the first
        // missing point instead of allocating or looping for it.
        BadCase{"huge_triangle_count", With(kGood,
                                            [](CompressedTessFields& f) {
                                              f.triangle_face.assign(5000000, 0);
                                              f.edge_status.assign(5000000, 3);
                                            })},
        // The same with three statuses per triangle, where a stream that stops
        // making sense is searched for a consistent reading.
        BadCase{"huge_triangle_count_three_statuses", With(kGood,
                                                           [](CompressedTessFields& f) {
                                                             f.triangle_face.assign(5000000, 0);
                                                             f.edge_status.assign(15000000, 3);
                                                           })}),
    [](const ::testing::TestParamInfo<BadCase>& info) { return std::string(info.param.name); });

TEST(CompressedTessPly, WritesVerticesAndFacesWithTheirFaceIds) {
  auto f = kGood;
  f.triangle_face = {0, 0, 7};
  DecodedTess d;
  std::string error;
  ASSERT_TRUE(a3dlib::DecodeCompressedTess(f, d, error)) << error;
  testfiles::TempDir dir("compressed-tess-ply");
  const std::string path = dir / "out.ply";
  testfiles::WriteFile(path, "an older file");
  ASSERT_TRUE(a3dlib::WritePly(d, path, error)) << error;
  const std::string text = testfiles::ReadFile(path);
  EXPECT_NE(text.find("element vertex 4\n"), std::string::npos);
  EXPECT_NE(text.find("element face 3\n"), std::string::npos);
  EXPECT_NE(text.find("\n10 20 30\n"), std::string::npos);
  EXPECT_NE(text.find("\n3 1 3 0 7\n"), std::string::npos);
  ASSERT_GE(text.size(), 10u);
  EXPECT_EQ(text.substr(text.size() - 10), "3 1 3 0 7\n");
  EXPECT_EQ(testfiles::NamesIn(dir.path()), std::vector<std::string>{"out.ply"});
}

TEST(CompressedTessPly, SaysWhyAPathCannotBeWritten) {
  DecodedTess d;
  testfiles::TempDir dir("compressed-tess-ply");
  mkfifo((dir / "pipe.ply").c_str(), 0644);
  const std::pair<std::string, const char*> cases[] = {
      {"/nonexistent-dir/x.ply", "cannot write /nonexistent-dir/x.ply: the folder \"/nonexistent-dir\" does not exist"},
      {dir.path(), "it is a folder"},
      {dir / "pipe.ply", "it is not a regular file"},
  };
  for (const auto& [path, says] : cases) {
    std::string error;
    EXPECT_FALSE(a3dlib::WritePly(d, path, error)) << path;
    EXPECT_NE(error.find(says), std::string::npos) << error;
  }
}

// A link is written through: the file it leads to gets the new content and
// the link stays a link.
TEST(CompressedTessPly, WritesThroughALink) {
  DecodedTess d;
  d.coords = {1, 2, 3};
  testfiles::TempDir dir("compressed-tess-ply");
  testfiles::WriteFile(dir / "real.ply", "an older file");
  ASSERT_EQ(symlink("real.ply", (dir / "link.ply").c_str()), 0);
  std::string error;
  ASSERT_TRUE(a3dlib::WritePly(d, dir / "link.ply", error)) << error;
  struct stat st;
  ASSERT_EQ(lstat((dir / "link.ply").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_NE(testfiles::ReadFile(dir / "real.ply").find("\n1 2 3\n"), std::string::npos);
  EXPECT_EQ(testfiles::NamesIn(dir.path()), (std::vector<std::string>{"link.ply", "real.ply"}));
}

// A write that fails half way (here: the file size limit of the process)
// says so, and a writer killed half way (the limit's signal left to kill it)
// does not get to: either way neither a partial file nor anything else is
// left behind, and an older file of that name stays as it was. (A kill is
// survived so only where the file system holds files without a name.)
TEST(CompressedTessPly, FailedOrKilledWriteLeavesNoPartialFile) {
  DecodedTess d;
  for (int i = 0; i < 2000; ++i) d.coords.insert(d.coords.end(), {1.0 / 3, 2.0 / 3, i + 0.1});
  testfiles::TempDir dir("compressed-tess-ply");
  const int probe = open(dir.path().c_str(), O_TMPFILE | O_WRONLY, 0600);
  const bool unnamed_files = probe >= 0;
  if (probe >= 0) close(probe);
  for (bool killed : {false, true}) {
    if (killed && !unnamed_files) continue;
    for (bool older : {false, true}) {
      SCOPED_TRACE(std::string(killed ? "killed, " : "failed, ") + (older ? "over an older file" : "new file"));
      const std::string path = dir / "out.ply";
      if (older) testfiles::WriteFile(path, "an older file");
      pid_t child = fork();
      ASSERT_NE(child, -1);
      if (child == 0) {
        std::signal(SIGXFSZ, killed ? SIG_DFL : SIG_IGN);
        struct rlimit none = {0, 0}, limit = {4096, 4096};
        setrlimit(RLIMIT_CORE, &none);
        setrlimit(RLIMIT_FSIZE, &limit);
        std::string error;
        bool written = a3dlib::WritePly(d, path, error);
        _exit(!written && error.find("cannot write " + path + ": the file grew too large") == 0 ? 0 : 1);
      }
      int status = 0;
      ASSERT_EQ(waitpid(child, &status, 0), child);
      if (killed) {
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << "the writer was not stopped half way";
      } else {
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0) << "the write should fail with a message";
      }
      if (older) {
        EXPECT_EQ(testfiles::NamesIn(dir.path()), std::vector<std::string>{"out.ply"});
        EXPECT_EQ(testfiles::ReadFile(path), "an older file");
        unlink(path.c_str());
      } else {
        EXPECT_TRUE(testfiles::NamesIn(dir.path()).empty());
      }
    }
  }
}

}  // namespace
