// The decoder's edge counts against a plain map: long runs of random
// additions, many edges on a few vertices (so that their rows fill up and
// the overflow table grows while changes are being logged), rollbacks to
// the last checkpoint or to a point logged since, and resets between passes; additions made through the
// slot a lookup found, as the decoder makes them for its gates.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <random>
#include <utility>
#include <vector>

#include "edge_counter.h"

namespace {

using Edge = std::pair<uint32_t, uint32_t>;

Edge Undirected(uint32_t a, uint32_t b) { return a < b ? Edge{a, b} : Edge{b, a}; }

struct Model {
  std::map<Edge, int> counts;
  int Add(uint32_t a, uint32_t b) {
    int& c = counts[Undirected(a, b)];
    c = std::min(c + 1, 3);
    return c;
  }
  int Count(uint32_t a, uint32_t b) const {
    auto it = counts.find(Undirected(a, b));
    return it == counts.end() ? 0 : it->second;
  }
};

void ExpectSame(const a3dlib::EdgeCounter& edges, const Model& model, const std::vector<Edge>& asked) {
  for (const Edge& e : asked) ASSERT_EQ(edges.Count(e.first, e.second), model.Count(e.first, e.second)) << e.first << "-" << e.second;
}

struct Mix {
  const char* name;
  uint32_t hubs;      // edges from these few vertices overflow their rows
  uint32_t vertices;  // other end drawn from this many
  int hub_percent;
};

TEST(EdgeCounter, AgreesWithAMapThroughAdditionsRollbacksAndResets) {
  const Mix mixes[] = {
      {"spread_out", 0, 2000, 0},
      {"fans_overflowing_rows", 4, 3000, 70},
      {"one_hub_and_repeats", 1, 40, 50},  // saturating counts, edges of a vertex with itself
  };
  for (const Mix& mix : mixes) {
    SCOPED_TRACE(mix.name);
    std::mt19937 random(12345);
    a3dlib::EdgeCounter edges;
    Model model, checkpoint;
    std::vector<std::pair<size_t, Model>> marks;  // points in the log since the checkpoint
    std::vector<Edge> asked;
    bool logging = false;
    for (int pass = 0; pass < 3; ++pass) {
      edges.Reset(mix.vertices);
      model = Model();
      for (int step = 0; step < 20000; ++step) {
        const int op = int(random() % 1000);
        if (op < 2) {
          // A checkpoint: changes from here on can be taken back.
          edges.StartLog();
          checkpoint = model;
          marks.clear();
          logging = true;
        } else if (op < 6 && logging) {
          edges.Rollback();
          model = checkpoint;
          marks.clear();
          ExpectSame(edges, model, asked);
        } else if (op < 10 && logging) {
          marks.emplace_back(edges.LogSize(), model);
        } else if (op < 12 && !marks.empty()) {
          // Back to a point logged since the checkpoint; later points go.
          marks.resize(1 + random() % marks.size());
          edges.RollbackTo(marks.back().first);
          model = marks.back().second;
          ExpectSame(edges, model, asked);
        } else {
          const bool hub = mix.hubs > 0 && int(random() % 100) < mix.hub_percent;
          const uint32_t a = hub ? random() % mix.hubs : random() % mix.vertices;
          const uint32_t b = random() % mix.vertices;
          // Added as it is, or after looking it up (the decoder's gates), or
          // as if looked up when another edge was.
          const int how = int(random() % 3);
          if (how == 1) {
            ASSERT_EQ(edges.Count(a, b), model.Count(a, b)) << a << "-" << b;
          }
          ASSERT_EQ(how == 0 ? edges.Add(a, b) : edges.AddLookedUp(a, b), model.Add(a, b)) << a << "-" << b;
          if (asked.size() < 5000) asked.push_back({a, b});
        }
      }
      ExpectSame(edges, model, asked);
      edges.StopLog();
      logging = false;
      marks.clear();
    }
    // A new pass starts with no edges at all.
    edges.Reset(mix.vertices);
    ExpectSame(edges, Model(), asked);
  }
}

// An edge's higher vertex may have the largest number a tessellation may
// have; it must not be confused with its neighbours' edges.
TEST(EdgeCounter, KeepsEdgesToTheHighestVertexNumbersApart) {
  const uint32_t top = a3dlib::EdgeCounter::kMaxVertices - 1;
  a3dlib::EdgeCounter edges;
  edges.Reset(8);
  EXPECT_EQ(edges.Add(top, 0), 1);
  EXPECT_EQ(edges.Add(0, top), 2);
  EXPECT_EQ(edges.Add(0, top - 1), 1);
  EXPECT_EQ(edges.Add(1, top), 1);
  EXPECT_EQ(edges.Count(0, top), 2);
  EXPECT_EQ(edges.Count(top - 1, 0), 1);
  EXPECT_EQ(edges.Count(1, top - 1), 0);
}

}  // namespace
