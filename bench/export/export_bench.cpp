// The whole export of a large document, run as a user runs it, against the
// bare work underneath: decoding the 3D streams with QPDF, loading the PRC
// model with the 3D library, and writing the same triangles with lib3ds.
// Each side runs in a child process of its own, so that its peak memory
// (maximum resident set) is its own.
//
//   export_bench [--benchmark_...]      reports real time per run and peak_MB
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>
#include <lib3ds/file.h>
#include <lib3ds/mesh.h>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "A3DInterface.h"
#include "Pdf3DWriter.h"
#include "prc_writer.h"

namespace {

// Ten parts, each a grid of 224 x 224 quads: 100,352 triangles and 50,625
// vertices a part, 1,003,520 triangles in all.
constexpr int kParts = 10;
constexpr int kGrid = 224;

std::vector<double> GridCoords(int part) {
  std::vector<double> c;
  for (int j = 0; j <= kGrid; ++j)
    for (int i = 0; i <= kGrid; ++i) {
      c.push_back(i + part * (kGrid + 2));
      c.push_back(j);
      c.push_back(0.01 * ((i * j) % 17));
    }
  return c;
}

std::vector<uint32_t> GridTriangles() {
  std::vector<uint32_t> t;
  const uint32_t row = kGrid + 1;
  for (uint32_t j = 0; j < kGrid; ++j)
    for (uint32_t i = 0; i < kGrid; ++i) {
      const uint32_t a = j * row + i, b = a + 1, c = a + row + 1, d = a + row;
      t.insert(t.end(), {a, b, c, a, c, d});
    }
  return t;
}

// A document written into a folder of its own, removed with it.
struct BenchDocument {
  std::string dir, pdf;
  explicit BenchDocument(const std::string& name) {
    char tmpl[] = "/tmp/traxel-bench-XXXXXX";
    dir = mkdtemp(tmpl);
    pdf = dir + "/" + name;
  }
  ~BenchDocument() { std::system(("rm -rf '" + dir + "'").c_str()); }
  void Write(const std::vector<pdf3d::Page>& pages) const {
    const std::string error = pdf3d::WritePdf(pdf, pages);
    if (!error.empty()) {
      std::fprintf(stderr, "%s\n", error.c_str());
      std::exit(1);
    }
  }
};

struct Fixture : BenchDocument {
  Fixture() : BenchDocument("million.pdf") {
    prcwriter::PrcBuilder b;
    const std::vector<uint32_t> triangles = GridTriangles();
    std::vector<prcwriter::OccId> occs;
    for (int p = 0; p < kParts; ++p) {
      const prcwriter::PartId part = b.AddPart();
      b.AddMesh(part, prcwriter::MakeTriangleMesh(GridCoords(p), triangles));
      occs.push_back(b.AddOccurrence(part));
    }
    const prcwriter::OccId root = b.AddOccurrence();
    for (auto o : occs) b.AddSon(root, o);
    b.SetRoots({root});
    pdf3d::Annotation a;
    a.data = b.Build();
    prc_bytes = a.data.size();
    Write({pdf3d::Page{{a}}});
  }
  std::size_t prc_bytes = 0;
};

Fixture& TheFixture() {
  static Fixture f;
  return f;
}

struct ChildResult {
  double seconds = 0;
  double peak_mb = 0;
  bool ok = false;
};

template <typename F>
ChildResult InChild(F&& work) {
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) _exit(work() ? 0 : 1);
  int status = 0;
  struct rusage usage {};
  wait4(pid, &status, 0, &usage);
  ChildResult r;
  r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  r.peak_mb = usage.ru_maxrss / 1024.0;
  r.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return r;
}

void Report(benchmark::State& state, const ChildResult& r, double* peak) {
  if (!r.ok) state.SkipWithError("the run failed");
  state.SetIterationTime(r.seconds);
  if (r.peak_mb > *peak) *peak = r.peak_mb;
}

// `traxel export` of `pdf`, run as a user runs it.
void ExportAsAUser(benchmark::State& state, const std::string& pdf, const std::string& dir) {
  const std::string out = dir + "/out.3ds";
  double peak = 0;
  for (auto _ : state) {
    Report(state, InChild([&] {
             const int null_fd = open("/dev/null", O_WRONLY);
             dup2(null_fd, 1);
             setenv("temp", dir.c_str(), 1);
             const std::string traxel = std::string(TRAXEL_BIN_DIR) + "/traxel";
             execl(traxel.c_str(), traxel.c_str(), "export", pdf.c_str(), "-o", out.c_str(), "--force",
                   static_cast<char*>(nullptr));
             return false;
           }),
           &peak);
  }
  state.counters["peak_MB"] = peak;
}

void BM_TraxelExport(benchmark::State& state) {
  Fixture& f = TheFixture();
  ExportAsAUser(state, f.pdf, f.dir);
  state.counters["PRC_MB"] = f.prc_bytes / 1048576.0;
}

// A long document: 3,000 pages of 10 text notes each, and one small PRC 3D
// annotation on the last page. What it measures is the host serving pages,
// annotations and their objects to the plug-in's scan.
constexpr int kLongDocumentPages = 3000;

