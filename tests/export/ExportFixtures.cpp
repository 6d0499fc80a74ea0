/*
 * Builds small PRC models in memory, sets up private copies of the host program, and runs them as
 * child processes whose exit status and output the tests then check. An Installation's constructor
 * fills its folder from the build; Run starts the host there, and Export only puts together
 * arguments for Run. The unprivileged and file size settings are read when Run starts a child, so
 * they have to be set before the run they are meant for. Run also passes the spy folder to the
 * host through the environment, and SpyCalls and SpyLoads read that folder once a run is over.
 */
#include "ExportFixtures.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

#include "prc_writer.h"

extern char** environ;

namespace exporttest {

// A final newline adds no empty line, but empty lines in between are kept: "a\n\nb\n" gives "a",
// "" and "b". Empty text gives no lines.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::stringstream s(text);
  for (std::string line; std::getline(s, line);) lines.push_back(line);
  return lines;
}

namespace {

prcwriter::Tess3D SeparateTriangles(int triangles, double shift) {
  std::vector<double> coords;
  std::vector<uint32_t> indices;
  // Each triangle stores its own three corners, even where it touches the next one: with shift 0,
  // (1, 0, 0) is stored for both triangle 0 and triangle 1. Triangle 1 uses indices 3, 4 and 5.
  for (int t = 0; t < triangles; ++t) {
    const double x = shift + t;
    const double corner[3][3] = {{x, 0, 0}, {x + 1, 0, 0}, {x, 1, 0.5}};
    for (const auto& c : corner) coords.insert(coords.end(), c, c + 3);
    for (uint32_t k = 0; k < 3; ++k) indices.push_back(static_cast<uint32_t>(3 * t) + k);
  }
  return prcwriter::MakeTriangleMesh(coords, indices);
}

std::vector<uint8_t> OnePartModel(const prcwriter::Tess3D& tess, const std::string& name) {
  prcwriter::PrcBuilder b;
  const prcwriter::PartId part = b.AddPart();
  b.AddMesh(part, tess);
  const prcwriter::OccId occ = b.AddOccurrence(part);
  b.SetRoots({occ});
  if (!name.empty()) b.SetModelName(name);
  return b.Build();
}

}  // namespace

std::vector<uint8_t> TriangleModel(int triangles, double shift) {
  return OnePartModel(SeparateTriangles(triangles, shift), "");
}

std::vector<uint8_t> WireModel() {
  prcwriter::PrcBuilder b;
  const prcwriter::PartId part = b.AddPart();
  prcwriter::WireTess wire;
  wire.coords = {0, 0, 0, 1, 1, 1, 2, 0, 0};
  wire.wire_indexes = {0x10000000u | 3, 0, 3, 6};
  b.AddItem(part, prcwriter::ItemType::kPolyWire, b.AddWire(wire));
  const prcwriter::OccId occ = b.AddOccurrence(part);
  b.SetRoots({occ});
  return b.Build();
}

std::vector<uint8_t> ModelOfWholeKilobytes() {
  // The model's name changes its size; the sections are compressed, so names
  // are tried until one gives a size of whole kilobytes.
  std::mt19937 random(1024);
  std::string name;
  // The name grows by one letter a try and starts again from nothing past 3000 letters, with new
  // letters because the generator runs on. Its fixed seed makes repeated runs settle on the same
  // model.
  for (int attempt = 0; attempt < 200000; ++attempt) {
    name += static_cast<char>('a' + random() % 26);
    if (name.size() > 3000) name.clear();
    std::vector<uint8_t> model = OnePartModel(SeparateTriangles(1, 0), name);
    if (model.size() % 1024 == 0) return model;
  }
  throw std::runtime_error("no model of whole kilobytes found");
}

pdf3d::Annotation Prc(const std::vector<uint8_t>& model) {
  pdf3d::Annotation a;
  a.data = model;
  return a;
}

pdf3d::Annotation Other(pdf3d::AnnotKind kind, const std::string& subtype, const std::vector<uint8_t>& data) {
  pdf3d::Annotation a;
  a.kind = kind;
  a.subtype = subtype;
  a.data = data;
  return a;
}

std::vector<std::string> RunResult::Alerts() const {
  std::vector<std::string> alerts;
  // The prefix is six characters long, so "Note: abc" gives "abc". An alert that runs over several
  // lines gives only its first.
  for (const std::string& line : Lines(err))
    if (line.rfind("Note: ", 0) == 0) alerts.push_back(line.substr(6));
  return alerts;
}

namespace {

// A file of the build in the installation's folder. Linked, not symbolically:
// the host finds the 3D library through its own real path, and the loader
// resolves each library's own folder the same way.
void Place(const std::string& from, const std::string& to) {
  // A hard link shares the build's own file, so nothing may write to or change the mode of a
  // placed file. Where linking fails, as it does across file systems, a copy is made, which needs
  // its execute permission set.
  if (link(from.c_str(), to.c_str()) == 0) return;
  std::ifstream in(from, std::ios::binary);
  std::ofstream(to, std::ios::binary) << in.rdbuf();
  chmod(to.c_str(), 0755);
}

}  // namespace

Installation::Installation(Library library) {
  const std::string bin = TRAXEL_BIN_DIR;
  Place(bin + "/traxel", dir_ / "traxel");
  for (const std::string& name : NamesIn(bin)) {
    if (name.rfind("lib", 0) == 0 && name.find(".so") != std::string::npos) Place(bin + "/" + name, dir_ / name);
  }
  mkdir((dir_ / "plug_ins").c_str(), 0755);
  for (const std::string& name : NamesIn(bin + "/plug_ins")) Place(bin + "/plug_ins/" + name, dir_ / ("plug_ins/" + name));
  mkdir((dir_ / "spy").c_str(), 0755);
  mkdir((dir_ / "work").c_str(), 0755);
  // Both libraries go in under the same name, so the host needs no setting to load the spy. For
  // kMissing neither is placed.
  if (library == Library::kReal) Place(bin + "/A3DLIB.dll", dir_ / "A3DLIB.dll");
  if (library == Library::kSpy) Place(TRAXEL_SPY_LIBRARY, dir_ / "A3DLIB.dll");
}

