// Every compressed tessellation of the real corpus, decoded and measured.
//
// A wrong decoder still produces the right number of triangles (one per face
// id), so the checks look at what it cannot fake: the stream must be used up
// exactly (every coded point, every reference, one first triangle per two
// surplus reference bits), indices stay in range, and neighbouring triangles
// must agree on their shared edges.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <unordered_map>
#include <vector>

#include "TestFiles.h"
#include "compressed_tess.h"
#include "disjoint_sets.h"
#include "mini_json.h"
#include "prc_reader.h"

namespace {

std::string CorpusDir() { return std::string(TRAXEL_CORPUS_DIR) + "/prc/"; }

struct Figures {
  uint64_t tessellations = 0, triangles = 0, vertices = 0;
  uint64_t exact = 0, exact_triangles = 0;  // stream used up exactly
  uint64_t out_of_range = 0, degenerate = 0;
  uint64_t edges = 0, paired = 0, interior = 0, consistent = 0, overfull = 0;
  uint64_t boxed_points = 0, points_outside_box = 0;
  uint64_t single_status = 0, single_status_exact = 0;  // one edge status per triangle
  uint64_t with_origin = 0, centred = 0, centred_triangles = 0, origin_triangles = 0;
  uint64_t distorted_triangles = 0;  // in tessellations whose origin is off by a hundredth of their size
  // Corners of faces the file calls planar, those more than three tolerances
  // off their face's plane, and the triangles of tessellations with a face
  // bent by a hundredth of their size (of those, the ones whose stored
  // origin does not show it).
  uint64_t flat_corners = 0, flat_corners_off = 0, bent_triangles = 0, bent_only_triangles = 0;
  uint64_t stored_normals = 0, normals_decoded = 0, corners = 0;  // tessellations with stored normals
  double corner_cos = 0;  // sum over corners: decoded normal . unit triangle normal
  uint64_t against = 0;   // triangles facing against the sum of their decoded normals
  // Triangles of tessellations with two hundredths or more of their
  // triangles against their normals (of those, in tessellations neither
  // whose origin nor whose flat faces show a drift).
  uint64_t folded_triangles = 0, folded_only_triangles = 0;
  // Tessellations whose file asks for normals to be recalculated, those that
  // got them, their corners, and normals that are not of unit length.
  uint64_t to_recalculate = 0, recalculated = 0, recalculated_corners = 0, not_unit = 0;
  double recalculated_cos = 0;  // sum over corners, as corner_cos
  uint64_t closed = 0, outward = 0;  // closed solids, and those facing outwards
  // Connected pieces of triangles that close up into a solid, and those facing
  // outwards (a tessellation may hold many, and also pieces that do not close).
  uint64_t closed_pieces = 0, outward_pieces = 0;

  void Add(const Figures& o) {
    tessellations += o.tessellations;
    triangles += o.triangles;
    vertices += o.vertices;
    exact += o.exact;
    exact_triangles += o.exact_triangles;
    out_of_range += o.out_of_range;
    degenerate += o.degenerate;
    edges += o.edges;
    paired += o.paired;
    interior += o.interior;
    consistent += o.consistent;
    overfull += o.overfull;
    boxed_points += o.boxed_points;
    points_outside_box += o.points_outside_box;
    single_status += o.single_status;
    single_status_exact += o.single_status_exact;
    with_origin += o.with_origin;
    centred += o.centred;
    centred_triangles += o.centred_triangles;
    origin_triangles += o.origin_triangles;
    distorted_triangles += o.distorted_triangles;
    flat_corners += o.flat_corners;
    flat_corners_off += o.flat_corners_off;
    bent_triangles += o.bent_triangles;
    bent_only_triangles += o.bent_only_triangles;
    stored_normals += o.stored_normals;
    normals_decoded += o.normals_decoded;
    corners += o.corners;
    corner_cos += o.corner_cos;
    against += o.against;
    folded_triangles += o.folded_triangles;
    folded_only_triangles += o.folded_only_triangles;
    to_recalculate += o.to_recalculate;
    recalculated += o.recalculated;
    recalculated_corners += o.recalculated_corners;
    not_unit += o.not_unit;
    recalculated_cos += o.recalculated_cos;
    closed += o.closed;
    outward += o.outward;
    closed_pieces += o.closed_pieces;
    outward_pieces += o.outward_pieces;
  }
};

// Edge agreement: an edge shared by exactly two triangles must be walked in
// opposite directions by them. Returns whether the triangles close up into
// a solid (every edge shared that way).
bool MeasureEdges(const a3dlib::DecodedTess& d, Figures& f) {
  struct Use {
    uint32_t count = 0;
    int32_t direction = 0;
  };
  std::unordered_map<uint64_t, Use> edges;
  edges.reserve(d.triangles.size());
  const uint32_t vertices = uint32_t(d.coords.size() / 3);
  for (size_t t = 0; t + 2 < d.triangles.size(); t += 3) {
    const uint32_t* v = &d.triangles[t];
    bool bad = false;
    for (int k = 0; k < 3; ++k)
      if (v[k] >= vertices) bad = true;
    if (bad) {
      ++f.out_of_range;
      continue;
    }
    if (v[0] == v[1] || v[1] == v[2] || v[0] == v[2]) ++f.degenerate;
    for (int k = 0; k < 3; ++k) {
      uint32_t a = v[k], b = v[(k + 1) % 3];
      uint64_t key = a < b ? (uint64_t(a) << 32 | b) : (uint64_t(b) << 32 | a);
      Use& u = edges[key];
      ++u.count;
      u.direction += a < b ? 1 : -1;
    }
  }
  bool closed = !edges.empty();
  for (const auto& e : edges) {
    ++f.edges;
    if (e.second.count >= 2) ++f.interior;
    if (e.second.count == 2) {
      ++f.paired;
      if (e.second.direction == 0) ++f.consistent;
    }
    if (e.second.count > 2) ++f.overfull;
    if (e.second.count != 2 || e.second.direction != 0) closed = false;
  }
  return closed;
}

double Signed(const double* a, const double* b, const double* c) {
  return a[0] * (b[1] * c[2] - b[2] * c[1]) - a[1] * (b[0] * c[2] - b[2] * c[0]) + a[2] * (b[0] * c[1] - b[1] * c[0]);
}

// The connected pieces of a tessellation (triangles joined by shared
// vertices): which of them close up into a solid (every edge of the piece
// walked once each way by its triangles), and which way those face. Volumes
// are measured from a point of the piece, so far-off coordinates keep their
// precision.
void MeasurePieces(const a3dlib::DecodedTess& d, Figures& f) {
  const size_t tris = d.triangles.size() / 3, vertices = d.coords.size() / 3;
  DisjointSets sets(vertices);
  for (size_t t = 0; t < tris; ++t) {
    const uint32_t* v = &d.triangles[3 * t];
    if (v[0] >= vertices || v[1] >= vertices || v[2] >= vertices) return;
    sets.Join(v[0], v[1]);
    sets.Join(v[1], v[2]);
  }
  struct Piece {
    std::vector<uint64_t> edges;  // walked from, to
    double volume = 0;
    const double* from = nullptr;
  };
  std::unordered_map<uint32_t, Piece> pieces;
  for (size_t t = 0; t < tris; ++t) {
    const uint32_t* v = &d.triangles[3 * t];
    Piece& p = pieces[sets.Root(v[0])];
    if (p.from == nullptr) p.from = &d.coords[3 * v[0]];
    double q[3][3];
    for (int k = 0; k < 3; ++k) {
      p.edges.push_back(uint64_t(v[k]) << 32 | v[(k + 1) % 3]);
      for (int j = 0; j < 3; ++j) q[k][j] = d.coords[3 * v[k] + j] - p.from[j];
    }
    p.volume += Signed(q[0], q[1], q[2]);
  }
  for (auto& [root, p] : pieces) {
    std::sort(p.edges.begin(), p.edges.end());
    bool closed = p.edges.size() >= 12 && std::adjacent_find(p.edges.begin(), p.edges.end()) == p.edges.end();
    for (size_t i = 0; closed && i < p.edges.size(); ++i) {
      const uint64_t back = p.edges[i] << 32 | p.edges[i] >> 32;
      closed = std::binary_search(p.edges.begin(), p.edges.end(), back);
    }
    if (!closed) continue;
    ++f.closed_pieces;
    if (p.volume > 0) ++f.outward_pieces;
  }
}

// Unit normal of triangle t by its winding; false for a triangle without area.
bool TriangleNormal(const a3dlib::DecodedTess& d, size_t t, double n[3]) {
  const double* a = &d.coords[3 * d.triangles[3 * t]];
  const double* b = &d.coords[3 * d.triangles[3 * t + 1]];
  const double* c = &d.coords[3 * d.triangles[3 * t + 2]];
  const double u[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]}, w[3] = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
  n[0] = u[1] * w[2] - u[2] * w[1];
  n[1] = u[2] * w[0] - u[0] * w[2];
  n[2] = u[0] * w[1] - u[1] * w[0];
  const double l = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
  if (!(l > 0)) return false;
  for (int k = 0; k < 3; ++k) n[k] /= l;
  return true;
}

