#include "TessellationToMesh.h"

#include <climits>
#include <cstdint>

#include "A3DLoader.h"
#include "A3DRecord.h"
#include "LastError.h"

namespace {

// Why the triangles of a tessellation could not be laid out.
enum class Layout { kValid, kPointOutside, kBeyondIndexes, kSizesMissing, kUnsupportedKind };

const char* LayoutMessage(Layout layout) {
  switch (layout) {
    case Layout::kPointOutside:
      return "Tesselation refers to a point outside its coordinates";
    case Layout::kBeyondIndexes:
      return "Tesselation face runs beyond its index array";
    case Layout::kSizesMissing:
      return "Tesselation face lacks the sizes of its triangles";
    case Layout::kUnsupportedKind:
      return "Tesselation face holds an unsupported kind of triangles";
    case Layout::kValid:
      break;
  }
  return "";
}

// The triangles of one tessellation, read from its index array. Every entry
// read is checked against the array and every point against the coordinates;
// positions are 64-bit so that no sum of untrusted counts can wrap. The mesh
// is made by a second reading, once a first one has found everything sound.
template <typename Emit>
class TriangleReader {
 public:
  TriangleReader(const A3DTess3DData& data, A3DUns32 vertexCount, Emit& emit)
      : indexes_(data.m_puiTriangulatedIndexes),
        indexCount_(data.m_uiTriangulatedIndexSize),
        vertexCount_(vertexCount),
        emit_(emit) {}

  // Groups of six entries, one per triangle: a (normal, point) pair per corner.
  Layout SixEntryGroups() {
    const uint64_t triangles = indexCount_ / 6;
    for (uint64_t i = 0; i < triangles; ++i) {
      const uint64_t k = 6 * i;
      uint32_t a, b, c;
      if (!Vertex(k + 1, a) || !Vertex(k + 3, b) || !Vertex(k + 5, c)) return Layout::kPointOutside;
      emit_(a, b, c);
    }
    return Layout::kValid;
  }

  // The faces' runs, each holding its kinds of triangle entities in flag order.
  // With normals the stored starts hold; without, some writers store starts as
  // if normal slots existed, so the runs are taken to follow one another.
  Layout Faces(const A3DTessFaceData* faces, A3DUns32 faceCount, bool withNormals) {
    uint64_t running = 0;
    for (A3DUns32 f = 0; f < faceCount; ++f) {
      uint64_t position = withNormals ? faces[f].m_uiStartTriangulated : running;
      const Layout layout = Face(faces[f], withNormals, position);
      if (layout != Layout::kValid) return layout;
      running = position;
    }
    return Layout::kValid;
  }

 private:
  static constexpr A3DUns32 kTriangleKinds = kA3DTessFaceDataTriangle | kA3DTessFaceDataTriangleTextured;
  static constexpr A3DUns32 kOneNormalTriangleKinds =
      kA3DTessFaceDataTriangleOneNormal | kA3DTessFaceDataTriangleOneNormalTextured;
  static constexpr A3DUns32 kFanKinds = kA3DTessFaceDataTriangleFan | kA3DTessFaceDataTriangleFanTextured |
                                        kA3DTessFaceDataTriangleFanOneNormal |
                                        kA3DTessFaceDataTriangleFanOneNormalTextured;
  static constexpr A3DUns32 kStripKinds =
      kA3DTessFaceDataTriangleStripe | kA3DTessFaceDataTriangleStripeTextured |
      kA3DTessFaceDataTriangleStripeOneNormal | kA3DTessFaceDataTriangleStripeOneNormalTextured;
  static constexpr A3DUns32 kOneNormalFanStripKinds =
      kA3DTessFaceDataTriangleFanOneNormal | kA3DTessFaceDataTriangleStripeOneNormal |
      kA3DTessFaceDataTriangleFanOneNormalTextured | kA3DTessFaceDataTriangleStripeOneNormalTextured;
  static constexpr A3DUns32 kTexturedKinds = 0xFF00u;

