// A highly compressed 3D tessellation (PRC type 173): the fields as the file
// stores them, and the triangles they decode to.
//
// For the reader: CompressedTessFields is unchanged in shape; DecodedTess
// gained `components`, `unused_points` and `unused_references`, the normals
// (`normals`, `corner_normals`, `normals_recalculated`) and `turned_over`
// (all additive), and WritePly writes a decoded tessellation for people to
// look at.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace a3dlib {

// Fields in file order. The reader fills this; DecodeCompressedTess turns it into triangles.
struct CompressedTessFields {
  bool is_calculated = false;
  bool has_faces = false;
  double tolerance = 0.0;            // quantum of point_array
  bool has_origin = false;           // written from authoring version 7031 on
  float origin[3] = {0.0f, 0.0f, 0.0f};
  std::vector<int32_t> point_array;  // integer triplets
  std::vector<uint8_t> edge_status;  // 2-bit values, one per triangle (a zero tail may follow)
  std::vector<int32_t> triangle_face;  // face id per triangle; its length is the triangle count
  std::vector<uint8_t> point_is_reference;  // one bit per entry
  std::vector<int32_t> point_reference;
  bool must_recalculate_normals = false;
  // When normals must be recalculated:
  std::vector<uint8_t> normal_is_reversed;  // one bit per triangle
  double crease_angle = 0.0;                // degrees
  uint8_t normal_flags = 0;
  // When normals are stored:
  uint8_t normal_angle_bits = 0;
  std::vector<uint8_t> normal_binary_data;  // one bit per entry
  std::vector<uint16_t> normal_angle;
  std::vector<uint8_t> is_face_planar;  // one bit per face
  // Colours, line attributes, textures and behaviours are parsed and passed over.
};

// The decoded tessellation: vertices, triangles over them, and the PRC face of each triangle.
struct DecodedTess {
  std::vector<double> coords;           // x y z per vertex
  std::vector<uint32_t> triangles;      // three vertex numbers per triangle, consistently wound
  std::vector<uint32_t> triangle_face;  // face id per triangle
  std::vector<double> normals;            // x y z per normal, when decoded or recalculated; else empty
  std::vector<uint32_t> corner_normals;   // normal number per triangle corner, likewise
  // The file asks for its normals to be recalculated, and RecalculateNormals did.
  bool normals_recalculated = false;
  // Wound against the traversal, to face the way the file says it faces (the
  // triangles of every component the file says nothing else about), or where
  // the file does not say, so that its closed components face outwards.
  bool turned_over = false;
  uint32_t face_count = 0;
  uint32_t components = 0;         // traversals the triangles came in (connected pieces)
  uint32_t unused_points = 0;      // coded points no triangle used, kept as vertices (0 in a well-formed stream)
  uint32_t unused_references = 0;  // likewise for point references

  // Empties the tessellation and keeps the arrays' memory for the next one.
  void Clear() {
    coords.clear();
    triangles.clear();
    triangle_face.clear();
    normals.clear();
    corner_normals.clear();
    normals_recalculated = turned_over = false;
    face_count = components = unused_points = unused_references = 0;
  }
};

// Decodes `fields` into `out`. Returns false with a reason in `error` when the
// fields do not describe a valid tessellation; never reads out of bounds, and
// time and memory stay proportional to the sizes of the fields. `out` may
// hold an earlier tessellation: it is replaced, and its memory reused.
bool DecodeCompressedTess(const CompressedTessFields& fields, DecodedTess& out, std::string& error);

// Where the file asks for normals to be recalculated (they are not stored),
// works them out for the decoded `tess` from its triangles with the file's
// crease angle (see CreaseNormals) and sets `normals_recalculated`; does
// nothing otherwise. Separate from decoding, which leaves them to whoever
// reads the tessellation: on large meshes it costs several times the decode.
void RecalculateNormals(const CompressedTessFields& fields, DecodedTess& tess);

// How far the decoded points miss the origin the file stores for them (the
// centre of the writer's points' box, or their mean), as a share of the size
// of their box; 0 when the file stores no origin or there are no points. A
// decode that reproduced the writer's points misses by a few tolerances at
// most; a hundredth of the size or more shows in any view of the part (see
// the note on drifting points in the decoder).
double OriginMiss(const CompressedTessFields& fields, const DecodedTess& tess);
// The same miss in the points' own units, for points `coords` (x y z each).
double OriginOffset(const CompressedTessFields& fields, const std::vector<double>& coords);
// From this share of its size on, the miss shows in any view of the part.
constexpr double kVisibleDrift = 0.01;

// How far the points of the faces the file calls planar lie from their
// face's plane: the plane through the mean of the face's triangle corners,
// across the sum of its triangles' area vectors. Points that came out where
// the writer had them lie within about a tolerance of it; points that
// drifted, or a traversal that took a wrong turn inside the face, bend it.
// Catches distorted parts whose points still centre on the stored origin.
struct FlatFaces {
  uint64_t corners = 0;      // triangle corners on planar faces
  uint64_t corners_off = 0;  // of those, farther than three tolerances from their face's plane
  double miss = 0;           // the farthest, as a share of the size of the points' box (as OriginMiss)
};
FlatFaces CheckFlatFaces(const CompressedTessFields& fields, const DecodedTess& tess);

// The share of the triangles (those with an area) that face against the
// normals stored for their corners, taken together; 0 where the normals are
// to be recalculated or were not decoded. A surface that came out where the
// writer had it faces along them all but the odd sliver; where points
// drifted, or a traversal took a wrong turn, triangles fold over, and parts
// of the surface look crumpled, even on curved faces whose points still
// centre on the stored origin.
double AgainstStoredNormals(const CompressedTessFields& fields, const DecodedTess& tess);
// From this share on, the folds are more than the odd sliver.
constexpr double kVisibleFolds = 0.02;

// Writes `tess` as a plain-text PLY file (vertices, triangles with their face id).
bool WritePly(const DecodedTess& tess, const std::string& path, std::string& error);

}  // namespace a3dlib
