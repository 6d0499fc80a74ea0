// What the export tests share: models and documents made with the project's
// own writers, private installations of the host, and runs of `traxel export`.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "Pdf3DWriter.h"
#include "TestFiles.h"

namespace exporttest {

using testfiles::Exists;
using testfiles::NamesIn;
using testfiles::ReadFile;
using testfiles::TempDir;
using testfiles::WriteFile;

std::vector<std::string> Lines(const std::string& text);

// A PRC model of one part whose mesh has `triangles` separate triangles, so
// 3 * triangles vertices; `shift` moves it so that models differ in content.
std::vector<uint8_t> TriangleModel(int triangles, double shift = 0);
// A model whose only item holds a wire tessellation.
std::vector<uint8_t> WireModel();
// A valid one-triangle model whose size is a multiple of 1024 bytes.
std::vector<uint8_t> ModelOfWholeKilobytes();

pdf3d::Annotation Prc(const std::vector<uint8_t>& model);
pdf3d::Annotation Other(pdf3d::AnnotKind kind, const std::string& subtype = "PRC",
                        const std::vector<uint8_t>& data = TriangleModel(1));

struct RunResult {
  int status = -1;  // exit status, or -1 when the program did not exit normally
  std::string out;
  std::string err;
  // The note alerts the run showed, in order.
  std::vector<std::string> Alerts() const;
};

// The host, its libraries and the plug-in in a folder of their own, with the
// 3D library beside the host as the real one, a recording stand-in that
// passes calls on to it, or missing.
class Installation {
 public:
  enum class Library { kReal, kSpy, kMissing };
  explicit Installation(Library library = Library::kReal);

  // Runs the host with `args` from the folder of the run, with only the given
  // variables naming temporary folders (none of the caller's).
  RunResult Run(const std::vector<std::string>& args, const std::map<std::string, std::string>& env = {}) const;
  RunResult Export(const std::string& pdf, const std::string& out, const std::map<std::string, std::string>& env,
                   bool force = true) const;

  // What the recording library saw: the lines of its call log, and the path,
  // kind, mode and size of each loaded file, with the file's bytes.
  std::vector<std::string> SpyCalls() const;
  struct Load {
    std::string path;
    std::string kind;
    unsigned mode = 0;
    long long size = -1;
    std::string bytes;
  };
  std::vector<Load> SpyLoads() const;

  // Later runs drop to an unprivileged user when the tests run as root, so
  // that folder permissions apply to them. Such a run that cannot drop its
  // privileges exits with status 125.
  void RunUnprivileged();
  // Later runs may write no file beyond `bytes` (standing in for a full
  // disk): a write past it fails rather than stopping the program.
  void LimitFileSize(long long bytes) { file_size_limit_ = bytes; }

  const std::string& folder() const { return dir_.path(); }
  std::string spy_folder() const { return dir_ / "spy"; }

 private:
  TempDir dir_;
  bool unprivileged_ = false;
  long long file_size_limit_ = -1;
};

}  // namespace exporttest
