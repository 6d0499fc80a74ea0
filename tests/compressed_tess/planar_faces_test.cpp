// Settling decoded points onto the planes of their planar faces, on a beam
// of the school model in the corpus, kept here as its writer coded it: 16
// points (each with its coded offset, how the decoder placed it, and where a
// plain decode puts it) and 28 triangles on three faces, two of them planar.
// Every true point lies on a grid of 1,250 tolerances around the stored
// origin. A plain decode places the seventh point a fifth of a tolerance
// lower than its writer had it, 91 gate lengths off its gate, and from there
// its last points drift 116 tolerances off the grid and bend both planar
// faces.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "compressed_tess.h"
#include "planar_faces.h"

namespace {

struct Beam {
  a3dlib::CompressedTessFields fields;
  a3dlib::DecodedTess tess;
  std::vector<uint32_t> placed_from;
};

Beam MakeBeam() {
  const struct {
    int32_t code[3];
    uint32_t from[3];  // the gate's lower- and higher-numbered vertex, the far vertex
    double plain[3];
  } points[] = {
      {{97500, -113750, -1250}, {a3dlib::kNotPlaced, 0, 0}, {0.97500000000000009, -1.1187499880790712, 1.8626451422920631e-10}},
      {{-7500, 0, 0}, {a3dlib::kNotPlaced, 0, 0}, {0.90000000000000013, -1.1187499880790712, 1.8626451422920631e-10}},
      {{-3750, 220000, 0}, {a3dlib::kNotPlaced, 0, 0}, {0.90000000000000013, 1.081250011920929, 1.8626451422920631e-10}},
      {{-110000, 0, 2500}, {1, 2, 0}, {0.90000000000000013, 1.081250011920929, 0.025000000186264512}},
      {{109979, -2500, 0}, {1, 3, 2}, {0.90000000000000013, -1.1187530583553427, 0.025001579397547564}},
      {{3162, -2372, 0}, {0, 4, 1}, {0.97499852546511467, -1.1187530586188139, 0.02500372487070638}},
      {{1278, 0, 227500}, {0, 5, 4}, {0.97500001640249545, 1.1562500289228967, 1.2401378317815868e-06}},
      {{132583, -127279, 7}, {2, 6, 0}, {-0.90000181626237929, 1.0812450694913764, 4.1222383809471184e-05}},
      {{-90000, 1, 2500}, {2, 7, 6}, {-0.90000033538658653, 1.0812540836441222, 0.025041222731353358}},
      {{-97500, 0, 7500}, {3, 8, 2}, {-0.974999997780016, 1.1562542532986519, 0.025042940333232365}},
      {{101019, -7794, 0}, {3, 9, 8}, {0.97499801094083405, 1.1562522559551689, 0.024998282629976901}},
      {{1234, 0, 195000}, {6, 10, 5}, {-0.97499999003968807, 1.1562496016518276, 3.3169953943149944e-06}},
      {{155570, -160860, 1}, {7, 11, 6}, {-0.97500183878189728, -1.1187487701298036, 0.0011654660219753419}},
      {{-109808, -7495, 0}, {7, 12, 11}, {-0.90000826527937228, -1.11874780766188, 0.0011650559963037742}},
      {{-110000, 0, 2500}, {7, 13, 12}, {-0.90000812876637459, -1.1187384546808845, 0.026165054480006101}},
      {{-110000, 1, 7500}, {8, 14, 7}, {-0.97500812923938551, -1.1187417791426972, 0.026159498844541985}}
  };
  const uint32_t triangles[][4] = {  // three vertices and the face
      {0, 1, 2, 0}, {2, 1, 3, 2}, {3, 1, 4, 2}, {4, 1, 0, 2}, {4, 0, 5, 2}, {5, 0, 6, 2},
      {6, 0, 2, 0}, {6, 2, 7, 0}, {7, 2, 8, 2}, {8, 2, 3, 2}, {8, 3, 9, 1}, {9, 3, 10, 1},
      {10, 3, 5, 1}, {5, 3, 4, 1}, {10, 5, 6, 2}, {10, 6, 11, 2}, {11, 6, 7, 0}, {11, 7, 12, 0},
      {12, 7, 13, 0}, {13, 7, 14, 2}, {14, 7, 8, 2}, {14, 8, 15, 1}, {15, 8, 9, 1}, {15, 9, 12, 2},
      {12, 9, 11, 2}, {11, 9, 10, 2}, {15, 12, 13, 2}, {15, 13, 14, 2}
  };
  Beam b;
  b.fields.tolerance = 1e-5;
  b.fields.has_origin = true;
  b.fields.origin[0] = 0.0f;
  b.fields.origin[1] = 0.01875f;
  b.fields.origin[2] = 0.0125f;
  b.fields.is_face_planar = {1, 1, 0};
  for (const auto& p : points) {
    b.fields.point_array.insert(b.fields.point_array.end(), p.code, p.code + 3);
    b.placed_from.insert(b.placed_from.end(), p.from, p.from + 3);
    b.tess.coords.insert(b.tess.coords.end(), p.plain, p.plain + 3);
  }
  for (const auto& t : triangles) {
    b.tess.triangles.insert(b.tess.triangles.end(), t, t + 3);
    b.tess.triangle_face.push_back(t[3]);
    b.fields.triangle_face.push_back(int32_t(t[3]));
  }
  b.tess.face_count = 3;
  return b;
}

// The farthest any point lies from the grid of the true points, in tolerances.
double OffTheGrid(const Beam& b) {
  double most = 0;
  for (size_t i = 0; i < b.tess.coords.size(); ++i) {
    const double at = (b.tess.coords[i] - b.fields.origin[i % 3]) / b.fields.tolerance;
    most = std::max(most, std::fabs(at - 1250 * std::nearbyint(at / 1250)));
  }
  return most;
}

TEST(SettlePlanarFaces, PutsADriftingBeamBackOnItsGrid) {
  Beam b = MakeBeam();
  ASSERT_GT(OffTheGrid(b), 100.0);
  ASSERT_GT(a3dlib::CheckFlatFaces(b.fields, b.tess).corners_off, 0u);
  const std::vector<double> plain = b.tess.coords;
  ASSERT_TRUE(a3dlib::SettlePlanarFaces(b.fields, b.placed_from, b.tess));
  EXPECT_LT(OffTheGrid(b), 1.5);
  EXPECT_EQ(a3dlib::CheckFlatFaces(b.fields, b.tess).corners_off, 0u);
  EXPECT_LT(a3dlib::OriginMiss(b.fields, b.tess), 1e-5);
  // The first triangle stays, and so does every point up to the one its
  // writer had a fifth of a tolerance higher: those were right already.
  for (size_t i = 0; i < 3 * 6; ++i) EXPECT_NEAR(b.tess.coords[i], plain[i], 0.01 * b.fields.tolerance) << i;
  EXPECT_NEAR((b.tess.coords[3 * 6 + 2] - plain[3 * 6 + 2]) / b.fields.tolerance, 0.21, 0.05);
}

TEST(SettlePlanarFaces, LeavesWhatItCannotOrNeedNotSettle) {
  const struct {
    const char* name;
    void (*spoil)(Beam&);
  } cases[] = {
      {"no face the file calls planar", [](Beam& b) { b.fields.is_face_planar = {0, 0, 0}; }},
      {"planar faces of three points at most",
       [](Beam& b) { b.fields.is_face_planar = {0, 0, 0, 1}; b.tess.face_count = 4; b.tess.triangle_face[0] = 3; }},
      {"a recipe that does not give back the decoded points", [](Beam& b) { b.tess.coords[3 * 9] += 1e-4; }},
      {"a point placed from one placed after it", [](Beam& b) { b.placed_from[3 * 5 + 2] = 7; }},
      {"a recipe for fewer points than there are", [](Beam& b) { b.placed_from.resize(3 * 15); }},
      {"codes for fewer points than there are", [](Beam& b) { b.fields.point_array.resize(3 * 15); }},
      {"a point that is no number", [](Beam& b) { b.tess.coords[3 * 12 + 1] = std::nan(""); }},
      {"a triangle on a point there is not", [](Beam& b) { b.tess.triangles[3 * 20 + 1] = 16; }},
      {"no tolerance", [](Beam& b) { b.fields.tolerance = 0; }},
      // Settled, the points would move off the stored centre.
      {"a stored centre where the plain decode's points centre",
       [](Beam& b) {
         const size_t n = b.tess.coords.size() / 3;
         for (int k = 0; k < 3; ++k) {
           double sum = 0;
           for (size_t v = 0; v < n; ++v) sum += b.tess.coords[3 * v + k];
           b.fields.origin[k] = float(sum / double(n));
         }
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Beam b = MakeBeam();
    c.spoil(b);
    const std::vector<double> before = b.tess.coords;
    EXPECT_FALSE(a3dlib::SettlePlanarFaces(b.fields, b.placed_from, b.tess));
    ASSERT_EQ(b.tess.coords.size(), before.size());
    for (size_t i = 0; i < before.size(); ++i) {
      if (std::isnan(before[i])) continue;
      EXPECT_EQ(b.tess.coords[i], before[i]) << i;
    }
  }
}

}  // namespace
