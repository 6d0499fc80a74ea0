// Settling the points of a decoded compressed tessellation onto the planes
// of its planar faces.
#pragma once

#include <cstdint>
#include <vector>

#include "compressed_tess.h"

namespace a3dlib {

// How the decoder placed each point, three numbers a point: the gate's lower-
// and higher-numbered vertex and the far vertex of the triangle that pushed
// it, the point's offset coded in that gate's frame; kNotPlaced first for a
// point placed otherwise (a first triangle's, one no triangle reached).
constexpr uint32_t kNotPlaced = ~0u;

// The writers place every point in a frame built from their own decoded
// points, so a decoder whose frames differ from theirs by a few parts in a
// hundred million stays with them where the traversal is stable and leaves
// them where a chain of long levers amplifies the difference: whole parts
// then come out bent. Where the file says a face is planar, that says where
// the writer's points were: this finds small deviations of the frames (of
// the order of those differences, scaled to each point's lever) under which
// the planar faces come out flat, and places the points again with them.
// The result is kept only where it flattens the faces and, when the file
// stores the centre of the points, brings the points no farther from it.
// Bounded in work by the number of points. Returns true when it moved them.
bool SettlePlanarFaces(const CompressedTessFields& fields, const std::vector<uint32_t>& placed_from,
                       DecodedTess& tess);

}  // namespace a3dlib
