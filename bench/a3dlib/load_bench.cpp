// Loading the largest streams of the corpus: the bare zlib inflation of their
// sections beside the whole load through the 3D library (inflate, parse, build
// the entities) and the plug-in's walk of the loaded model.
//
//   build/bin/a3dlib_bench [--files=N] [benchmark options]
// Each file gives three rows: inflate (zlib alone), read (the reader in memory),
// load_walk (A3DAsmModelFileLoadFromFile + the plug-in's walk and meshes + delete).
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "MeshList.h"
#include "ModelWalk.h"
#include "inspect.h"
#include "prc_reader.h"

namespace {

namespace fs = std::filesystem;

// A file that cannot be opened gives an empty vector, with no error reported here.
std::vector<uint8_t> ReadAll(const fs::path& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// Every stream's start, in file order; the stream ends where the next begins.
std::vector<std::pair<uint32_t, uint32_t>> CompressedRanges(const std::vector<uint8_t>& bytes) {
  // An unreadable layout leaves the list empty, so Inflate then has nothing to time and reports
  // zero inflated bytes.
  a3dlib::PrcFileLayout layout;
  std::string error;
  std::vector<std::pair<uint32_t, uint32_t>> ranges;
  if (!a3dlib::ReadPrcLayout(bytes.data(), bytes.size(), layout, error)) return ranges;
  std::vector<uint32_t> starts;
  // Entries 1 to 5 of each structure's offsets start a stream to inflate. Entry 0 is kept out of
  // the starts and serves below only as a bound.
  for (const auto& s : layout.structures) starts.insert(starts.end(), s.offsets + 1, s.offsets + 6);
  starts.push_back(layout.model_start);
  std::vector<uint32_t> bounds(starts);
  // These bounds stop the last stream of one structure where the next structure begins, so its
  // range does not run on into that structure.
  for (const auto& s : layout.structures) bounds.push_back(s.offsets[0]);
  bounds.push_back(layout.model_end);
  std::sort(bounds.begin(), bounds.end());
  for (uint32_t start : starts) {
    // The strictly greater bound is wanted, since each start is itself in bounds. With bounds 100,
    // 250, 250, 400, the stream at 100 ends at 250, and both streams at 250 end at 400 instead of
    // being empty.
    const auto next = std::upper_bound(bounds.begin(), bounds.end(), start);
    const uint32_t end = next == bounds.end() ? static_cast<uint32_t>(bytes.size()) : *next;
    ranges.emplace_back(start, std::min<uint32_t>(end, static_cast<uint32_t>(bytes.size())));
  }
  return ranges;
}

void Inflate(benchmark::State& state, const std::vector<uint8_t>& bytes) {
  const auto ranges = CompressedRanges(bytes);
  std::vector<uint8_t> out;
  uint64_t inflated = 0;
  for (auto _ : state) {
    // Reset on each pass, so the counter shows the size of one pass, not the sum over all
    // iterations.
    inflated = 0;
    for (const auto& [begin, end] : ranges) {
      // Zeroing the struct leaves zlib's allocator hooks null, which makes it use its default
      // allocator.
      z_stream z{};
      inflateInit(&z);
      z.next_in = const_cast<Bytef*>(bytes.data() + begin);
      z.avail_in = end - begin;
      // Clearing keeps the capacity, so later streams and passes mostly reuse memory already
      // allocated.
      out.clear();
      uint8_t chunk[65536];
      int rc = Z_OK;
      // The loop ends at Z_STREAM_END or at an error, including Z_BUF_ERROR when the input runs
      // out. Bytes produced up to then still count.
      while (rc == Z_OK) {
        z.next_out = chunk;
        z.avail_out = sizeof chunk;
        rc = inflate(&z, Z_NO_FLUSH);
        // avail_out is the unused part of the chunk: with 60000 left of 65536, 5536 bytes are
        // appended.
        out.insert(out.end(), chunk, chunk + (sizeof chunk - z.avail_out));
      }
      inflateEnd(&z);
      inflated += out.size();
      benchmark::DoNotOptimize(out.data());
    }
  }
  state.counters["inflated_MB"] = static_cast<double>(inflated) / 1e6;
  // The rate counts the bytes of the whole file, as in Read and LoadWalk, so the three rows of a
  // file compare directly.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}

void Read(benchmark::State& state, const std::vector<uint8_t>& bytes) {
  for (auto _ : state) {
    // A fresh model per pass puts its construction and destruction inside the timing.
    a3dlib::PrcModel model;
    std::string error;
    if (!a3dlib::ReadPrc(bytes.data(), bytes.size(), model, error)) state.SkipWithError(error.c_str());
    benchmark::DoNotOptimize(model.file_structures.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}

// The model is loaded from the path on each pass; the byte count serves only the rate.
void LoadWalk(benchmark::State& state, const std::string& path, uint64_t bytes) {
  uint64_t meshes = 0, triangles = 0;
  for (auto _ : state) {
    MeshList list;
    // A walk that stops early has still loaded the whole model; its time counts alike.
    ReadModelFileMeshes(path.c_str(), list);
    meshes = static_cast<uint64_t>(list.Count());
    triangles = 0;
    for (int i = 0; i < list.Count(); ++i) triangles += static_cast<uint64_t>(list[i].FaceCount());
  }
  state.counters["meshes"] = static_cast<double>(meshes);
  state.counters["triangles"] = static_cast<double>(triangles);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

}  // namespace

int main(int argc, char** argv) {
  size_t count = 5;
  std::vector<char*> args;
  for (int i = 0; i < argc; ++i) {
    // The program's own option is taken out here, and the rest goes on to the benchmark library. A
    // value that is not a number parses as 0, which selects no files.
    if (std::strncmp(argv[i], "--files=", 8) == 0) {
      count = std::strtoul(argv[i] + 8, nullptr, 10);
    } else {
      args.push_back(argv[i]);
    }
  }
  const fs::path corpus = fs::path(TRAXEL_CORPUS_DIR) / "prc";
  // A missing corpus ends the run with success, while a library that is not ready returns 1.
  if (!fs::is_directory(corpus)) {
    std::fprintf(stderr, "no corpus at %s\n", corpus.c_str());
    return 0;
  }
  std::vector<fs::path> files;
  for (const auto& e : fs::directory_iterator(corpus)) {
    if (e.path().extension() == ".prc") files.push_back(e.path());
  }
  std::sort(files.begin(), files.end(),
            [](const fs::path& a, const fs::path& b) { return fs::file_size(a) > fs::file_size(b); });
  // The minimum matters because resizing beyond the files found would append empty paths.
  files.resize(std::min(files.size(), count));

  // The session lives until main returns, so it spans the benchmark runs below.
  prcinfo::LibrarySession library;
  if (!library.Ready()) {
    std::fprintf(stderr, "%s\n", library.Error().c_str());
    return 1;
  }
  // The registered benchmarks keep references to these vectors. Holding each one through a pointer
  // keeps its address fixed when the outer vector grows.
  static std::vector<std::unique_ptr<std::vector<uint8_t>>> contents;
  for (const fs::path& f : files) {
    contents.push_back(std::make_unique<std::vector<uint8_t>>(ReadAll(f)));
    const std::vector<uint8_t>& bytes = *contents.back();
    const std::string name = f.stem().string();
    benchmark::RegisterBenchmark(("inflate/" + name).c_str(), Inflate, std::cref(bytes))
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("read/" + name).c_str(), Read, std::cref(bytes))->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("load_walk/" + name).c_str(), LoadWalk, f.string(), bytes.size())
        ->Unit(benchmark::kMillisecond);
  }
  int n = static_cast<int>(args.size());
  benchmark::Initialize(&n, args.data());
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
