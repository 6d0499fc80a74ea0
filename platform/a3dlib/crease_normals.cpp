#include "crease_normals.h"

#include <algorithm>
#include <cmath>

#include "disjoint_sets.h"
#include "vec3.h"

namespace a3dlib {

using namespace geom;

namespace {

constexpr uint32_t kNone = ~0u;

}  // namespace

void CreaseNormals(const std::vector<double>& coords, const std::vector<uint32_t>& triangles, double crease_degrees,
                   std::vector<double>& normals, std::vector<uint32_t>& corner_normals) {
  normals.clear();
  corner_normals.clear();
  const size_t corners = triangles.size() - triangles.size() % 3;
  if (corners == 0 || corners > kNone) return;
  const size_t tris = corners / 3;
  const size_t vertices = coords.size() / 3;
  for (size_t c = 0; c < corners; ++c)
    if (triangles[c] >= vertices) return;

  // The unit normal of each triangle (zero without area).
  std::vector<Vec3> plane(tris);
  std::vector<double> twice_area(tris);
  for (size_t t = 0; t < tris; ++t) {
    const uint32_t* v = &triangles[3 * t];
    const Vec3 p0 = Triplet(coords, v[0]);
    const Vec3 n = Cross(Triplet(coords, v[1]) - p0, Triplet(coords, v[2]) - p0);
    const double l = Length(n);
    const bool flat = std::isfinite(l) && l > 0;
    plane[t] = flat ? n * (1.0 / l) : Vec3{0, 0, 0};
    twice_area[t] = flat ? l : 0.0;
  }
  // What triangle t adds to the normals at its corners: its normal weighted
  // by the angle at each (the sine of every angle is twice the area over the
  // two sides, so one length serves all three; the angles add up to a half turn).
  auto weighted = [&](size_t t, Vec3 out[3]) {
    const uint32_t* v = &triangles[3 * t];
    const Vec3 p[3] = {Triplet(coords, v[0]), Triplet(coords, v[1]), Triplet(coords, v[2])};
    double w[3] = {0, 0, 0};
    if (twice_area[t] > 0) {
      w[0] = std::atan2(twice_area[t], Dot(p[1] - p[0], p[2] - p[0]));
      w[1] = std::atan2(twice_area[t], Dot(p[2] - p[1], p[0] - p[1]));
      w[2] = std::max(0.0, std::acos(-1.0) - w[0] - w[1]);
    }
    for (int k = 0; k < 3; ++k) out[k] = plane[t] * w[k];
  };

  // Each side of a triangle (the edge leaving one of its corners) is filed
  // under the lower-numbered end of its edge; two sides under one vertex with
  // the same other end are one edge of two triangles.
  auto other_end = [&](uint32_t c) { return triangles[c - c % 3 + (c + 1) % 3]; };
  std::vector<uint32_t> start(vertices + 1, 0), filed(corners);
  for (size_t c = 0; c < corners; ++c) {
    const uint32_t a = triangles[c], b = other_end(uint32_t(c));
    if (a != b) ++start[std::min(a, b) + 1];
  }
  for (size_t v = 0; v < vertices; ++v) start[v + 1] += start[v];
  {
    std::vector<uint32_t> next(start.begin(), start.end() - 1);
    for (size_t c = 0; c < corners; ++c) {
      const uint32_t a = triangles[c], b = other_end(uint32_t(c));
      if (a != b) filed[next[std::min(a, b)]++] = uint32_t(c);
    }
  }
  // A hair below the cosine, so that planes meeting at exactly the crease
  // angle (a right angle, say) count as smooth as they should.
  const double min_cos =
      crease_degrees >= 180 ? -2.0 : std::cos(crease_degrees * (std::acos(-1.0) / 180)) - 1e-12;
  DisjointSets sets(corners);  // corners joined across smooth edges; each set shares one normal
  // The corner of the triangle of side `c` at vertex `v`, one of the side's ends.
  auto corner_at = [&](uint32_t c, uint32_t v) { return triangles[c] == v ? c : c - c % 3 + (c + 1) % 3; };
  for (size_t lo = 0; lo < vertices; ++lo) {
    uint32_t* first = filed.data() + start[lo];
    uint32_t* last = filed.data() + start[lo + 1];
    // By the higher end, then by side, so that sides of one edge sit together.
    auto higher = [&](uint32_t c) { return std::max(triangles[c], other_end(c)); };
    std::sort(first, last, [&](uint32_t x, uint32_t y) {
      const uint32_t hx = higher(x), hy = higher(y);
      return hx != hy ? hx < hy : x < y;
    });
    for (uint32_t* i = first; i < last;) {
      uint32_t* j = i + 1;
      while (j < last && higher(*j) == higher(*i)) ++j;
      if (j - i == 2) {
        const uint32_t s = i[0], r = i[1];
        const Vec3 ns = plane[s / 3], nr = plane[r / 3];
        // A triangle without area has a zero normal and never passes.
        if (Dot(ns, ns) > 0 && Dot(nr, nr) > 0 && Dot(ns, nr) >= min_cos) {
          const uint32_t hi = higher(s);
          sets.Join(corner_at(s, uint32_t(lo)), corner_at(r, uint32_t(lo)));
          sets.Join(corner_at(s, hi), corner_at(r, hi));
        }
      }
      i = j;
    }
  }

  // One normal per set, numbered in the order the corners come.
  std::vector<uint32_t> number(corners, kNone);
  corner_normals.resize(corners);
  for (size_t t = 0; t < tris; ++t) {
    Vec3 add[3];
    weighted(t, add);
    for (int k = 0; k < 3; ++k) {
      const size_t c = 3 * t + k;
      const uint32_t root = sets.Root(uint32_t(c));
      if (number[root] == kNone) {
        number[root] = uint32_t(normals.size() / 3);
        normals.insert(normals.end(), {0.0, 0.0, 0.0});
      }
      const uint32_t n = number[root];
      corner_normals[c] = n;
      normals[3 * size_t(n)] += add[k].x;
      normals[3 * size_t(n) + 1] += add[k].y;
      normals[3 * size_t(n) + 2] += add[k].z;
    }
  }
  // Sets that add up to nothing (the corners of triangles without area) take
  // the average around their vertex, or any direction when that is nothing too.
  std::vector<Vec3> around;
  for (size_t c = 0; c < corners; ++c) {
    const uint32_t n = corner_normals[c];
    Vec3 sum = Triplet(normals, n);
    if (Dot(sum, sum) > 0 && std::isfinite(Dot(sum, sum))) continue;
    if (around.empty()) {
      around.assign(coords.size() / 3, Vec3{0, 0, 0});
      for (size_t t = 0; t < tris; ++t) {
        Vec3 add[3];
        weighted(t, add);
        for (int k = 0; k < 3; ++k) around[triangles[3 * t + k]] = around[triangles[3 * t + k]] + add[k];
      }
    }
    sum = Unit(around[triangles[c]]);
    if (!(Dot(sum, sum) > 0.5)) sum = {0, 0, 1};
    normals[3 * size_t(n)] = sum.x;
    normals[3 * size_t(n) + 1] = sum.y;
    normals[3 * size_t(n) + 2] = sum.z;
  }
  for (size_t n = 0; n < normals.size() / 3; ++n) {
    const Vec3 u = Unit(Triplet(normals, uint32_t(n)));
    normals[3 * n] = u.x;
    normals[3 * n + 1] = u.y;
    normals[3 * n + 2] = u.z;
  }
}

}  // namespace a3dlib
