#include "compressed_tess.h"
#include "crease_normals.h"
#include "edge_counter.h"
#include "file_replacement.h"
#include "planar_faces.h"
#include "vec3.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <memory>
#include <mutex>
#include <set>
#include <utility>
#include <cstdio>
#include <cstring>

namespace a3dlib {

namespace {

using namespace geom;

// Where the file says which way the surface faces, it says so triangle by
// triangle relative to the triangle (lower-numbered gate vertex,
// higher-numbered gate vertex, apex) — a first triangle's points in the order
// they came. These votes say, triangle by triangle, whether such a statement
// runs with or against the traversal's winding (g0, g1, apex).
struct Votes {
  explicit Votes(size_t triangles) : balance(triangles, 0) {}
  std::vector<int8_t> balance;  // votes along minus votes against (a triangle gets three at most)
  void Add(size_t tri, uint32_t g0, uint32_t g1, bool reversed) {
    // The winding equals the (lower, higher, apex) order when g0 < g1.
    balance[tri] = int8_t(balance[tri] + ((g0 < g1) != reversed ? 1 : -1));
  }
};

// Triangle corners in the order a writer states their normals: the gate
// vertices by number, then the apex.
inline void ByNumber(const uint32_t* t, uint32_t c[3]) {
  c[0] = t[0] < t[1] ? t[0] : t[1];
  c[1] = t[0] < t[1] ? t[1] : t[0];
  c[2] = t[2];
}

// Cosine and sine of a quarter turn times a / steps.
void QuarterTurnStep(uint32_t a, uint32_t steps, double& c, double& s) {
  c = std::cos(a * (std::acos(0.0) / steps));
  s = std::sin(a * (std::acos(0.0) / steps));
}

// The cosine and sine of every step of a quarter turn cut into 2^bits - 1
// (bits from 1 to 16), in pairs: worked out on first use and shared.
const std::vector<double>& QuarterTurnSteps(unsigned bits) {
  static std::once_flag once[17];
  static std::vector<double> tables[17];
  std::call_once(once[bits], [bits] {
    const uint32_t steps = (1u << bits) - 1;
    std::vector<double>& t = tables[bits];
    t.resize(2 * (size_t(steps) + 1));
    for (uint32_t a = 0; a <= steps; ++a) QuarterTurnStep(a, steps, t[2 * a], t[2 * a + 1]);
  });
  return tables[bits];
}

// Stored normals, stated in the frame of the triangle that needs them, taken
// in (lower, higher, apex) order: Z along that triangle's normal (negated
// when `reversed`), X along the edge leaving the corner whose angle is
// closest to a right angle, Y = Z x X. A normal is three bits (reversed, x
// reversed, y reversed) and two angles of `normal_angle_bits` bits: the
// first turns from X towards Y over a quarter turn, the second lifts towards
// Z over a quarter turn, and the x/y bits flip X and Y.
//
// The triangles' corners are read in order. The first time a vertex is read,
// a bit says whether it has several normals, and its first normal follows. A
// vertex of one normal keeps it everywhere: at every later corner, on any
// face, without another bit. A vertex of several normals, once it has stated
// its first, begins every normal it needs (at any corner on any face) with a
// bit: 1, one of its earlier normals follows, counted back from the last one
// it stated, in IndexBits(n) bits (low bit first) for n normals; 0, a new
// normal follows.
//
// A planar face has one normal: that of the vertex its first triangle starts
// by number, read as at a corner of that triangle. So a vertex first read
// there states the face's normal as its own, and a face started by a vertex of
// one normal takes that normal without a bit.
class StoredNormals {
 public:
  StoredNormals(const CompressedTessFields& f, const DecodedTess& d) : f_(f), d_(d) {}

  // Fills `normals` (x y z each) and `corner_normals` (a normal number per
  // triangle corner) and returns true when every corner got a normal and the
  // bits and angles were used up exactly; otherwise leaves both empty.
  bool Decode(std::vector<double>& normals, std::vector<uint32_t>& corner_normals, Votes& votes) {
    Start(normals, corner_normals, &votes);
    if (ReadTriangles(0, d_.triangles.size() / 3) && Even()) return true;
    normals.clear();
    corner_normals.clear();
    DropUntrustedVotes();
    return false;
  }

  // After a reading that stopped: a stream that stops making sense may have
  // done so a while before it ran out, so the votes read since the first
  // corner that chose among a vertex's normals are not trusted, and go.
  void DropUntrustedVotes() {
    if (chose_ && votes_ != nullptr) votes_->balance.swap(votes_before_choice_);
  }

  // After Decode: the triangle whose normals could not be read, or the
  // triangle count when the triangles were read through but the bits or
  // angles did not come out even.
  size_t StoppedAt() const { return stopped_at_; }

  // In steps, for trying several readings of the triangles that agree up to
  // a point: Start, then ReadTriangles in order (false at a triangle whose
  // normals cannot be read, StoppedAt); Keep notes where the reading stands,
  // and Resume goes back there. The triangles read need not be all that
  // `d` will hold. Votes are taken when `votes` is given.
  void Start(std::vector<double>& normals, std::vector<uint32_t>& corner, Votes* votes) {
    normals_ = &normals;
    corner_ = &corner;
    votes_ = votes;
    normals.clear();
    corner.assign(d_.triangles.size(), kNone);
    stopped_at_ = d_.triangles.size() / 3;
    records_ = f_.normal_angle.size() / 2;
    steps_ = f_.normal_angle_bits >= 1 && f_.normal_angle_bits <= 16 ? (1u << f_.normal_angle_bits) - 1 : 0;
    // The cosine and sine of every angle step, worked out once for all
    // tessellations; for angles of many bits only when this one has more
    // records than steps.
    if (steps_ > 0 && (f_.normal_angle_bits <= 12 || records_ > steps_)) trig_ = &QuarterTurnSteps(f_.normal_angle_bits);
    face_normal_.assign(d_.face_count, kNone);
    const size_t vertices = d_.coords.size() / 3;
    several_.assign(vertices, kUnsaid);
    // A vertex of one normal keeps it in `last_`; a vertex of several keeps
    // there the last of its normals in `chain_`.
    last_.assign(vertices, kNone);
    chain_.clear();
    bit_ = next_ = 0;
    chose_ = false;
  }

  bool ReadTriangles(size_t from, size_t to) {
    std::vector<uint32_t>& corner = *corner_;
    for (size_t i = from; i < to; ++i) {
      const uint32_t* t = &d_.triangles[3 * i];
      const uint32_t face = d_.triangle_face[i];
      const bool planar = face < f_.is_face_planar.size() && f_.is_face_planar[face] != 0;
      uint32_t c[3];
      ByNumber(t, c);
      if (planar) {
        if (face_normal_[face] == kNone) {
          uint32_t n;
          if (!Normal(c, t, c[0], n)) return StopAt(i);
          face_normal_[face] = n;
        }
        for (int k = 0; k < 3; ++k) corner[3 * i + k] = face_normal_[face];
        continue;
      }
      // Where each of the corners by number lies in the triangle: found by
      // position, not by vertex, so that a triangle with a vertex twice gives
      // every corner its own vertex's normal.
      const uint32_t swap = t[0] > t[1];
      const uint32_t at[3] = {swap, 1 - swap, 2};
      for (int k = 0; k < 3; ++k) {
        uint32_t n;
        if (!Normal(c, t, c[k], n)) return StopAt(i);
        corner[3 * i + at[k]] = n;
      }
    }
    return true;
  }

  // The votes Start was given, as taken so far.
  const Votes& VotesTaken() const { return *votes_; }

  // The bits and angles are used up exactly.
  bool Even() const {
    return bit_ == f_.normal_binary_data.size() && next_ == records_ && 2 * records_ == f_.normal_angle.size();
  }

  struct Mark {
    size_t bit, next, chain, normals;
    bool chose;
    std::vector<uint8_t> several;
    std::vector<uint32_t> last, face_normal;
  };
  void Keep(Mark& m) const {
    m.bit = bit_;
    m.next = next_;
    m.chain = chain_.size();
    m.normals = normals_->size();
    m.chose = chose_;
    m.several = several_;
    m.last = last_;
    m.face_normal = face_normal_;
  }
  void Resume(const Mark& m) {
    bit_ = m.bit;
    next_ = m.next;
    chain_.resize(m.chain);
    normals_->resize(m.normals);
    chose_ = m.chose;
    several_ = m.several;
    last_ = m.last;
    face_normal_ = m.face_normal;
    stopped_at_ = d_.triangles.size() / 3;
  }

 private:
  bool StopAt(size_t triangle) {
    stopped_at_ = triangle;
    return false;
  }

  // How many bits pick one of a vertex's `n` earlier normals, as the files
  // we know write them (1, 1, 2, 3, 3, 4, 4, 4, 4, 5 ... for n = 1, 2, 3 ...:
  // one more than it takes to count n - 1).
  static unsigned IndexBits(size_t n) {
    unsigned bits = 1;
    for (size_t m = n > 1 ? n - 2 : 0; m != 0; m >>= 1) ++bits;
    return bits;
  }

  // The normal of vertex `v` at a corner of triangle `c` (by number), or for
  // the planar face whose first triangle `v` starts.
  A3DLIB_ALWAYS_INLINE bool Normal(const uint32_t c[3], const uint32_t* t, uint32_t v, uint32_t& n) {
    if (several_[v] == kOne) {
      n = last_[v];
      return true;
    }
    if (several_[v] == kSeveral) return Choose(c, t, v, n);
    // The vertex's first normal: a bit that says whether it has several, and
    // the normal.
    bool several;
    if (!Bit(several) || !Read(c, t, n)) return false;
    several_[v] = several ? kSeveral : kOne;
    if (several) return Link(v, n, kNone);
    last_[v] = n;
    return true;
  }

  // The normal a vertex of several normals takes: one it stated before, or a
  // new one.
  bool Choose(const uint32_t c[3], const uint32_t* t, uint32_t v, uint32_t& n) {
    if (!chose_) {
      chose_ = true;
      if (votes_ != nullptr) votes_before_choice_ = votes_->balance;
    }
    const uint32_t last = last_[v];
    bool earlier;
    if (!Bit(earlier)) return false;
    if (!earlier) return Read(c, t, n) && Link(v, n, last);
    uint32_t back = 0;
    const unsigned bits = IndexBits(chain_[last].count);
    for (unsigned b = 0; b < bits; ++b) {
      bool on;
      if (!Bit(on)) return false;
      back |= uint32_t(on) << b;
    }
    if (back >= chain_[last].count) return false;
    uint32_t at = last;
    while (back-- > 0) at = chain_[at].before;
    n = chain_[at].normal;
    return true;
  }

  // Makes `n` the last normal of vertex `v` of several, after `before`.
  bool Link(uint32_t v, uint32_t n, uint32_t before) {
    if (chain_.size() >= kNone) return false;
    last_[v] = uint32_t(chain_.size());
    chain_.push_back({n, before, before == kNone ? 1 : chain_[before].count + 1});
    return true;
  }

  bool Bit(bool& on) {
    if (bit_ >= f_.normal_binary_data.size()) return false;
    on = f_.normal_binary_data[bit_++] != 0;
    return true;
  }

  static constexpr uint32_t kNone = ~0u;
  static constexpr uint8_t kUnsaid = 0, kOne = 1, kSeveral = 2;
  struct Chained {
    uint32_t normal, before, count;  // count: the vertex's normals up to this one
  };

  // Cosine and sine of a quarter turn times a / steps (none without steps).
  void CosSin(uint16_t a, double& c, double& s) const {
    if (steps_ == 0) {
      c = 1;
      s = 0;
      return;
    }
    if (a > steps_) a = uint16_t(steps_);
    if (trig_ != nullptr) {
      c = (*trig_)[2 * size_t(a)];
      s = (*trig_)[2 * size_t(a) + 1];
      return;
    }
    QuarterTurnStep(a, steps_, c, s);
  }