const double* CornerNormal(const a3dlib::DecodedTess& d, size_t t, int k) {
  return &d.normals[3 * size_t(d.corner_normals[3 * t + k])];
}

// Which way the triangles face: a closed solid must face outwards (positive
// volume), and decoded corner normals must lie along their triangle's normal.
void MeasureFacing(const a3dlib::CompressedTessFields& c, const a3dlib::DecodedTess& d, bool closed, Figures& f) {
  const size_t tris = d.triangles.size() / 3;
  if (closed && tris >= 4) {
    double volume = 0;
    for (size_t t = 0; t < tris; ++t)
      volume += Signed(&d.coords[3 * d.triangles[3 * t]], &d.coords[3 * d.triangles[3 * t + 1]],
                       &d.coords[3 * d.triangles[3 * t + 2]]);
    ++f.closed;
    if (volume > 0) ++f.outward;
  }
  if (tris == 0) return;
  if (c.must_recalculate_normals) {
    ++f.to_recalculate;
    if (!d.normals_recalculated || d.corner_normals.size() != 3 * tris) return;
    ++f.recalculated;
  } else {
    ++f.stored_normals;
    if (d.corner_normals.empty()) return;
    ++f.normals_decoded;
  }
  for (size_t n = 0; n < d.normals.size() / 3; ++n) {
    const double* m = &d.normals[3 * n];
    if (!(std::fabs(m[0] * m[0] + m[1] * m[1] + m[2] * m[2] - 1) < 1e-9)) ++f.not_unit;
  }
  for (size_t t = 0; t < tris; ++t) {
    double n[3];
    if (!TriangleNormal(d, t, n)) continue;
    double side = 0;
    for (int k = 0; k < 3; ++k) {
      const double* m = CornerNormal(d, t, k);
      const double cos = m[0] * n[0] + m[1] * n[1] + m[2] * n[2];
      side += cos;
      if (c.must_recalculate_normals) {
        f.recalculated_cos += cos;
        ++f.recalculated_corners;
      } else {
        f.corner_cos += cos;
        ++f.corners;
      }
    }
    if (!c.must_recalculate_normals && side < 0) ++f.against;
  }
}

// Writers store as origin either the centre of the points' box or their mean
// (one writer family each). Decoded points that came out where the writer had
// them reproduce it to within a few tolerances; a traversal that went astray,
// or points that drifted, move it. How far the nearer of the two is from the
// stored origin, against the size of the points' box.
struct OriginCheck {
  double off = 0, size = 0;
  bool Reproduced(double tolerance) const {
    return off <= 4 * tolerance + 1e-6 * size;  // the origin is stored as a float
  }
  // The drift shows in any view of the part.
  bool Distorted() const { return off > a3dlib::kVisibleDrift * size; }
};

OriginCheck CheckOrigin(const a3dlib::CompressedTessFields& c, const a3dlib::DecodedTess& d) {
  OriginCheck check;
  const size_t n = d.coords.size() / 3;
  if (n == 0) return check;
  double lo[3] = {HUGE_VAL, HUGE_VAL, HUGE_VAL}, hi[3] = {-HUGE_VAL, -HUGE_VAL, -HUGE_VAL}, sum[3] = {0, 0, 0};
  for (size_t v = 0; v < d.coords.size(); v += 3)
    for (int k = 0; k < 3; ++k) {
      lo[k] = std::min(lo[k], d.coords[v + k]);
      hi[k] = std::max(hi[k], d.coords[v + k]);
      sum[k] += d.coords[v + k];
    }
  double box_off = 0, mean_off = 0;
  for (int k = 0; k < 3; ++k) {
    box_off = std::max(box_off, std::fabs((lo[k] + hi[k]) / 2 - c.origin[k]));
    mean_off = std::max(mean_off, std::fabs(sum[k] / n - c.origin[k]));
    check.size = std::max(check.size, hi[k] - lo[k]);
  }
  check.off = std::min(box_off, mean_off);
  return check;
}

