// The commands behind the menus and the button: Export behind the host-version
// check, About with the product title, Help opening the help file beside the module.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "FakeHost.h"
#include "PluginModule.h"
#include "filedialog.h"
#include "win32.h"

namespace {

// Runs a menu item the way the host does on a click: enabled first, then executed.
void Click(FakeHost& host, const char* name) {
  AVMenuItem item = host.FindMenuItem(name);
  ASSERT_NE(item, nullptr) << name;
  if (item->computeEnabled != nullptr) {
    ASSERT_EQ(item->computeEnabled(item->computeEnabledData), 1);
  }
  ASSERT_NE(item->execute, nullptr);
  item->execute(item->executeData);
}

void ClickButton(FakeHost& host, const char* name) {
  AVToolButton button = host.FindButton(name);
  ASSERT_NE(button, nullptr) << name;
  ASSERT_EQ(button->computeEnabled(button->computeEnabledData), 1);
  button->execute(button->executeData);
}

struct HostVersionCase {
  AVTVersionNumPart major;
  AVTVersionNumPart minor;
  bool acrobat9;
};

void PrintTo(const HostVersionCase& c, std::ostream* os) {
  *os << "host " << c.major << "." << c.minor;
}

class HostVersionTest : public ::testing::TestWithParam<HostVersionCase> {
 protected:
  void SetUp() override {
    host_.versionMajor = GetParam().major;
    host_.versionMinor = GetParam().minor;
    module_ = std::make_unique<PluginModule>(PluginModulePath());
    ASSERT_TRUE(module_->Ok()) << module_->Error();
    ASSERT_TRUE(module_->Start(host_));
  }
  FakeHost host_;
  std::unique_ptr<PluginModule> module_;
};

const char kHostCheckAlert[] = "This plug-in is designed to work with Acrobat 9 only";

TEST_P(HostVersionTest, ExportRunsOnlyOnAcrobat9) {
  for (bool fromButton : {false, true}) {
    SCOPED_TRACE(fromButton ? "toolbar button" : "menu item");
    host_.alerts.clear();
    const int dialogs = DesktopFileDialogCount();
    if (fromButton) {
      ClickButton(host_, "ADBE:Traxel");
    } else {
      Click(host_, "ADBE:Traxel_Export");
    }
    if (GetParam().acrobat9) {
      // The Export command asked for the target file; cancelled, it says nothing.
      EXPECT_EQ(DesktopFileDialogCount(), dialogs + 1);
      EXPECT_TRUE(host_.alerts.empty());
    } else {
      ASSERT_EQ(host_.alerts.size(), 1u);
      EXPECT_EQ(host_.alerts[0], kHostCheckAlert);
      EXPECT_EQ(DesktopFileDialogCount(), dialogs);  // no save dialog
    }
  }
}

TEST_P(HostVersionTest, AboutNamesTheHost) {
  const std::string expected = GetParam().acrobat9 ? "Traxel for Acrobat 9 version 1.0\n"
                                                   : "Traxel for Acrobat ???? version 1.0\n";
  for (const char* item : {"ADBE:Traxel_About", "ADBE:AboutTraxel"}) {
    SCOPED_TRACE(item);
    testing::internal::CaptureStdout();
    Click(host_, item);
    const std::string shown = testing::internal::GetCapturedStdout();
    EXPECT_EQ(shown.substr(0, expected.size()), expected);
  }
  EXPECT_TRUE(host_.alerts.empty());
}

INSTANTIATE_TEST_SUITE_P(Hosts, HostVersionTest,
                         ::testing::Values(HostVersionCase{9, 0, true}, HostVersionCase{9, 1, true},
                                           HostVersionCase{9, 0x0500, true},
                                           HostVersionCase{10, 0, false},
                                           HostVersionCase{8, 0, false},
                                           HostVersionCase{0, 9, false},
                                           HostVersionCase{-9, 0, false}));

// Help with the module copied into a folder of the test's own, and an opener
// that writes down what it was asked to open.
class HelpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The real module brings in every library a copy needs, then steps aside so
    // that only the copy answers to its name.
    auto real = std::make_unique<PluginModule>(PluginModulePath());
    ASSERT_TRUE(real->Ok()) << real->Error();
    folder_ = MakeTempFolder();
    ASSERT_FALSE(folder_.empty());
    ASSERT_TRUE(InstallRecordingOpener(folder_ + "/opener"));
    real_ = std::move(real);
  }
  void TearDown() override {
    module_.reset();
    real_.reset();
    unsetenv("TRAXEL_OPENER");
    RemoveTree(folder_);
  }

  // Loads a copy of the module under this name and starts it.
  void LoadCopy(const std::string& name) {
    const std::string path = folder_ + "/" + name;
    ASSERT_TRUE(CopyFile(PluginModulePath(), path));
    module_ = std::make_unique<PluginModule>(path);
    ASSERT_TRUE(module_->Ok()) << module_->Error();
    real_.reset();
    ASSERT_FALSE(IsModuleLoaded(PluginModulePath()));
    ASSERT_TRUE(module_->Start(host_));
  }

  std::string Opened() { return RecordedOpen(folder_ + "/opener"); }

  FakeHost host_;
  std::string folder_;
  std::unique_ptr<PluginModule> real_;
  std::unique_ptr<PluginModule> module_;
};

