// Smoothing groups for the triangles of a mesh, as 3D Studio keeps them: a
// 32-bit word per face, and a modelling program shades two faces that share
// a vertex smoothly across it when their words have a bit in common. The
// meshes carry no normals, so the groups come from the geometry: triangles
// that share an edge and meet at less than the crease angle belong to one
// smooth region, and regions that touch get no bit in common, so that the
// edges between them stay sharp. A region never holds two faces across a
// sharp edge, or faces round a vertex that a sharp edge keeps apart: a
// surface that comes round to meet itself at a sharp edge is cut into two
// regions beside that edge.
#pragma once

#include <cstdint>
#include <vector>

#include "opennurbs.h"

namespace vem {

// Where faces meet at more than this, the edge between them is sharp (the
// auto-smooth angle that modelling programs offer first).
constexpr double kCreaseDegrees = 30.0;

// One word per triangle of `triangles` (three vertex indexes of `mesh` each,
// all in range): the bit of its smooth region (beside a region's cut, also
// the neighbouring region's, or one it shares with its neighbour there), or
// 0 (shaded flat) for a triangle without area, and for a region whose
// neighbours already use all 32 bits.
std::vector<uint32_t> SmoothingGroups(const ON_Mesh& mesh, const std::vector<uint32_t>& triangles,
                                      double crease_degrees = kCreaseDegrees);

}  // namespace vem
