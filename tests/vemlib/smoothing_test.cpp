// Smoothing groups: which triangles a modelling program shades smoothly
// together, worked out from the geometry of a mesh.
#include "Smoothing.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "Read3ds.h"
#include "TestFiles.h"
#include "Vem3DS.h"

namespace {

struct Built {
  ON_Mesh mesh;
  std::vector<uint32_t> triangles;
  uint32_t Add(double x, double y, double z) {
    mesh.m_V.push_back(ON_3fPoint(float(x), float(y), float(z)));
    return uint32_t(mesh.m_V.size() - 1);
  }
  void Triangle(uint32_t a, uint32_t b, uint32_t c) {
    triangles.insert(triangles.end(), {a, b, c});
    mesh.m_F.push_back(ON_MeshFace{{int(a), int(b), int(c), int(c)}});
  }
  std::vector<uint32_t> Groups() const { return vem::SmoothingGroups(mesh, triangles); }
};

bool OneBit(uint32_t g) { return g != 0 && (g & (g - 1)) == 0; }

// Two triangles on a shared edge, the second turned up out of the plane by
// `degrees` (180 folds it back onto the first, facing the other way).
Built Hinge(double degrees) {
  Built b;
  const double r = degrees * std::acos(-1.0) / 180.0;
  const uint32_t p = b.Add(0, 0, 0), q = b.Add(0, 1, 0), left = b.Add(-1, 0.5, 0);
  const uint32_t right = b.Add(std::cos(r), 0.5, std::sin(r));
  b.Triangle(p, q, left);
  b.Triangle(q, p, right);
  return b;
}

TEST(SmoothingGroups, FacesMeetingUnderTheCreaseAngleShareTheirBitAndOthersDoNot) {
  struct Case {
    double degrees;
    bool smooth;
  };
  for (const Case c : {Case{0, true}, Case{20, true}, Case{29, true}, Case{31, false}, Case{90, false},
                       Case{180, false}}) {
    SCOPED_TRACE(c.degrees);
    const std::vector<uint32_t> g = Hinge(c.degrees).Groups();
    ASSERT_EQ(g.size(), 2u);
    EXPECT_TRUE(OneBit(g[0]) && OneBit(g[1])) << g[0] << " " << g[1];
    if (c.smooth)
      EXPECT_EQ(g[0], g[1]);
    else
      EXPECT_EQ(g[0] & g[1], 0u);  // they share two vertices: no bit in common
  }
}

// A closed cylinder of 24 sides: the side is one smooth region (its facets
// meet at 15 degrees), each cap another, and the caps meet the side at right
// angles: the side's bit is none of the caps'.
TEST(SmoothingGroups, ACylinderIsSmoothRoundItsSideAndSharpAtItsRims) {
  Built b;
  const int n = 24;
  std::vector<uint32_t> bottom, top;
  for (int i = 0; i < n; ++i) {
    const double a = 2 * std::acos(-1.0) * i / n;
    bottom.push_back(b.Add(std::cos(a), std::sin(a), 0));
    top.push_back(b.Add(std::cos(a), std::sin(a), 2));
  }
  const uint32_t bottom_centre = b.Add(0, 0, 0), top_centre = b.Add(0, 0, 2);
  for (int i = 0; i < n; ++i) {
    const int j = (i + 1) % n;
    b.Triangle(bottom[i], bottom[j], top[j]);
    b.Triangle(bottom[i], top[j], top[i]);
  }
  for (int i = 0; i < n; ++i) b.Triangle(bottom_centre, bottom[(i + 1) % n], bottom[i]);
  for (int i = 0; i < n; ++i) b.Triangle(top_centre, top[i], top[(i + 1) % n]);
  const std::vector<uint32_t> g = b.Groups();
  ASSERT_EQ(g.size(), size_t(4 * n));
  const uint32_t side = g[0], bottom_cap = g[2 * n], top_cap = g[3 * n];
  for (int t = 0; t < 2 * n; ++t) EXPECT_EQ(g[t], side) << t;
  for (int t = 2 * n; t < 3 * n; ++t) EXPECT_EQ(g[t], bottom_cap) << t;
  for (int t = 3 * n; t < 4 * n; ++t) EXPECT_EQ(g[t], top_cap) << t;
  EXPECT_TRUE(OneBit(side) && OneBit(bottom_cap) && OneBit(top_cap));
  EXPECT_EQ(side & bottom_cap, 0u);
  EXPECT_EQ(side & top_cap, 0u);
}

// Faces are only joined across edges of exactly two triangles; a triangle
// without area is shaded flat, joins nothing and comes between nothing.
TEST(SmoothingGroups, EdgesOfThreeTrianglesAndTrianglesWithoutAreaJoinNothing) {
  Built fin;  // three coplanar-ish fins on one edge
  const uint32_t p = fin.Add(0, 0, 0), q = fin.Add(0, 1, 0);
  fin.Triangle(p, q, fin.Add(-1, 0.5, 0));
  fin.Triangle(q, p, fin.Add(1, 0.5, 0));
  fin.Triangle(q, p, fin.Add(1, 0.5, 0.1));
  const std::vector<uint32_t> g = fin.Groups();
  ASSERT_EQ(g.size(), 3u);
  EXPECT_EQ(g[0] & g[1], 0u);
  EXPECT_EQ(g[0] & g[2], 0u);
  EXPECT_EQ(g[1] & g[2], 0u);

  Built sliver = Hinge(0);
  const uint32_t a = sliver.Add(5, 5, 5);
  sliver.Triangle(a, a, 0);                             // a vertex twice
  sliver.Triangle(0, 1, sliver.Add(0, 2, 0));           // three points on a line, on the hinge
  const std::vector<uint32_t> s = sliver.Groups();
  ASSERT_EQ(s.size(), 4u);
  EXPECT_EQ(s[0], s[1]);
  EXPECT_TRUE(OneBit(s[0]));
  EXPECT_EQ(s[2], 0u);
  EXPECT_EQ(s[3], 0u);
}

// What shading by the groups must give, worked out the plain way: across a
// sharp edge (of exactly two triangles with area, meeting at 30 degrees or
// more) no bit in common, and round a vertex no bit in common between
// triangles that its smooth edges do not connect. Returns how many smooth
// edges have no bit in common (edges that show where none is).
size_t ExpectSharpStaysSharp(const Built& b, const std::vector<uint32_t>& g) {
  const size_t n = b.triangles.size() / 3;
  std::vector<std::array<double, 3>> normal(n);
  std::vector<bool> has_area(n);
  for (size_t t = 0; t < n; ++t) {
    const ON_3fPoint &p = b.mesh.m_V[b.triangles[3 * t]], &q = b.mesh.m_V[b.triangles[3 * t + 1]],
                     &r = b.mesh.m_V[b.triangles[3 * t + 2]];
    const double u[3] = {q.x - p.x, q.y - p.y, q.z - p.z}, v[3] = {r.x - p.x, r.y - p.y, r.z - p.z};
    const double c[3] = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
    const double l = std::sqrt(c[0] * c[0] + c[1] * c[1] + c[2] * c[2]);
    has_area[t] = l > 0;
    if (l > 0) normal[t] = {c[0] / l, c[1] / l, c[2] / l};
  }
  std::map<std::pair<uint32_t, uint32_t>, std::vector<size_t>> edges;
  for (size_t t = 0; t < n; ++t)
    for (int k = 0; k < 3; ++k) {
      const uint32_t a = b.triangles[3 * t + k], c = b.triangles[3 * t + (k + 1) % 3];
      if (a != c && has_area[t]) edges[{std::min(a, c), std::max(a, c)}].push_back(t);
    }
  // Fans: at each vertex, triangles joined by smooth edges through it.
  std::map<std::pair<uint32_t, size_t>, std::pair<uint32_t, size_t>> parent;  // (vertex, triangle)
  std::function<std::pair<uint32_t, size_t>(std::pair<uint32_t, size_t>)> root = [&](auto x) {
    auto it = parent.find(x);
    return it == parent.end() || it->second == x ? x : root(it->second);
  };
  size_t seams = 0;
  for (const auto& [e, ts] : edges) {
    if (ts.size() != 2) continue;
    const double cosine = normal[ts[0]][0] * normal[ts[1]][0] + normal[ts[0]][1] * normal[ts[1]][1] +
                          normal[ts[0]][2] * normal[ts[1]][2];
    const bool smooth = cosine >= std::cos(30 * std::acos(-1.0) / 180);
    if (!smooth) {
      EXPECT_EQ(g[ts[0]] & g[ts[1]], 0u) << "sharp edge " << e.first << "-" << e.second << " shaded smooth";
      continue;
    }
    if (g[ts[0]] && g[ts[1]] && !(g[ts[0]] & g[ts[1]])) ++seams;
    for (uint32_t v : {e.first, e.second}) {
      const auto x = root({v, ts[0]}), y = root({v, ts[1]});
      if (x != y) parent[x] = y;
    }
  }
  std::map<uint32_t, std::vector<size_t>> at;
  for (size_t t = 0; t < n; ++t)
    if (has_area[t])
      for (int k = 0; k < 3; ++k)
        if (at[b.triangles[3 * t + k]].empty() || at[b.triangles[3 * t + k]].back() != t)
          at[b.triangles[3 * t + k]].push_back(t);
  for (const auto& [v, ts] : at)
    for (size_t i = 0; i < ts.size(); ++i)
      for (size_t j = i + 1; j < ts.size(); ++j)
        if (root({v, ts[i]}) != root({v, ts[j]})) {
          EXPECT_EQ(g[ts[i]] & g[ts[j]], 0u) << "at vertex " << v << ", triangles " << ts[i] << " and " << ts[j]
                                             << " are kept apart by sharp edges but share a bit";
        }
  return seams;
}

// A teardrop prism: round facets (20 degrees apart) going on smoothly into
// two flat sides that meet at a sharp tip (120 degrees). All of it is one
// smooth piece that comes round to meet itself at the tip; shading it with
// one bit would round the tip off. The tip stays sharp, and no smooth edge
// shows: the region is cut beside the tip, and the faces beside the cut
// carry both sides' bits.
TEST(SmoothingGroups, ASurfaceMeetingItselfAtASharpEdgeKeepsThatEdgeSharp) {
  Built b;
  const double degree = std::acos(-1.0) / 180;
  std::vector<std::pair<double, double>> section = {{2, 0}};  // the tip, then the round part
  for (int a = 60; a <= 300; a += 20) section.emplace_back(std::cos(a * degree), std::sin(a * degree));
  const int n = int(section.size());
  std::vector<uint32_t> low, high;
  for (const auto& [x, y] : section) {
    low.push_back(b.Add(x, y, 0));
    high.push_back(b.Add(x, y, 1));
  }
  for (int i = 0; i < n; ++i) {  // side i runs from section point i to i + 1
    const int j = (i + 1) % n;
    b.Triangle(low[i], low[j], high[j]);
    b.Triangle(low[i], high[j], high[i]);
  }
  const std::vector<uint32_t> g = b.Groups();
  ASSERT_EQ(g.size(), size_t(2 * n));
  for (uint32_t w : g) EXPECT_NE(w, 0u);
  // Sides 0 and n - 1 meet at the tip; all four of their triangles touch it.
  for (int first : {0, 1})
    for (int last : {2 * n - 2, 2 * n - 1}) EXPECT_EQ(g[first] & g[last], 0u) << first << " " << last;
  EXPECT_EQ(ExpectSharpStaysSharp(b, g), 0u);
}

// A crumpled sheet (a grid of random heights): many sharp folds, and smooth
// regions that wind round and meet themselves. Sharp stays sharp everywhere,
// and no smooth edge shows.
TEST(SmoothingGroups, ACrumpledSheetKeepsEverySharpEdgeAndVertexSharp) {
  Built b;
  const int n = 40;
  std::mt19937 random(7);
  std::uniform_real_distribution<double> height(0, 0.6);
  for (int j = 0; j <= n; ++j)
    for (int i = 0; i <= n; ++i) b.Add(i, j, height(random));
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < n; ++i) {
      const uint32_t a = uint32_t(j * (n + 1) + i), c = a + uint32_t(n) + 2;
      b.Triangle(a, a + 1, c);
      b.Triangle(a, c, c - 1);
    }
  const std::vector<uint32_t> g = b.Groups();
  ASSERT_EQ(g.size(), size_t(2 * n * n));
  const size_t seams = ExpectSharpStaysSharp(b, g);
  EXPECT_EQ(seams, 0u) << "smooth edges show";
}

