// Small vector arithmetic for the tessellation code of the reader.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

namespace a3dlib {
namespace geom {

struct Vec3 {
  double x, y, z;
};
inline Vec3 operator+(Vec3 a, Vec3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline Vec3 operator-(Vec3 a, Vec3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline Vec3 operator*(Vec3 a, double s) { return {a.x * s, a.y * s, a.z * s}; }
inline double Dot(Vec3 a, Vec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline Vec3 Cross(Vec3 a, Vec3 b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
inline double Length(Vec3 a) { return std::sqrt(Dot(a, a)); }
// `a` scaled to unit length; a zero vector stays zero.
inline Vec3 Unit(Vec3 a) {
  double l = Length(a);
  return l > 0 ? a * (1.0 / l) : a;
}
// Entry i of an array of x y z triplets.
inline Vec3 Triplet(const std::vector<double>& xyz, uint32_t i) {
  const double* p = &xyz[3 * size_t(i)];
  return {p[0], p[1], p[2]};
}

}  // namespace geom
}  // namespace a3dlib
