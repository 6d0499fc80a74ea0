// Normals recalculated from the triangles with a crease angle: smooth across
// edges whose planes meet within the angle, sharp across the others, across
// borders, and across edges of three or more triangles.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "crease_normals.h"

namespace {

struct CreaseCase {
  std::string name;
  std::vector<double> coords;
  std::vector<uint32_t> triangles;
  double crease;
  std::vector<double> corner_normals;  // x y z per corner, unit
  size_t distinct;                     // corner sets sharing one normal
};

class Crease : public ::testing::TestWithParam<CreaseCase> {};

TEST_P(Crease, CornersShareNormalsAcrossSmoothEdgesOnly) {
  const CreaseCase& c = GetParam();
  std::vector<double> normals = {9, 9, 9};  // replaced, not appended to
  std::vector<uint32_t> corners = {7};
  a3dlib::CreaseNormals(c.coords, c.triangles, c.crease, normals, corners);
  ASSERT_EQ(corners.size(), c.triangles.size());
  ASSERT_EQ(normals.size(), 3 * c.distinct);
  for (size_t k = 0; k < corners.size(); ++k) {
    ASSERT_LT(corners[k], c.distinct);
    for (int a = 0; a < 3; ++a)
      EXPECT_NEAR(normals[3 * corners[k] + a], c.corner_normals[3 * k + a], 1e-12) << "corner " << k << " axis " << a;
  }
}

const double r2 = std::sqrt(0.5), r3 = std::sqrt(1.0 / 3);

// A unit cube around the origin, wound to face outwards: two triangles per side.
CreaseCase Cube(std::string name, double crease) {
  CreaseCase c{std::move(name), {}, {}, crease, {}, 0};
  for (int i = 0; i < 8; ++i) c.coords.insert(c.coords.end(), {i & 1 ? 0.5 : -0.5, i & 2 ? 0.5 : -0.5, i & 4 ? 0.5 : -0.5});
  const uint32_t sides[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
  const double outward[6][3] = {{0, 0, -1}, {0, 0, 1}, {0, -1, 0}, {0, 1, 0}, {-1, 0, 0}, {1, 0, 0}};
  for (int s = 0; s < 6; ++s) {
    const uint32_t* q = sides[s];
    for (uint32_t v : {q[0], q[1], q[2], q[0], q[2], q[3]}) {
      c.triangles.push_back(v);
      if (crease < 90) {
        c.corner_normals.insert(c.corner_normals.end(), outward[s], outward[s] + 3);
      } else {
        const double* p = &c.coords[3 * v];
        c.corner_normals.insert(c.corner_normals.end(), {2 * p[0] * r3, 2 * p[1] * r3, 2 * p[2] * r3});
      }
    }
  }
  // Flat: each side's diagonal is smooth, so a side has one normal per vertex.
  c.distinct = crease < 90 ? 24 : 8;
  return c;
}

// Two triangles folded along the edge v0 v1: one faces +z, the other +y.
const std::vector<double> kFold = {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1};
const std::vector<uint32_t> kFoldTriangles = {0, 1, 2, 1, 0, 3};

INSTANTIATE_TEST_SUITE_P(
    Cases, Crease,
    ::testing::Values(
        CreaseCase{"fold_sharper_than_the_crease_stays_flat", kFold, kFoldTriangles, 45,
                   {0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 1, 0, 0, 1, 0, 0, 1, 0}, 6},
        // Each triangle has a right angle or half of one at v0 and v1: equal weights.
        CreaseCase{"fold_within_the_crease_is_smooth_along_its_edge", kFold, kFoldTriangles, 120,
                   {0, r2, r2, 0, r2, r2, 0, 0, 1, 0, r2, r2, 0, r2, r2, 0, 1, 0}, 4},
        CreaseCase{"planes_meeting_at_exactly_the_crease_angle_are_smooth", kFold, kFoldTriangles, 90,
                   {0, r2, r2, 0, r2, r2, 0, 0, 1, 0, r2, r2, 0, r2, r2, 0, 1, 0}, 4},
        // A third triangle on the edge: the two in one plane no longer join.
        CreaseCase{"edge_of_three_triangles_is_sharp",
                   {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, -1, 0, 0, 0, 1},
                   {0, 1, 2, 1, 0, 3, 0, 1, 4},
                   180,
                   {0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1, 0, -1, 0, 0, -1, 0, 0, -1, 0},
                   9},
        // A triangle without area takes the average around each of its
        // vertices; where it stands alone, any unit direction.
        CreaseCase{"triangle_without_area_takes_the_normal_around_its_vertices",
                   {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 2, 0, 0},
                   {0, 1, 2, 1, 0, 3, 0, 1, 4},
                   45,
                   {0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, r2, r2, 0, r2, r2, 0, 0, 1},
                   9},
        CreaseCase{"point_that_is_not_a_number_gives_unit_normals",
                   {0, 0, 0, 1, 0, 0, 0, std::numeric_limits<double>::quiet_NaN(), 0}, {0, 1, 2}, 45,
                   {0, 0, 1, 0, 0, 1, 0, 0, 1}, 3},
        Cube("cube_with_a_small_crease_angle_has_flat_sides", 45),
        Cube("cube_with_a_crease_angle_past_its_edges_is_smooth_all_round", 100)),
    [](const ::testing::TestParamInfo<CreaseCase>& info) { return info.param.name; });

TEST(CreaseNormals, NoTrianglesOrAPointThatIsNotThereGiveNoNormals) {
  const std::vector<uint32_t> cases[] = {{}, {0, 1, 3}};
  for (const auto& triangles : cases) {
    std::vector<double> normals = {1, 0, 0};
    std::vector<uint32_t> corners = {0};
    a3dlib::CreaseNormals({0, 0, 0, 1, 0, 0, 0, 1, 0}, triangles, 45, normals, corners);
    EXPECT_TRUE(normals.empty());
    EXPECT_TRUE(corners.empty());
  }
}

}  // namespace
