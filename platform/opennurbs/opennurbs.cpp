/*
 * Fills a mesh by index into two independent vectors, each growing by one element at a time, so
 * new entries must come in ascending order from 0.
 */
#include "opennurbs.h"

ON_Mesh::ON_Mesh() = default;

ON_Mesh::ON_Mesh(int initial_facet_capacity, int initial_vertex_capacity,
                 bool has_vertex_normals, bool has_texture_coordinates)
    : m_has_normals(has_vertex_normals), m_has_texture_coordinates(has_texture_coordinates) {
  // A negative count cast to size_t would turn huge and make reserve throw.
  if (initial_facet_capacity > 0) m_F.reserve(static_cast<std::size_t>(initial_facet_capacity));
  if (initial_vertex_capacity > 0) m_V.reserve(static_cast<std::size_t>(initial_vertex_capacity));
}

bool ON_Mesh::SetVertex(int vertex_index, const ON_3dPoint& point) {
  const ON_3fPoint p(static_cast<float>(point.x), static_cast<float>(point.y),
                     static_cast<float>(point.z));
  if (vertex_index < 0 || vertex_index > VertexCount()) return false;
  // With 3 vertices stored, index 3 appends and index 1 overwrites.
  if (vertex_index == VertexCount())
    m_V.push_back(p);
  else
    m_V[static_cast<std::size_t>(vertex_index)] = p;
  return true;
}

bool ON_Mesh::SetTriangle(int face_index, int a, int b, int c) {
  // The indexes are not compared with m_V, so faces may be set before their vertices.
  const ON_MeshFace f{{a, b, c, c}};
  if (face_index < 0 || face_index > FaceCount()) return false;
  if (face_index == FaceCount())
    m_F.push_back(f);
  else
    m_F[static_cast<std::size_t>(face_index)] = f;
  return true;
}