RunResult Installation::Run(const std::vector<std::string>& args, const std::map<std::string, std::string>& env) const {
  std::vector<std::string> envs;
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    const std::string name = entry.substr(0, entry.find('='));
    std::string upper = name;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // Temporary folder names are matched in any case, so "temp" and "Temp" go as well as "TEMP",
    // and a test sees only those it passes in. Inherited spy settings go too, as this run's own
    // are added below.
    if (upper == "TEMP" || upper == "TMP" || upper == "TMPDIR" || name == "LD_LIBRARY_PATH" ||
        name.rfind("TRAXEL_SPY", 0) == 0)
      continue;
    envs.push_back(entry);
  }
  envs.push_back("TRAXEL_SPY_REAL=" + std::string(TRAXEL_BIN_DIR) + "/A3DLIB.dll");
  envs.push_back("TRAXEL_SPY_DIR=" + spy_folder());
  for (const auto& kv : env) envs.push_back(kv.first + "=" + kv.second);

  std::vector<std::string> argv_s = {dir_ / "traxel"};
  argv_s.insert(argv_s.end(), args.begin(), args.end());
  // These pointers lead into argv_s and envs, which must not change from here on. They are made
  // before the fork because other threads may be running: one could hold the allocator's lock at
  // that moment, and the child would wait for it forever.
  std::vector<char*> argv, envp;
  for (auto& s : argv_s) argv.push_back(&s[0]);
  argv.push_back(nullptr);
  for (auto& s : envs) envp.push_back(&s[0]);
  envp.push_back(nullptr);

  // Shared by all installations, so no two runs in this process use the same output file names.
  static std::atomic<int> runs{0};  // runs may go on in several threads at once
  const int run = ++runs;
  const std::string out_path = dir_ / ("run-" + std::to_string(run) + ".out");
  const std::string err_path = dir_ / ("run-" + std::to_string(run) + ".err");
  const std::string work = dir_ / "work";
  const pid_t pid = fork();
  if (pid == 0) {
    // Opened before privileges are dropped, since the other user may not create files in the
    // installation's folder itself, only in "spy" and "work".
    const int in = open("/dev/null", O_RDONLY);
    const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // The group goes first: once the user has changed, the process no longer has the right to
    // change its group.
    if (unprivileged_ && geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(125);
    if (file_size_limit_ >= 0) {
      const struct rlimit limit = {static_cast<rlim_t>(file_size_limit_), static_cast<rlim_t>(file_size_limit_)};
      // By default SIGXFSZ would end the program at the limit; ignored, it lets the write fail
      // with an error instead. Both the ignored signal and the limit carry over through execve.
      if (signal(SIGXFSZ, SIG_IGN) == SIG_ERR || setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(126);
    }
    if (in < 0 || out < 0 || err < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0 ||
        chdir(work.c_str()) != 0)
      _exit(126);
    execve(argv[0], argv.data(), envp.data());
    // _exit leaves out the exit handlers and stream buffers copied from the test process, which
    // would otherwise be run and flushed twice.
    _exit(127);
  }
  RunResult r;
  int status = 0;
  // A host ended by a signal, or a fork that failed, leaves the status at -1.
  if (pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status)) r.status = WEXITSTATUS(status);
  r.out = ReadFile(out_path);
  r.err = ReadFile(err_path);
  unlink(out_path.c_str());
  unlink(err_path.c_str());
  return r;
}

RunResult Installation::Export(const std::string& pdf, const std::string& out,
                               const std::map<std::string, std::string>& env, bool force) const {
  std::vector<std::string> args = {"export", pdf, "-o", out};
  if (force) args.push_back("--force");
  return Run(args, env);
}

void Installation::RunUnprivileged() {
  unprivileged_ = true;
  chmod(dir_.path().c_str(), 0755);
  chmod((dir_ / "spy").c_str(), 0777);
  chmod((dir_ / "work").c_str(), 0777);
}

std::vector<std::string> Installation::SpyCalls() const {
  return Lines(ReadFile(spy_folder() + "/calls.txt"));
}

// The nth load line in the log belongs to the file load-n.prc, counted from 1.
std::vector<Installation::Load> Installation::SpyLoads() const {
  std::vector<Load> loads;
  for (const std::string& line : SpyCalls()) {
    if (line.rfind("A3DAsmModelFileLoadFromFile\t", 0) != 0) continue;
    std::vector<std::string> f;
    std::stringstream s(line);
    for (std::string part; std::getline(s, part, '\t');) f.push_back(part);
    Load l;
    // The five fields are the call's name, path, kind, mode and size. The mode is read as octal,
    // so "600" becomes 384. A line with another number of fields still adds an entry with default
    // values, which keeps the count in step with the saved files.
    if (f.size() == 5) {
      l.path = f[1];
      l.kind = f[2];
      l.mode = static_cast<unsigned>(std::strtoul(f[3].c_str(), nullptr, 8));
      l.size = std::atoll(f[4].c_str());
    }
    l.bytes = ReadFile(spy_folder() + "/load-" + std::to_string(loads.size() + 1) + ".prc");
    loads.push_back(l);
  }
  return loads;
}

}  // namespace exporttest
