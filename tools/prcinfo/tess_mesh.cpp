/*
 * Turns a parsed tessellation into a plain triangle mesh. TessellationMesh picks the route by
 * type: uncompressed data goes through Expander, which walks each face's index entries and unrolls
 * triangles, fans and strips, while compressed data is handed to the decoder. Index positions
 * derived from the file are checked in Point before use, so a bad count or start ends in an error
 * message.
 */
#include "tess_mesh.h"

namespace prcinfo {

namespace {

constexpr uint32_t kTess3D = 172;
constexpr uint32_t kTess3DCompressed = 173;

// How one kind of triangle entity lays out its index entries.
struct KindLayout {
  bool known = false;
  bool fan_or_strip = false;
  bool strip = false;
  bool one_normal = false;  // one normal per triangle, or per fan/strip when flagged single
  bool textured = false;
};

// Maps one flag bit to its layout. Each textured kind is its plain kind shifted left by eight, so
// 0x0200 is laid out like 0x0002 plus texture entries. Bits not listed leave known false, which
// makes Run fail.
KindLayout LayoutOf(uint32_t bit) {
  KindLayout k;
  switch (bit) {
    case 0x0002: case 0x0200: k.known = true; break;
    case 0x0020: case 0x2000: k.known = true; k.one_normal = true; break;
    case 0x0004: case 0x0400: k.known = k.fan_or_strip = true; break;
    case 0x0008: case 0x0800: k.known = k.fan_or_strip = k.strip = true; break;
    case 0x0040: case 0x4000: k.known = k.fan_or_strip = k.one_normal = true; break;
    case 0x0080: case 0x8000: k.known = k.fan_or_strip = k.strip = k.one_normal = true; break;
    default: break;
  }
  k.textured = (bit & 0xFF00u) != 0;
  return k;
}

class Expander {
 public:
  Expander(const a3dlib::PrcTessellation& t, TriangleMesh& mesh) : t_(t), mesh_(mesh) {}

  bool Run(std::string& error) {
    // When normals are to be recalculated, the index array of a face has no normal entries, and
    // the offsets below shrink accordingly.
    const bool normals = !t_.must_recalculate_normals;
    if (t_.faces.empty()) {
      // Nothing describes the array: plain triangles with a normal slot per corner.
      mesh_.face_count = 1;
      // Each triangle takes six entries, normal and point in turn, so the points sit at 1, 3 and
      // 5. An incomplete group at the end is ignored.
      for (uint64_t k = 0; k + 6 <= t_.triangulated_indices.size(); k += 6) {
        if (!Triangle(k + 1, k + 3, k + 5, error)) return false;
      }
      return true;
    }
    uint64_t running = 0;
    for (const a3dlib::PrcTessFace& face : t_.faces) {
      // Raised before any triangle is added, because Triangle uses face_count - 1 as the face
      // number.
      ++mesh_.face_count;
      // Without normals the stored start is not used; each face begins where the previous one
      // ended.
      uint64_t at = normals ? face.start_triangulated : running;
      size_t next_size = 0;
      // Hands out the face's sizes one by one. Every kind and every fan or strip takes its own in
      // turn, so an extra or skipped call would shift all later ones.
      auto size = [&](uint64_t& out) {
        if (next_size >= face.sizes_triangulated.size()) {
          error = "face lacks the sizes of its triangles";
          return false;
        }
        out = face.sizes_triangulated[next_size++];
        return true;
      };
      // Kinds are read from the lowest bit up, and both the sizes and the index entries are
      // consumed in that order.
      for (uint32_t bit = 1; bit <= 0x8000u; bit <<= 1) {
        if (!(face.used_entities_flag & bit)) continue;
        const KindLayout kind = LayoutOf(bit);
        if (!kind.known) {
          error = "face holds an unsupported kind of triangles";
          return false;
        }
        const uint64_t n = normals ? 1 : 0;
        const uint64_t tex = kind.textured ? face.texture_coords_per_vertex : 0;
        uint64_t count = 0;
        if (!size(count)) return false;
        if (!kind.fan_or_strip) {
          // Per triangle: [one normal] then per corner [normal] texture… point.
          const uint64_t lead = kind.one_normal ? n : 0;
          const uint64_t corner = (kind.one_normal ? 0 : n) + tex + 1;
          for (uint64_t i = 0; i < count; ++i) {
            // p is the point entry of the first corner, the last entry of its group. With a normal
            // and one texture entry per corner, corner is 3, the points are at 2, 5 and 8, and the
            // next triangle starts at 9.
            const uint64_t p = at + lead + corner - 1;
            if (!Triangle(p, p + corner, p + 2 * corner, error)) return false;
            at += lead + 3 * corner;
          }
          continue;
        }
        for (uint64_t s = 0; s < count; ++s) {
          uint64_t vertices = 0;
          if (!size(vertices)) return false;
          uint64_t lead = 0, corner = n + tex + 1;
          // This bit in the vertex count marks one normal for the whole fan or strip. 0x40000005
          // means five vertices after a single leading normal, six entries in all without texture.
          // It has to be tested before the mask removes it.
          if (kind.one_normal && (vertices & 0x40000000u)) {
            lead = n;
            corner = tex + 1;
          }
          if (kind.one_normal) vertices &= 0x3FFFFFFFu;
          const uint64_t first = at + lead + corner - 1;
          for (uint64_t v = 2; v < vertices; ++v) {
            uint64_t a = first + (kind.strip ? v - 2 : 0) * corner;
            uint64_t b = first + (v - 1) * corner;
            // Every second strip triangle is turned to keep the same facing: four vertices give 0,
            // 1, 2 and then 2, 1, 3. A fan keeps its first vertex throughout.
            if (kind.strip && v % 2 == 1) std::swap(a, b);
            if (!Triangle(a, b, first + v * corner, error)) return false;
          }
          // Advances even when fewer than three vertices gave no triangle, so the next fan or
          // strip is read from the right place.
          at += lead + vertices * corner;
        }
      }
      running = at;
    }
    return true;
  }

