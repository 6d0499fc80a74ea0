#include "Smoothing.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "disjoint_sets.h"

namespace vem {

std::vector<uint32_t> SmoothingGroups(const ON_Mesh& mesh, const std::vector<uint32_t>& triangles,
                                      double crease_degrees) {
  const std::size_t count = triangles.size() / 3;
  const std::size_t vertices = mesh.m_V.size();
  std::vector<uint32_t> groups(count, 0);
  if (count == 0 || triangles.size() > 0xFFFFFFFFu) return groups;  // (indexes into the corners are 32-bit)

  // Unit normals; a triangle without area (or with points beyond reach) has none.
  std::vector<float> normal(3 * count, 0.0f);
  std::vector<bool> flat(count, false);
  for (std::size_t t = 0; t < count; ++t) {
    const ON_3fPoint& a = mesh.m_V[triangles[3 * t]];
    const ON_3fPoint& b = mesh.m_V[triangles[3 * t + 1]];
    const ON_3fPoint& c = mesh.m_V[triangles[3 * t + 2]];
    const double ux = double(b.x) - a.x, uy = double(b.y) - a.y, uz = double(b.z) - a.z;
    const double vx = double(c.x) - a.x, vy = double(c.y) - a.y, vz = double(c.z) - a.z;
    const double nx = uy * vz - uz * vy, ny = uz * vx - ux * vz, nz = ux * vy - uy * vx;
    const double length = std::sqrt(nx * nx + ny * ny + nz * nz);
    if (!(length > 0) || !std::isfinite(length)) {
      flat[t] = true;
      continue;
    }
    normal[3 * t] = float(nx / length);
    normal[3 * t + 1] = float(ny / length);
    normal[3 * t + 2] = float(nz / length);
  }

  // The triangles at each vertex (each once, though it name the vertex twice),
  // and where each triangle's corners are in those lists.
  std::vector<uint32_t> first(vertices + 1, 0);
  auto corners = [&](std::size_t t, auto&& visit) {
    const uint32_t* v = &triangles[3 * t];
    visit(v[0]);
    if (v[1] != v[0]) visit(v[1]);
    if (v[2] != v[0] && v[2] != v[1]) visit(v[2]);
  };
  for (std::size_t t = 0; t < count; ++t) corners(t, [&](uint32_t v) { ++first[v + 1]; });
  for (std::size_t v = 0; v < vertices; ++v) first[v + 1] += first[v];
  std::vector<uint32_t> at(first[vertices]);
  std::vector<uint32_t> slot(3 * count, ~0u);
  {
    std::vector<uint32_t> next(first.begin(), first.end() - 1);
    for (std::size_t t = 0; t < count; ++t) {
      int k = 0;
      corners(t, [&](uint32_t v) {
        slot[3 * t + k++] = next[v];
        at[next[v]++] = static_cast<uint32_t>(t);
      });
    }
  }
  // The same corners, each with its place in its vertex's list.
  auto corners_at = [&](std::size_t t, auto&& visit) {
    int k = 0;
    corners(t, [&](uint32_t v) { visit(v, slot[3 * t + k++]); });
  };

  // An edge of exactly two triangles (of those with area) is smooth when they
  // meet at less than the crease angle (triangles facing opposite ways never
  // do), else sharp; each triangle keeps its neighbours across such edges.
  // Round each vertex, the triangles joined by its smooth edges form fans:
  // a vertex is shaded smoothly within a fan, and the fans of one vertex are
  // kept apart. Each edge is taken at its lower-numbered vertex, where the
  // triangles of that vertex count how many of them reach each vertex above it.
  const double smooth = std::cos(crease_degrees * std::acos(-1.0) / 180.0);
  std::vector<uint32_t> neighbour(3 * count, ~0u);
  std::vector<uint8_t> smooth_to(count, 0);  // bit k: the edge to neighbour k is smooth
  DisjointSets fans(static_cast<uint32_t>(at.size()));
  struct Reach {
    uint32_t from = ~0u;  // the vertex whose triangles were counted last
    uint32_t triangles = 0, one = 0, two = 0;
    uint32_t one_at_a = 0, two_at_a = 0, one_at_b = 0, two_at_b = 0;  // their places in the vertices' lists
  };
  std::vector<Reach> reach(vertices);
  auto smooth_between = [&](uint32_t t, uint32_t g) {
    const double cosine = double(normal[3 * std::size_t(t)]) * normal[3 * std::size_t(g)] +
                          double(normal[3 * std::size_t(t) + 1]) * normal[3 * std::size_t(g) + 1] +
                          double(normal[3 * std::size_t(t) + 2]) * normal[3 * std::size_t(g) + 2];
    return cosine >= smooth;
  };
  auto link = [&](uint32_t t, uint32_t g, bool is_smooth) {
    for (int k = 0; k < 3; ++k)
      if (neighbour[3 * std::size_t(t) + k] == ~0u) {
        neighbour[3 * std::size_t(t) + k] = g;
        if (is_smooth) smooth_to[t] = uint8_t(smooth_to[t] | (1u << k));
        return;
      }
  };
  for (uint32_t a = 0; a < vertices; ++a) {
    for (uint32_t i = first[a]; i < first[a + 1]; ++i) {
      if (flat[at[i]]) continue;  // it has no side to be on
      corners_at(at[i], [&](uint32_t b, uint32_t at_b) {
        if (b <= a) return;
        Reach& r = reach[b];
        if (r.from != a) r = Reach{a, 0, 0, 0, 0, 0, 0, 0};
        if (r.triangles == 0) r.one = at[i], r.one_at_a = i, r.one_at_b = at_b;
        if (r.triangles == 1) r.two = at[i], r.two_at_a = i, r.two_at_b = at_b;
        ++r.triangles;
      });
    }
    for (uint32_t i = first[a]; i < first[a + 1]; ++i) {
      if (flat[at[i]]) continue;
      corners(at[i], [&](uint32_t b) {
        Reach& r = reach[b];
        if (b <= a || r.from != a) return;
        if (r.triangles == 2) {
          const bool is_smooth = smooth_between(r.one, r.two);
          link(r.one, r.two, is_smooth);
          link(r.two, r.one, is_smooth);
          if (is_smooth) {
            fans.Join(r.one_at_a, r.two_at_a);
            fans.Join(r.one_at_b, r.two_at_b);
          }
        }
        r.from = ~0u;  // each edge once
      });
    }
  }
  std::vector<Reach>().swap(reach);
  std::vector<float>().swap(normal);
  // A triangle's neighbours across its smooth edges, or across its sharp ones.
  auto neighbours = [&](uint32_t t, bool across_smooth, auto&& visit) {
    for (int k = 0; k < 3; ++k) {
      const uint32_t g = neighbour[3 * std::size_t(t) + k];
      if (g != ~0u && ((smooth_to[t] >> k) & 1u) == (across_smooth ? 1u : 0u)) visit(g);
    }
  };
  // The fan of each place in the vertices' lists, by its first place.
  std::vector<uint32_t> fan(at.size());
  for (uint32_t i = 0; i < fan.size(); ++i) fan[i] = fans.Root(i);
  fans = DisjointSets(0);

  // Smooth regions, grown triangle by triangle across smooth edges from the
  // first triangle not yet in one. A region never holds two triangles across
  // a sharp edge, nor two fans of one vertex: a modelling program would shade
  // them smoothly together, since one region has one bit. Such a triangle is
  // left to a region of its own (for a surface that comes round to meet
  // itself at a sharp edge, a narrow one along that edge).
  std::vector<uint32_t> region(count, ~0u);
  std::vector<uint32_t> claimed_by(vertices, ~0u);  // the region that last took a fan of a vertex
  std::vector<uint32_t> claimed_fan(vertices, 0);
  std::vector<uint32_t> grown;
  uint32_t region_count = 0;
  auto fits = [&](uint32_t t, uint32_t r) {
    bool ok = true;
    neighbours(t, false, [&](uint32_t g) { ok = ok && region[g] != r; });
    corners_at(t, [&](uint32_t v, uint32_t i) {
      if (claimed_by[v] == r && claimed_fan[v] != fan[i]) ok = false;
    });
    return ok;
  };
  auto take = [&](uint32_t t, uint32_t r) {
    region[t] = r;
    corners_at(t, [&](uint32_t v, uint32_t i) {
      claimed_by[v] = r;
      claimed_fan[v] = fan[i];
    });
    grown.push_back(t);
  };
  for (uint32_t seed = 0; seed < count; ++seed) {
    if (flat[seed] || region[seed] != ~0u) continue;
    const uint32_t r = region_count++;
    grown.clear();
    take(seed, r);
    for (std::size_t next = 0; next < grown.size(); ++next) {
      neighbours(grown[next], true, [&](uint32_t g) {
        if (region[g] == ~0u && fits(g, r)) take(g, r);
      });
    }
  }
  std::vector<uint32_t>().swap(grown);

  // The triangles listed region by region.
  std::vector<uint32_t> members_from(region_count + 1, 0);
  for (std::size_t t = 0; t < count; ++t)
    if (!flat[t]) ++members_from[region[t] + 1];
  for (uint32_t r = 0; r < region_count; ++r) members_from[r + 1] += members_from[r];
  std::vector<uint32_t> members(members_from[region_count]);
  {
    std::vector<uint32_t> next(members_from.begin(), members_from.end() - 1);
    for (std::size_t t = 0; t < count; ++t)
      if (!flat[t]) members[next[region[t]]++] = static_cast<uint32_t>(t);
  }

  // Each region takes the lowest bit that no region it touches (at any of its
  // vertices) has taken; when all are taken, it is shaded flat. A vertex
  // keeps the bits of the regions around it taken so far.
  std::vector<uint32_t> bit(region_count, 0);
  std::vector<uint32_t> around(vertices, 0);
  std::vector<uint32_t> seen_by(vertices, ~0u);  // the region that last listed a vertex
  std::vector<uint32_t> own;                     // the vertices of one region
  for (uint32_t r = 0; r < region_count; ++r) {
    own.clear();
    uint32_t taken = 0;
    for (uint32_t m = members_from[r]; m < members_from[r + 1]; ++m)
      corners(members[m], [&](uint32_t v) {
        if (seen_by[v] == r) return;
        seen_by[v] = r;
        own.push_back(v);
        taken |= around[v];
      });
    const uint32_t free = ~taken;
    bit[r] = free & (~free + 1);  // its lowest set bit, or 0 when none is free
    for (uint32_t v : own) around[v] |= bit[r];
  }
  for (std::size_t t = 0; t < count; ++t)
    if (!flat[t]) groups[t] = bit[region[t]];

  // Where a region was cut, two triangles meet across a smooth edge with no
  // bit in common, and the edge would show. One of them also takes the
  // other's bit where that joins it to no triangle it must stay apart from:
  // none across one of its sharp edges, and at each of its vertices none
  // outside its own fan; failing that, both take a bit of their own.
  auto can_take = [&](uint32_t t, uint32_t b) {
    bool ok = true;
    neighbours(t, false, [&](uint32_t g) { ok = ok && !(groups[g] & b); });
    corners_at(t, [&](uint32_t v, uint32_t own) {
      for (uint32_t i = first[v]; i < first[v + 1] && ok; ++i)
        if ((groups[at[i]] & b) && fan[i] != fan[own]) ok = false;
    });
    return ok;
  };
  for (uint32_t t = 0; t < count; ++t) {
    neighbours(t, true, [&](uint32_t u) {
      if ((groups[t] & groups[u]) || !groups[t] || !groups[u]) return;
      const uint32_t bt = bit[region[t]], bu = bit[region[u]];
      if (can_take(t, bu)) {
        groups[t] |= bu;
      } else if (can_take(u, bt)) {
        groups[u] |= bt;
      } else {
        // Else both take a bit that no triangle at their vertices has (so
        // none they must stay apart from).
        uint32_t used = 0;
        for (uint32_t x : {t, u})
          corners(x, [&](uint32_t v) {
            for (uint32_t i = first[v]; i < first[v + 1]; ++i) used |= groups[at[i]];
          });
        const uint32_t free = ~used, b = free & (~free + 1);
        groups[t] |= b;
        groups[u] |= b;
      }
    });
  }
  return groups;
}

}  // namespace vem