bool BoxUsable(const double* b) {
  for (int k = 0; k < 3; ++k) {
    if (!std::isfinite(b[k]) || !std::isfinite(b[k + 3]) || b[k] > b[k + 3]) return false;
    if (std::fabs(b[k]) >= 1e19 || std::fabs(b[k + 3]) >= 1e19) return false;  // "unbounded" sentinels
  }
  return b[0] < b[3] || b[1] < b[4] || b[2] < b[5];
}

// Part boxes of the items that show a tessellation, by tessellation number.
void CollectBoxes(const a3dlib::PrcRepresentationItem& ri, const double* box,
                  std::unordered_map<uint32_t, const double*>& boxes) {
  for (const auto& child : ri.children) CollectBoxes(child, box, boxes);
  if (ri.biased_tessellation && ri.biased_local_cs == 0 && BoxUsable(box)) boxes[ri.biased_tessellation - 1] = box;
}

class CompressedCorpus : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string path = CorpusDir() + "INDEX.json";
    if (!testfiles::Exists(path)) GTEST_SKIP() << "corpus not found at " << CorpusDir();
    index_ = minijson::Parse(testfiles::ReadFile(path));
  }
  minijson::Value index_;
};

TEST_F(CompressedCorpus, EveryTessellationDecodesToConsistentSurfaces) {
  Figures all;
  size_t files = 0;
  uint64_t coded_points = 0;
  std::printf("%-58s %5s %9s %9s %8s %8s %8s\n", "file", "tess", "triangles", "expected", "exact", "paired", "agree");
  for (const auto& entry : index_.object) {
    const minijson::Value& facts = entry.second;
    if (!facts["tessellations"].Has("compressed")) continue;
    SCOPED_TRACE(entry.first);
    ++files;
    a3dlib::PrcModel model;
    std::string error;
    ASSERT_TRUE(a3dlib::ReadPrcFile(CorpusDir() + entry.first, model, error)) << error;
    Figures file;
    for (const auto& fs : model.file_structures) {
      std::unordered_map<uint32_t, const double*> boxes;
      for (const auto& part : fs.parts)
        for (const auto& ri : part.items) CollectBoxes(ri, part.bbox, boxes);
      for (size_t i = 0; i < fs.tessellations.size(); ++i) {
        const a3dlib::PrcTessellation& t = fs.tessellations[i];
        if (t.type != 173) continue;
        const a3dlib::CompressedTessFields& c = t.compressed;
        a3dlib::DecodedTess d;
        ASSERT_TRUE(a3dlib::DecodeCompressedTess(c, d, error)) << "tessellation " << i << ": " << error;
        EXPECT_FALSE(d.normals_recalculated);  // only on request
        a3dlib::RecalculateNormals(c, d);
        ++file.tessellations;
        const uint64_t tris = d.triangles.size() / 3;
        ASSERT_EQ(tris, c.triangle_face.size());
        file.triangles += tris;
        file.vertices += d.coords.size() / 3;
        uint64_t surplus = c.point_is_reference.size() >= tris ? c.point_is_reference.size() - tris : 0;
        const bool single = tris > 0 && c.edge_status.size() < 3 * tris;
        file.single_status += single;
        if (d.unused_points == 0 && d.unused_references == 0 && 2 * uint64_t(d.components) == surplus) {
          ++file.exact;
          file.exact_triangles += tris;
          file.single_status_exact += single;
        }
        MeasureFacing(c, d, MeasureEdges(d, file), file);
        MeasurePieces(d, file);
        const a3dlib::FlatFaces flat = a3dlib::CheckFlatFaces(c, d);
        file.flat_corners += flat.corners;
        file.flat_corners_off += flat.corners_off;
        const double origin_miss = a3dlib::OriginMiss(c, d);
        if (flat.miss >= a3dlib::kVisibleDrift) {
          file.bent_triangles += tris;
          if (origin_miss < a3dlib::kVisibleDrift) file.bent_only_triangles += tris;
        }
        if (a3dlib::AgainstStoredNormals(c, d) >= a3dlib::kVisibleFolds) {
          file.folded_triangles += tris;
          if (std::max(origin_miss, flat.miss) < a3dlib::kVisibleDrift) file.folded_only_triangles += tris;
        }
        if (c.has_origin && tris > 0) {
          ++file.with_origin;
          file.origin_triangles += tris;
          const OriginCheck origin = CheckOrigin(c, d);
          if (origin.Reproduced(c.tolerance)) {
            ++file.centred;
            file.centred_triangles += tris;
          }
          if (origin.Distorted()) file.distorted_triangles += tris;
        }
        auto box = boxes.find(uint32_t(i));
        if (box != boxes.end()) {
          const double* b = box->second;
          for (size_t v = 0; v < d.coords.size(); v += 3) {
            ++file.boxed_points;
            for (int k = 0; k < 3; ++k)
              if (d.coords[v + k] < b[k] - c.tolerance || d.coords[v + k] > b[k + 3] + c.tolerance) {
                ++file.points_outside_box;
                break;
              }
          }
        }
      }
    }
    EXPECT_EQ(file.triangles, facts["compressed_triangles_total"].Uint());
    // Every coded point is a vertex, also where the traversal went astray
    // and no triangle took it.
    EXPECT_EQ(file.vertices, facts["compressed_new_points_total"].Uint());
    coded_points += facts["compressed_new_points_total"].Uint();
    std::printf("%-58.58s %5llu %9llu %9llu %8.4f %8.4f %8.4f\n", entry.first.c_str(),
                (unsigned long long)file.tessellations, (unsigned long long)file.triangles,
                (unsigned long long)facts["compressed_triangles_total"].Uint(),
                file.tessellations ? double(file.exact) / file.tessellations : 1.0,
                file.edges ? double(file.paired) / file.edges : 1.0,
                file.paired ? double(file.consistent) / file.paired : 1.0);
    all.Add(file);
  }
  ASSERT_GT(files, 0u);
  const double exact = double(all.exact) / all.tessellations;
  const double exact_triangles = double(all.exact_triangles) / all.triangles;
  const double paired = double(all.paired) / all.edges;
  const double agree = double(all.consistent) / all.paired;
  const double overfull = double(all.overfull) / all.edges;
  const double degenerate = double(all.degenerate) / all.triangles;
  std::printf(
      "corpus: %zu files, %llu tessellations, %llu triangles, %llu vertices of %llu coded points\n"
      "  streams used up exactly: %.4f of tessellations, %.4f of triangles\n"
      "  edges shared by exactly two triangles: %.4f; of those, opposite walks: %.5f\n"
      "  edges on three or more triangles: %.5f; degenerate triangles: %.5f\n"
      "  points checked against a part box: %llu, outside: %llu\n"
      "  one status per triangle: %llu tessellations, %llu used up exactly\n"
      "  stored origin reproduced: %llu of %llu tessellations, %.4f of their triangles; "
      "off by a hundredth of the size or more: %.4f of their triangles\n"
      "  corners of planar faces within three tolerances of their face's plane: %.4f of %llu; "
      "faces bent by a hundredth of the size or more: %.4f of all triangles (%.4f where the origin does not show it)\n"
      "  stored normals decoded: %llu of %llu tessellations; corner normal . triangle normal: %.4f on average; "
      "triangles facing against their normals: %.4f; "
      "folded in two hundredths of their triangles or more: %.4f of all triangles (%.4f where no drift shows)\n"
      "  normals recalculated: %llu of %llu tessellations; corner normal . triangle normal: %.4f on average\n"
      "  closed solids: %llu, facing outwards: %llu; closed pieces: %llu, facing outwards: %llu\n",
      files, (unsigned long long)all.tessellations, (unsigned long long)all.triangles,
      (unsigned long long)all.vertices, (unsigned long long)coded_points, exact, exact_triangles, paired, agree, overfull, degenerate,
      (unsigned long long)all.boxed_points, (unsigned long long)all.points_outside_box,
      (unsigned long long)all.single_status, (unsigned long long)all.single_status_exact,
      (unsigned long long)all.centred, (unsigned long long)all.with_origin,
      all.origin_triangles ? double(all.centred_triangles) / all.origin_triangles : 1.0,
      all.origin_triangles ? double(all.distorted_triangles) / all.origin_triangles : 0.0,
      all.flat_corners ? 1.0 - double(all.flat_corners_off) / all.flat_corners : 1.0,
      (unsigned long long)all.flat_corners, double(all.bent_triangles) / all.triangles,
      double(all.bent_only_triangles) / all.triangles,
      (unsigned long long)all.normals_decoded, (unsigned long long)all.stored_normals,
      all.corners ? all.corner_cos / all.corners : 0.0, all.corners ? 3.0 * all.against / all.corners : 0.0,
      double(all.folded_triangles) / all.triangles, double(all.folded_only_triangles) / all.triangles,
      (unsigned long long)all.recalculated,
      (unsigned long long)all.to_recalculate,
      all.recalculated_corners ? all.recalculated_cos / all.recalculated_corners : 0.0,
      (unsigned long long)all.closed, (unsigned long long)all.outward, (unsigned long long)all.closed_pieces,
      (unsigned long long)all.outward_pieces);
  EXPECT_EQ(all.out_of_range, 0u);
  // Streams with one status per triangle decode exactly, every one of them.
  EXPECT_GT(all.single_status, 0u);
  EXPECT_EQ(all.single_status_exact, all.single_status);
  // Floors a little under the measured figures (printed above). Swapping the
  // stack order or the edge sides, or winding the first triangle the other
  // way, drops the edge agreement to about one half and most streams stop
  // being used up exactly.
  EXPECT_GE(exact, 0.995);
  EXPECT_GE(exact_triangles, 0.98);
  EXPECT_GE(paired, 0.70);
  // Lower than the other floors: a few streams of writers that state a
  // reversed normal per triangle close onto points across edges walked the
  // same way.
  EXPECT_GE(agree, 0.996);
  // Edges on three or more triangles and degenerate triangles are what an
  // unrepaired side exchange leaves; a repair search that gives up early
  // (at the first anomaly it cannot mend, or by counting its tries as whole
  // passes) leaves half as many again, or more.
  EXPECT_LE(overfull, 0.00045);
  EXPECT_LE(degenerate, 0.0001);
  // Points drift slightly in long chains of thin triangles; they must still
  // stay in their part's box, grown by the tolerance, almost always (476 of
  // 11,200 checked lie outside today; 1,071 before the turbine part whose
  // stream only comes out exact once the normals steer its sides did).
  EXPECT_LE(all.points_outside_box, all.boxed_points / 20);
  // Small tessellations reproduce their origin almost always; large ones
  // often do not, because points drift (see the note in the decoder).
  EXPECT_GE(double(all.centred) / all.with_origin, 0.94);
  // Where the drift is large enough to see: about a third of the triangles
  // today (34.1%), in the long thin triangles of CAD parts. A ceiling, so that
  // it can only get better (without settling the points onto their planar
  // faces 34.8% are, and reading the sides of three-status writers from the
  // search alone leaves 35.8%).
  EXPECT_LE(double(all.distorted_triangles) / all.origin_triangles, 0.342);
  // Points on faces the file calls planar lie within a tolerance or so of
  // their face's plane where they came out as the writer had them; in parts
  // whose points drift, most are off by more. Today over two thirds are
  // within three tolerances (68.7%; in tessellations that reproduce their
  // origin, over 99%; 66.9% without settling). A floor, so that it can only
  // get better.
  EXPECT_GE(1.0 - double(all.flat_corners_off) / all.flat_corners, 0.68);
  // Stored normals: all but one stream in 250 decode (those left are
  // streams whose bits do not come out even; eight more come out even once
  // the sides of flat triangles their writers wound the other way are
  // exchanged, six more, 219,000 triangles, once the search for the
  // exchanges follows the normals, and two more, 2,994 triangles, once it
  // may exchange triangles in any order), and they lie along their triangles
  // (on average, 0.88; a smooth normal leans away from a triangle by up to half
  // the angle to its neighbours; 0.913 before those six drifting parts got
  // their normals and were measured). Reading the frame
  // in the traversal's order instead of by vertex number drops the average
  // to about 0.2. Turning the triangles the way the file says they face puts
  // nine in ten closed solids outside out (the traversal alone: about one in
  // ten). Counted by connected piece, where the writers of one status per
  // triangle count most (their tessellations hold many pieces each), over
  // nineteen in twenty do; keeping those writers' traversal, under a third.
  EXPECT_GE(double(all.normals_decoded) / all.stored_normals, 0.9965);
  EXPECT_GE(all.corner_cos / all.corners, 0.875);
  // Some writers start a tessellation's components either way round: each
  // component is turned the way its own normals say (turning them all one
  // way leaves 3.48% of these triangles facing against their normals, 3.33%
  // so, 3.01% once points are settled onto their planar faces, 4.08% since
  // six drifting parts more have their normals, 4.09% with two more). Most
  // of what remains lies in parts whose points drift.
  EXPECT_LE(3.0 * all.against / all.corners, 0.042);
  // Parts with two hundredths of their triangles folded over or more look
  // crumpled in places: 22.9% of the triangles today (17.9% before six
  // drifting parts of 219,000 triangles had normals to be measured by; 18.5%
  // without settling then), less than half of them in curved parts whose
  // origin and flat faces do not show a drift (9.8% of all; parts whose drift
  // the stored normals' sides mended count there now). Ceilings, the second
  // unmoved by parts that drift.
  EXPECT_LE(double(all.folded_triangles) / all.triangles, 0.23);
  EXPECT_LE(double(all.folded_only_triangles) / all.triangles, 0.1);
  EXPECT_GE(double(all.outward) / all.closed, 0.9);
  EXPECT_GE(double(all.outward_pieces) / all.closed_pieces, 0.95);
  // Where the file asks for normals to be recalculated, every tessellation
  // gets them; they lean away from their triangles only where a smooth
  // surface curves (normals against the winding would make this negative).
  EXPECT_EQ(all.recalculated, all.to_recalculate);
  EXPECT_GT(all.to_recalculate, 0u);
  EXPECT_GE(all.recalculated_cos / all.recalculated_corners, 0.95);
  EXPECT_EQ(all.not_unit, 0u);
}

