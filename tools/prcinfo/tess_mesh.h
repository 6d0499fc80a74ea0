// Vertices and triangles of one tessellation as the PRC reader holds it, for the
// tessellation list and for PLY output.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "prc_reader.h"

namespace prcinfo {

struct TriangleMesh {
  std::vector<double> coords;       // x y z per vertex
  std::vector<uint32_t> triangles;  // three vertex numbers each
};

// A 3D tessellation (172) laid out by its face descriptors, or a compressed one (173)
// decoded. False with a reason for other kinds and for faulty data.
bool TessellationMesh(const a3dlib::PrcTessellation& tess, TriangleMesh& mesh, std::string& error);

// Plain-text PLY: vertices, then triangles.
std::string ToPly(const TriangleMesh& mesh);

}  // namespace prcinfo
