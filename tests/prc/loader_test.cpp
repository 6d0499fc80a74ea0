/*
 * Runs the plug-in's loader against the scripted library: loading fills the entry-point table,
 * initialising asks for the version and passes it back, and terminating and unloading end the
 * cycle. The tests compare the table with what dlsym finds through the fixture's own handle, and
 * the library's log with the exact calls expected. The table and the last error message are global
 * and are not reset by the fixture, so a test that depends on their earlier content sets it first.
 */
#include <climits>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "A3DLoader.h"
#include "FakeLibraryFixture.h"
#include "LastError.h"

namespace {

using LoaderTest = FakeLibraryTest;

TEST(EntryPointNames, AreDistinctA3DNamesFromXXXGetToTopoMultipleVertexCreate) {
  std::set<std::string> names;
  for (const char* name : kA3DEntryPointNames) {
    // rfind with position 0 can match only at the start, which makes this a prefix test.
    EXPECT_EQ(std::string(name).rfind("A3D", 0), 0u) << name;
    names.insert(name);
  }
  // The set drops duplicates, so its size equals the table's only if the names are distinct.
  EXPECT_EQ(names.size(), static_cast<std::size_t>(kA3DEntryPointCount));
  EXPECT_STREQ(kA3DEntryPointNames[0], "A3DXXXGet");
  EXPECT_STREQ(kA3DEntryPointNames[2], "A3DDllInitialize");
  EXPECT_STREQ(kA3DEntryPointNames[91], "A3DTess3DGet");
  EXPECT_STREQ(kA3DEntryPointNames[kA3DEntryPointCount - 1], "A3DTopoMultipleVertexCreate");
}

TEST_F(LoaderTest, FillsEverySlotWithWhatTheLibraryExports) {
  // The slots start with a foreign, non-null address. One that the load skipped would keep it and
  // differ from what dlsym returns, even where null is expected.
  for (A3DEntryPoint& slot : gA3DEntryPoints) slot = reinterpret_cast<A3DEntryPoint>(&dlopen);
  HMODULE module = LoadA3DLibrary();
  ASSERT_NE(module, nullptr) << GetLastErrorMessage();
  for (int slot = 0; slot < kA3DEntryPointCount; ++slot) {
    void* exported = dlsym(handle_, kA3DEntryPointNames[slot]);
    EXPECT_EQ(reinterpret_cast<void*>(gA3DEntryPoints[slot]), exported) << kA3DEntryPointNames[slot];
  }
  // The library exports the called operations and two others, one at each end.
  EXPECT_NE(gA3DEntryPoints[0], nullptr);
  EXPECT_NE(gA3DEntryPoints[kA3DEntryPointCount - 1], nullptr);
  // The fake has no such export, and the load still succeeds: a missing operation leaves a null
  // slot if the plug-in does not call it.
  EXPECT_EQ(gA3DEntryPoints[A3DEntryPointSlot("A3DCrvNurbsGet")], nullptr);
  for (int slot : kA3DCalledSlots) EXPECT_NE(gA3DEntryPoints[slot], nullptr) << kA3DEntryPointNames[slot];
  EXPECT_TRUE(script_->log.empty()) << "loading calls nothing of the library";
  UnloadA3DLibrary(module);
}

// One scripted library answer with the outcome expected of it. `calls` is the whole log in order,
// so an extra call fails the case as much as a missing one.
struct VersionCase {
  const char* label;
  bool writesVersion;
  A3DInt32 major, minor;
  A3DStatus getVersionStatus;
  A3DStatus initializeStatus;
  const char* message;  // null: the library is ready
  std::vector<std::string> calls;
};
// Found by GoogleTest through the argument's type; it prints the label instead of the struct's
// bytes.
void PrintTo(const VersionCase& c, std::ostream* os) { *os << c.label; }

class VersionPolicyTest : public FakeLibraryTest, public ::testing::WithParamInterface<VersionCase> {};

TEST_P(VersionPolicyTest, InitializesOnlyMajorTwoWithTheReportedPair) {
  const VersionCase& c = GetParam();
  script_->writesVersion = c.writesVersion;
  script_->major = c.major;
  script_->minor = c.minor;
  script_->getVersionStatus = c.getVersionStatus;
  script_->initializeStatus = c.initializeStatus;
  // On success the message must still be "before", which shows that a ready library leaves it
  // alone.
  SetLastErrorMessage("before");

  HMODULE module = LoadA3DLibrary();
  ASSERT_NE(module, nullptr) << GetLastErrorMessage();
  const int ready = InitializeA3DLibrary();
  // The calling order of one export: terminate only what was initialised.
  if (ready) TerminateA3DLibrary();
  UnloadA3DLibrary(module);

  EXPECT_EQ(ready, c.message == nullptr ? 1 : 0);
  EXPECT_EQ(GetLastErrorMessage(), c.message == nullptr ? "before" : c.message);
  EXPECT_EQ(script_->log, c.calls);
}

const char* const kMajor = "Incompatible Acrobat 3D Library [Invalid major version]";
const char* const kMinor = "Incompatible Acrobat 3D Library [Invalid minor version]";
const char* const kInit = "Unable to initialize the Acrobat 3D Library";
const std::string kGet = "A3DDllGetVersion";
const std::string kTerm = "A3DDllTerminate";

// get_fails_silently scripts major 2 but writes nothing, so the loader is left with its own
// starting values and must refuse them. get_status_ignored returns an error yet writes 2.3, and
// that pair is used. A non-zero initialise status is a failure whether negative or positive, such
// as 5, and then no terminate call is logged.
INSTANTIATE_TEST_SUITE_P(
    Versions, VersionPolicyTest,
    ::testing::Values(
        VersionCase{"v2_0", true, 2, 0, 0, 0, nullptr, {kGet, "A3DDllInitialize 2 0", kTerm}},
        VersionCase{"v2_7", true, 2, 7, 0, 0, nullptr, {kGet, "A3DDllInitialize 2 7", kTerm}},
        VersionCase{"v2_max",
                    true,
                    2,
                    INT_MAX,
                    0,
                    0,
                    nullptr,
                    {kGet, "A3DDllInitialize 2 " + std::to_string(INT_MAX), kTerm}},
        VersionCase{"v3_0", true, 3, 0, 0, 0, kMajor, {kGet}},
        VersionCase{"v1_9", true, 1, 9, 0, 0, kMajor, {kGet}},
        VersionCase{"v2_minus1", true, 2, -1, 0, 0, kMinor, {kGet}},
        VersionCase{"get_fails_silently", false, 2, 5, A3D_ERROR, 0, kMajor, {kGet}},
        VersionCase{
            "get_status_ignored", true, 2, 3, A3D_ERROR, 0, nullptr, {kGet, "A3DDllInitialize 2 3", kTerm}},
        VersionCase{
            "init_negative", true, 2, 1, 0, A3D_INVALID_VERSION, kInit, {kGet, "A3DDllInitialize 2 1"}},
        VersionCase{"init_positive", true, 2, 1, 0, 5, kInit, {kGet, "A3DDllInitialize 2 1"}}),
    [](const ::testing::TestParamInfo<VersionCase>& info) { return std::string(info.param.label); });

TEST_F(LoaderTest, EveryExportLoadsChecksAndFillsTheTableAgain) {
  // The major version is left at the script's reset value, which the expected line below shows to
  // be 2.
  script_->minor = 4;
  for (int exportNumber = 0; exportNumber < 2; ++exportNumber) {
    // Whatever the table held before, the load fills it anew.
    for (A3DEntryPoint& slot : gA3DEntryPoints) slot = nullptr;
    HMODULE module = LoadA3DLibrary();
    ASSERT_NE(module, nullptr) << GetLastErrorMessage();
    EXPECT_EQ(reinterpret_cast<void*>(gA3DEntryPoints[A3DEntryPointSlot("A3DTess3DGet")]),
              dlsym(handle_, "A3DTess3DGet"));
    ASSERT_EQ(InitializeA3DLibrary(), 1);
    TerminateA3DLibrary();
    UnloadA3DLibrary(module);
  }
  const std::vector<std::string> cycle = {kGet, "A3DDllInitialize 2 4", kTerm};
  std::vector<std::string> twice = cycle;
  twice.insert(twice.end(), cycle.begin(), cycle.end());
  // Two equal cycles show that the second load asks for the version and initialises again instead
  // of relying on the first.
  EXPECT_EQ(script_->log, twice);
}

}  // namespace