// The n-th tessellation of a corpus file, counting over its file structures,
// decoded; `fields` (when given) is pointed at what the file stores for it.
void DecodeNth(const std::string& name, size_t n, a3dlib::PrcModel& model, a3dlib::DecodedTess& d,
               const a3dlib::CompressedTessFields** fields = nullptr) {
  std::string error;
  ASSERT_TRUE(a3dlib::ReadPrcFile(CorpusDir() + name, model, error)) << error;
  std::vector<const a3dlib::PrcTessellation*> all;
  for (const auto& fs : model.file_structures)
    for (const auto& tess : fs.tessellations) all.push_back(&tess);
  ASSERT_LT(n, all.size());
  ASSERT_EQ(all[n]->type, 173u);
  if (fields != nullptr) *fields = &all[n]->compressed;
  ASSERT_TRUE(a3dlib::DecodeCompressedTess(all[n]->compressed, d, error)) << error;
}

// The same, kept together.
struct Nth {
  a3dlib::PrcModel model;
  a3dlib::DecodedTess d;
  const a3dlib::CompressedTessFields* fields = nullptr;
};
void DecodeNth(const std::string& name, size_t n, Nth& out) { DecodeNth(name, n, out.model, out.d, &out.fields); }

// Twice the area of triangle i seen from above: positive where it faces up.
double UpwardArea(const a3dlib::DecodedTess& d, size_t i) {
  const double* a = &d.coords[3 * d.triangles[3 * i]];
  const double* b = &d.coords[3 * d.triangles[3 * i + 1]];
  const double* c = &d.coords[3 * d.triangles[3 * i + 2]];
  return (b[0] - a[0]) * (c[1] - a[1]) - (b[1] - a[1]) * (c[0] - a[0]);
}

