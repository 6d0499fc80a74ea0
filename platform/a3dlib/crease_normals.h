// Normals worked out from the triangles themselves, for tessellations whose
// file asks the reader to recalculate them.
#pragma once

#include <cstdint>
#include <vector>

namespace a3dlib {

// Gives every triangle corner a normal. An edge shared by exactly two
// triangles whose planes meet at no more than `crease_degrees` is smooth:
// across it the corners at its two ends share one normal, the average of the
// triangles around them weighted by their angles at the vertex. Every other
// edge (a crease, a border, an edge of three or more triangles, an edge of a
// triangle without area) keeps its sides apart. Triangles face the way they
// wind (counter-clockwise seen from the front).
//
// `normals` gets x y z per distinct normal (unit length) and `corner_normals`
// a normal number per triangle corner; both stay empty when a triangle refers
// to a vertex that is not there. Time is O(T log T) and memory O(T + V).
void CreaseNormals(const std::vector<double>& coords, const std::vector<uint32_t>& triangles, double crease_degrees,
                   std::vector<double>& normals, std::vector<uint32_t>& corner_normals);

}  // namespace a3dlib