  // Reads the face's entities from `position` on; leaves `position` at the end of its run.
  Layout Face(const A3DTessFaceData& face, bool withNormals, uint64_t& position) {
    const A3DUns32 flags = face.m_usUsedEntitiesFlags;
    if ((flags & ~(kTriangleKinds | kOneNormalTriangleKinds | kFanKinds | kStripKinds)) != 0) {
      return Layout::kUnsupportedKind;
    }
    sizes_ = face.m_puiSizesTriangulated;
    sizeCount_ = face.m_puiSizesTriangulated != nullptr ? face.m_uiSizesTriangulatedSize : 0;
    nextSize_ = 0;
    const uint64_t normal = withNormals ? 1 : 0;
    for (A3DUns32 kind = 1; kind <= 0x8000u; kind <<= 1) {
      if ((flags & kind) == 0) continue;
      const uint64_t texture = (kind & kTexturedKinds) != 0 ? face.m_uiTextureCoordIndexesSize : 0;
      Layout layout;
      if ((kind & kTriangleKinds) != 0) {
        // Every corner: normal, texture indexes, point.
        layout = Triangles(position, 0, normal + texture + 1, normal + texture);
      } else if ((kind & kOneNormalTriangleKinds) != 0) {
        // One normal, then every corner: texture indexes, point.
        layout = Triangles(position, normal, texture + 1, texture);
      } else {
        layout = FansOrStrips(position, (kind & kStripKinds) != 0, (kind & kOneNormalFanStripKinds) != 0,
                              normal, texture);
      }
      if (layout != Layout::kValid) return layout;
    }
    return Layout::kValid;
  }

  // A count of triangles whose corners lie `stride` entries apart after
  // `lead` entries, each corner's point `offset` entries into its group.
  Layout Triangles(uint64_t& position, uint64_t lead, uint64_t stride, uint64_t offset) {
    uint64_t count;
    if (!NextSize(count)) return Layout::kSizesMissing;
    const uint64_t perTriangle = lead + 3 * stride;
    if (!Reserve(position, count, perTriangle)) return Layout::kBeyondIndexes;
    uint32_t corners[3];
    for (uint64_t t = 0; t < count; ++t) {
      const uint64_t base = position + t * perTriangle + lead;
      for (uint64_t k = 0; k < 3; ++k) {
        if (!Vertex(base + k * stride + offset, corners[k])) return Layout::kPointOutside;
      }
      emit_(corners[0], corners[1], corners[2]);
    }
    position += count * perTriangle;
    return Layout::kValid;
  }

  // A count of fans or strips, then the number of vertices of each.
  Layout FansOrStrips(uint64_t& position, bool strip, bool oneNormal, uint64_t normal, uint64_t texture) {
    uint64_t count;
    if (!NextSize(count)) return Layout::kSizesMissing;
    for (uint64_t s = 0; s < count; ++s) {
      uint64_t vertices;
      if (!NextSize(vertices)) return Layout::kSizesMissing;
      uint64_t lead = 0;
      uint64_t stride = normal + texture + 1;
      if (oneNormal) {
        // A single normal for the whole fan or strip comes first, once.
        const bool single = (vertices & kA3DTessFaceDataNormalSingle) != 0;
        vertices &= kA3DTessFaceDataNormalMask;
        if (single) {
          lead = normal;
          stride = texture + 1;
        }
      }
      if (!Reserve(position + lead, vertices, stride)) return Layout::kBeyondIndexes;
      // Fewer than three vertices make no triangle and refer to no point that is used.
      const uint64_t first = position + lead + stride - 1;
      if (vertices >= 3) {
        uint32_t a, b;
        if (!Vertex(first, a) || !Vertex(first + stride, b)) return Layout::kPointOutside;
        for (uint64_t v = 2; v < vertices; ++v) {
          uint32_t c;
          if (!Vertex(first + v * stride, c)) return Layout::kPointOutside;
          if (!strip) {
            emit_(a, b, c);  // a stays the fan's hub
          } else {
            // Every second triangle of a strip turns the other way round; swapping
            // its first two corners keeps all of them facing the same side.
            if (v % 2 == 0) {
              emit_(a, b, c);
            } else {
              emit_(b, a, c);
            }
            a = b;
          }
          b = c;
        }
      }
      position += lead + vertices * stride;
    }
    return Layout::kValid;
  }

  bool NextSize(uint64_t& size) {
    if (nextSize_ >= sizeCount_) return false;
    size = sizes_[nextSize_++];
    return true;
  }

  // Whether `count` groups of `length` entries fit from `position` on.
  bool Reserve(uint64_t position, uint64_t count, uint64_t length) const {
    if (position > indexCount_) return false;
    const uint64_t remaining = indexCount_ - position;
    return length == 0 || count <= remaining / length;
  }