// Stored normals against the surface they belong to. A box of planar faces
// states one normal per face: each is its triangles' normal (to the
// tolerance the points are stored to). So is each of a box whose four long
// sides are one face: each vertex on that face states one normal for each
// side it is on, and each corner takes its own side's. A tube
// surface states one smooth normal per vertex: each leans the way the
// triangles around its vertex face. Either fails when the frame is read in
// the wrong order or with the x and y bits exchanged or ignored (the tube's
// average then falls to 0.96 or less).
TEST_F(CompressedCorpus, StoredNormalsLieAlongTheSurface) {
  for (size_t box : {15u, 1u}) {
    SCOPED_TRACE("box " + std::to_string(box));
    a3dlib::PrcModel model;
    a3dlib::DecodedTess d;
    DecodeNth("3D-PDF-Sample-School.stream-48.prc", box, model, d);
    ASSERT_EQ(d.corner_normals.size(), d.triangles.size());
    for (size_t t = 0; t < d.triangles.size() / 3; ++t) {
      double n[3];
      ASSERT_TRUE(TriangleNormal(d, t, n));
      for (int k = 0; k < 3; ++k) {
        const double* m = CornerNormal(d, t, k);
        EXPECT_GT(m[0] * n[0] + m[1] * n[1] + m[2] * n[2], 0.9999) << "triangle " << t;
      }
    }
  }
  {
    a3dlib::PrcModel model;
    a3dlib::DecodedTess d;
    DecodeNth("streamtubes.stream-14.prc", 0, model, d);
    const size_t tris = d.triangles.size() / 3;
    ASSERT_EQ(d.corner_normals.size(), 3 * tris);
    std::vector<double> around(d.coords.size(), 0.0);
    for (size_t t = 0; t < tris; ++t) {
      double n[3];
      if (!TriangleNormal(d, t, n)) continue;
      for (int k = 0; k < 3; ++k)
        for (int a = 0; a < 3; ++a) around[3 * d.triangles[3 * t + k] + a] += n[a];
    }
    double sum = 0;
    for (size_t t = 0; t < tris; ++t)
      for (int k = 0; k < 3; ++k) {
        const double* g = &around[3 * d.triangles[3 * t + k]];
        const double* m = CornerNormal(d, t, k);
        const double l = std::sqrt(g[0] * g[0] + g[1] * g[1] + g[2] * g[2]);
        if (l > 0) sum += (g[0] * m[0] + g[1] * m[1] + g[2] * m[2]) / l;
      }
    const double mean = sum / (3 * tris);
    std::printf("tube: corner normal . vertex normal of the surface: %.6f on average\n", mean);
    EXPECT_GE(mean, 0.9999);
  }
}