  // Reads the next normal in the frame of triangle `c` (by number), votes on
  // which way the traversal's triangle `t` faces, and gives the normal's index.
  bool Read(const uint32_t c[3], const uint32_t* t, uint32_t& index) {
    if (bit_ + 3 > f_.normal_binary_data.size() || next_ >= records_) return false;
    const uint8_t* bits = &f_.normal_binary_data[bit_];
    bit_ += 3;
    const bool reversed = bits[0] != 0, x_reversed = bits[1] != 0, y_reversed = bits[2] != 0;
    const uint16_t a1 = f_.normal_angle[2 * next_], a2 = f_.normal_angle[2 * next_ + 1];
    ++next_;
    double cos_turn, sin_turn, cos_lift, sin_lift;
    CosSin(a1, cos_turn, sin_turn);
    CosSin(a2, cos_lift, sin_lift);

    Vec3 p0 = Triplet(d_.coords, c[0]), p1 = Triplet(d_.coords, c[1]), p2 = Triplet(d_.coords, c[2]);
    Vec3 e01 = p1 - p0, e02 = p2 - p0, e12 = p2 - p1;
    // The angle closest to a right angle has the smallest |cosine|; squared
    // and multiplied out, the three compare without roots or divisions.
    const double l01 = Dot(e01, e01), l02 = Dot(e02, e02), l12 = Dot(e12, e12);
    const double d0 = Dot(e01, e02), d1 = Dot(e12, e01), d2 = Dot(e02, e12);
    const double at0 = d0 * d0 * l12, at1 = d1 * d1 * l02, at2 = d2 * d2 * l01;
    Vec3 x, z;
    double lx;
    if (at0 < at1 && at0 < at2) {
      x = e01;
      lx = l01;
      z = Cross(e01, e02);
    } else if (at1 < at2) {
      x = e12;
      lx = l12;
      z = Cross(e12 * -1.0, e01);
    } else {
      x = e02 * -1.0;
      lx = l02;
      z = Cross(e02, e12);
    }
    // X and Z are scaled to unit length, and Y = Z x X comes out of the
    // unscaled cross product scaled by both: the three scalings (and the
    // normal's own below) are independent of one another.
    const double lz = Dot(z, z);
    Vec3 y;
    if (lz > 0 && lx > 0) {
      const double sx = 1.0 / std::sqrt(lx), sz = (reversed ? -1.0 : 1.0) / std::sqrt(lz);
      y = Cross(z, x) * (sx * sz);
      x = x * sx;
      z = z * sz;
      if (a2 > 0 && votes_ != nullptr) votes_->Add(size_t(t - d_.triangles.data()) / 3, t[0], t[1], reversed);
    } else {
      // A triangle without area has no plane: any frame will do.
      x = lx > 0 ? x * (1.0 / std::sqrt(lx)) : Vec3{1, 0, 0};
      Vec3 axis = std::fabs(x.x) < 0.9 ? Vec3{1, 0, 0} : Vec3{0, 1, 0};
      z = Unit(Cross(x, axis));
      if (reversed) z = z * -1.0;
      y = Cross(z, x);
    }
    if (x_reversed) x = x * -1.0;
    if (y_reversed) y = y * -1.0;
    // X, Y and Z are unit vectors at right angles, so the normal is one too,
    // but for rounding; the cross product of a sliver's edges can leave Z
    // off the right angle, and such a normal is scaled again.
    Vec3 n = x * (cos_lift * cos_turn) + y * (cos_lift * sin_turn) + z * sin_lift;
    const double ln = Dot(n, n);
    if (!(std::fabs(ln - 1.0) < 1e-12)) n = Unit(n);
    std::vector<double>& out = *normals_;
    if (out.empty()) out.reserve(3 * records_);
    out.push_back(n.x);
    out.push_back(n.y);
    out.push_back(n.z);
    index = uint32_t(out.size() / 3 - 1);
    return true;
  }

  const CompressedTessFields& f_;
  const DecodedTess& d_;
  size_t records_ = 0;
  uint32_t steps_ = 0;  // angle steps in a quarter turn
  size_t next_ = 0;  // angle pairs read
  size_t bit_ = 0;   // bits read
  bool chose_ = false;  // a corner chose among a vertex's normals
  size_t stopped_at_ = 0;
  std::vector<int8_t> votes_before_choice_;
  std::vector<uint8_t> several_;  // per vertex: kUnsaid, kOne or kSeveral
  std::vector<uint32_t> face_normal_;  // per face, the normal of a planar one once read
  std::vector<uint32_t>* corner_ = nullptr;
  Votes* votes_ = nullptr;
  std::vector<uint32_t> last_;  // per vertex: its one normal, or its last in `chain_`
  std::vector<Chained> chain_;
  const std::vector<double>* trig_ = nullptr;  // cos, sin per angle step
  std::vector<double>* normals_ = nullptr;
};

// An edge waiting on the traversal stack: the triangle built on it starts
// with (v0, v1); `far` is the opposite vertex of the triangle that pushed it.
struct Gate {
  uint32_t v0, v1, far;
  uint32_t from;  // the triangle that pushed it
};

class Decoder {
 public:
  Decoder(const CompressedTessFields& f, DecodedTess& out, std::string& error)
      : f_(f), out_(out), error_(error) {}

  // Checks the fields that do not depend on the traversal.
  bool Prepare();
  // One whole traversal; the triangles in `swapped` (sorted) have their left
  // and right sides exchanged. Returns false on a fault.
  bool Pass(const std::vector<uint32_t>& swapped);
  // Goes on with the pass begun to its end, finishing it when it built every
  // triangle. Returns false on a fault.
  bool RunToEnd();
  bool Decode();
  // A pass in steps: Begin starts it, Run builds triangles until `stop_at`
  // (or the end, or with `stop_early` the first anomaly; false on a fault),
  // Finish ends a pass that built them all. The pass keeps a reference to
  // `swapped`, which must outlive it.
  void Begin(const std::vector<uint32_t>& swapped);
  bool Run(bool stop_early, uint32_t stop_at);
  void Finish();
  // Searches side exchanges from the anomaly of the pass just made; the best
  // set found goes to `best`. It stops at the first anomaly no exchange
  // mends; with `pass_over` it goes on from there instead, past every such
  // anomaly: `best` then holds what the search that stopped found, and the
  // anomaly of the pass just made is the one it could not mend.
  struct Search {
    uint32_t reach;  // the first anomaly no exchange mends, or else where the search stopped
    bool gave_up;    // it stopped at an anomaly it could not mend
    bool in_place;   // the output is a whole pass with the exchanges found: its last try
                     // used the stream up exactly, or the search passed over what it
                     // could not mend and finished the pass
  };
  Search Repair(std::vector<uint32_t>& best, bool pass_over);
  // After a full pass: coded points, references or reference bits left over,
  // or a component count that disagrees with the surplus reference bits.
  bool Inexact() const;
  // After Decode: the triangles whose sides the output exchanges (besides
  // those its stored normals exchanged, see StoredSides), and whether the
  // writer is one of three statuses per triangle (the writers that exchange
  // sides).
  const std::vector<uint32_t>& Exchanges() const { return exchanges_; }
  bool ThreeStatuses() const { return skip_treated_; }
  // After Decode: where the traversal read the stored normals as it went
  // (see StoredSides), hands them to `out`, trimmed as the output is, and
  // returns true; otherwise false, and the normals are still to be read.
  bool TakeNormals(DecodedTess& out) {
    if (!normals_read_) return false;
    out.normals.swap(along_normals_);
    out.corner_normals.swap(along_corners_);
    out.corner_normals.resize(out.triangles.size());
    return true;
  }
  // After Decode: where that reading stopped making sense before it had
  // exchanged anything and the output is the plain first pass it was made
  // in (see StoredSides), hands over the votes it took and the triangle it
  // stopped at, which reading the normals again would give too, and returns
  // true; otherwise false.
  bool TakeStoppedVotes(Votes& votes, size_t& stopped_at) {
    if (!stopped_votes_kept_) return false;
    stopped_votes_kept_ = false;
    votes = std::move(stopped_votes_);
    votes.balance.resize(out_.triangles.size() / 3, 0);
    stopped_at = stopped_votes_at_;
    return true;
  }
  // Passes that share their first triangles, for writers of three statuses
  // per triangle: From starts a pass with `exchanges`, builds it up to
  // triangle `tri` and holds it there; Again goes back to where it was held
  // and goes on with `exchanges`, which must agree with those of From before
  // that triangle. Both build up to `stop` triangles, or all, and return
  // false on a fault; the output's arrays keep their room for a whole pass
  // (Run goes on with it, Trim cuts them down once the pass is whole, and
  // Finish ends it).
  bool From(const std::vector<uint32_t>& exchanges, uint32_t tri) {
    Begin(exchanges);
    if (!Run(false, tri) || tri_ != tri) return false;
    Save(held_);
    return true;
  }
  bool Again(const std::vector<uint32_t>& exchanges, uint32_t stop) {
    Restore(held_, exchanges);
    return Run(false, stop);
  }
  uint32_t TrianglesBuilt() const { return tri_; }
  // For writers of three statuses per triangle that store normals, where the
  // output's normals do not come out even: looks for the exchanges that let
  // a pass reading the normals as it goes (see StoredSides) use them up.
  // On success the output is that whole pass, to be trimmed, its normals
  // read (TakeNormals); otherwise the output is lost. Only where
  // CanSteerByNormals (the plain reading along the traversal was made).
  bool CanSteerByNormals() const {
    return skip_treated_ && !f_.must_recalculate_normals && tri_count_ > 0 && along_reach_ != kNoReach;
  }
  bool SteerByNormals();
  // Where that finds nothing: a search that may exchange any triangle, in any
  // order, among those the traversal came through to the first sign of
  // trouble. Same contract.
  bool SteerInAnyOrder();
  // Where that finds nothing either: makes the whole pass with the exchanges
  // of its try whose trouble came latest (its triangles are those of the
  // writer for longer than the plain reading's), reading the normals as far
  // as they make sense and going on without them; false when there is no
  // such try or the pass meets a fault. The output is then that pass, to be
  // trimmed; its normals are still to be read (they do not come out even).
  bool BestEffort();
  // The output's points and triangles are written in place during a pass:
  // Begin makes room for as many as the input can code, and Trim cuts the
  // arrays down to what the pass made.
  void Trim() {
    out_.coords.resize(3 * next_offset_);
    out_.triangles.resize(3 * size_t(tri_));
    placed_from_.resize(3 * next_offset_);
  }
  // After Decode: how each point was placed (see SettlePlanarFaces).
  const std::vector<uint32_t>& PlacedFrom() const { return placed_from_; }

  // The first triangle where the stream stopped making sense: a triangle
  // closing onto its own gate, an edge pushed that already has both its
  // triangles, a field running out; or the triangle count when the pass
  // ended without using the stream up exactly. ~0u when there was none.
  // Anomalies before `passed_over_` are not counted: the repair sets it past
  // one that no exchange mends, to go on with the later ones.
  uint32_t first_anomaly_ = ~0u;
  uint32_t passed_over_ = 0;
  // Likewise the first triangle that gave an edge a third triangle (for
  // writers of three statuses per triangle; real files hold a few such
  // edges, so it is only a hint).
  uint32_t first_overfull_ = ~0u;
  // The first triangle of each component: a component's triangles follow
  // one another in the output.
  std::vector<uint32_t> component_first_;
  uint64_t steps_ = 0;  // work over all passes: triangles built, and gates the repair copies back

 private:
  // Decode's result is the pass just made: its exchanges are kept.
  bool Used() {
    exchanges_ = *swapped_;
    return true;
  }
  bool Fail(const char* why) {
    error_ = why;
    Anomaly();
    return false;
  }
  void Anomaly() {
    if (first_anomaly_ == ~0u && current_ >= passed_over_) first_anomaly_ = current_;
  }
  bool NextIsReference(bool& is_ref);
  bool ReferencedVertex(uint32_t& v);
  bool NextOffset(Vec3& d);
  Vec3 Vertex(uint32_t v) const {
    const double* p = coords_ + 3 * size_t(v);
    return {p[0], p[1], p[2]};
  }
  // The point for the offset NextOffset just read. Every vertex is a coded
  // point, in order, so it is vertex next_offset_ - 1 (and Begin made room
  // for every coded point).
  uint32_t AddVertex(Vec3 p) {
    double* to = coords_ + 3 * (next_offset_ - 1);
    to[0] = p.x;
    to[1] = p.y;
    to[2] = p.z;
    placed_from_[3 * (next_offset_ - 1)] = kNotPlaced;
    return uint32_t(next_offset_ - 1);
  }
  bool Seed(uint32_t tri);
  bool Grow(const Gate& g, uint32_t tri);
  Vec3 ApexInGateFrame(const Gate& g, Vec3 d) const;
  void AddTriangle(uint32_t g0, uint32_t g1, uint32_t apex, uint32_t tri);
  void KeepUnreachedPoints();
  // What StoredSides made of the stream: the reading its stored normals
  // give, used; or the plain first pass (no exchanges, not bound to faces),
  // made as far as `passed` says (as Pass returns it); or nothing to go on.
  enum class Sides { kRead, kPlainPass, kNone };
  Sides StoredSides(bool& passed);
  // Reads the stored normals of triangle `tri`, just built, while a pass
  // reads them as it goes; true when a normal first stated there says the
  // triangle faces along the traversal's winding (see StoredSides).
  bool FacesAlong(uint32_t tri) {
    if (!along_->ReadTriangles(tri, tri + 1)) {
      along_failed_ = true;  // Run stops before the next triangle
      return false;
    }
    return along_->VotesTaken().balance[tri] > 0;
  }
  // Goes on with the pass in place up to triangle `stop` (as Run), reading
  // the normals `n` as it goes; `stopped` says whether they stopped making
  // sense, which ends it.
  bool RunAlong(StoredNormals& n, uint32_t stop, bool& stopped) {
    along_ = &n;
    along_failed_ = false;
    const bool ran = Run(false, stop);
    along_ = nullptr;
    stopped = along_failed_;
    along_failed_ = false;
    return ran;
  }
  // The searches that steer by the stored normals: the reading of a pass,
  // the votes it takes, and where the pass is held.
  struct Steering {
    Steering(const CompressedTessFields& f, const DecodedTess& d, uint32_t tris) : normals(f, d), votes(tris) {}
    StoredNormals normals;
    Votes votes;
    StoredNormals::Mark held;  // the reading where the pass is held
    uint32_t held_at = 0;
    size_t voted_to = 0;  // votes are taken afresh from the held triangle on
  };
  enum class Along { kFault, kStopped, kShort, kEven };
  // Goes on with the pass in place up to triangle `stop`, reading the
  // normals: kStopped where they stopped making sense (`reach` is that
  // triangle), kShort where it stopped at `stop` (`reach` there), and at the
  // end (`reach` the triangle count) kEven where the stream and the normals
  // are used up exactly, kStopped otherwise; kFault on a fault.
  Along GoOnAlong(Steering& s, uint32_t stop, size_t& reach);
  // From (which see), reading the normals as `s` stands; false also where
  // they stopped making sense before `tri`.
  bool FromAlong(Steering& s, const std::vector<uint32_t>& exchanges, uint32_t tri) {
    along_ = &s.normals;
    along_failed_ = false;
    const bool there = From(exchanges, tri);
    along_ = nullptr;
    const bool stopped = along_failed_;
    along_failed_ = false;
    return there && !stopped;
  }
  // Back to the held pass and its reading, to go on with `exchanges`.
  void BackToHeld(Steering& s, const std::vector<uint32_t>& exchanges) {
    Restore(held_, exchanges);
    s.normals.Resume(s.held);
    steps_ += f_.point_array.size() / 3 / 16;
    std::fill(s.votes.balance.begin() + s.held_at, s.votes.balance.begin() + std::max(s.voted_to, size_t(s.held_at)),
              int8_t(0));
  }
  // Ends a search: where it found a reading that comes out even, its
  // exchanges are the output's, and so are its normals.
  bool Steered(bool even, std::vector<uint32_t>& exchanges) {
    StopLogging();
    if (!even) return false;
    exchanges_.swap(exchanges);
    normals_read_ = true;
    return true;
  }

