#include "planar_faces.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "vec3.h"

namespace a3dlib {
namespace {

using geom::Vec3;

// How a point placed in its gate's frame moves with the gate's lower- and
// higher-numbered vertex and the far vertex (by da, db and df). The frame
// (X, Y, Z) turns, to first order, by some w when its points move, and the
// point moves with the gate's middle and turns about it:
// dp = (da + db) / 2 + w x (p - o). With L the gate's length, h the far
// vertex's height above it and c its offset along it: w.Z = Y.(da - db) / L,
// w.Y = -Z.(da - db) / L, and w.X = (Z.(df - (da + db) / 2) - c Z.(da - db) / L) / h.
// So dp = (da + db) / 2 + w.X (X x q) + w.Y (Y x q) + w.Z (Z x q), q = p - o.
struct Turn {
  double z[3], y[3];           // Z and Y
  double xq[3], yq[3], zq[3];  // X x q, Y x q, Z x q
  double wa, wb, wf, wy, wz;   // w.X = wa Z.da + wb Z.db + wf Z.df, w.Y = wy Z.(da - db), w.Z = wz Y.(da - db)
};

// A point in the frame of its gate, as the decoder places it (the same
// operations in the same order, so that the values agree to the last bit),
// with how it moves with the gate's points. False where the frame has no
// length or no breadth and the decoder falls back to a fixed direction: such
// a point is taken as it is.
bool PlaceInGateFrame(const double* lo, const double* hi, const double* far, const double offset[3], double out[3],
                      Turn& turn) {
  const Vec3 a{lo[0], lo[1], lo[2]}, b{hi[0], hi[1], hi[2]}, f{far[0], far[1], far[2]};
  const Vec3 o = (a + b) * 0.5;
  const Vec3 x = a - b;
  const double lx2 = geom::Dot(x, x);
  if (!(lx2 > 0)) return false;
  const Vec3 to_far = f - o;
  const double along = geom::Dot(to_far, x);
  const Vec3 y = to_far * lx2 - x * along;
  const double ly2 = geom::Dot(y, y);
  if (!(ly2 > 2e-24 * (geom::Dot(to_far, to_far) + lx2) * (lx2 * lx2))) return false;
  const double sx = 1.0 / std::sqrt(lx2), sy = 1.0 / std::sqrt(ly2);
  const Vec3 z = geom::Cross(x, y);
  const Vec3 p = o + x * (offset[0] * sx) + y * (offset[1] * sy) + z * (offset[2] * (sx * sy));
  out[0] = p.x;
  out[1] = p.y;
  out[2] = p.z;
  const Vec3 ux = x * sx, uy = y * sy, uz = z * (sx * sy);
  const double length = std::sqrt(lx2), height = std::sqrt(ly2) / lx2, c = along * sx;
  const Vec3 q = p - o;
  auto put = [](const Vec3& v, double to[3]) {
    to[0] = v.x;
    to[1] = v.y;
    to[2] = v.z;
  };
  put(uz, turn.z);
  put(uy, turn.y);
  put(geom::Cross(ux, q), turn.xq);
  put(geom::Cross(uy, q), turn.yq);
  put(geom::Cross(uz, q), turn.zq);
  turn.wa = -0.5 / height - c / (height * length);
  turn.wb = -0.5 / height + c / (height * length);
  turn.wf = 1.0 / height;
  turn.wy = -1.0 / length;
  turn.wz = 1.0 / length;
  return true;
}

// The eigenvector of a symmetric 3 x 3 matrix with the smallest eigenvalue
// (Jacobi rotations).
void SmallestAxis(double m[3][3], double axis[3]) {
  double v[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  for (int sweep = 0; sweep < 32; ++sweep) {
    const double off = std::fabs(m[0][1]) + std::fabs(m[0][2]) + std::fabs(m[1][2]);
    const double diag = std::fabs(m[0][0]) + std::fabs(m[1][1]) + std::fabs(m[2][2]);
    if (!(off > 1e-30 * diag)) break;
    for (int p = 0; p < 2; ++p)
      for (int q = p + 1; q < 3; ++q) {
        if (m[p][q] == 0) continue;
        const double theta = (m[q][q] - m[p][p]) / (2 * m[p][q]);
        const double t = (theta >= 0 ? 1.0 : -1.0) / (std::fabs(theta) + std::sqrt(theta * theta + 1));
        const double c = 1 / std::sqrt(t * t + 1), s = t * c;
        for (int k = 0; k < 3; ++k) {
          const double kp = m[k][p], kq = m[k][q];
          m[k][p] = c * kp - s * kq;
          m[k][q] = s * kp + c * kq;
        }
        for (int k = 0; k < 3; ++k) {
          const double pk = m[p][k], qk = m[q][k];
          m[p][k] = c * pk - s * qk;
          m[q][k] = s * pk + c * qk;
        }
        for (int k = 0; k < 3; ++k) {
          const double kp = v[k][p], kq = v[k][q];
          v[k][p] = c * kp - s * kq;
          v[k][q] = s * kp + c * kq;
        }
      }
  }
  int least = 0;
  for (int i = 1; i < 3; ++i)
    if (m[i][i] < m[least][least]) least = i;
  for (int k = 0; k < 3; ++k) axis[k] = v[k][least];
}

double Dot(const std::vector<double>& a, const std::vector<double>& b) {
  double s = 0;
  for (size_t i = 0; i < a.size(); ++i) s += a[i] * b[i];
  return s;
}

class Settler {
 public:
  Settler(const CompressedTessFields& f, const std::vector<uint32_t>& placed, DecodedTess& d)
      : f_(f), placed_(placed), d_(d), n_(d.coords.size() / 3), tol_(f.tolerance) {}

  bool Run();

 private:
  // Deviations are sought in units of each point's own scale: the writers'
  // frames differ from ours by a few parts in a hundred million, which moves
  // a point by that share of its lever (its coded offset).
  static constexpr double kShare = 1e-8;
  // Planar-face points the writer placed lie within about a tolerance of
  // their plane (the rounding of their offsets); farther ones start a search.
  static constexpr double kSlack = 1.5;
  // Damped Gauss-Newton steps for a stretch that leaves its faces, and for
  // all points together at the end; conjugate-gradient steps in each.
  static constexpr int kSteps = 10, kPolishSteps = 40, kInnerSteps = 60;
  // Stretches in a row whose search leaves them bent, having lowered their
  // cost by less than kProgress of it, after which the points are taken as
  // stuck: the search goes on to the polishing pass (which stops at a step
  // that lowers the cost by less than that).
  static constexpr int kStuckStretches = 3;
  static constexpr double kProgress = 1e-3;

  // Only points placed in a frame are ever set (see Place).
  bool Placed(size_t v) const { return cur_.in_frame[v] != 0; }
  // Places points [from, k) again with the deviations `u`, with
  // derivatives (the points before `from` placed with `u` already).
  void Place(const std::vector<double>& u, size_t k, size_t from = 0);
  // The change of points [0, k) for a change `du` of the deviations; and
  // the other way (the transpose), a gradient over the points taken to one
  // over the deviations (using `gp` up).
  void Along(const std::vector<double>& du, size_t k, std::vector<double>& dp);
  void Back(std::vector<double>& gp, size_t k, std::vector<double>& gu);
  // Fits each planar face's plane to its points among [0, k).
  void FitPlanes(size_t k);
  // Takes the points [0, k) of the planar faces whose planes are fitted.
  void Take(size_t k);
  // Their distances (in tolerances) from their face's plane, one per face
  // and point; the largest.
  double Distances(std::vector<double>& r) const;
  // The gradient over points [0, k) of the distances, weighted by `r`.
  void FromDistances(const std::vector<double>& r, size_t k, std::vector<double>& gp) const;
  // The same for the distances' change under a change `dp` of the points:
  // the change taken to the distances and back in one.
  void ThroughDistances(const std::vector<double>& dp, size_t k, std::vector<double>& gp) const;
  // Both: gp over points [0, k), with the weight of each point on a face
  // (its index in `on`) given by `weight`.
  template <class Weight>
  void Gather(size_t k, std::vector<double>& gp, Weight weight) const;
  double Cost(size_t k, const std::vector<double>& u);
  // Places points [0, k) with `u` (from `from` on), fits the planes and
  // takes their points.
  void Settle(const std::vector<double>& u, size_t k, size_t from = 0) {
    Place(u, k, from);
    FitPlanes(k);
    Take(k);
  }
  bool Step(size_t k, std::vector<double>& u, double& mu, double& cost);

  const CompressedTessFields& f_;
  const std::vector<uint32_t>& placed_;
  DecodedTess& d_;
  const size_t n_;
  const double tol_;
  std::vector<double> scale_;
  std::vector<std::vector<uint32_t>> faces_;
  struct OnFace {
    uint32_t face, point;
  };
  // The points as placed with some deviations, with what the steps need of
  // them: how they move (`turn`), the planes fitted to them, and the points
  // of the faces whose planes were fitted.
  struct Placing {
    std::vector<double> p;
    std::vector<Turn> turn;
    std::vector<uint8_t> in_frame;
    std::vector<double> normal, centre;
    std::vector<OnFace> on;
  };
  // The points as they stand, and room for a step's trial: a trial refused
  // leaves them as they were.
  Placing cur_, trial_points_;
  std::vector<double> dp_, dr_, g_, image_, b_, x_, res_, dir_, trial_, r_;  // room for the steps' products
  uint64_t work_ = 0, budget_ = 0;
};

void Settler::Place(const std::vector<double>& u, size_t k, size_t from_point) {
  work_ += k - from_point;
  for (size_t v = from_point; v < k; ++v) {
    double* at = &cur_.p[3 * v];
    if (placed_[3 * v] == kNotPlaced) continue;
    const int32_t* code = &f_.point_array[3 * v];
    const double offset[3] = {double(code[0]) * tol_, double(code[1]) * tol_, double(code[2]) * tol_};
    const uint32_t* from = &placed_[3 * v];
    double out[3];
    const double* p = cur_.p.data();
    cur_.in_frame[v] = PlaceInGateFrame(&p[3 * size_t(from[0])], &p[3 * size_t(from[1])], &p[3 * size_t(from[2])], offset,
                                        out, cur_.turn[v]);
    if (!cur_.in_frame[v]) {
      for (int c = 0; c < 3; ++c) at[c] = d_.coords[3 * v + c];
      continue;
    }
    for (int c = 0; c < 3; ++c) at[c] = out[c] + u[3 * v + c] * scale_[v];
  }
}

void Settler::Along(const std::vector<double>& du, size_t k, std::vector<double>& dp) {
  work_ += k;
  dp.resize(3 * k);
  auto dot = [](const double a[3], const double* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; };
  for (size_t v = 0; v < k; ++v) {
    if (!Placed(v)) {
      dp[3 * v] = dp[3 * v + 1] = dp[3 * v + 2] = 0.0;
      continue;
    }
    const uint32_t* from = &placed_[3 * v];
    const double* da = &dp[3 * size_t(from[0])];
    const double* db = &dp[3 * size_t(from[1])];
    const double* df = &dp[3 * size_t(from[2])];
    const Turn& t = cur_.turn[v];
    const double za = dot(t.z, da), zb = dot(t.z, db);
    const double wx = t.wa * za + t.wb * zb + t.wf * dot(t.z, df), wy = t.wy * (za - zb);
    const double wz = t.wz * (dot(t.y, da) - dot(t.y, db));
    for (int i = 0; i < 3; ++i)
      dp[3 * v + i] = du[3 * v + i] * scale_[v] + 0.5 * (da[i] + db[i]) + wx * t.xq[i] + wy * t.yq[i] + wz * t.zq[i];
  }
}

void Settler::Back(std::vector<double>& gp, size_t k, std::vector<double>& gu) {
  work_ += k;
  gu.resize(3 * k);
  auto dot = [](const double a[3], const double* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; };
  for (size_t v = k; v-- > 0;) {
    if (!Placed(v)) {
      gu[3 * v] = gu[3 * v + 1] = gu[3 * v + 2] = 0.0;
      continue;
    }
    const uint32_t* from = &placed_[3 * v];
    double* ga = &gp[3 * size_t(from[0])];
    double* gb = &gp[3 * size_t(from[1])];
    double* gf = &gp[3 * size_t(from[2])];
    const Turn& t = cur_.turn[v];
    const double g[3] = {gp[3 * v], gp[3 * v + 1], gp[3 * v + 2]};  // a point only moves points placed after it
    for (int i = 0; i < 3; ++i) gu[3 * v + i] = g[i] * scale_[v];
    // The gradient over w, then over the gate's points through it.
    const double wx = dot(t.xq, g), wy = dot(t.yq, g), wz = t.wz * dot(t.zq, g);
    const double za = t.wa * wx + t.wy * wy, zb = t.wb * wx - t.wy * wy, zf = t.wf * wx;
    for (int i = 0; i < 3; ++i) {
      ga[i] += 0.5 * g[i] + za * t.z[i] + wz * t.y[i];
      gb[i] += 0.5 * g[i] + zb * t.z[i] - wz * t.y[i];
      gf[i] += zf * t.z[i];
    }
  }
}

void Settler::FitPlanes(size_t k) {
  work_ += faces_.size();
  for (size_t face = 0; face < faces_.size(); ++face) {
    double c[3] = {0, 0, 0};
    size_t count = 0;
    for (uint32_t v : faces_[face]) {
      if (v >= k) break;
      ++count;
      for (int i = 0; i < 3; ++i) c[i] += cur_.p[3 * size_t(v) + i];
    }
    double* normal = &cur_.normal[3 * face];
    std::fill(normal, normal + 3, 0.0);
    if (count < 4) continue;  // three points make a plane of their own
    for (int i = 0; i < 3; ++i) c[i] /= double(count);
    double m[3][3] = {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}};
    for (uint32_t v : faces_[face]) {
      if (v >= k) break;
      double e[3];
      for (int i = 0; i < 3; ++i) e[i] = cur_.p[3 * size_t(v) + i] - c[i];
      for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) m[i][j] += e[i] * e[j];
    }
    SmallestAxis(m, normal);
    std::copy(c, c + 3, &cur_.centre[3 * face]);
  }
}

void Settler::Take(size_t k) {
  cur_.on.clear();
  for (size_t face = 0; face < faces_.size(); ++face) {
    if (cur_.normal[3 * face] == 0 && cur_.normal[3 * face + 1] == 0 && cur_.normal[3 * face + 2] == 0) continue;
    for (uint32_t v : faces_[face]) {
      if (v >= k) break;
      cur_.on.push_back({uint32_t(face), v});
    }
  }
  work_ += cur_.on.size();
}

double Settler::Distances(std::vector<double>& r) const {
  r.resize(cur_.on.size());
  double most = 0;
  for (size_t at = 0; at < cur_.on.size(); ++at) {
    const double* normal = &cur_.normal[3 * size_t(cur_.on[at].face)];
    const double* c = &cur_.centre[3 * size_t(cur_.on[at].face)];
    const double* p = &cur_.p[3 * size_t(cur_.on[at].point)];
    const double s = (normal[0] * (p[0] - c[0]) + normal[1] * (p[1] - c[1]) + normal[2] * (p[2] - c[2])) / tol_;
    most = std::max(most, std::fabs(s));
    r[at] = s;
  }
  return most;
}

template <class Weight>
void Settler::Gather(size_t k, std::vector<double>& gp, Weight weight) const {
  gp.assign(3 * k, 0.0);
  for (size_t at = 0; at < cur_.on.size(); ++at) {
    const double* normal = &cur_.normal[3 * size_t(cur_.on[at].face)];
    const double r = weight(at, normal);
    double* g = &gp[3 * size_t(cur_.on[at].point)];
    for (int i = 0; i < 3; ++i) g[i] += normal[i] * r / tol_;
  }
}

void Settler::FromDistances(const std::vector<double>& r, size_t k, std::vector<double>& gp) const {
  Gather(k, gp, [&](size_t at, const double*) { return r[at]; });
}

void Settler::ThroughDistances(const std::vector<double>& dp, size_t k, std::vector<double>& gp) const {
  Gather(k, gp, [&](size_t at, const double* normal) {
    const double* d = &dp[3 * size_t(cur_.on[at].point)];
    return (normal[0] * d[0] + normal[1] * d[1] + normal[2] * d[2]) / tol_;
  });
}

// The squared distances plus the squared deviations of points [0, k) (each
// in its own units).
double Settler::Cost(size_t k, const std::vector<double>& u) {
  std::vector<double>& r = r_;
  Distances(r);
  double deviations = 0;
  for (size_t i = 0; i < 3 * k; ++i) deviations += u[i] * u[i];
  return Dot(r, r) + deviations;
}

// One damped Gauss-Newton step for the points [0, k), taken when it lowers
// the cost; the damping `mu` eases after a step taken and stiffens after one
// refused. The linear system is solved by conjugate gradients.
bool Settler::Step(size_t k, std::vector<double>& u, double& mu, double& cost) {
  std::vector<double>& dp = dp_;
  std::vector<double>& dr = dr_;
  std::vector<double>& g = g_;
  std::vector<double>& image = image_;
  std::vector<double>& b = b_;
  std::vector<double>& x = x_;
  std::vector<double>& res = res_;
  std::vector<double>& dir = dir_;
  Distances(dr);
  FromDistances(dr, k, g);
  Back(g, k, b);
  const size_t m = b.size();
  x.assign(m, 0.0);
  res.resize(m);
  dir.resize(m);
  double rr = 0;
  for (size_t i = 0; i < m; ++i) {
    b[i] = -(b[i] + u[i]);
    res[i] = dir[i] = b[i];
    rr += res[i] * res[i];
  }
  const double rr0 = rr;
  for (int step = 0; step < kInnerSteps && rr > 1e-20 * rr0; ++step) {
    Along(dir, k, dp);
    ThroughDistances(dp, k, g);
    Back(g, k, image);
    const double damp = 1.0 + mu;
    double curve = 0;
    for (size_t i = 0; i < m; ++i) {
      image[i] += damp * dir[i];
      curve += dir[i] * image[i];
    }
    if (!(curve > 0)) break;
    const double alpha = rr / curve;
    double next = 0;
    for (size_t i = 0; i < m; ++i) {
      x[i] += alpha * dir[i];
      res[i] -= alpha * image[i];
      next += res[i] * res[i];
    }
    const double beta = next / rr;
    for (size_t i = 0; i < m; ++i) dir[i] = res[i] + beta * dir[i];
    rr = next;
  }
  std::vector<double>& trial = trial_;
  trial = u;
  for (size_t i = 0; i < m; ++i) trial[i] += x[i];
  std::swap(cur_, trial_points_);
  Settle(trial, k);
  const double tried = Cost(k, trial);
  if (std::isfinite(tried) && tried < cost) {
    u.swap(trial);
    cost = tried;
    mu = std::max(mu / 3, 1e-6);
    return true;
  }
  mu = std::min(mu * 4, 1e12);
  // Back to the points as they stood, which are what placing them again
  // with `u` gives; counted as that work, so that the budget measures the
  // same whichever way it is done.
  std::swap(cur_, trial_points_);
  work_ += k + faces_.size() + cur_.on.size();
  return false;
}

bool Settler::Run() {
  if (n_ < 4 || placed_.size() != 3 * n_ || f_.point_array.size() < 3 * n_ || !(tol_ > 0)) return false;
  // The faces the file calls planar, each with its points in order.
  std::vector<std::vector<uint32_t>> points_of(std::min<size_t>(d_.face_count, f_.is_face_planar.size()));
  const size_t tris = d_.triangles.size() / 3;
  for (uint32_t v : d_.triangles)
    if (v >= n_) return false;  // not a tessellation of these points
  for (size_t t = 0; t < tris && t < d_.triangle_face.size(); ++t) {
    const uint32_t face = d_.triangle_face[t];
    if (face >= points_of.size() || f_.is_face_planar[face] == 0) continue;
    for (int c = 0; c < 3; ++c) points_of[face].push_back(d_.triangles[3 * t + c]);
  }
  for (auto& points : points_of) {
    std::sort(points.begin(), points.end());
    points.erase(std::unique(points.begin(), points.end()), points.end());
    if (points.size() >= 4) faces_.push_back(std::move(points));
  }
  if (faces_.empty()) return false;
  cur_.normal.assign(3 * faces_.size(), 0.0);
  cur_.centre.assign(3 * faces_.size(), 0.0);
  cur_.p = d_.coords;
  // Most tessellations come out flat: nothing to do.
  std::vector<double> r;
  FitPlanes(n_);
  Take(n_);
  if (!(Distances(r) > kSlack)) return false;
  const double before = Dot(r, r);

  for (size_t v = 0; v < n_; ++v) {
    const uint32_t* from = &placed_[3 * v];
    if (from[0] == kNotPlaced) continue;
    if (from[0] >= v || from[1] >= v || from[2] >= v) return false;  // not the decoder's recipe
  }
  cur_.turn.assign(n_, Turn{});
  cur_.in_frame.assign(n_, 0);
  // The trials' room holds the points no frame places as they are, like cur_.
  trial_points_ = cur_;
  scale_.assign(n_, 0.0);
  for (size_t v = 0; v < n_; ++v) {
    const int32_t* code = &f_.point_array[3 * v];
    const double lever = std::sqrt(double(code[0]) * code[0] + double(code[1]) * code[1] + double(code[2]) * code[2]);
    scale_[v] = (kShare * lever + 1e-6) * tol_;
  }
  std::vector<double> u(3 * n_, 0.0);
  Place(u, n_);
  // The recipe must give back the decoded points exactly.
  for (size_t i = 0; i < cur_.p.size(); ++i)
    if (!(std::fabs(cur_.p[i] - d_.coords[i]) <= 1e-6 * tol_)) return false;

  // Work counts the points visited (placed again, carried along a change,
  // fitted to a plane) and the faces fitted. The parts of the corpus this
  // mends took up to some fifty visits a point; where it gets nowhere, it
  // stops at this.
  budget_ = 60 * uint64_t(n_) + 100000;
  double mu = 1.0;
  // The points are taken in the order they were placed, a stretch at a time,
  // so that every search starts from points that already lie flat. Where a
  // face stays bent whatever the deviations (its bend comes from points no
  // deviation moves, or from far back), stretch after stretch gets nowhere,
  // and the search stops trying.
  int stuck = 0;
  for (size_t k = 0; k < n_ && work_ < budget_ && stuck < kStuckStretches;) {
    const size_t placed = k;
    k = std::min(n_, k + std::max<size_t>(8, k / 64));
    Settle(u, k, placed);
    if (!(Distances(r) > kSlack)) continue;
    mu = std::min(mu, 1.0);
    double cost = Cost(k, u);
    const double before_search = cost;
    bool flat = false;
    for (int step = 0; step < kSteps && work_ < budget_ && !flat; ++step) {
      Step(k, u, mu, cost);
      flat = !(Distances(r) > kSlack);
    }
    stuck = !flat && !(cost < (1.0 - kProgress) * before_search) ? stuck + 1 : 0;
  }
  // Then all of them together, for as long as the cost keeps falling: a
  // stretch that lies within the slack may still sit a little off the
  // writer's points, and a long lever later on shows it. A step over all the
  // points costs some 2 kInnerSteps visits a point; one that would take the
  // work well past the budget is not begun.
  Settle(u, n_);
  double cost = Cost(n_, u);
  const uint64_t whole_step = 2 * uint64_t(kInnerSteps) * n_;
  for (int step = 0, refused = 0;
       step < kPolishSteps && refused < 3 && work_ < budget_ && work_ + whole_step <= budget_ + budget_ / 2; ++step) {
    const double was = cost;
    if (!Step(n_, u, mu, cost)) {
      ++refused;
      continue;
    }
    refused = 0;
    if (!(cost < (1.0 - kProgress) * was)) break;
  }
  Distances(r);
  const double after = Dot(r, r);
  for (double c : cur_.p)
    if (!std::isfinite(c)) return false;
  if (!(after < 0.5 * before)) return false;
  if (f_.has_origin && !(OriginOffset(f_, cur_.p) <= OriginOffset(f_, d_.coords))) return false;
  d_.coords.swap(cur_.p);
  return true;
}

}  // namespace

bool SettlePlanarFaces(const CompressedTessFields& fields, const std::vector<uint32_t>& placed_from,
                       DecodedTess& tess) {
  Settler settler(fields, placed_from, tess);
  return settler.Run();
}

}  // namespace a3dlib
