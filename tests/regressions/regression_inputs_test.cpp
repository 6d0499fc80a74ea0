// Inputs the fuzz target made: any that once crashed or hung the load path, and mutants
// of the project's own files that reach the reader's refusals. Each must load or be
// refused, through the reader and through the library's operations alike.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "inspect.h"
#include "prc_reader.h"

namespace {

namespace fs = std::filesystem;

std::vector<fs::path> Inputs() {
  std::vector<fs::path> out;
  const fs::path dir = REGRESSIONS_DIR;
  if (!fs::is_directory(dir)) return out;
  for (const auto& e : fs::directory_iterator(dir)) {
    if (e.is_regular_file() && e.path().filename().string()[0] != '.') out.push_back(e.path());
  }
  std::sort(out.begin(), out.end());
  return out;
}

TEST(LoadRegressions, EveryInputLoadsOrIsRefused) {
  const std::vector<fs::path> inputs = Inputs();
  if (inputs.empty()) GTEST_SKIP() << "no regression inputs in " << REGRESSIONS_DIR;
  prcinfo::LibrarySession library;
  ASSERT_TRUE(library.Ready()) << library.Error();
  for (const fs::path& input : inputs) {
    SCOPED_TRACE(input.filename().string());
    std::ifstream f(input, std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    a3dlib::PrcModel model;
    std::string error;
    const bool read = a3dlib::ReadPrc(bytes.data(), bytes.size(), model, error);
    EXPECT_TRUE(read || !error.empty()) << "a refusal says why";
    prcinfo::Inspection in;
    const bool loaded = prcinfo::InspectThroughLibrary(input.string(), in);
    // The library and its reader agree on whether the file is a model.
    EXPECT_EQ(loaded, read) << error;
    if (!loaded) {
      EXPECT_NE(in.load_status, 0);
      EXPECT_EQ(in.walk.message, "Unable to load model file");
    }
  }
}

}  // namespace