 private:
  bool Point(uint64_t entry, uint32_t& vertex, std::string& error) const {
    if (entry >= t_.triangulated_indices.size()) {
      error = "face runs beyond the index array";
      return false;
    }
    // Entries are offsets into the flat coordinate array, so 12 refers to vertex 4.
    vertex = t_.triangulated_indices[entry] / 3;
    if (vertex >= t_.coords.size() / 3) {
      error = "index refers to a point outside the coordinates";
      return false;
    }
    return true;
  }

  bool Triangle(uint64_t a, uint64_t b, uint64_t c, std::string& error) {
    uint32_t v[3];
    // All three points are checked before anything is appended, so triangles and triangle_face
    // stay in step.
    if (!Point(a, v[0], error) || !Point(b, v[1], error) || !Point(c, v[2], error)) return false;
    mesh_.triangles.insert(mesh_.triangles.end(), v, v + 3);
    mesh_.triangle_face.push_back(mesh_.face_count - 1);
    return true;
  }

  const a3dlib::PrcTessellation& t_;
  TriangleMesh& mesh_;
};

}  // namespace

// Clears mesh first. On failure it may still hold the triangles expanded before the error, so
// callers must use it only when this returns true.
bool TessellationMesh(const a3dlib::PrcTessellation& tess, TriangleMesh& mesh, std::string& error) {
  mesh = TriangleMesh();
  if (tess.type == kTess3D) {
    // Drops an incomplete last point: of 10 numbers, 9 are kept.
    mesh.coords.assign(tess.coords.begin(), tess.coords.end() - tess.coords.size() % 3);
    return Expander(tess, mesh).Run(error);
  }
  if (tess.type == kTess3DCompressed) {
    a3dlib::DecodedTess decoded;
    if (!a3dlib::DecodeCompressedTess(tess.compressed, decoded, error)) return false;
    // Works on decoded and so has to come before the move below.
    a3dlib::RecalculateNormals(tess.compressed, decoded);
    mesh = std::move(decoded);
    return true;
  }
  error = "not a triangle tessellation";
  return false;
}

}  // namespace prcinfo
