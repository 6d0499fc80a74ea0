#pragma once
// Triangle counts per undirected edge for the compressed tessellation
// decoder, with an undo log for its repair search.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

// For the few small functions on the decoder's innermost path that the
// compiler would otherwise leave as calls.
#if defined(__GNUC__)
#define A3DLIB_ALWAYS_INLINE [[gnu::always_inline]] inline
#elif defined(_MSC_VER)
#define A3DLIB_ALWAYS_INLINE __forceinline
#else
#define A3DLIB_ALWAYS_INLINE inline
#endif

namespace a3dlib {

// Counts the triangles on each undirected edge, saturating at 3 (only "two
// or more" is ever asked). An edge lives in the row of its lower-numbered
// vertex: a few slots holding the higher vertex number and the count in one
// word. Vertex numbers are creation order and a traversal works on the points
// it has just made, so the rows it touches lie close together in memory,
// where a table hashed over all edges would miss the cache on nearly every
// lookup. A vertex with more edges to higher-numbered vertices than its row
// holds (the middle of a fan) keeps the rest in a small open-addressing
// table that grows as needed.
class EdgeCounter {
 public:
  static constexpr uint32_t kMaxVertices = 0x3FFFFFFFu;
  // Starts a pass over at most `vertices` vertices. Memory is kept from pass
  // to pass; only what the last one used is cleared.
  void Reset(size_t vertices) {
    std::fill(rows_.begin(), rows_.begin() + std::min(rows_.size(), size_t(high_) * kWays), 0u);
    high_ = 0;
    if (rows_.size() < vertices * kWays) rows_.resize(vertices * kWays, 0u);
    for (size_t i : order_) table_[i] = kEmpty;
    order_.clear();
  }
  // Add, for an edge just looked up with Count: the row slot Count found is
  // taken without searching the row again (when it no longer holds this
  // edge, or Count found it elsewhere, the edge is searched for as usual).
  int AddLookedUp(uint32_t a, uint32_t b) {
    const uint32_t lo = a < b ? a : b, hi = a < b ? b : a;
    const size_t at = looked_up_;
    if (at < rows_.size() && at / kWays == lo && (rows_[at] & ~3u) == (hi + 1) << 2)
      return Counted(rows_[at], at, false, false);
    return Add(a, b);
  }
  // Counts one more triangle on the edge and returns its count.
  A3DLIB_ALWAYS_INLINE int Add(uint32_t a, uint32_t b) {
    const uint32_t lo = a < b ? a : b, hi = a < b ? b : a;
    if (size_t(lo) * kWays >= rows_.size()) rows_.resize(std::max(size_t(lo) + 1, rows_.size() / kWays * 2) * kWays, 0u);
    if (lo >= high_) high_ = lo + 1;
    uint32_t* row = &rows_[size_t(lo) * kWays];
    const uint32_t tag = (hi + 1) << 2;
    for (int i = 0; i < kWays; ++i) {
      if ((row[i] & ~3u) == tag) return Counted(row[i], size_t(lo) * kWays + i, false, false);
      if (row[i] == 0) {
        row[i] = tag;
        return Counted(row[i], size_t(lo) * kWays + i, true, false);
      }
    }
    if (table_.empty()) Rehash();
    const uint64_t k = Key(lo, hi);
    size_t i = Slot(k);
    const bool inserted = table_[i] == kEmpty;
    if (inserted) {
      if (2 * (order_.size() + 1) > table_.size()) {
        Rehash();
        i = Slot(k);
      }
      table_[i] = k;
      order_.push_back(i);
    }
    return Counted(table_[i], k, inserted, true);
  }
  // From here on every change is logged, so that Rollback can take it back.
  void StartLog() {
    logging_ = true;
    log_.clear();
  }
  void StopLog() {
    logging_ = false;
    log_.clear();
  }
  // How many changes are logged: a point that RollbackTo can return to.
  size_t LogSize() const { return log_.size(); }
  // Takes back every change since StartLog, newest first. An edge taken out
  // of the table is always its newest, which leaves the table as if that
  // edge had never been put in.
  void Rollback() { RollbackTo(0); }
  // Takes back the changes logged after the first `kept`.
  void RollbackTo(size_t kept) {
    while (log_.size() > kept) {
      const uint64_t c = log_.back();
      log_.pop_back();
      const bool counted = (c & kCounted) != 0, inserted = (c & kInserted) != 0;
      if (c & kInTable) {
        const size_t i = Slot(c & ~(kInTable | 3));
        if (counted) --table_[i];
        if (inserted) {
          table_[i] = kEmpty;
          order_.pop_back();
        }
      } else {
        const size_t at = size_t(c >> 2);
        if (counted) --rows_[at];
        if (inserted) rows_[at] = 0;
      }
    }
  }
  int Count(uint32_t a, uint32_t b) const {
    const uint32_t lo = a < b ? a : b, hi = a < b ? b : a;
    if (lo >= high_) return 0;
    const uint32_t* row = &rows_[size_t(lo) * kWays];
    const uint32_t tag = (hi + 1) << 2;
    for (int i = 0; i < kWays; ++i) {
      if ((row[i] & ~3u) == tag) {
        looked_up_ = size_t(lo) * kWays + i;
        return int(row[i] & 3);
      }
      if (row[i] == 0) return 0;
    }
    if (order_.empty()) return 0;
    const uint64_t e = table_[Slot(Key(lo, hi))];
    return e == kEmpty ? 0 : int(e & 3);
  }