  const CompressedTessFields& f_;
  DecodedTess& out_;
  std::string& error_;
  double tol_ = 0.0;
  Vec3 origin_{0, 0, 0};
  bool skip_treated_ = false;
  bool face_bound_ = false;  // gates never lead into another face
  bool sides_by_number_ = false;  // a reversed-normal bit per triangle decides the sides
  uint32_t tri_count_ = 0;
  uint32_t max_face_ = 0;
  uint32_t current_ = 0;  // triangle being built
  const std::vector<uint32_t>* swapped_ = nullptr;
  const std::vector<uint32_t> no_exchanges_;
  std::vector<uint32_t> exchanges_;  // those of the output, once decoded
  size_t next_swap_ = 0;
  size_t next_offset_ = 0;
  size_t next_ref_bit_ = 0;
  size_t next_ref_ = 0;
  std::vector<Gate> stack_;
  Gate last_gate_{0, 0, 0, 0};
  bool have_gate_ = false;
  EdgeCounter edges_;
  uint32_t tri_ = 0;  // next triangle to build
  double* coords_ = nullptr;     // out_.coords, with room for every coded point
  uint32_t* triangles_ = nullptr;  // out_.triangles, with room for every triangle that can be built
  // While a pass reads the stored normals as it goes: the reading, and
  // whether the normals stopped making sense (which ends the pass).
  StoredNormals* along_ = nullptr;
  bool along_failed_ = false;
  bool along_exchanged_ = false;  // the normals have exchanged a triangle's sides in this pass
  bool normals_read_ = false;  // the output's normals were read so, and are kept below
  std::vector<double> along_normals_;
  std::vector<uint32_t> along_corners_;
  std::vector<uint32_t> placed_from_;  // per point: gate (lower, higher) and far vertex, or kNotPlaced
  // While SteerInAnyOrder runs: per triangle, the one that pushed its gate
  // (~0u for a component's first).
  uint32_t* pushed_by_ = nullptr;
  // After SteerInAnyOrder found nothing: the exchanges of its try whose
  // trouble came latest, past the plain reading's (empty if none did).
  std::vector<uint32_t> best_effort_;
  bool stopped_votes_kept_ = false;  // see TakeStoppedVotes
  Votes stopped_votes_{0};
  size_t stopped_votes_at_ = 0;
  // Where the plain pass that read the normals as it went found them stop
  // making sense (the triangle count when it read them through), or kNoReach
  // when that pass met a fault or was not made, and its first_overfull_: see
  // SteerByNormals.
  static constexpr size_t kNoReach = ~size_t(0);
  size_t along_reach_ = kNoReach;
  uint32_t along_overfull_ = ~0u, along_anomaly_ = ~0u;

