// Vertices and triangles of one tessellation as the PRC reader holds it, for the
// tessellation list and for PLY output.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "prc_reader.h"

namespace prcinfo {

// Vertices, triangles over them, and the PRC face of each triangle.
using TriangleMesh = a3dlib::DecodedTess;

// A 3D tessellation (172) laid out by its face descriptors, or a compressed one (173)
// decoded. PLY output is a3dlib::WritePly. False with a reason for other kinds and for faulty data.
bool TessellationMesh(const a3dlib::PrcTessellation& tess, TriangleMesh& mesh, std::string& error);

}  // namespace prcinfo
