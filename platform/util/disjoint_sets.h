#pragma once
// Disjoint sets of the numbers 0..n-1, joined pair by pair. A set's root is
// its lowest number: a join always hangs the higher root under the lower, so
// roots come in the order of the numbers.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

class DisjointSets {
 public:
  explicit DisjointSets(std::size_t n) : parent_(n) {
    for (std::size_t i = 0; i < n; ++i) parent_[i] = static_cast<uint32_t>(i);
  }
  uint32_t Root(uint32_t a) {
    while (parent_[a] != a) {
      parent_[a] = parent_[parent_[a]];
      a = parent_[a];
    }
    return a;
  }
  void Join(uint32_t a, uint32_t b) {
    a = Root(a);
    b = Root(b);
    if (a != b) parent_[std::max(a, b)] = std::min(a, b);
  }

 private:
  std::vector<uint32_t> parent_;
};