  // The vertex whose point index sits at `position`: the index of its x
  // coordinate, so three times the vertex number.
  bool Vertex(uint64_t position, uint32_t& vertex) const {
    if (position >= indexCount_) return false;
    vertex = indexes_[position] / 3;
    return vertex < vertexCount_;
  }

  const A3DUns32* indexes_;
  uint64_t indexCount_;
  A3DUns32 vertexCount_;
  Emit& emit_;
  const A3DUns32* sizes_ = nullptr;
  uint64_t sizeCount_ = 0;
  uint64_t nextSize_ = 0;
};

template <typename Emit>
Layout ReadTriangles(const A3DTess3DData& data, A3DUns32 vertexCount, Emit& emit) {
  TriangleReader<Emit> reader(data, vertexCount, emit);
  // Without face descriptors nothing says how the array is laid out; plain
  // triangles with normals are what such arrays hold.
  if (data.m_uiFaceTessSize == 0) return reader.SixEntryGroups();
  return reader.Faces(data.m_psFaceTessData, data.m_uiFaceTessSize, !data.m_bMustRecalculateNormals);
}

// Makes the mesh; false with the Last-error message set when the tessellation's
// triangles cannot be laid out over its coordinates.
bool MakeMesh(const A3DTessBaseData& base, const A3DTess3DData& data, MeshList& meshes) {
  const A3DUns32 vertexCount = base.m_uiCoordSize / 3;
  uint64_t triangleCount = 0;
  auto count = [&triangleCount](uint32_t, uint32_t, uint32_t) { ++triangleCount; };
  const Layout layout = ReadTriangles(data, vertexCount, count);
  if (layout != Layout::kValid) {
    SetLastErrorMessage(LayoutMessage(layout));
    return false;
  }
  if (triangleCount > static_cast<uint64_t>(INT_MAX) || vertexCount > static_cast<A3DUns32>(INT_MAX)) {
    SetLastErrorMessage("Tesselation has too many triangles");
    return false;
  }

  ON_Mesh mesh(static_cast<int>(triangleCount), static_cast<int>(vertexCount), false, false);
  for (A3DUns32 i = 0; i < vertexCount; ++i) {
    const A3DDouble* xyz = base.m_pdCoords + 3 * static_cast<std::size_t>(i);
    mesh.SetVertex(static_cast<int>(i), ON_3dPoint(xyz[0], xyz[1], xyz[2]));
  }
  int face = 0;
  auto set = [&mesh, &face](uint32_t a, uint32_t b, uint32_t c) {
    mesh.SetTriangle(face++, static_cast<int>(a), static_cast<int>(b), static_cast<int>(c));
  };
  ReadTriangles(data, vertexCount, set);
  meshes.Append(mesh);
  return true;
}

}  // namespace

int TessellationToMesh(const A3DTessBase* tessellation, MeshList& meshes) {
  const PFA3DTessBaseGet getBase = A3DTessBaseGetEntry();
  A3DTessBaseData base;
  PrepareA3DRecord(base);
  if (getBase(tessellation, &base) != A3D_SUCCESS) {
    SetLastErrorMessage("Unable to retrieve tesselation data");
    return 0;
  }
  int result = 0;
  A3DUns32 type = 0;
  if (A3DEntityGetTypeEntry()(tessellation, &type) != A3D_SUCCESS) {
    SetLastErrorMessage("Unable to get tesselation type");
  } else if (type != kA3DTypeTess3D) {
    SetLastErrorMessage("Unsupported tesselation type");
  } else if (base.m_uiCoordSize != 0 && base.m_pdCoords == nullptr) {
    SetLastErrorMessage("Unable to retrieve tesselation data");
  } else {
    const PFA3DTess3DGet get3D = A3DTess3DGetEntry();
    A3DTess3DData data;
    PrepareA3DRecord(data);
    if (get3D(tessellation, &data) != A3D_SUCCESS) {
      SetLastErrorMessage("Unable to retrieve tesselation 3d data");
    } else {
      // Arrays announced but not handed over cannot be read.
      if ((data.m_uiTriangulatedIndexSize != 0 && data.m_puiTriangulatedIndexes == nullptr) ||
          (data.m_uiFaceTessSize != 0 && data.m_psFaceTessData == nullptr)) {
        SetLastErrorMessage("Unable to retrieve tesselation 3d data");
      } else if (MakeMesh(base, data, meshes)) {
        result = 1;
      }
      get3D(nullptr, &data);
    }
  }
  getBase(nullptr, &base);
  return result;
}