TEST_F(HelpTest, OpensTheHelpFileBesideTheModule) {
  ASSERT_TRUE(WriteTextFile(folder_ + "/Traxel.chm", "help"));
  LoadCopy("Traxel.api");
  for (const char* item : {"ADBE:Traxel_Help", "ADBE:Traxel"}) {
    SCOPED_TRACE(item);
    unlink((folder_ + "/opener.out").c_str());
    Click(host_, item);
    EXPECT_EQ(Opened(), folder_ + "/Traxel.chm");
  }
  EXPECT_TRUE(host_.alerts.empty());
}

const char kHelpAlert[] = "Error displaying Traxel for Acrobat help file.";

TEST_F(HelpTest, SaysSoWhenTheHelpFileIsMissing) {
  LoadCopy("Traxel.api");
  Click(host_, "ADBE:Traxel_Help");
  ASSERT_EQ(host_.alerts.size(), 1u);
  EXPECT_EQ(host_.alerts[0], kHelpAlert);
}

TEST_F(HelpTest, SaysSoWhenNothingCanOpenTheHelpFile) {
  ASSERT_TRUE(WriteTextFile(folder_ + "/Traxel.chm", "help"));
  setenv("TRAXEL_OPENER", (folder_ + "/no-such-opener").c_str(), 1);
  LoadCopy("Traxel.api");
  Click(host_, "ADBE:Traxel");
  ASSERT_EQ(host_.alerts.size(), 1u);
  EXPECT_EQ(host_.alerts[0], kHelpAlert);
}

TEST_F(HelpTest, LooksBesideTheExecutableWhenTheModuleHasAnotherName) {
  ASSERT_TRUE(WriteTextFile(folder_ + "/Traxel.chm", "help"));
  LoadCopy("Renamed.api");
  ASSERT_EQ(GetModuleHandleA("Traxel.api"), nullptr);
  Click(host_, "ADBE:Traxel_Help");
  // The executable's folder has no help file; the one beside the module is not used.
  char exe[MAX_PATH];
  ASSERT_GT(GetModuleFileNameA(nullptr, exe, MAX_PATH), 0u);
  std::string exeFolder(exe);
  exeFolder.erase(exeFolder.rfind('/'));
  ASSERT_NE(access((exeFolder + "/Traxel.chm").c_str(), F_OK), 0) << "unexpected help file";
  ASSERT_EQ(host_.alerts.size(), 1u);
  EXPECT_EQ(host_.alerts[0], kHelpAlert);
}

}  // namespace