// Streams whose writers wound a flat triangle the other way, which the
// traversal does not show: read as the file has them, their normals stop
// making sense. With that triangle's sides exchanged (in 2368282 #1, with an
// exchange the traversal's repair had made up for it taken back), both
// their normals and their traversal come out even.
TEST_F(CompressedCorpus, FlatTrianglesWoundTheOtherWayAreFoundByTheirNormals) {
  const struct {
    const char* file;
    size_t tessellation;
  } cases[] = {
      {"Distributor-(M10)-3D.stream-11.prc", 6}, {"Distributor-(M10)-3D.stream-11.prc", 8},
      {"Distributor-(M10)-3D.stream-11.prc", 89}, {"Distributor-(M10)-3D.stream-11.prc", 97},
      {"DRL_3DPDF.stream-403.prc", 163},          {"3dpdf-Aero-Turbine.stream-105.prc", 809},
      {"2368573.stream-146.prc", 2},              {"2368282.stream-152.prc", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " #" + std::to_string(c.tessellation));
    a3dlib::PrcModel model;
    a3dlib::DecodedTess d;
    DecodeNth(c.file, c.tessellation, model, d);
    EXPECT_EQ(d.corner_normals.size(), d.triangles.size());
    EXPECT_EQ(d.unused_points + d.unused_references, 0u);
  }
}

// Writers of three statuses per triangle that store normals say in them
// which way each triangle faces, and exchange the sides of the triangles that
// face along their traversal's winding. Read with those exchanges, these
// parts come out where their writers had them (the stored origin reproduced
// to a thousandth of their size), and the last one's normals come out even
// at all. Searched for from the stream alone, the exchanges found keep the
// stream and the normals even but leave the first three distorted (by 5.8%,
// 7.9% and 1.4% of their size), and the last one's normals stop at triangle
// 126 of 639.
TEST_F(CompressedCorpus, SidesFollowTheStoredNormals) {
  const struct {
    const char* file;
    size_t tessellation;
    bool reproduces_origin;  // false where the part's points drift even so
  } cases[] = {
      {"Model Viewer.stream-256.prc", 29, true},
      {"Work Instruction.stream-331.prc", 105, true},
      {"DRL_3DPDF.stream-403.prc", 139, true},
      {"2368573.stream-146.prc", 1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " #" + std::to_string(c.tessellation));
    Nth t;
    ASSERT_NO_FATAL_FAILURE(DecodeNth(c.file, c.tessellation, t));
    EXPECT_EQ(t.d.corner_normals.size(), t.d.triangles.size());
    EXPECT_EQ(t.d.unused_points + t.d.unused_references, 0u);
    if (c.reproduces_origin) {
      EXPECT_LT(a3dlib::OriginMiss(*t.fields, t.d), 1e-3);
    }
  }
}

// The stream used up exactly (every coded point and reference, one first
// triangle per two surplus reference bits) and every corner given a stored
// normal.
void ExpectStreamAndNormalsUsedUp(const Nth& t) {
  const a3dlib::DecodedTess& d = t.d;
  EXPECT_EQ(d.unused_points, 0u);
  EXPECT_EQ(d.unused_references, 0u);
  EXPECT_EQ(2 * uint64_t(d.components), t.fields->point_is_reference.size() - d.triangles.size() / 3);
  EXPECT_EQ(d.corner_normals.size(), d.triangles.size());
  EXPECT_FALSE(d.normals.empty());
}

// Parts whose stored normals only come out even once the search for side
// exchanges follows them (their writers exchanged the sides of triangles that
// state no normal of their own): two lamp parts that the search guided by the
// stream alone left with coded points and references over (4 and 2, 0 and
// 12) and 23% and 32% of their size off their stored centre, a turbine part
// 53% off it, and a distributor part 25% off it with six edges of three
// triangles (where the search takes its wrong turn, long before its normals
// stop making sense). Read so, every stream is used up exactly, every corner
// has its normal, and each part comes much nearer its stored centre (the
// distributor part onto it; the points of the others still drift). Read so
// too: a turbine part of 143,251 triangles with 62 references over and 339
// edges of three triangles (the search starts from where the stream first
// stops making sense); its points drift about as far as before.
TEST_F(CompressedCorpus, NormalsSteerTheSideSearchWhereTheyDoNotComeOutEven) {
  const struct {
    const char* file;
    size_t tessellation;
    double miss;  // ceiling of the offset from the stored centre, as a share of the size
  } cases[] = {
      {"3D_PDF_Lamp.stream-273.prc", 0, 0.05},
      {"3D_PDF_Lamp.stream-273.prc", 2, 0.15},
      {"3dpdf-Aero-Turbine.stream-105.prc", 810, 0.15},
      {"Distributor-(M10)-3D.stream-11.prc", 14, 0.02},
      {"3dpdf-Aero-Turbine.stream-105.prc", 807, 0.16},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " #" + std::to_string(c.tessellation));
    Nth t;
    ASSERT_NO_FATAL_FAILURE(DecodeNth(c.file, c.tessellation, t));
    ExpectStreamAndNormalsUsedUp(t);
    EXPECT_LT(a3dlib::OriginMiss(*t.fields, t.d), c.miss);
  }
}

// Gear-box parts whose traversal took two wrong turns that hide each other:
// mending either alone gets the stored normals no further (or less far), so
// a search that adds exchanges in the order of the triangles, each where the
// normals get furthest, never finds both. Found, the stream and the normals
// are used up exactly, and each part closes into a solid: #8 (before: 8 edges
// of three triangles, 74 on one triangle) and #27 (6 and 20; another reading
// whose normals come out even too leaves 14 edges on one triangle, and the
// search takes the one that closes).
TEST_F(CompressedCorpus, WrongTurnsThatHideEachOtherAreFoundInAnyOrder) {
  for (size_t tessellation : {8u, 27u}) {
    SCOPED_TRACE("#" + std::to_string(tessellation));
    Nth t;
    ASSERT_NO_FATAL_FAILURE(DecodeNth("3D-PDF-Sample-Gear-Box.stream-48.prc", tessellation, t));
    ExpectStreamAndNormalsUsedUp(t);
    Figures f;
    EXPECT_TRUE(MeasureEdges(t.d, f));
    EXPECT_EQ(f.overfull, 0u);
    EXPECT_EQ(f.out_of_range, 0u);
  }
}