 private:
  static constexpr int kWays = 8;
  static constexpr uint64_t kEmpty = ~uint64_t(0);  // no edge has it: vertex numbers stay below 2^30
  static uint64_t Key(uint32_t lo, uint32_t hi) { return (uint64_t(lo) << 33) | (uint64_t(hi) << 2); }
  // The edge's slot in the table, or the free slot where it would go.
  size_t Slot(uint64_t k) const {
    const size_t mask = table_.size() - 1;
    size_t i = size_t((k * 0x9E3779B97F4A7C15ull) >> 17) & mask;
    while ((table_[i] & ~uint64_t(3)) != k && table_[i] != kEmpty) i = (i + 1) & mask;
    return i;
  }
  // Twice the size, the edges put back in the order they first came, so
  // that the newest is still the last of its probe run.
  void Rehash() {
    std::vector<uint64_t> old(std::max<size_t>(64, 2 * table_.size()), kEmpty);
    old.swap(table_);
    for (size_t& i : order_) {
      const uint64_t e = old[i];
      i = Slot(e & ~uint64_t(3));
      table_[i] = e;
    }
  }
  // A change in the log is one word: the edge's key (its low two bits are
  // free, and so is the top bit, vertex numbers staying below 2^30) with
  // kInTable set, or a row slot shifted up by two; and below them, whether
  // the edge was put in and whether it was counted (a count at 3 stays).
  static constexpr uint64_t kCounted = 1, kInserted = 2, kInTable = uint64_t(1) << 63;
  template <typename T>
  int Counted(T& slot, uint64_t at, bool inserted, bool in_table) {
    const bool counted = (slot & 3) < 3;
    if (counted) ++slot;
    if (logging_)
      log_.push_back((in_table ? at | kInTable : at << 2) | (inserted ? kInserted : 0) | (counted ? kCounted : 0));
    return int(slot & 3);
  }
  std::vector<uint32_t> rows_;  // kWays slots per lower vertex: (higher vertex + 1) << 2 | count, 0 = free
  uint32_t high_ = 0;           // rows from here on are all free
  std::vector<uint64_t> table_;  // edges that found their row full; a power of two in size, at most half full
  std::vector<size_t> order_;   // the table's slots in use, in the order their edges came
  bool logging_ = false;
  std::vector<uint64_t> log_;
  mutable size_t looked_up_ = ~size_t(0);  // the row slot where Count last found an edge
};

}  // namespace a3dlib
