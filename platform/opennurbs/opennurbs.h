// The few openNURBS types the plug-in uses, with the library's behaviour:
// meshes keep single-precision vertices, a triangle is a quad whose last two
// indexes are equal, and class arrays hold deep copies of what is appended.
#pragma once

#include <cstddef>
#include <new>
#include <utility>
#include <vector>

#if defined(_WIN32)
#define ON_API __declspec(dllexport)
#else
#define ON_API __attribute__((visibility("default")))
#endif

class ON_API ON_3dPoint {
 public:
  ON_3dPoint() : x(0.0), y(0.0), z(0.0) {}
  ON_3dPoint(double xx, double yy, double zz) : x(xx), y(yy), z(zz) {}
  double x, y, z;
};

class ON_API ON_3fPoint {
 public:
  ON_3fPoint() : x(0.0f), y(0.0f), z(0.0f) {}
  ON_3fPoint(float xx, float yy, float zz) : x(xx), y(yy), z(zz) {}
  float x, y, z;
};

struct ON_API ON_MeshFace {
  int vi[4];
  bool IsTriangle() const { return vi[2] == vi[3]; }
  bool IsQuad() const { return vi[2] != vi[3]; }
};

class ON_API ON_Mesh {
 public:
  ON_Mesh();
  // Reserves room for the given numbers of faces and vertices; the two flags
  // ask for vertex normals and texture coordinates.
  ON_Mesh(int initial_facet_capacity, int initial_vertex_capacity,
          bool has_vertex_normals, bool has_texture_coordinates);
  ON_Mesh(const ON_Mesh&) = default;
  ON_Mesh& operator=(const ON_Mesh&) = default;
  ON_Mesh(ON_Mesh&&) noexcept = default;
  ON_Mesh& operator=(ON_Mesh&&) noexcept = default;
  ~ON_Mesh() = default;

  // Stores vertex `vertex_index` rounded to single precision. The index may be
  // that of an existing vertex or the next one; anything else fails.
  bool SetVertex(int vertex_index, const ON_3dPoint& point);
  // Stores face `face_index` as the quad (a, b, c, c). The index may be that
  // of an existing face or the next one; anything else fails.
  bool SetTriangle(int face_index, int a, int b, int c);

  int VertexCount() const { return static_cast<int>(m_V.size()); }
  int FaceCount() const { return static_cast<int>(m_F.size()); }
  bool HasVertexNormals() const { return m_has_normals; }
  bool HasTextureCoordinates() const { return m_has_texture_coordinates; }
  std::size_t VertexCapacity() const { return m_V.capacity(); }
  std::size_t FaceCapacity() const { return m_F.capacity(); }

  const ON_3fPoint& Vertex(int i) const { return m_V[static_cast<std::size_t>(i)]; }
  const ON_MeshFace& Face(int i) const { return m_F[static_cast<std::size_t>(i)]; }

  std::vector<ON_3fPoint> m_V;
  std::vector<ON_MeshFace> m_F;

 private:
  bool m_has_normals = false;
  bool m_has_texture_coordinates = false;
};

template <class T>
class ON_ClassArray {
 public:
  ON_ClassArray() = default;
  ON_ClassArray(const ON_ClassArray&) = default;
  ON_ClassArray& operator=(const ON_ClassArray&) = default;
  ~ON_ClassArray() = default;

  // Appends a deep copy of `x`.
  void Append(const T& x) { m_a.push_back(x); }
  int Count() const { return static_cast<int>(m_a.size()); }
  T& operator[](int i) { return m_a[static_cast<std::size_t>(i)]; }
  const T& operator[](int i) const { return m_a[static_cast<std::size_t>(i)]; }
  // Destroys every element and releases the storage.
  void Destroy() { std::vector<T>().swap(m_a); }
  // Destroys every element; keeps the storage.
  void Empty() { m_a.clear(); }

 private:
  std::vector<T> m_a;
};