// Gear-box parts whose stored normals no reading the searches find brings
// out even: the output is the reading whose trouble comes latest, which
// leaves fewer holes and fewer triangles laid over others than the plain
// one (#15: 17 edges of three triangles and 137 of one; #24: 26 and 277).
// The normals are still not given.
TEST_F(CompressedCorpus, WhereNoReadingComesOutEvenTheOneThatGoesFurthestIsKept) {
  const struct {
    size_t tessellation;
    uint64_t overfull, open;  // ceilings
  } cases[] = {{15, 8, 64}, {24, 8, 240}};
  for (const auto& c : cases) {
    SCOPED_TRACE("#" + std::to_string(c.tessellation));
    Nth t;
    ASSERT_NO_FATAL_FAILURE(DecodeNth("3D-PDF-Sample-Gear-Box.stream-48.prc", c.tessellation, t));
    EXPECT_EQ(t.d.triangles.size() / 3, t.fields->triangle_face.size());
    EXPECT_TRUE(t.d.normals.empty());
    Figures f;
    MeasureEdges(t.d, f);
    EXPECT_EQ(f.out_of_range, 0u);
    EXPECT_LE(f.overfull, c.overfull);
    EXPECT_LE(f.edges - f.interior, c.open);
  }
}

// Parts whose points drift in the plain decode, settled onto the planes of
// their planar faces: the beam of the school model (every true point on a
// grid of 1,250 tolerances around the stored origin; decoded plainly, its
// last points are 116 tolerances off it, and its seventh a fifth of a
// tolerance off where its writer had it), and gear box and turbine parts
// 103, 7,838 and 414 tolerances off their stored centre (the first with its
// one planar face bent by 1.1% of its size). Settled, the beam's points lie
// within a tolerance and a half of the grid, and each part centres on its
// stored origin with its planar faces flat and its stored normals decoded
// on the settled points, along its triangles.
TEST_F(CompressedCorpus, DriftingPartsSettleOntoTheirPlanarFaces) {
  const struct {
    const char* file;
    size_t tessellation;
    double grid;  // tolerances between the true points' coordinates; 0 when not known
  } cases[] = {
      {"3D-PDF-Sample-School.stream-48.prc", 237, 1250},
      {"3D-PDF-Sample-Gear-Box.stream-48.prc", 0, 0},
      {"3D-PDF-Sample-Gear-Box.stream-48.prc", 17, 0},
      {"3dpdf-Aero-Turbine.stream-105.prc", 811, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " #" + std::to_string(c.tessellation));
    Nth t;
    ASSERT_NO_FATAL_FAILURE(DecodeNth(c.file, c.tessellation, t));
    const a3dlib::DecodedTess& d = t.d;
    const a3dlib::CompressedTessFields* fields = t.fields;
    ASSERT_TRUE(fields->has_origin);
    const a3dlib::FlatFaces flat = a3dlib::CheckFlatFaces(*fields, d);
    EXPECT_GT(flat.corners, 0u);
    EXPECT_EQ(flat.corners_off, 0u);
    EXPECT_LT(a3dlib::OriginOffset(*fields, d.coords), 4 * fields->tolerance);
    if (!fields->must_recalculate_normals) {
      EXPECT_EQ(d.corner_normals.size(), d.triangles.size());
      EXPECT_LT(a3dlib::AgainstStoredNormals(*fields, d), 0.005);
    }
    if (c.grid > 0) {
      double worst = 0;
      for (size_t v = 0; v < d.coords.size(); v += 3)
        for (int k = 0; k < 3; ++k) {
          const double at = (d.coords[v + k] - fields->origin[k]) / fields->tolerance;
          worst = std::max(worst, std::fabs(at - c.grid * std::nearbyint(at / c.grid)));
        }
      EXPECT_LT(worst, 1.5);
    }
  }
}

// A north arrow on a terrain map, by a writer that states a reversed normal
// per triangle: a star pyramid, then a smaller star whose fan of eight
// triangles only closes when the sides follow vertex numbers and those bits.
// Its stored origin is the mean of its points.
// Decoding into a tessellation that still holds an earlier one (its memory
// is reused) gives exactly what decoding into a fresh one gives: nothing of
// the earlier one stays behind, normals least of all.
TEST_F(CompressedCorpus, DecodingIntoAUsedTessellationLeavesNothingOfTheOldOne) {
  const struct {
    const char* file;
    size_t index;
  } order[] = {
      {"streamtubes.stream-14.prc", 0},           // large, a normal per vertex
      {"3D-PDF-Sample-School.stream-48.prc", 15},  // small, one normal per planar face
      {"3D-PDF-Sample-Chasis.stream-48.prc", 0},   // normals to be recalculated, turned over
      {"3D-PDF-Sample-School.stream-48.prc", 15},
      {"3D-PDF-Sample-School.stream-48.prc", 12},  // stored normals that do not come out even: none
      {"2368282.stream-152.prc", 0},               // normals that come out even once they steer the sides
      {"3D-PDF-Sample-Gear-Box.stream-48.prc", 27},  // normals that come out even with exchanges in any order
      {"21787509_A1-PMI_Test_Tray_Handle.stream-51.prc", 19},  // normals that come out even on no reading found
      {"3D-PDF-Sample-School.stream-48.prc", 15},
  };
  a3dlib::DecodedTess reused;
  for (const auto& o : order) {
    SCOPED_TRACE(std::string(o.file) + " #" + std::to_string(o.index));
    a3dlib::PrcModel model;
    a3dlib::DecodedTess fresh;
    DecodeNth(o.file, o.index, model, fresh);
    std::vector<const a3dlib::PrcTessellation*> all;
    for (const auto& fs : model.file_structures)
      for (const auto& tess : fs.tessellations) all.push_back(&tess);
    std::string error;
    ASSERT_TRUE(a3dlib::DecodeCompressedTess(all[o.index]->compressed, reused, error)) << error;
    EXPECT_EQ(reused.coords, fresh.coords);
    EXPECT_EQ(reused.triangles, fresh.triangles);
    EXPECT_EQ(reused.triangle_face, fresh.triangle_face);
    EXPECT_EQ(reused.normals, fresh.normals);
    EXPECT_EQ(reused.corner_normals, fresh.corner_normals);
    EXPECT_EQ(reused.normals_recalculated, fresh.normals_recalculated);
    EXPECT_EQ(reused.turned_over, fresh.turned_over);
    EXPECT_EQ(reused.face_count, fresh.face_count);
    EXPECT_EQ(reused.components, fresh.components);
    EXPECT_EQ(reused.unused_points, fresh.unused_points);
    EXPECT_EQ(reused.unused_references, fresh.unused_references);
    // Recalculated normals replace whatever the tessellation held, too.
    a3dlib::RecalculateNormals(all[o.index]->compressed, reused);
    a3dlib::RecalculateNormals(all[o.index]->compressed, fresh);
    EXPECT_EQ(reused.normals, fresh.normals);
    EXPECT_EQ(reused.corner_normals, fresh.corner_normals);
  }
}

