// For the corpus files with the largest compressed tessellations: decoding
// every compressed tessellation of a file, next to inflating the tessellation
// section streams that hold them. Both report triangles per second, so the
// two rates compare directly ("triangles" = the file's compressed triangles).
// Where a file asks for normals to be recalculated, working them out is
// measured too.
//
//   compressed_tess_bench [--benchmark_filter=...]
#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "compressed_tess.h"
#include "inflate.h"
#include "prc_reader.h"

namespace {

const char* const kFiles[] = {
    "streamtubes.stream-14.prc",               // few very large tessellations
    "St.Helens-elevation.stream-234.prc",      // one terrain of first triangles
    "EVS-Brochure.stream-164.prc",             // large meshes, one status per triangle
    "3D-PDF-Sample-Gear-Box.stream-48.prc",    // CAD solids, three statuses per triangle
    "3D-PDF-Sample-Chasis.stream-48.prc",      // many mid-sized CAD tessellations
    "Work Instruction.stream-331.prc",          // side exchanges repaired by search
    "3D_PDF_Lamp.stream-273.prc",               // sides steered by the stored normals
};

struct Sample {
  std::string name;
  std::vector<uint8_t> bytes;
  std::vector<std::pair<size_t, size_t>> tess_streams;  // offset, available bytes
  std::vector<const a3dlib::CompressedTessFields*> tessellations;
  a3dlib::PrcModel model;
  uint64_t triangles = 0, stream_bytes = 0;
};

std::vector<std::unique_ptr<Sample>> g_samples;

bool Load(const std::string& name, Sample& s) {
  std::ifstream in(std::string(TRAXEL_CORPUS_DIR) + "/prc/" + name, std::ios::binary);
  if (!in) return false;
  s.name = name;
  s.bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  std::string error;
  if (!a3dlib::ReadPrc(s.bytes.data(), s.bytes.size(), s.model, error)) {
    std::fprintf(stderr, "%s: %s\n", name.c_str(), error.c_str());
    return false;
  }
  for (const auto& fs : s.model.file_structures) {
    uint32_t start = fs.offsets[3];
    if (start < s.bytes.size()) {
      s.tess_streams.emplace_back(start, s.bytes.size() - start);
      s.stream_bytes += fs.stats[a3dlib::kPrcTessellation].compressed_bytes;
    }
    for (const auto& t : fs.tessellations)
      if (t.type == 173) {
        s.tessellations.push_back(&t.compressed);
        s.triangles += t.compressed.triangle_face.size();
      }
  }
  return !s.tessellations.empty();
}

void BM_Decode(benchmark::State& state, const Sample* s) {
  a3dlib::DecodedTess out;
  std::string error;
  for (auto _ : state) {
    for (const auto* t : s->tessellations) {
      if (!a3dlib::DecodeCompressedTess(*t, out, error)) state.SkipWithError(error.c_str());
      benchmark::DoNotOptimize(out.triangles.data());
    }
  }
  state.counters["triangles"] = benchmark::Counter(double(s->triangles), benchmark::Counter::kIsIterationInvariantRate);
  state.counters["stream_bytes"] = benchmark::Counter(double(s->stream_bytes), benchmark::Counter::kIsIterationInvariantRate);
}

// Normals worked out for the tessellations whose file asks for it, after decoding
// (the decode is outside the timing); reported against the same triangle count.
void BM_Recalculate(benchmark::State& state, const Sample* s) {
  std::vector<a3dlib::DecodedTess> decoded;
  std::vector<const a3dlib::CompressedTessFields*> fields;
  std::string error;
  for (const auto* t : s->tessellations) {
    if (!t->must_recalculate_normals) continue;
    decoded.emplace_back();
    if (!a3dlib::DecodeCompressedTess(*t, decoded.back(), error)) state.SkipWithError(error.c_str());
    fields.push_back(t);
  }
  if (decoded.empty()) state.SkipWithError("no tessellation asks for normals to be recalculated");
  for (auto _ : state) {
    for (size_t i = 0; i < decoded.size(); ++i) {
      a3dlib::RecalculateNormals(*fields[i], decoded[i]);
      benchmark::DoNotOptimize(decoded[i].normals.data());
    }
  }
  state.counters["triangles"] = benchmark::Counter(double(s->triangles), benchmark::Counter::kIsIterationInvariantRate);
}

void BM_Inflate(benchmark::State& state, const Sample* s) {
  std::vector<uint8_t> out;
  std::string error;
  for (auto _ : state) {
    for (const auto& [offset, size] : s->tess_streams) {
      if (!a3dlib::InflateSection(s->bytes.data() + offset, size, out, error)) state.SkipWithError(error.c_str());
      benchmark::DoNotOptimize(out.data());
    }
  }
  state.counters["triangles"] = benchmark::Counter(double(s->triangles), benchmark::Counter::kIsIterationInvariantRate);
  state.counters["stream_bytes"] = benchmark::Counter(double(s->stream_bytes), benchmark::Counter::kIsIterationInvariantRate);
}

}  // namespace

int main(int argc, char** argv) {
  for (const char* name : kFiles) {
    auto s = std::make_unique<Sample>();
    if (!Load(name, *s)) {
      std::fprintf(stderr, "skipping %s (corpus absent or unreadable)\n", name);
      continue;
    }
    benchmark::RegisterBenchmark(("Decode/" + s->name).c_str(), BM_Decode, s.get())->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("Inflate/" + s->name).c_str(), BM_Inflate, s.get())->Unit(benchmark::kMillisecond);
    for (const auto* t : s->tessellations)
      if (t->must_recalculate_normals) {
        benchmark::RegisterBenchmark(("RecalculateNormals/" + s->name).c_str(), BM_Recalculate, s.get())
            ->Unit(benchmark::kMillisecond);
        break;
      }
    g_samples.push_back(std::move(s));
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