// A fan of 40 facets round one vertex, each turned sharply against the next:
// 40 regions that all touch. 32 of them get a bit each, no two the same; the
// others are shaded flat.
TEST(SmoothingGroups, MoreRegionsAtAVertexThanBitsLeavesTheRestFlat) {
  Built b;
  const int n = 40;
  const uint32_t centre = b.Add(0, 0, 0);
  std::vector<uint32_t> rim;
  for (int i = 0; i < n; ++i) {
    const double a = 2 * std::acos(-1.0) * i / n;
    rim.push_back(b.Add(std::cos(a), std::sin(a), i % 2 ? 1.0 : -1.0));
  }
  for (int i = 0; i < n; ++i) b.Triangle(centre, rim[i], rim[(i + 1) % n]);
  const std::vector<uint32_t> g = b.Groups();
  ASSERT_EQ(g.size(), size_t(n));
  uint32_t all = 0;
  int with_bit = 0;
  for (uint32_t w : g) {
    if (w == 0) continue;
    EXPECT_TRUE(OneBit(w));
    EXPECT_EQ(all & w, 0u) << "two regions at one vertex share a bit";
    all |= w;
    ++with_bit;
  }
  EXPECT_EQ(with_bit, 32);
}

// The words reach the file: a cube written and read back keeps one bit per
// side, different on sides that meet.
TEST(SmoothingGroups, TheWriterStoresThemWithEachFace) {
  MeshList list;
  ON_Mesh cube(12, 8, false, false);
  for (int i = 0; i < 8; ++i) cube.SetVertex(i, ON_3dPoint(i & 1, (i >> 1) & 1, (i >> 2) & 1));
  const int sides[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
  for (const auto& s : sides) cube.m_F.push_back(ON_MeshFace{{s[0], s[1], s[2], s[3]}});
  list.Append(cube);
  testfiles::TempDir dir;
  const std::string path = dir / "cube.3ds";
  ASSERT_EQ(1, Vem3DS::MeshTo3DS(list, CString(path.c_str()))) << Vem3DS::GetError().GetString();
  const Read3dsResult r = Read3ds(path);
  ASSERT_EQ(r.objects.size(), 1u);
  const Read3dsObject& o = r.objects[0];
  ASSERT_EQ(o.smoothing.size(), 12u);
  for (int s = 0; s < 6; ++s) {
    EXPECT_TRUE(OneBit(o.smoothing[2 * s])) << s;
    EXPECT_EQ(o.smoothing[2 * s], o.smoothing[2 * s + 1]) << s;  // a quad's two triangles
  }
  // Every two sides of a cube meet, at an edge or (opposite sides) not at all.
  for (int s = 0; s < 6; ++s)
    for (int t = s + 1; t < 6; ++t) {
      bool meet = false;
      for (int i : sides[s])
        for (int j : sides[t]) meet |= i == j;
      if (meet) {
        EXPECT_EQ(o.smoothing[2 * s] & o.smoothing[2 * t], 0u) << s << " " << t;
      }
    }
}

}  // namespace