TEST_F(CompressedCorpus, StarOfANorthArrowComesOutWhole) {
  a3dlib::PrcModel model;
  a3dlib::DecodedTess d;
  const a3dlib::CompressedTessFields* t = nullptr;
  ASSERT_NO_FATAL_FAILURE(DecodeNth("St.Helens-elevation.stream-234.prc", 1, model, d, &t));
  ASSERT_EQ(d.coords.size(), 3u * 28);
  ASSERT_EQ(d.triangles.size(), 3u * 24);
  const double tol = t->tolerance;
  for (int k = 0; k < 3; ++k) {
    double sum = 0;
    for (size_t v = k; v < d.coords.size(); v += 3) sum += d.coords[v];
    EXPECT_NEAR(sum / 28, t->origin[k], tol) << "axis " << k;
  }
  // The small star: apex 11 over eight points at z = 0.
  const struct {
    uint32_t vertex;
    double x, y, z;
  } points[] = {{11, 0, 0, 0.15}, {12, 0.3, 0, 0}, {13, 0.5, -0.5, 0}, {14, 0, -0.3, 0},
                {15, -0.5, -0.5, 0}, {16, -0.3, 0, 0}, {17, -0.5, 0.5, 0}};
  for (const auto& p : points) {
    EXPECT_NEAR(d.coords[3 * p.vertex], p.x, 2 * tol) << "vertex " << p.vertex;
    EXPECT_NEAR(d.coords[3 * p.vertex + 1], p.y, 2 * tol) << "vertex " << p.vertex;
    EXPECT_NEAR(d.coords[3 * p.vertex + 2], p.z, 2 * tol) << "vertex " << p.vertex;
  }
  // Every triangle of the small star has vertex 11 (the fan) and faces up.
  for (size_t t8 = 8; t8 < 16; ++t8) {
    const uint32_t* v = &d.triangles[3 * t8];
    EXPECT_TRUE(v[0] == 11 || v[1] == 11 || v[2] == 11) << "triangle " << t8;
    EXPECT_GT(UpwardArea(d, t8), 0) << "triangle " << t8;
  }
}

// A terrain whose true points are known: both tessellations of the Elo relief
// are the same elevation grid, 66 by 99 posts 5000/33 apart in x and y. Its
// traversal walks round the grid in rings two posts wide. Along the outer
// ring (its first 640 points) the traversal is stable, so there every decoded
// post must lie where the writer's own decoded post lay: within half a
// tolerance of the grid node along each axis of the frame it was coded in,
// that is within 0.71 of a tolerance across the grid's plane (allowing 0.8
// for the grid's position, which is fitted from the posts themselves). Frames
// turned end for end or set about either end of their gate put posts hundreds
// of tolerances off; points kept in single precision leave the bound from the
// first posts on, frames worked out in single precision before the end of the
// ring. (Further in, the traversal amplifies differences far below a
// tolerance, and the posts leave the grid: the drift that README describes.)
TEST_F(CompressedCorpus, PostsOfATerrainGridStayOnTheGrid) {
  const double spacing = 5000.0 / 33;
  const size_t outer_ring = 640;
  for (size_t n : {0u, 1u}) {
    SCOPED_TRACE("tessellation " + std::to_string(n));
    a3dlib::PrcModel model;
    a3dlib::DecodedTess d;
    const a3dlib::CompressedTessFields* fields = nullptr;
    ASSERT_NO_FATAL_FAILURE(DecodeNth("Elo-2010-Bedrock-Relief-PDF3D.stream-69.prc", n, model, d, &fields));
    ASSERT_EQ(d.coords.size(), 3u * 66 * 99);
    const double tol = fields->tolerance;
    // The grid's position: the first post, moved by the mean of the other
    // posts' offsets from the nodes it puts them nearest to.
    auto off = [&](size_t v, int k, double from) {
      const double c = d.coords[3 * v + k];
      return c - (from + std::round((c - from) / spacing) * spacing);
    };
    double grid[2];
    for (int k = 0; k < 2; ++k) {
      double sum = 0;
      for (size_t v = 0; v < outer_ring; ++v) sum += off(v, k, d.coords[k]);
      grid[k] = d.coords[k] + sum / outer_ring;
    }
    double farthest = 0;
    size_t at = 0;
    for (size_t v = 0; v < outer_ring; ++v) {
      const double miss = std::hypot(off(v, 0, grid[0]), off(v, 1, grid[1])) / tol;
      if (miss > farthest) farthest = miss, at = v;
    }
    std::printf("Elo #%zu: the first %zu posts lie within %.3f tolerances of the grid (farthest: post %zu)\n", n,
                outer_ring, farthest, at);
    EXPECT_LE(farthest, 0.8) << "post " << at;
  }
}

// Terrains: an elevation model is an open sheet, whose traversal winds it
// face up. Nothing in these files says which way it faces (one terrain has
// one status per triangle, the other is all first triangles), and the
// volume it seems to enclose, measured from anywhere, is no reason to turn
// it over: it must come out face up, as drawn. (Elo's drift folds a quarter
// of its area over, from its second ring of posts on; turned over as a
// whole, it would show three quarters face down.)
TEST_F(CompressedCorpus, TerrainsComeOutFaceUp) {
  const struct {
    const char* file;
    size_t n;
    double up;  // least share of the area seen from above that faces up
  } terrains[] = {{"Elo-2010-Bedrock-Relief-PDF3D.stream-69.prc", 0, 0.7},
                  {"Elo-2010-Bedrock-Relief-PDF3D.stream-69.prc", 1, 0.7},
                  {"St.Helens-elevation.stream-234.prc", 0, 0.99}};
  for (const auto& t : terrains) {
    SCOPED_TRACE(std::string(t.file) + " tessellation " + std::to_string(t.n));
    a3dlib::PrcModel model;
    a3dlib::DecodedTess d;
    ASSERT_NO_FATAL_FAILURE(DecodeNth(t.file, t.n, model, d));
    ASSERT_GT(d.triangles.size(), 3u * 10000);
    double up = 0, down = 0;
    for (size_t i = 0; i < d.triangles.size() / 3; ++i) {
      const double area = UpwardArea(d, i);
      (area > 0 ? up : down) += std::fabs(area);
    }
    std::printf("%s #%zu: %.4f of the area seen from above faces up\n", t.file, t.n, up / (up + down));
    EXPECT_GE(up / (up + down), t.up);
  }
}

}  // namespace