struct LongDocument : BenchDocument {
  LongDocument() : BenchDocument("long.pdf") {
    std::vector<pdf3d::Page> pages(kLongDocumentPages);
    for (pdf3d::Page& page : pages) {
      pdf3d::Annotation note;
      note.kind = pdf3d::AnnotKind::kText;
      page.annotations.assign(10, note);
    }
    prcwriter::PrcBuilder b;
    const prcwriter::PartId part = b.AddPart();
    b.AddMesh(part, prcwriter::MakeTriangleMesh({0, 0, 0, 1, 0, 0, 0, 1, 0}, {0, 1, 2}));
    b.SetRoots({b.AddOccurrence(part)});
    pdf3d::Annotation model;
    model.data = b.Build();
    pages.back().annotations.push_back(model);
    Write(pages);
  }
};

void BM_TraxelExportOfALongDocument(benchmark::State& state) {
  static LongDocument d;
  ExportAsAUser(state, d.pdf, d.dir);
}

// The same work without the plug-in around it.
bool BareWork(const std::string& pdf, const std::string& dir) {
  // QPDF decodes every 3D stream, straight into a file.
  const std::string prc = dir + "/bare.prc";
  {
    QPDF q;
    q.processFile(pdf.c_str());
    for (QPDFObjectHandle page : q.getAllPages()) {
      QPDFObjectHandle annots = page.getKey("/Annots");
      for (int i = 0; annots.isArray() && i < annots.getArrayNItems(); ++i) {
        QPDFObjectHandle s = annots.getArrayItem(i).getKey("/3DD");
        if (!s.isStream()) continue;
        FILE* out = std::fopen(prc.c_str(), "wb");
        auto data = s.getStreamData(qpdf_dl_all);
        std::fwrite(data->getBuffer(), 1, data->getSize(), out);
        std::fclose(out);
      }
    }
  }
  // The 3D library loads the model.
  void* lib = dlopen((std::string(TRAXEL_BIN_DIR) + "/A3DLIB.dll").c_str(), RTLD_NOW);
  if (!lib) return false;
  auto get_version = reinterpret_cast<PFA3DDllGetVersion>(dlsym(lib, "A3DDllGetVersion"));
  auto init = reinterpret_cast<PFA3DDllInitialize>(dlsym(lib, "A3DDllInitialize"));
  auto load = reinterpret_cast<PFA3DAsmModelFileLoadFromFile>(dlsym(lib, "A3DAsmModelFileLoadFromFile"));
  auto del = reinterpret_cast<PFA3DAsmModelFileDelete>(dlsym(lib, "A3DAsmModelFileDelete"));
  A3DInt32 major = 0, minor = 0;
  get_version(&major, &minor);
  init(major, minor);
  A3DAsmModelFile* model = nullptr;
  if (load(prc.c_str(), nullptr, &model) != A3D_SUCCESS) return false;
  del(model);
  // lib3ds writes the same triangles, one object per part (each fits one).
  Lib3dsFile* file = lib3ds_file_new();
  const std::vector<uint32_t> triangles = GridTriangles();
  for (int p = 0; p < kParts; ++p) {
    const std::vector<double> c = GridCoords(p);
    const std::string name = "Obj" + std::to_string(p + 1);
    Lib3dsMesh* m = lib3ds_mesh_new(name.c_str());
    // A part over 65,535 triangles goes into two objects, as the writer splits it.
    const std::size_t n = triangles.size() / 3, half = n / 2;
    lib3ds_mesh_new_point_list(m, static_cast<Lib3dsDword>(c.size() / 3));
    for (std::size_t v = 0; v < c.size() / 3; ++v)
      for (int k = 0; k < 3; ++k) m->pointL[v].pos[k] = static_cast<float>(c[3 * v + k]);
    lib3ds_mesh_new_face_list(m, static_cast<Lib3dsDword>(half));
    for (std::size_t t = 0; t < half; ++t)
      for (int k = 0; k < 3; ++k) m->faceL[t].points[k] = static_cast<Lib3dsWord>(triangles[3 * t + k]);
    lib3ds_file_insert_mesh(file, m);
    Lib3dsMesh* m2 = lib3ds_mesh_new((name + "b").c_str());
    lib3ds_mesh_new_point_list(m2, m->points);
    for (std::size_t v = 0; v < m->points; ++v)
      for (int k = 0; k < 3; ++k) m2->pointL[v].pos[k] = m->pointL[v].pos[k];
    lib3ds_mesh_new_face_list(m2, static_cast<Lib3dsDword>(n - half));
    for (std::size_t t = half; t < n; ++t)
      for (int k = 0; k < 3; ++k) m2->faceL[t - half].points[k] = static_cast<Lib3dsWord>(triangles[3 * t + k]);
    lib3ds_file_insert_mesh(file, m2);
  }
  const bool saved = lib3ds_file_save(file, (dir + "/bare.3ds").c_str());
  lib3ds_file_free(file);
  return saved;
}

void BM_BareWork(benchmark::State& state) {
  Fixture& f = TheFixture();
  double peak = 0;
  for (auto _ : state) Report(state, InChild([&] { return BareWork(f.pdf, f.dir); }), &peak);
  state.counters["peak_MB"] = peak;
}

BENCHMARK(BM_TraxelExport)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_BareWork)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_TraxelExportOfALongDocument)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