  // A repair tries each candidate exchange from a checkpoint, a pass before
  // triangle `tri` is built, instead of from the first triangle. From the
  // checkpoint on, the pass logs the edge counts it changes, so that it can
  // go back to the checkpoint. A pass restored to the checkpoint and then
  // marked also keeps the last kStackOps gates it pops and pushes, and where
  // it stands at each of the last kMarks triangles, so that it can go back
  // to a triangle it built a little earlier.
  struct Checkpoint {
    uint32_t tri = 0;
    std::vector<Gate> stack;
  };
  Checkpoint held_;  // where From holds its pass
  // Where a pass stood before a triangle, as far as the logs cannot give it
  // back (its points and triangles are the first 3 * next_offset and 3 * tri).
  struct Mark {
    uint32_t components;
    size_t next_offset, next_ref_bit, next_ref;
    uint64_t stack_ops;
    size_t edge_log;
    Gate last_gate;
    bool have_gate;
  };
  void Save(Checkpoint& c);
  // Back to the checkpoint, or to a triangle that CanGoBackTo, to go on with
  // `swapped`, which must agree with the exchanges the pass was made with on
  // every triangle before it.
  void Restore(const Checkpoint& c, const std::vector<uint32_t>& swapped);
  void KeepMarks() { marking_ = logging_; }
  bool CanGoBackTo(uint32_t tri) const {
    return marking_ && tri > marked_from_ && tri <= tri_ && tri_ - tri < kMarks &&
           stack_ops_done_ - marks_[tri % kMarks].stack_ops <= kStackOps;
  }
  void GoBackTo(uint32_t tri, const std::vector<uint32_t>& swapped);
  void ReturnTo(uint32_t tri, const Mark& m, const std::vector<uint32_t>& swapped);
  void StopLogging() {
    logging_ = marking_ = false;
    edges_.StopLog();
  }
  void Built() {
    ++tri_;
    ++steps_;
    if (marking_) marks_[tri_ % kMarks] = MarkNow();
  }
  Mark MarkNow() const {
    return {out_.components, next_offset_, next_ref_bit_, next_ref_, stack_ops_done_, edges_.LogSize(), last_gate_,
            have_gate_};
  }
  void Push(const Gate& g) {
    stack_.push_back(g);
    if (marking_) stack_ops_[stack_ops_done_++ % kStackOps] = kPushed;
  }
  Gate Pop() {
    const Gate g = stack_.back();
    stack_.pop_back();
    if (marking_) stack_ops_[stack_ops_done_++ % kStackOps] = g;
    return g;
  }
  static constexpr uint32_t kMarks = 256, kStackOps = 4096;
  static constexpr uint32_t kHorizon = 128;  // see Repair
  static constexpr Gate kPushed{~0u, ~0u, ~0u, ~0u};  // no gate has a vertex with the largest number
  bool logging_ = false;
  // A checkpoint to start the next search of a reading (`resume_face_bound_`)
  // from: that of a search that gave up, or that of a first pass of the
  // reading that the decoder holds, marked, as far as it went.
  Checkpoint resume_;
  enum class Resume { kNothing, kGaveUp, kHeldInLine } resume_from_ = Resume::kNothing;
  bool resume_face_bound_ = false;
  bool marking_ = false;
  uint32_t marked_from_ = 0;    // the checkpoint's triangle
  Mark checkpoint_mark_{};
  std::vector<Mark> marks_;     // the state before triangle t, at t % kMarks
  std::vector<Gate> stack_ops_;  // a gate popped, or kPushed, at its number % kStackOps
  uint64_t stack_ops_done_ = 0;
  // Goes on to the first anomaly, finishing a pass that reaches the end
  // without one; false on a fault.
  bool Try() { return TryUpTo(~0u); }
  // Likewise, stopping before triangle `stop_at`.
  bool TryUpTo(uint32_t stop_at) {
    if (!Run(true, stop_at)) return false;
    if (tri_ == tri_count_ && first_anomaly_ == ~0u) Finish();
    return true;
  }
};

bool Decoder::NextIsReference(bool& is_ref) {
  if (next_ref_bit_ >= f_.point_is_reference.size())
    return Fail("point_is_reference ends before the last triangle");
  is_ref = f_.point_is_reference[next_ref_bit_++] != 0;
  return true;
}

bool Decoder::ReferencedVertex(uint32_t& v) {
  if (next_ref_ >= f_.point_reference.size())
    return Fail("point_reference ends before the last reference");
  int32_t r = f_.point_reference[next_ref_++];
  if (r < 0 || size_t(r) >= next_offset_) return Fail("point reference to a point not decoded yet");
  v = uint32_t(r);
  return true;
}

bool Decoder::NextOffset(Vec3& d) {
  if (3 * next_offset_ + 3 > f_.point_array.size())
    return Fail("point_array ends before the last new point");
  const int32_t* p = &f_.point_array[3 * next_offset_++];
  d = {double(p[0]) * tol_, double(p[1]) * tol_, double(p[2]) * tol_};
  return true;
}

// The three points of a component's first triangle are predicted along the
// world axes: the first from the origin, the second from the first, the third
// from the middle of the first two. Any of them may instead refer to a point
// of an earlier component.
bool Decoder::Seed(uint32_t tri) {
  if (pushed_by_ != nullptr) pushed_by_[tri] = ~0u;
  uint32_t v[3];
  for (int i = 0; i < 3; ++i) {
    bool is_ref = false;
    if (!NextIsReference(is_ref)) return false;
    if (is_ref) {
      if (!ReferencedVertex(v[i])) return false;
      continue;
    }
    Vec3 d;
    if (!NextOffset(d)) return false;
    Vec3 base = origin_;
    if (i == 1) base = Vertex(v[0]);
    if (i == 2) base = (Vertex(v[0]) + Vertex(v[1])) * 0.5;
    v[i] = AddVertex(base + d);
  }
  // The first edge is walked from the second point to the first.
  AddTriangle(v[1], v[0], v[2], tri);
  return true;
}

// A new point is coded in a frame on its gate edge: origin at the edge's
// middle, X along the edge from its higher-numbered end to its lower-numbered
// one, Y across the edge towards the far vertex of the triangle that pushed
// it (so new points have negative Y), Z = X x Y.
//
// Writers code each point against the frame of their own decoded points, so
// a decoder that rebuilds the frames exactly as they do stays within half a
// tolerance of every point. Ours does on most tessellations, but not where a
// frame on a tiny triangle places a point far away (the long thin triangles
// of CAD prisms and cylinders): such a step magnifies a difference in the
// frame's points a hundredfold or more, and chains of them magnify it again,
// so that whole parts can come out distorted by a tenth of their size. The
// difference is larger than rounding: rounding-level changes to the
// arithmetic below move the points of such parts (the chains amplify them)
// but leave as many parts distorted. Where the true points are known, the
// writer's points made by such a step differ from ours by 1e-7 to 1e-6. On
// a terrain grid whose posts are known, ours stay within half a tolerance of
// the writer's along a stable stretch of the traversal and leave them where
// the traversal starts to amplify (ten times every forty points), as they
// would with noise of some 7e-6 tolerances added to each point: far more than
// the rounding of any order of these operations, far less than points kept in
// single precision (which break the offsets from the first points on);
// frames worked out in single precision leave as early or earlier. The stored
// origin (the centre of the points' box, or their mean) shows where it
// happened, and so does a face the file calls planar that comes out bent.
// Nor is the difference in the arithmetic at all: some thirty variants of it
// (frames in single precision built in several ways, extended precision,
// other orders of the operations, the normals of the pushing triangle or of
// its corners for Z, points snapped to grids as fine as a millionth of a
// tolerance) together reproduce the stored origin of hardly more parts than
// this one alone (a quarter of the corpus's triangles). In the gear box of
// the corpus, the first point of each part that bends a planar face stays
// the same under all the double-precision variants and under noise of a
// billionth of a tolerance added to every point; such a point comes out of a
// long lever (placed some thirty gate lengths away), so a difference of a
// fifth of a tolerance in its gate's points, too small to take any earlier
// point of the face off its plane, must already be there.
//
// The smallest part known to drift shows it whole: a beam of the school
// model in the corpus (28 triangles, every true point on a grid of 1,250
// tolerances). Its seventh point is placed 91 gate lengths off a gate of
// 2,500 tolerances, along the normal of the pushing triangle, and comes out
// a fifth of a tolerance lower than the writer had it: raised by that much
// (and nothing else changed), every later point lands within 0.8 tolerances
// of the grid; as decoded, two more such steps carry the error to 116
// tolerances. The points of that triangle come out of well-conditioned steps,
// so the writer's frame there differs from ours by some 1e-6 radians; single
// precision anywhere in the frame (4,096 placements of the roundings tried),
// or points kept in single precision in world units, relative to the origin
// or in tolerances, move that point by other amounts. Across the corpus,
// though, most faces that bend do so with no long lever within three steps
// before their first bent point: the drift does not always start so. Once
// decoded, the points are settled onto the planes of the faces the file
// calls planar where a small change of the frames does it (see
// SettlePlanarFaces): that puts the beam's seventh point where its writer
// had it, and mends a few dozen parts of the corpus.
//
// The next triangle usually waits for this point, so the frame is built
// with one root and one division between the gate's points and the point:
// X and Y stay unscaled (Y even multiplied by X's squared length) until the
// point is put together.
Vec3 Decoder::ApexInGateFrame(const Gate& g, Vec3 d) const {
  uint32_t lo = g.v0 < g.v1 ? g.v0 : g.v1;
  uint32_t hi = g.v0 < g.v1 ? g.v1 : g.v0;
  Vec3 a = Vertex(lo), b = Vertex(hi);
  Vec3 o = (a + b) * 0.5;
  Vec3 x = a - b;
  const double edge2 = Dot(x, x);
  double lx2 = edge2;
  if (!(lx2 > 0)) {
    // A gate without length: any direction will do.
    x = Vec3{1, 0, 0};
    lx2 = 1;
  }
  const Vec3 to_far = Vertex(g.far) - o;
  Vec3 y = to_far * lx2 - x * Dot(to_far, x);
  double ly2 = Dot(y, y);
  if (!(ly2 > 2e-24 * (Dot(to_far, to_far) + edge2) * (lx2 * lx2))) {
    // The pushing triangle is flat: any direction across the edge will do.
    const Vec3 axis = std::fabs(x.x) < 0.9 * std::sqrt(lx2) ? Vec3{1, 0, 0} : Vec3{0, 1, 0};
    y = axis * lx2 - x * Dot(axis, x);
    ly2 = Dot(y, y);
  }
  const double sx = 1.0 / std::sqrt(lx2), sy = 1.0 / std::sqrt(ly2);
  return o + x * (d.x * sx) + y * (d.y * sy) + Cross(x, y) * (d.z * (sx * sy));
}

bool Decoder::Grow(const Gate& g, uint32_t tri) {
  if (pushed_by_ != nullptr) pushed_by_[tri] = g.from;
  last_gate_ = g;
  have_gate_ = true;
  bool is_ref = false;
  if (!NextIsReference(is_ref)) return false;
  uint32_t apex;
  if (is_ref) {
    if (!ReferencedVertex(apex)) return false;
    if (apex == g.v0 || apex == g.v1) Anomaly();
  } else {
    Vec3 d;
    if (!NextOffset(d)) return false;
    apex = AddVertex(ApexInGateFrame(g, d));
    uint32_t* from = &placed_from_[3 * size_t(apex)];
    from[0] = std::min(g.v0, g.v1);
    from[1] = std::max(g.v0, g.v1);
    from[2] = g.far;
  }
  AddTriangle(g.v0, g.v1, apex, tri);
  return true;
}

// Appends triangle (g0, g1, apex) and pushes its neighbours. Edge status bit 2
// flags a neighbour across (g0, apex), bit 1 one across (apex, g1); when both
// are there, the one across (g0, apex) is taken first. Both keep the winding.
A3DLIB_ALWAYS_INLINE void Decoder::AddTriangle(uint32_t g0, uint32_t g1, uint32_t apex, uint32_t tri) {
  uint32_t* to = triangles_ + 3 * size_t(tri);
  to[0] = g0;
  to[1] = g1;
  to[2] = apex;
  uint8_t status = f_.edge_status[tri] & 3;
  if (skip_treated_) {
    // A gate's edge was just looked up when it was popped.
    edges_.AddLookedUp(g0, g1);
    const int right_count = edges_.Add(g1, apex), left_count = edges_.Add(apex, g0);
    // A writer only flags neighbours it has not reached yet.
    if (((status & 1) && right_count >= 2) || ((status & 2) && left_count >= 2)) Anomaly();
    if ((right_count >= 3 || left_count >= 3) && first_overfull_ == ~0u) first_overfull_ = tri;
  }
  Gate right{apex, g1, g0, tri}, left{g0, apex, g1, tri};
  // Where the file says, for every triangle, whether its normal is reversed,
  // the sides are told apart by vertex number: status bit 1 is the edge from
  // the apex to the higher-numbered gate vertex, bit 2 the edge to the lower
  // one, exchanged when the triangle's normal is reversed. Elsewhere they
  // follow the winding.
  bool swap = sides_by_number_ && ((g0 > g1) != (f_.normal_is_reversed[tri] != 0));
  if (along_ != nullptr && FacesAlong(tri)) {
    swap = !swap;
    along_exchanged_ = true;
  }
  while (next_swap_ < swapped_->size() && (*swapped_)[next_swap_] < tri) ++next_swap_;
  if (next_swap_ < swapped_->size() && (*swapped_)[next_swap_] == tri) swap = !swap;
  if (swap) std::swap(right, left);
  if (status & 1) Push(right);
  if (status & 2) Push(left);
}

bool Decoder::Prepare() {
  const size_t tri_count = f_.triangle_face.size();
  if (!std::isfinite(f_.tolerance)) return Fail("tolerance is not a finite number");
  tol_ = f_.tolerance;
  if (f_.has_origin) {
    for (float c : f_.origin)
      if (!std::isfinite(c)) return Fail("origin is not a finite point");
    origin_ = {f_.origin[0], f_.origin[1], f_.origin[2]};
  }
  if (tri_count > 0xFFFFFFFFu / 3) return Fail("too many triangles");
  // Every vertex is a coded point.
  if (f_.point_array.size() / 3 >= EdgeCounter::kMaxVertices) return Fail("too many points");
  if (f_.edge_status.size() < tri_count) return Fail("edge_status is shorter than triangle_face");
  int64_t max_face = -1;
  for (int32_t id : f_.triangle_face) {
    if (id < 0) return Fail("negative face number in triangle_face");
    if (id > max_face) max_face = id;
  }
  tri_count_ = uint32_t(tri_count);
  max_face_ = uint32_t(max_face + 1);
  // Each face is laid out for whoever reads the tessellation: face numbers
  // far beyond the triangles are only believed as far as the file stores
  // bits for those faces.
  if (max_face_ > 16 * uint64_t(tri_count) + 1024 && max_face_ > f_.is_face_planar.size())
    return Fail("face numbers run far past the triangles");
  // Writers that store three edge-status entries per triangle push every
  // untreated neighbour and leave stale entries on the stack: an edge whose
  // far side was closed meanwhile is passed over when popped. Writers that
  // store one entry per triangle never leave such entries.
  skip_treated_ = tri_count > 0 && f_.edge_status.size() >= 3 * tri_count;
  sides_by_number_ = f_.must_recalculate_normals && f_.normal_is_reversed.size() >= tri_count;
  return true;
}

bool Decoder::Pass(const std::vector<uint32_t>& swapped) {
  Begin(swapped);
  return RunToEnd();
}

bool Decoder::RunToEnd() {
  if (!Run(false, ~0u)) return false;
  if (tri_ == tri_count_) Finish();
  return true;
}

void Decoder::Begin(const std::vector<uint32_t>& swapped) {
  // The output's arrays keep their memory from pass to pass (and from the
  // caller's last tessellation): large ones cost more to map afresh than to
  // fill. The points and triangles keep their size too, until Trim.
  std::vector<double> coords = std::move(out_.coords);
  std::vector<uint32_t> triangles = std::move(out_.triangles);
  out_.Clear();
  out_.coords = std::move(coords);
  out_.triangles = std::move(triangles);
  StopLogging();
  resume_from_ = Resume::kNothing;
  swapped_ = &swapped;
  next_swap_ = next_offset_ = next_ref_bit_ = next_ref_ = 0;
  have_gate_ = false;
  stack_.clear();
  component_first_.clear();
  first_anomaly_ = first_overfull_ = ~0u;
  current_ = 0;
  tri_ = 0;
  // Every triangle takes at least one reference bit and codes at most one new
  // point (a first triangle three), so the input sizes bound all growth.
  const size_t buildable = std::min(size_t(tri_count_), f_.point_is_reference.size());
  if (skip_treated_) edges_.Reset(std::min(f_.point_array.size() / 3, 3 * buildable));
  if (out_.coords.size() < f_.point_array.size() - f_.point_array.size() % 3)
    out_.coords.resize(f_.point_array.size() - f_.point_array.size() % 3);
  if (placed_from_.size() < out_.coords.size()) placed_from_.resize(out_.coords.size());
  if (out_.triangles.size() < 3 * buildable) out_.triangles.resize(3 * buildable);
  coords_ = out_.coords.data();
  triangles_ = out_.triangles.data();
  out_.face_count = max_face_;
  out_.triangle_face.assign(f_.triangle_face.begin(), f_.triangle_face.end());
}

bool Decoder::Run(bool stop_early, uint32_t stop_at) {
  while (tri_ < tri_count_ && tri_ != stop_at) {
    if (stop_early && first_anomaly_ != ~0u) return true;
    if (along_failed_) return true;
    current_ = tri_;
    if (stack_.empty()) {
      ++out_.components;
      component_first_.push_back(tri_);
      if (!Seed(tri_)) return false;
      Built();
      continue;
    }
    const Gate g = Pop();
    if (skip_treated_ && edges_.Count(g.v0, g.v1) >= 2) continue;
    if (face_bound_ && f_.triangle_face[g.from] != f_.triangle_face[tri_]) continue;
    if (!Grow(g, tri_)) return false;
    Built();
  }
  return true;
}

void Decoder::Finish() {
  current_ = tri_count_;
  out_.unused_points = uint32_t((f_.point_array.size() / 3) - next_offset_);
  out_.unused_references = uint32_t(f_.point_reference.size() - next_ref_);
  if (Inexact()) Anomaly();
  KeepUnreachedPoints();
}

void Decoder::Save(Checkpoint& c) {
  c.tri = tri_;
  c.stack = stack_;
  logging_ = skip_treated_;
  marking_ = false;
  if (!logging_) return;
  edges_.StartLog();
  marks_.resize(kMarks);
  stack_ops_.resize(kStackOps);
  marked_from_ = tri_;
  checkpoint_mark_ = MarkNow();
}

void Decoder::Restore(const Checkpoint& c, const std::vector<uint32_t>& swapped) {
  // Copying the stack back is work too, though a gate costs far less than a
  // triangle: a sixteenth of one.
  steps_ += c.stack.size() / 16;
  stack_ = c.stack;
  ReturnTo(c.tri, checkpoint_mark_, swapped);
  marking_ = false;
}

void Decoder::GoBackTo(uint32_t tri, const std::vector<uint32_t>& swapped) {
  const Mark m = marks_[tri % kMarks];
  // Gates taken back cost what gates copied back do.
  steps_ += (stack_ops_done_ - m.stack_ops) / 16;
  while (stack_ops_done_ > m.stack_ops) {
    const Gate& g = stack_ops_[--stack_ops_done_ % kStackOps];
    if (g.v0 == kPushed.v0)
      stack_.pop_back();
    else
      stack_.push_back(g);
  }
  ReturnTo(tri, m, swapped);
}

void Decoder::ReturnTo(uint32_t tri, const Mark& m, const std::vector<uint32_t>& swapped) {
  edges_.RollbackTo(m.edge_log);
  stack_ops_done_ = m.stack_ops;
  tri_ = tri;
  current_ = tri;
  out_.components = m.components;
  component_first_.resize(m.components);
  next_offset_ = m.next_offset;
  next_ref_bit_ = m.next_ref_bit;
  next_ref_ = m.next_ref;
  have_gate_ = m.have_gate;
  last_gate_ = m.last_gate;
  swapped_ = &swapped;
  next_swap_ = size_t(std::lower_bound(swapped.begin(), swapped.end(), tri) - swapped.begin());
  first_anomaly_ = first_overfull_ = ~0u;
  error_.clear();
}

// A traversal that went astray leaves coded points that no triangle took.
// They are still the file's points, and vertex numbers are creation order,
// so they stay: in order, each in the frame of the last gate (or, with no
// gate yet, from the origin along the world axes), which keeps them next to
// the surface they were coded on.
void Decoder::KeepUnreachedPoints() {
  Vec3 d;
  while (3 * next_offset_ + 3 <= f_.point_array.size()) {
    if (!NextOffset(d)) break;
    AddVertex(have_gate_ ? ApexInGateFrame(last_gate_, d) : origin_ + d);
  }
}

bool Decoder::Inexact() const {
  size_t surplus = f_.point_is_reference.size() - std::min(f_.point_is_reference.size(), size_t(tri_count_));
  return out_.unused_points || out_.unused_references || next_ref_bit_ != f_.point_is_reference.size() ||
         surplus != 2 * size_t(out_.components);
}

// Writers of three statuses per triangle sometimes exchange a triangle's left
// and right sides: where its stored normal disagrees with the traversal's
// winding. Where the normals are stored, a pass that reads them as it goes
// follows them (StoredSides), and is used when the stream and the normals
// both come out even. Otherwise (the normals are to be recalculated, or that
// pass did not come out even) the exchanges are searched for: the stream
// then stops making sense a little after one, so each anomaly is repaired by
// trying the nearest earlier triangles with a neighbour, keeping the
// exchange that carries the decode furthest; an anomaly that no exchange
// mends is passed over, and the search goes on with the next (triangles
// without area, whose exchanges the traversal may not show at all, are seen
// to later, by MendSides). The work is bounded by a multiple of the triangle
// count; the stream is decoded with the exchanges found within it.
bool Decoder::Decode() {
  if (!Prepare()) return false;
  bool passed = false;
  const Sides sides = skip_treated_ && !f_.must_recalculate_normals ? StoredSides(passed) : Sides::kNone;
  if (sides == Sides::kRead) return Used();
  if (sides == Sides::kNone) passed = Pass(no_exchanges_);
  if (!passed && !skip_treated_) return false;
  // Real files hold the odd degenerate triangle: only a stream that is not
  // used up exactly calls for a repair.
  if (!skip_treated_ || (passed && !Inexact())) return Used();
  stopped_votes_kept_ = false;  // the output will not be that pass
  // Some writers of three statuses per triangle give every face its own
  // vertices and keep each traversal inside one face: they flag the
  // neighbours across a face's border too, but pass over those edges when
  // they pop them, and start a new first triangle instead. Both readings are
  // repaired; the one that goes further is kept.
  struct Reading {
    bool face_bound;
    std::vector<uint32_t> swapped;
    uint32_t reach;
    bool more;  // its search stopped at an anomaly it could not mend
  };
  // The first reading starts from the pass just made. A reading whose pass,
  // or whose repair, uses the stream up exactly ends the search: a repair
  // that does so stops at its winning try, a whole pass with those
  // exchanges, so the output is already in place. Readings are compared by
  // how far their searches get before an anomaly they cannot mend; only the
  // reading that is used goes on past it (on a tie, perhaps both: below).
  Reading readings[2];
  for (int i = 0; i < 2; ++i) {
    Reading& r = readings[i];
    r.face_bound = face_bound_ = i == 1;
    error_.clear();
    if (i > 0) {
      // Only a pass without an anomaly is used as it stands, so this one
      // stops at its first. It is marked from the first triangle on, so
      // that the search can start from where it stopped.
      Begin(no_exchanges_);
      Checkpoint start;
      Save(start);
      KeepMarks();
      const bool tried = Try();
      if (tried && first_anomaly_ == ~0u) return Used();
      if (tried) {
        resume_ = std::move(start);
        resume_face_bound_ = face_bound_;
        resume_from_ = Resume::kHeldInLine;
      }
    }
    const Search found = Repair(r.swapped, false);
    if (found.in_place) return Used();
    r.reach = found.reach;
    r.more = found.gave_up;
  }
  // Two readings that get equally far say nothing yet of which is right, and
  // the one used may end with points or references left over where the
  // other would leave fewer or none: then it is kept aside while the other
  // is carried on too, and the one that leaves less over is used (of equals,
  // the first).
  const bool tie = readings[1].reach == readings[0].reach;
  if (readings[1].reach > readings[0].reach) std::swap(readings[0], readings[1]);
  struct Kept {
    DecodedTess out;
    std::vector<uint32_t> placed_from;
    std::vector<uint32_t> component_first;
    size_t next_offset;
    uint32_t tri;
  };
  std::unique_ptr<Kept> kept;
  auto left_over = [](const DecodedTess& d) { return uint64_t(d.unused_points) + d.unused_references; };
  for (int i = 0; i < 2; ++i) {
    Reading& r = readings[i];
    face_bound_ = r.face_bound;
    bool done = false;
    if (r.more) {
      // Its search goes on, passing over what it cannot mend.
      first_anomaly_ = r.reach;
      done = Repair(r.swapped, true).in_place;
    }
    if (!done) {
      error_.clear();
      done = Pass(r.swapped);
    }
    if (!done) continue;  // a fault: nothing after it can be read this way
    if (!Inexact()) return Used();
    if (kept) {
      if (left_over(out_) < left_over(kept->out)) return Used();
      break;
    }
    if (i == 1 || !tie) return Used();
    kept.reset(new Kept{out_, placed_from_, component_first_, next_offset_, tri_});
  }
  if (!kept) return false;
  out_ = std::move(kept->out);
  placed_from_ = std::move(kept->placed_from);
  coords_ = out_.coords.data();
  triangles_ = out_.triangles.data();
  component_first_ = std::move(kept->component_first);
  next_offset_ = kept->next_offset;
  tri_ = kept->tri;
  error_.clear();
  exchanges_ = readings[0].swapped;
  face_bound_ = readings[0].face_bound;
  return true;
}

// Writers of three statuses per triangle that store normals say which way a
// triangle faces in the first normal a vertex states there (its reversed bit,
// relative to the triangle by vertex number): their traversal winds their
// surfaces against their normals, and where a normal says a triangle faces
// along the winding, the writer exchanged that triangle's sides. So a pass
// that reads the normals as it goes, a triangle at a time, exchanges the sides
// where they say so, and gets the whole reading in one pass where the search
// below only finds exchanges that keep the stream making sense (and in places
// other ones than the writer made, which distort the part). Triangles that
// state no new normal keep their sides (judged instead by the normals their
// corners already have, against their points, far fewer streams come out
// even). The pass is used when it uses the stream up exactly and its normals
// come out even, which a wrong exchange seldom leaves; otherwise the search
// takes over. The reading that keeps each traversal inside one face (see
// Decode) is tried too, but for one case: where the normals stop making
// sense before they have exchanged anything, the pass so far is the plain
// first pass that the search starts from, so it goes on as that (in the files
// we know, the reading bound to faces never comes out even then).
Decoder::Sides Decoder::StoredSides(bool& passed) {
  StoredNormals normals(f_, out_);
  for (int i = 0; i < 2; ++i) {
    face_bound_ = i == 1;
    Begin(no_exchanges_);
    Votes votes(out_.triangles.size() / 3);
    normals.Start(along_normals_, along_corners_, &votes);
    along_exchanged_ = false;
    bool stopped = false;
    const bool ran = RunAlong(normals, ~0u, stopped);
    if (i == 0 && ran) {
      along_reach_ = stopped ? normals.StoppedAt() : tri_ == tri_count_ ? tri_count_ : kNoReach;
      along_overfull_ = first_overfull_;
      along_anomaly_ = first_anomaly_;
    }
    if (ran && stopped && i == 0 && !along_exchanged_) {
      normals.DropUntrustedVotes();
      stopped_votes_ = std::move(votes);
      stopped_votes_at_ = normals.StoppedAt();
      stopped_votes_kept_ = true;
      passed = RunToEnd();
      return Sides::kPlainPass;
    }
    if (!ran || stopped || tri_ != tri_count_) continue;
    Finish();
    if (!Inexact() && normals.Even()) {
      normals_read_ = true;
      return Sides::kRead;
    }
  }
  face_bound_ = false;
  error_.clear();
  return Sides::kNone;
}

Decoder::Along Decoder::GoOnAlong(Steering& s, uint32_t stop, size_t& reach) {
  bool stopped = false;
  const bool ran = RunAlong(s.normals, stop, stopped);
  s.voted_to = std::max(s.voted_to, size_t(tri_));
  if (!ran) return Along::kFault;
  if (stopped) {
    reach = s.normals.StoppedAt();
    return Along::kStopped;
  }
  if (tri_ < tri_count_) {
    reach = tri_;
    return Along::kShort;
  }
  Finish();
  reach = tri_count_;
  return !Inexact() && s.normals.Even() ? Along::kEven : Along::kStopped;
}

// A pass that reads the normals as it goes exchanges the sides where a
// triangle states a normal that says so; a triangle that states none says
// nothing, and where the writer exchanged the sides of such a triangle (or
// the normals' word was not the writer's), the normals stop making sense a
// little or a long while later. So the search exchanges, in turn, the
// nearest triangles with a neighbour (after the last exchange made) before
// where the normals stop, and before the first edge that got a third
// triangle and the first anomaly of the stream where those come earlier.
// Each try goes on from the pass held just before its candidates; the try
// whose normals get furthest is kept, or the first that gets well past where
// they stopped, and the search goes on from where that one stops, until a
// pass uses the stream and the normals up exactly. A wrong exchange soon
// leaves the normals making no sense, and one that uses every bit and angle
// of them up exactly is rare. Work is bounded: triangles built, and the
// normals' state taken back for each try.
bool Decoder::SteerByNormals() {
  constexpr size_t kCandidates = 16;
  constexpr uint32_t kAhead = 2048;
  if (!CanSteerByNormals()) return false;
  const uint64_t budget = steps_ + 16 * uint64_t(tri_count_) + 100000;
  face_bound_ = false;
  Steering st(f_, out_, tri_count_);
  bool holding = false;
  std::vector<uint32_t> exchanges, trial;
  // Holds the pass with `exchanges` at triangle `at`, no earlier than where
  // it was held before (the exchanges agree up to there): built from the
  // first triangle the first time, and from the held pass on afterwards.
  auto hold = [&](uint32_t at) {
    bool there;
    if (!holding) {
      st.normals.Start(along_normals_, along_corners_, &st.votes);
      there = FromAlong(st, exchanges, at);
    } else {
      BackToHeld(st, exchanges);
      size_t reach = 0;
      there = GoOnAlong(st, at, reach) == Along::kShort && tri_ == at;
      if (there) Save(held_);
    }
    st.voted_to = at;
    st.held_at = at;
    holding = there;
    if (there) st.normals.Keep(st.held);
    return there;
  };
  // The plain pass that read the normals as it went, made before, is where
  // the search starts.
  size_t reach = along_reach_;
  uint32_t reach_overfull = along_overfull_, reach_anomaly = along_anomaly_;
  Along got = Along::kStopped;
  std::vector<uint32_t> candidates, tried;
  while (got != Along::kEven && got != Along::kFault && steps_ < budget) {
    const uint32_t floor = exchanges.empty() ? 0 : exchanges.back() + 1;
    // The places to search from: where the normals stopped, and the first
    // edge of three triangles and the first anomaly of the stream where those
    // came before. Each gives the nearest triangles with a neighbour before
    // it; the places are taken from the earliest on, so that the pass held
    // for a place's tries only moves forward and no try goes back further
    // than its own place's candidates.
    size_t places[3] = {reach, 0, 0}, place_count = 1;
    const bool overfull_before = reach_overfull >= floor && reach_overfull < reach;
    if (overfull_before) places[place_count++] = reach_overfull;
    if (reach_anomaly >= floor && reach_anomaly < reach && reach_anomaly != reach_overfull)
      places[place_count++] = reach_anomaly;
    std::sort(places, places + place_count);
    const uint32_t ahead = tri_count_ - reach > kAhead ? uint32_t(reach + kAhead) : ~0u;
    size_t best_reach = reach;
    uint32_t best = ~0u, best_overfull = ~0u, best_anomaly = ~0u;
    got = Along::kStopped;
    tried.clear();
    bool round_over = false;
    for (size_t k = 0; k < place_count && !round_over && steps_ < budget; ++k) {
      candidates.clear();
      for (uint32_t t = uint32_t(std::min(places[k], size_t(tri_count_) - 1)) + 1;
           t-- > floor && candidates.size() < kCandidates;)
        if ((f_.edge_status[t] & 3) != 0) candidates.push_back(t);
      if (candidates.empty() || (holding && candidates.back() < st.held_at)) continue;
      if (!hold(candidates.back())) break;
      for (uint32_t c : candidates) {
        if (steps_ >= budget) break;
        if (std::find(tried.begin(), tried.end(), c) != tried.end()) continue;
        trial = exchanges;
        trial.push_back(c);
        BackToHeld(st, trial);
        size_t r = 0;
        Along o;
        if (overfull_before && places[k] < reach && c <= reach_overfull) {
          // A try from before where the normals stopped that still gives
          // that edge (or an earlier one) a third triangle is not gone on with.
          o = GoOnAlong(st, reach_overfull + 1, r);
          if (o == Along::kShort && first_overfull_ <= reach_overfull) continue;
          if (o == Along::kShort) o = GoOnAlong(st, ahead, r);
        } else {
          o = GoOnAlong(st, ahead, r);
        }
        tried.push_back(c);
        if (o == Along::kFault) continue;
        if (o == Along::kEven || o == Along::kShort || r > best_reach) {
          best = c;
          best_reach = r;
          best_overfull = first_overfull_;
          best_anomaly = first_anomaly_;
          got = o;
        }
        // None nearer its place gets as far (and the pass is in place).
        round_over = o == Along::kEven || o == Along::kShort;
        if (round_over) break;
      }
    }
    // The pass held may lie past the exchange kept: the next round holds
    // its pass afresh then.
    if (best != ~0u && best < st.held_at) holding = false;
    if (best == ~0u) break;
    exchanges.push_back(best);
    reach = best_reach;
    reach_overfull = best_overfull;
    reach_anomaly = best_anomaly;
    // A try that got well past is the pass in place: it goes on.
    if (got == Along::kShort) {
      got = GoOnAlong(st, ~0u, reach);
      reach_overfull = first_overfull_;
      reach_anomaly = first_anomaly_;
    }
  }
  return Steered(got == Along::kEven, exchanges);
}

// The search above adds exchanges in the order of the triangles, each where
// the normals get furthest. Two wrong turns can hide each other: mending
// either alone gets the normals no further, and the one whose mending shows
// (an edge of three triangles coming later) may lie after the other, which
// that order can then never go back to (a gear-box part of the corpus needs
// exchanges at triangles 419 and 436, say, after the normals stopped at 497
// and an edge got its third triangle at 448; alone, 419 gets them one
// triangle further and 436 three less). So this search compares tries by
// where the first sign of trouble comes (the normals stopping, or an edge
// getting a third triangle: 436 moves it from 448 to 483), and takes its
// candidates from the traversal itself: the triangles that pushed, gate by
// gate, the one where the trouble came (and the other triangles on that
// edge), with their neighbours in the order of the triangles, wherever they
// lie. Each round keeps the tries whose trouble comes latest, if later than
// in their reading, and goes on from them: two where they tie (in that part,
// 435 moves the trouble as far as 436 does, and goes on to a reading that
// uses the normals up exactly too, with 419 and 443, but leaves 14 edges on
// one triangle; with 436 and 419 the part closes). The search ends at a pass
// that uses the stream and the normals up exactly, or where no try gets
// further. Work is bounded: 8 triangles built per triangle + 200,000 (every
// round builds its readings afresh), the normals' state taken back counted as
// above.
bool Decoder::SteerInAnyOrder() {
  constexpr int kDepth = 32, kAround = 2;
  constexpr size_t kCandidates = 64, kReadings = 2;
  // Where the plain reading reads the normals through to the last triangle
  // (they only fail to come out even at the end), its troubles are edges of
  // three triangles alone, and in the files we know no exchange among those
  // this search takes mends such a stream: it is not begun.
  if (!CanSteerByNormals() || along_reach_ >= tri_count_) return false;
  const uint64_t budget = steps_ + 8 * uint64_t(tri_count_) + 200000;
  face_bound_ = false;
  std::vector<uint32_t> pushed_by(tri_count_, ~0u);
  pushed_by_ = pushed_by.data();
  Steering st(f_, out_, tri_count_);
  struct Score {
    size_t trouble = 0;  // the first sign of trouble
    size_t reach = 0;    // where the normals stopped making sense
  };
  // Goes on with the pass in place to its end or to where the normals stop.
  // `overfull` is the first edge of three triangles before it was in place.
  // A try that meets trouble at triangle `until` or before cannot do better
  // than the best so far: it is not gone on with (kShort or kStopped,
  // `score` no further than `until`).
  auto run = [&](uint32_t overfull, Score& score, uint32_t until) {
    const uint32_t first_part = until < tri_count_ ? until + 1 : ~0u;
    Along o = GoOnAlong(st, first_part, score.reach);
    if (o == Along::kShort && tri_ == first_part && std::min(overfull, first_overfull_) > until)
      o = GoOnAlong(st, ~0u, score.reach);
    score.trouble = std::min(score.reach, size_t(std::min(overfull, first_overfull_)));
    return o;
  };
  // The reading starts afresh, for a pass from the first triangle; clearing
  // the votes of every triangle is work too, counted as the normals' state is.
  auto afresh = [&]() {
    std::fill(st.votes.balance.begin(), st.votes.balance.end(), int8_t(0));
    steps_ += tri_count_ / 16;
    st.normals.Start(along_normals_, along_corners_, &st.votes);
    st.voted_to = 0;
  };
  // The readings a round goes on from: the tries of the round before whose
  // trouble came latest, up to kReadings of them where several tie (the
  // stream and the normals say nothing yet of which is right).
  std::vector<std::vector<uint32_t>> readings(1), next;
  std::vector<uint32_t> exchanges, trial, candidates;
  // The try whose trouble came latest, and where the plain reading's came.
  std::vector<uint32_t> best;
  size_t best_trouble = 0, plain_trouble = ~size_t(0);
  Along got = Along::kStopped;
  while (got != Along::kEven && steps_ < budget && !readings.empty()) {
    next.clear();
    size_t next_trouble = 0;
    for (const std::vector<uint32_t>& reading : readings) {
      if (steps_ >= budget || got == Along::kEven) break;
      // The reading, made afresh to see which triangle pushed which.
      afresh();
      Begin(reading);
      Score now;
      if (run(~0u, now, ~0u) != Along::kStopped) continue;
      if (reading.empty()) plain_trouble = now.trouble;
      // Where the trouble came: the triangle where the normals stopped, or
      // the one that gave an edge its third triangle, and the other two there.
      std::vector<uint32_t> places;
      const uint32_t built = tri_;
      if (now.trouble == now.reach) {
        if (now.reach < built) places.push_back(uint32_t(now.reach));
      } else {
        const uint32_t t = uint32_t(now.trouble);
        const uint32_t* tv = triangles_ + 3 * size_t(t);
        for (int side = 0; side < 2; ++side) {
          // The edges the triangle added: (g1, apex) and (apex, g0).
          const uint32_t a = side == 0 ? tv[1] : tv[2], b = side == 0 ? tv[2] : tv[0];
          std::vector<uint32_t> on;
          for (uint32_t u = 0; u <= t; ++u) {
            const uint32_t* uv = triangles_ + 3 * size_t(u);
            const bool has_a = uv[0] == a || uv[1] == a || uv[2] == a, has_b = uv[0] == b || uv[1] == b || uv[2] == b;
            if (has_a && has_b) on.push_back(u);
          }
          if (on.size() >= 3) {
            places = on;
            break;
          }
        }
        steps_ += t / 16;
        if (places.empty()) places.push_back(t);
      }
      // Nearest first along every chain, up to kCandidates.
      candidates.clear();
      for (int depth = 0; depth < kDepth && candidates.size() < kCandidates; ++depth)
        for (uint32_t& place : places) {
          if (place == ~0u || place >= built) continue;
          for (int d = -kAround; d <= kAround && candidates.size() < kCandidates; ++d) {
            const int64_t c = int64_t(place) + d;
            if (c < 0 || c >= int64_t(now.trouble) || (f_.edge_status[size_t(c)] & 3) == 0) continue;
            if (std::binary_search(reading.begin(), reading.end(), uint32_t(c))) continue;
            if (std::find(candidates.begin(), candidates.end(), uint32_t(c)) != candidates.end()) continue;
            candidates.push_back(uint32_t(c));
          }
          place = pushed_by[place];
        }
      std::sort(candidates.begin(), candidates.end());
      if (candidates.empty()) continue;
      // Every try goes on from a pass held before the first candidate.
      const uint32_t hold_at = candidates.front();
      afresh();
      if (!FromAlong(st, reading, hold_at)) continue;
      const uint32_t held_overfull = first_overfull_;
      st.normals.Keep(st.held);
      st.held_at = st.voted_to = hold_at;
      for (uint32_t c : candidates) {
        if (steps_ >= budget) break;
        trial = reading;
        trial.insert(std::upper_bound(trial.begin(), trial.end(), c), c);
        BackToHeld(st, trial);
        // Only a try whose trouble comes later than this reading's, and no
        // earlier than the latest so far, is gone on with.
        const size_t until = std::max(now.trouble, next_trouble > 0 ? next_trouble - 1 : 0);
        Score score;
        const Along o = run(held_overfull, score, uint32_t(std::min(until, size_t(tri_count_))));
        if (o == Along::kFault) continue;
        if (o == Along::kEven) {
          exchanges.swap(trial);
          got = Along::kEven;
          break;
        }
        if (score.trouble > best_trouble) {
          best_trouble = score.trouble;
          best = trial;
        }
        if (score.trouble <= now.trouble || score.trouble < next_trouble) continue;
        if (score.trouble > next_trouble) {
          next.clear();
          next_trouble = score.trouble;
        }
        if (next.size() < kReadings && std::find(next.begin(), next.end(), trial) == next.end()) next.push_back(trial);
      }
    }
    readings.swap(next);
  }
  pushed_by_ = nullptr;
  if (got != Along::kEven && best_trouble > plain_trouble) best_effort_.swap(best);
  return Steered(got == Along::kEven, exchanges);
}

bool Decoder::BestEffort() {
  if (best_effort_.empty()) return false;
  face_bound_ = false;
  Steering st(f_, out_, tri_count_);
  st.normals.Start(along_normals_, along_corners_, &st.votes);
  Begin(best_effort_);
  bool stopped = false;
  if (!RunAlong(st.normals, ~0u, stopped)) return false;
  // Where the normals stopped making sense, the pass goes on without them.
  if (tri_ < tri_count_ && !Run(false, ~0u)) return false;
  if (tri_ < tri_count_) return false;
  Finish();
  return true;
}

// Each candidate exchange is tried from a checkpoint just before the
// earliest candidate, rather than by decoding from the first triangle again;
// the next checkpoint is reached by taking the winning try back a little,
// where the winner was the last one tried, rather than by decoding up to it
// again. The work budget counts what the search actually does (triangles
// built, and gates copied or taken back into the stack at a sixteenth of a
// triangle each): a search for exchanges late in a long stream costs what its
// tries cost, and no stream can make it copy a large stack over and over
// without paying.
Decoder::Search Decoder::Repair(std::vector<uint32_t>& best, bool pass_over) {
  std::vector<uint32_t> swapped;
  if (pass_over) swapped = best;
  const uint64_t budget = steps_ + 8 * uint64_t(tri_count_) + 50000;
  const int kCandidates = 16;
  uint32_t anomaly = first_anomaly_;
  // The pass with the exchanges found so far, held at a checkpoint. If no
  // other pass came between, a reading's first search starts from the one
  // its trial pass was marked from, and going on from where a search gave
  // up starts from that search's own.
  Checkpoint base;
  // The decoder holds the pass with `swapped` from the checkpoint on, as far
  // as it got: the next checkpoint is found by going back, not by decoding
  // up to it again.
  bool in_line = false;
  if (resume_from_ == (pass_over ? Resume::kGaveUp : Resume::kHeldInLine) && resume_face_bound_ == face_bound_) {
    base = std::move(resume_);
    in_line = !pass_over;
  } else {
    Begin(swapped);
    Save(base);
  }
  resume_from_ = Resume::kNothing;
  std::vector<uint32_t> candidates;
  // An anomaly that no exchange mends is passed over: the search goes on
  // from the next one the pass meets, so that one bad spot early in a long
  // stream does not leave all the rest unrepaired. The first such anomaly
  // is what the search reports (how far it got without giving anything up).
  uint32_t unmended = ~0u;
  bool gave_up = false;
  auto pass_over_anomaly = [&]() {
    if (anomaly >= tri_count_) return false;  // left over at the end: nothing after it
    if (unmended == ~0u) unmended = anomaly;
    if (!pass_over) {
      gave_up = true;
      return false;
    }
    passed_over_ = anomaly + 1;
    Restore(base, swapped);
    KeepMarks();
    if (!Try()) return false;  // a fault: nothing after it can be read this way
    in_line = true;
    anomaly = first_anomaly_;
    return anomaly != ~0u;
  };
  // Going on from where the search without passing over gave up starts by
  // passing over the anomaly it could not mend.
  const bool go_on = !pass_over || pass_over_anomaly();
  while (go_on && anomaly != ~0u && steps_ < budget) {
    // The nearest triangles with a neighbour, from the anomaly back, after
    // the last exchange and after any anomaly passed over (so that a try
    // cannot hide a new anomaly behind one passed over, or a fault).
    candidates.clear();
    const uint32_t floor = std::max(swapped.empty() ? 0 : swapped.back() + 1, passed_over_);
    for (uint32_t t = std::min(anomaly, tri_count_ - 1) + 1; t-- > floor && candidates.size() < size_t(kCandidates);)
      if ((f_.edge_status[t] & 3) != 0) candidates.push_back(t);
    if (candidates.empty()) {
      if (pass_over_anomaly()) continue;
      break;
    }
    // Bring the base pass up to the earliest candidate.
    const uint32_t earliest = candidates.back();
    if (in_line && CanGoBackTo(earliest)) {
      GoBackTo(earliest, swapped);
    } else {
      Restore(base, swapped);
      if (!Run(false, earliest) || tri_ != earliest) break;
    }
    Save(base);
    // Of the candidates, keep the exchange that carries the decode furthest;
    // of equals, the one nearest the anomaly. (Each candidate lies after
    // every exchange so far, so the list stays sorted with it on the end.)
    // The second nearest is the one that most often wins, so it is tried
    // last: the winner tried last is where the next search starts from.
    //
    // A try that gets kHorizon triangles past the anomaly without meeting
    // another stops there, and counts as getting that far: several
    // candidates often mend an anomaly alike and would each be decoded up to
    // the same next one, far on. Of those, the one nearest the anomaly wins,
    // and only it goes on.
    const size_t n = candidates.size();
    // (Where the stream ends before the horizon, no try reaches it.)
    const uint32_t horizon = tri_count_ - anomaly > kHorizon ? anomaly + kHorizon : ~0u - 1;
    uint32_t reach = anomaly;
    size_t pick = n;
    bool last_is_pick = false;
    // Up to the last, the candidates are tried from the nearest back, so
    // each try's pass is the checkpoint's up to the try's own triangle: that
    // pass is decoded once, marked, up to the nearest, and each try goes back
    // into it, as long as no try since went far enough on to overwrite the
    // marks it needs.
    KeepMarks();
    const bool shared = Run(false, candidates[0]) && tri_ == candidates[0];
    uint32_t furthest = tri_;
    uint64_t most_ops = stack_ops_done_;
    auto in_shared_pass = [&](uint32_t c) {
      return shared && CanGoBackTo(c) && furthest - c < kMarks &&
             most_ops - marks_[c % kMarks].stack_ops <= kStackOps;
    };
    for (size_t k = 0; k < n; ++k) {
      if (steps_ >= budget) break;
      const size_t i = n < 3 || k == 0 ? k : k == n - 1 ? 1 : k + 1;
      swapped.push_back(candidates[i]);
      if ((n < 3 || k < n - 1) && in_shared_pass(candidates[i])) {
        GoBackTo(candidates[i], swapped);
      } else {
        Restore(base, swapped);
        KeepMarks();
      }
      TryUpTo(horizon);
      furthest = std::max(furthest, tri_);
      most_ops = std::max(most_ops, stack_ops_done_);
      swapped.pop_back();
      const uint32_t got = first_anomaly_ == ~0u && tri_ == horizon ? horizon : first_anomaly_;
      last_is_pick = got > reach || (got == reach && pick < n && i < pick);
      if (last_is_pick) {
        reach = got;
        pick = i;
      }
      // A try that uses the stream up, or reaches the horizon (where the
      // stream goes on past it, nothing gets further), ends the search,
      // unless one nearer the anomaly is still to be tried.
      if (reach == ~0u || reach == horizon) {
        if (pick <= 1 || n < 3 || k == n - 1) break;
        k = n - 2;
      }
    }
    if (pick == n) {
      if (pass_over_anomaly()) continue;
      break;
    }
    swapped.push_back(candidates[pick]);
    in_line = last_is_pick;
    if (reach == horizon || (reach == ~0u && !last_is_pick)) {
      // The winner goes on (its pass is the output when it uses the stream
      // up), taken up again from the checkpoint when it was not tried last.
      if (!last_is_pick) {
        Restore(base, swapped);
        KeepMarks();
      }
      Try();
      in_line = true;
      reach = first_anomaly_;
    }
    anomaly = reach;  // each pick goes further than the last
  }
  bool in_place = anomaly == ~0u;
  passed_over_ = 0;
  if (gave_up && logging_) {
    // Kept for going on past the anomaly (the logs stay on until the next pass).
    resume_ = std::move(base);
    resume_face_bound_ = face_bound_;
    resume_from_ = Resume::kGaveUp;
  } else if (pass_over && !in_place) {
    // Nothing more is to be found: the output is the pass with the
    // exchanges found, finished from the checkpoint rather than from the
    // first triangle (the decoder may hold a try that was not picked).
    Restore(base, swapped);
    StopLogging();
    in_place = Run(false, ~0u);
    if (in_place) Finish();
  }
  if (resume_from_ == Resume::kNothing) StopLogging();
  best.swap(swapped);
  swapped_ = &best;  // the exchanges the output was built with, if it is in place
  return {unmended == ~0u ? anomaly : unmended, gave_up, in_place};
}

// Whether triangle t of `d` has no area: its corners on one line (within
// the rounding of the points' arithmetic).
bool Flat(const DecodedTess& d, size_t t) {
  const uint32_t* v = &d.triangles[3 * t];
  const Vec3 a = Triplet(d.coords, v[0]), b = Triplet(d.coords, v[1]), c = Triplet(d.coords, v[2]);
  const Vec3 area = Cross(b - a, c - a);
  const double longest = std::max({Dot(b - a, b - a), Dot(c - a, c - a), Dot(c - b, c - b)});
  return Dot(area, area) <= 1e-18 * longest * longest;
}

// Writers of three statuses per triangle give a triangle without area
// either winding, so the sides of such a triangle may come out exchanged.
// Where the triangles after it fit either way, the traversal cannot tell;
// the stored normals can, as their bits stop making sense at the first
// vertex the two readings number differently. So where the normals do not
// come out even (stopping at triangle `stopped_at`), the sides of the
// nearest such triangles before that point are exchanged (and those the
// traversal's repair exchanged, exchanged back), in turn, a few readings at
// a time; of each round's readings the ones that carry the normals furthest
// go on. A reading is used when its normals come out even, its traversal as
// well if the traversal did before.
//
// The tries share the pass and the normals up to the earliest of them, and
// each goes on only as far as its normals get. Only streams whose normals
// fail pay for the search, and its work is bounded (the readings found so
// far took a few tens of thousands of triangles built and read; the search
// stops at about twice that). On success the output is the
// reading found, not yet oriented; otherwise it is left as it was.
bool MendSides(Decoder& dec, const CompressedTessFields& f, DecodedTess& out, size_t stopped_at) {
  constexpr size_t kCandidates = 8, kReadings = 4, kTries = 32, kStretch = 2048, kLookBack = 4096;
  constexpr uint64_t kBudget = 65536;
  const size_t tris = out.triangles.size() / 3;
  const size_t vertices = out.coords.size() / 3;
  const bool was_exact = !dec.Inexact();
  uint64_t work = 0;
  struct Reading {
    std::vector<uint32_t> exchanges;
    size_t reach;
    // Flat triangles with a neighbour up to `reach`, nearest first, and the
    // repair's own exchanges there: one may have been made up for a flat
    // triangle's, and go once that is found.
    std::vector<uint32_t> candidates;
  };
  const std::vector<uint32_t>& repaired = dec.Exchanges();
  auto candidates_up_to = [&](size_t reach) {
    std::vector<uint32_t> c;
    const size_t end = std::min(reach + 1, tris), first = end > kLookBack ? end - kLookBack : 0;
    for (size_t t = end; t-- > first && c.size() < kCandidates;)
      if ((f.edge_status[t] & 3) != 0 &&
          (Flat(out, t) || std::binary_search(repaired.begin(), repaired.end(), uint32_t(t))))
        c.push_back(uint32_t(t));
    return c;
  };
  std::vector<double> normals;
  std::vector<uint32_t> corners;
  std::vector<Reading> readings{{repaired, stopped_at, candidates_up_to(stopped_at)}};
  if (readings[0].candidates.empty()) return false;
  // Every try exchanges triangles from the first reading's earliest
  // candidate on (later readings get further, and their candidates with
  // them), so all share the pass and the normals up to there, held; where
  // that alone would take the whole budget, nothing is tried.
  const uint32_t earliest = readings[0].candidates.back();
  work += 2 * uint64_t(earliest) + vertices / 16;
  if (work >= kBudget) return false;
  const DecodedTess as_decoded = out;
  StoredNormals stored(f, out);
  StoredNormals::Mark held;
  const bool holds = dec.From(repaired, earliest);
  if (holds) stored.Start(normals, corners, nullptr);
  if (!holds || !stored.ReadTriangles(0, earliest)) {
    out = as_decoded;
    return false;
  }
  stored.Keep(held);
  std::set<std::vector<uint32_t>> tried{repaired};
  size_t tries = 0;
  while (!readings.empty() && tries < kTries && work < kBudget) {
    std::vector<Reading> next;
    for (const Reading& r : readings) {
      for (uint32_t t : r.candidates) {
        if (tries >= kTries || work >= kBudget) break;
        if (t < earliest) continue;
        std::vector<uint32_t> exchanges = r.exchanges;
        const auto at = std::lower_bound(exchanges.begin(), exchanges.end(), t);
        if (at != exchanges.end() && *at == t)
          exchanges.erase(at);
        else
          exchanges.insert(at, t);
        if (!tried.insert(exchanges).second) continue;
        ++tries;
        // The try goes on, a stretch at a time, as long as its normals do.
        bool fault = !dec.Again(exchanges, uint32_t(std::min(tris, r.reach + kStretch)));
        stored.Resume(held);
        work += vertices / 16;  // what going back costs the normals
        size_t from = earliest, reach = 0;
        while (!fault) {
          const size_t built = dec.TrianglesBuilt();
          work += 2 * uint64_t(built - from);
          if (!stored.ReadTriangles(from, built)) {
            reach = stored.StoppedAt();
            break;
          }
          reach = built;
          if (built == tris || work >= kBudget) break;
          from = built;
          fault = !dec.Run(false, uint32_t(std::min(tris, built + kStretch)));
        }
        if (fault) continue;  // a reading that cannot be right
        if (reach == tris) {
          dec.Finish();
          if (stored.Even() && (!was_exact || !dec.Inexact())) {
            dec.Trim();
            return true;
          }
        }
        if (reach > r.reach) next.push_back({std::move(exchanges), reach, candidates_up_to(reach)});
      }
    }
    std::stable_sort(next.begin(), next.end(), [](const Reading& a, const Reading& b) { return a.reach > b.reach; });
    if (next.size() > kReadings) next.resize(kReadings);
    readings = std::move(next);
  }
  out = as_decoded;
  return false;
}

// The triangles [from, to) of component k, a component's triangles following
// one another from its first.
std::pair<size_t, size_t> ComponentTriangles(const std::vector<uint32_t>& component_first, size_t k, size_t tris) {
  const size_t from = std::min(size_t(component_first[k]), tris);
  const size_t to = k + 1 < component_first.size() ? std::min(size_t(component_first[k + 1]), tris) : tris;
  return {from, to};
}

// True when every value is a number small enough that the products of two,
// which frames and normals are built from, stay finite too. One pass
// without a branch, so that it costs little beside the decode.
bool AllModest(const std::vector<double>& values) {
  bool outside = false;
  for (double v : values) outside |= !(std::fabs(v) <= 1e150);
  return !outside;
}

// Triangles [from, to) wound the other way round, their corner normals with them.
void TurnOver(DecodedTess& d, size_t from, size_t to) {
  for (size_t i = from; i < to; ++i) {
    std::swap(d.triangles[3 * i], d.triangles[3 * i + 1]);
    if (!d.corner_normals.empty()) std::swap(d.corner_normals[3 * i], d.corner_normals[3 * i + 1]);
  }
}

// Six times the volume that the closed components of a tessellation
// enclose, positive where their triangles face outwards.
//
// Measured from a point r, six times the volume is the sum over the
// triangles of a . n, where a is a corner less r and n is twice the
// triangle's area as a vector (the cross product of its edges). Moving r by
// d changes it by d . N, where N is the sum of the n: nothing for a surface
// without a border (N is zero but for rounding), and little for one that
// closes all but for cracks between faces whose points were not shared. A
// component counts where its volume is larger than any such change for an r
// anywhere in the tessellation's box; so a terrain or a sheet counts
// nothing, and neither does the odd open bowl. The whole tessellation is
// taken the same way when no component counts on its own (a solid whose
// faces came in components of their own).
double EnclosedVolume(const DecodedTess& d, const std::vector<uint32_t>& component_first) {
  const size_t tris = d.triangles.size() / 3, points = d.coords.size() / 3;
  if (tris == 0) return 0;
  // Measured from a point of the tessellation, so that coordinates far from
  // the origin lose no precision.
  const Vec3 r = Triplet(d.coords, d.triangles[0]);
  double reach = 0;  // how far along any axis a point of the box can lie from r
  for (size_t v = 0; v < points; ++v) {
    const double* p = &d.coords[3 * v];
    reach = std::max(reach, std::max(std::fabs(p[0] - r.x), std::max(std::fabs(p[1] - r.y), std::fabs(p[2] - r.z))));
  }
  auto counts = [reach](double volume, Vec3 net) {
    return std::fabs(volume) > (std::fabs(net.x) + std::fabs(net.y) + std::fabs(net.z)) * reach;
  };
  double total = 0, all_volume = 0;
  Vec3 all_net{0, 0, 0};
  bool any = false;
  for (size_t k = 0; k < component_first.size(); ++k) {
    const auto [from, to] = ComponentTriangles(component_first, k, tris);
    Vec3 net{0, 0, 0};
    double volume = 0;
    for (size_t i = from; i < to; ++i) {
      const uint32_t* t = &d.triangles[3 * i];
      const Vec3 p = Triplet(d.coords, t[0]);
      const Vec3 n = Cross(Triplet(d.coords, t[1]) - p, Triplet(d.coords, t[2]) - p);
      net = net + n;
      volume += Dot(p - r, n);
    }
    all_net = all_net + net;
    all_volume += volume;
    if (to - from >= 4 && counts(volume, net)) {  // no surface without a border has fewer triangles
      total += volume;
      any = true;
    }
  }
  if (any) return total;
  return counts(all_volume, all_net) ? all_volume : 0;
}

// Decodes the stored normals (unless `normals_given`: the decoder read them
// along with the traversal), and turns a component's triangles over when
// the file says they mostly face against the traversal's winding (the
// traversal alone winds most writers' closed solids inside out, and some
// writers start a tessellation's components either way round). A component
// keeps one consistent winding: a few triangles that the file says face the
// other way (where a writer exchanged a triangle's sides, say) are not turned
// on their own; a component the file says nothing about, or as much either
// way, goes the way the whole tessellation goes.
//
// A triangle faces the way the sum of its corner normals points; where the
// stored normals could only be read in part, each normal read says which way
// the triangle that needed it faces. Writers of three statuses per triangle
// that leave normals to be recalculated say it with their reversed-normal
// bits, which mean the opposite of a stored normal's reversed bit: set when
// the normal runs along (lower, higher, apex). That is what lets one rule of
// sides serve both kinds of stream (status bit 1 leads from the apex to the
// higher gate vertex exactly when the normal runs along (higher, lower,
// apex)), and it turns their closed solids outwards too. The writers of one
// status per triangle set their bits by the same rule of sides, so their bits
// say nothing the traversal does not (and their closed solids come out either
// way under either reading of them); their traversal winds the pieces of a
// tessellation one way, mostly inside out (1,520 of the 1,542 closed pieces
// in the files we know). Where the file says nothing, then, a tessellation
// is turned over when the closed pieces among its components enclose a
// volume facing inwards, taken together, so that a cavity inside a solid
// keeps facing into it; one without closed pieces (a terrain, a sheet)
// keeps the traversal's winding.
//
// The stored normals are read here unless the decoder has read them already:
// in full (`normals_given`), or up to the triangle where they stopped making
// sense, with the votes taken until then (`stopped_votes`).
bool Orient(const CompressedTessFields& f, const std::vector<uint32_t>& component_first, DecodedTess& d,
            size_t& normals_stopped_at, bool normals_given, Votes* stopped_votes) {
  const size_t tris = d.triangles.size() / 3;
  Votes votes = stopped_votes != nullptr ? std::move(*stopped_votes) : Votes(tris);
  bool normals_read = true;
  if (f.must_recalculate_normals) {
    if (f.edge_status.size() < 3 * tris || f.normal_is_reversed.size() < tris) {
      if (EnclosedVolume(d, component_first) < 0) {
        d.turned_over = true;
        TurnOver(d, 0, tris);
      }
      return true;
    }
    for (size_t i = 0; i < tris; ++i)
      votes.Add(i, d.triangles[3 * i], d.triangles[3 * i + 1], f.normal_is_reversed[i] == 0);
  } else {
    if (stopped_votes != nullptr) {
      normals_read = false;
    } else if (!normals_given) {
      StoredNormals normals(f, d);
      normals_read = normals.Decode(d.normals, d.corner_normals, votes);
      if (!normals_read) normals_stopped_at = normals.StoppedAt();
    }
    if (normals_read) {
      // Read in full: the normals at its corners say which way each triangle faces.
      auto at = [&](uint32_t v) { return Triplet(d.coords, v); };
      auto normal = [&](uint32_t n) { return Triplet(d.normals, n); };
      for (size_t i = 0; i < tris; ++i) {
        const uint32_t* t = &d.triangles[3 * i];
        const uint32_t* n = &d.corner_normals[3 * i];
        double side = Dot(Cross(at(t[1]) - at(t[0]), at(t[2]) - at(t[0])), normal(n[0]) + normal(n[1]) + normal(n[2]));
        votes.balance[i] = int8_t(side > 0 ? 1 : side < 0 ? -1 : 0);
      }
    }
  }
  auto balance = [&](size_t from, size_t to) {
    int64_t sum = 0;
    for (size_t i = from; i < to; ++i) sum += votes.balance[i];
    return sum;
  };
  d.turned_over = balance(0, tris) < 0;
  for (size_t k = 0; k < component_first.size(); ++k) {
    const auto [from, to] = ComponentTriangles(component_first, k, tris);
    const int64_t b = balance(from, to);
    if (b < 0 || (b == 0 && d.turned_over)) TurnOver(d, from, to);
  }
  return normals_read;
}

// Edges that only one triangle has, and edges that three or more have: what
// a reading that took a wrong turn leaves (holes, and triangles laid over
// others); a solid the writer closed has none but the odd one.
struct EdgeDefects {
  size_t open = 0, overfull = 0;
  // Fewer of one and no more of the other.
  bool FewerThan(const EdgeDefects& o) const {
    return open <= o.open && overfull <= o.overfull && (open < o.open || overfull < o.overfull);
  }
};
EdgeDefects CountEdgeDefects(const DecodedTess& d) {
  // The edges by their lower-numbered vertex (a counting sort), then each
  // vertex's few by the other.
  const size_t vertices = d.coords.size() / 3;
  std::vector<uint32_t> first(vertices + 2, 0), higher(d.triangles.size());
  auto each_edge = [&](auto&& f) {
    for (size_t t = 0; t + 2 < d.triangles.size(); t += 3)
      for (int k = 0; k < 3; ++k) {
        const uint32_t a = d.triangles[t + k], b = d.triangles[t + (k + 1) % 3];
        f(std::min(a, b), std::max(a, b));
      }
  };
  EdgeDefects defects;
  bool in_range = true;
  each_edge([&](uint32_t lo, uint32_t hi) {
    if (hi < vertices) ++first[size_t(lo) + 2];
    else in_range = false;
  });
  if (!in_range) return defects;
  for (size_t v = 2; v < first.size(); ++v) first[v] += first[v - 1];
  each_edge([&](uint32_t lo, uint32_t hi) { higher[first[size_t(lo) + 1]++] = hi; });
  for (size_t v = 0; v < vertices; ++v) {
    uint32_t* const from = higher.data() + first[v];
    uint32_t* const to = higher.data() + first[v + 1];
    std::sort(from, to);
    for (uint32_t* i = from; i < to;) {
      uint32_t* j = i + 1;
      while (j < to && *j == *i) ++j;
      if (j - i == 1) ++defects.open;
      if (j - i >= 3) ++defects.overfull;
      i = j;
    }
  }
  return defects;
}

}  // namespace

bool DecodeCompressedTess(const CompressedTessFields& fields, DecodedTess& out, std::string& error) {
  Decoder d(fields, out, error);
  if (d.Decode()) {
    d.Trim();
    // A finite tolerance can still scale the offsets past double precision;
    // such points (and the frames built on them) are no numbers any reader
    // could use, so they are refused before they are oriented and before the
    // side search for the normals runs on them. (A pass that read the stored
    // normals along the traversal has read them from such points already, to
    // no harm: the normals come out no numbers too, and go with the points.)
    if (!AllModest(out.coords)) {
      char text[96];
      std::snprintf(text, sizeof text, "decoded points overflow double precision (tolerance %g)", fields.tolerance);
      error = text;
      out = DecodedTess();
      return false;
    }
    size_t normals_stopped_at = 0;
    const bool normals_given = d.TakeNormals(out);
    Votes stopped_votes(0);
    const bool stopped = d.TakeStoppedVotes(stopped_votes, normals_stopped_at);
    bool even = Orient(fields, d.component_first_, out, normals_stopped_at, normals_given,
                       stopped ? &stopped_votes : nullptr);
    if (!even && d.ThreeStatuses()) {
      if (MendSides(d, fields, out, normals_stopped_at))
        even = Orient(fields, d.component_first_, out, normals_stopped_at, false, nullptr);
      error.clear();  // a try that met a fault says so, but the output stands
    }
    // Otherwise the search for exchanges follows the normals themselves (in
    // the order of the triangles, then in any order); the output stays as it
    // is unless that finds a reading that comes out even.
    if (!even && d.CanSteerByNormals()) {
      DecodedTess as_decoded = out;
      if (d.SteerByNormals() || d.SteerInAnyOrder()) {
        d.Trim();
        d.TakeNormals(out);
        even = Orient(fields, d.component_first_, out, normals_stopped_at, true, nullptr);
      } else if (d.BestEffort()) {
        // No reading comes out even: the one that stays with the writer
        // longest is kept where it also leaves fewer holes or overlaps (and
        // no more of the other). Its points are placed in other frames than
        // the first pass's, so they are checked as those were above.
        d.Trim();
        if (AllModest(out.coords) && CountEdgeDefects(out).FewerThan(CountEdgeDefects(as_decoded))) {
          out.normals.clear();
          out.corner_normals.clear();
          Orient(fields, d.component_first_, out, normals_stopped_at, false, nullptr);
        } else {
          out = std::move(as_decoded);
        }
      } else {
        out = std::move(as_decoded);
      }
      error.clear();
    }
    // Stored normals that do not come out even say the traversal took a
    // wrong turn somewhere: no small change of the frames mends that.
    if (even && SettlePlanarFaces(fields, d.PlacedFrom(), out) && !out.normals.empty()) {
      // Stored normals are read in the frames of their triangles, which have
      // moved with the points: read again, they follow. The bits say the
      // same on any points, so they come out even as before.
      std::vector<double> normals;
      std::vector<uint32_t> corners;
      Votes votes(out.triangles.size() / 3);
      StoredNormals stored(fields, out);
      if (stored.Decode(normals, corners, votes)) {
        out.normals.swap(normals);
        out.corner_normals.swap(corners);
      }
    }
    return true;
  }
  out = DecodedTess();
  return false;
}

void RecalculateNormals(const CompressedTessFields& fields, DecodedTess& tess) {
  if (!fields.must_recalculate_normals) return;
  CreaseNormals(tess.coords, tess.triangles, fields.crease_angle, tess.normals, tess.corner_normals);
  tess.normals_recalculated = true;
}

namespace {

// The box of the decoded points, and its size: its largest extent.
struct PointBox {
  Vec3 lo{0, 0, 0}, hi{0, 0, 0};
  double Size() const { return std::max({hi.x - lo.x, hi.y - lo.y, hi.z - lo.z}); }
};
PointBox BoxOf(const std::vector<double>& coords) {
  PointBox box;
  const size_t n = coords.size() / 3;
  if (n == 0) return box;
  box.lo = box.hi = Triplet(coords, 0);
  for (uint32_t v = 1; v < n; ++v) {
    const Vec3 p = Triplet(coords, v);
    box.lo = {std::min(box.lo.x, p.x), std::min(box.lo.y, p.y), std::min(box.lo.z, p.z)};
    box.hi = {std::max(box.hi.x, p.x), std::max(box.hi.y, p.y), std::max(box.hi.z, p.z)};
  }
  return box;
}

// `off` as a share of `size`; anything off a box without size is all of it.
double ShareOf(double off, double size) {
  if (!(size > 0)) return off > 0 ? 1.0 : 0.0;
  return off / size;
}

// OriginOffset of points (at least one) whose box is `box`.
double OffsetInBox(const CompressedTessFields& fields, const std::vector<double>& coords, const PointBox& box) {
  const size_t n = coords.size() / 3;
  Vec3 sum{0, 0, 0};
  for (uint32_t v = 0; v < n; ++v) sum = sum + Triplet(coords, v);
  const Vec3 origin{fields.origin[0], fields.origin[1], fields.origin[2]};
  auto farthest = [](Vec3 d) { return std::max({std::fabs(d.x), std::fabs(d.y), std::fabs(d.z)}); };
  return std::min(farthest((box.lo + box.hi) * 0.5 - origin), farthest(sum * (1.0 / double(n)) - origin));
}

}  // namespace

double OriginOffset(const CompressedTessFields& fields, const std::vector<double>& coords) {
  if (!fields.has_origin || coords.size() < 3) return 0.0;
  return OffsetInBox(fields, coords, BoxOf(coords));
}

double OriginMiss(const CompressedTessFields& fields, const DecodedTess& tess) {
  if (!fields.has_origin || tess.coords.size() < 3) return 0.0;
  const PointBox box = BoxOf(tess.coords);
  return ShareOf(OffsetInBox(fields, tess.coords, box), box.Size());
}

FlatFaces CheckFlatFaces(const CompressedTessFields& fields, const DecodedTess& tess) {
  FlatFaces out;
  const size_t tris = std::min(tess.triangles.size() / 3, tess.triangle_face.size());
  const size_t faces = std::min(size_t(tess.face_count), fields.is_face_planar.size());
  auto planar_face = [&](size_t t) -> int64_t {
    const uint32_t f = tess.triangle_face[t];
    return f < faces && fields.is_face_planar[f] != 0 ? int64_t(f) : -1;
  };
  auto corner = [&](size_t t, int k) { return Triplet(tess.coords, tess.triangles[3 * t + k]); };
  struct Plane {
    Vec3 normal{0, 0, 0}, centre{0, 0, 0};
    uint64_t corners = 0;
  };
  std::vector<Plane> planes;
  for (size_t t = 0; t < tris; ++t) {
    const int64_t f = planar_face(t);
    if (f < 0) continue;
    if (planes.empty()) planes.resize(faces);
    Plane& plane = planes[size_t(f)];
    const Vec3 a = corner(t, 0), b = corner(t, 1), c = corner(t, 2);
    plane.normal = plane.normal + Cross(b - a, c - a);
    plane.centre = plane.centre + a + b + c;
    plane.corners += 3;
  }
  if (planes.empty()) return out;
  for (Plane& plane : planes)
    if (plane.corners) {
      plane.normal = Unit(plane.normal);
      plane.centre = plane.centre * (1.0 / double(plane.corners));
    }
  const double near = 3 * fields.tolerance;
  double farthest = 0;
  for (size_t t = 0; t < tris; ++t) {
    const int64_t f = planar_face(t);
    if (f < 0) continue;
    const Plane& plane = planes[size_t(f)];
    // Triangles that cancel one another out leave no plane to measure against.
    if (Dot(plane.normal, plane.normal) == 0) continue;
    for (int k = 0; k < 3; ++k) {
      const double off = std::fabs(Dot(corner(t, k) - plane.centre, plane.normal));
      ++out.corners;
      if (off > near) ++out.corners_off;
      farthest = std::max(farthest, off);
    }
  }
  out.miss = ShareOf(farthest, BoxOf(tess.coords).Size());
  return out;
}

double AgainstStoredNormals(const CompressedTessFields& fields, const DecodedTess& tess) {
  if (fields.must_recalculate_normals) return 0.0;
  const size_t tris = std::min(tess.triangles.size(), tess.corner_normals.size()) / 3;
  const size_t points = tess.coords.size() / 3, normals = tess.normals.size() / 3;
  uint64_t with_area = 0, against = 0;
  for (size_t t = 0; t < tris; ++t) {
    const uint32_t* v = &tess.triangles[3 * t];
    const uint32_t* n = &tess.corner_normals[3 * t];
    if (std::max({v[0], v[1], v[2]}) >= points || std::max({n[0], n[1], n[2]}) >= normals) continue;
    const Vec3 a = Triplet(tess.coords, v[0]);
    const Vec3 area = Cross(Triplet(tess.coords, v[1]) - a, Triplet(tess.coords, v[2]) - a);
    if (!(Dot(area, area) > 0)) continue;
    ++with_area;
    const Vec3 stored = Triplet(tess.normals, n[0]) + Triplet(tess.normals, n[1]) + Triplet(tess.normals, n[2]);
    if (Dot(area, stored) < 0) ++against;
  }
  return with_area ? double(against) / double(with_area) : 0.0;
}

// The file replaces `path` only once complete, so a failed or interrupted
// write never leaves half a file (or a partial file beside it).
bool WritePly(const DecodedTess& tess, const std::string& path, std::string& error) {
  platform_util::FileReplacement file;
  std::string reason;
  if (!file.Open(path, ".ply-", &reason)) {
    error = "cannot write " + path + ": " + reason;
    return false;
  }
  const int fd = ::dup(file.fd());
  FILE* f = fd >= 0 ? ::fdopen(fd, "w") : nullptr;
  if (!f) {
    if (fd >= 0) ::close(fd);
    error = "cannot write " + path + ": " + std::strerror(errno);
    return false;
  }
  size_t vertices = tess.coords.size() / 3, triangles = tess.triangles.size() / 3;
  std::fprintf(f,
               "ply\nformat ascii 1.0\nelement vertex %zu\nproperty double x\nproperty double y\n"
               "property double z\nelement face %zu\nproperty list uchar uint vertex_indices\n"
               "property uint face_id\nend_header\n",
               vertices, triangles);
  for (size_t i = 0; i < vertices; ++i)
    std::fprintf(f, "%.17g %.17g %.17g\n", tess.coords[3 * i], tess.coords[3 * i + 1], tess.coords[3 * i + 2]);
  for (size_t t = 0; t < triangles; ++t)
    std::fprintf(f, "3 %u %u %u %u\n", tess.triangles[3 * t], tess.triangles[3 * t + 1], tess.triangles[3 * t + 2],
                 t < tess.triangle_face.size() ? tess.triangle_face[t] : 0u);
  int err = std::fflush(f) != 0 || std::ferror(f) ? (errno != 0 ? errno : EIO) : 0;
  if (std::fclose(f) != 0 && err == 0) err = errno;
  if (err == 0) err = file.Commit();
  if (err != 0) {
    error = "cannot write " + path + ": " + platform_util::DescribeFileError(err, file.folder());
    return false;
  }
  return true;
}

}  // namespace a3dlib
