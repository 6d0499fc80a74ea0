// The save dialog of the desktop stand-in: what it was given, how it completes
// the answered name, and when it asks before replacing a file.
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "filedialog.h"

namespace {

// Scripted replies for both callbacks, and a record of what they were given. It travels through
// the void* context, because the callbacks are plain functions without state of their own.
struct Script {
  bool answer = true;
  std::string name;
  bool replace = false;
  std::vector<std::string> asked;  // files the confirmer was asked about
  DesktopFileDialogSettings seen;
};

// The name is stored even when the answer is false, so a cancelled dialog has to ignore it.
bool Answer(const DesktopFileDialogSettings& settings, std::string* path, void* context) {
  Script* s = static_cast<Script*>(context);
  s->seen = settings;
  *path = s->name;
  return s->answer;
}

// Records the path before replying, so the tests can check both whether and about which file the
// dialog asked.
bool Confirm(const std::string& path, void* context) {
  Script* s = static_cast<Script*>(context);
  s->asked.push_back(path);
  return s->replace;
}

class FileDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/traxel-dialog-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    existing_ = dir_ + "/old.3ds";
    // The temporary closes at once, so the file is on disk before a dialog looks for it.
    std::ofstream(existing_) << "old";
    DesktopSetFileDialogAnswerer(&Answer, &script_);
    DesktopSetOverwriteConfirmer(&Confirm, &script_);
  }
  void TearDown() override {
    // The callbacks are registered outside the fixture with a pointer to script_. They must be
    // taken back before script_ is destroyed, or a later dialog would write into a dead object.
    DesktopSetFileDialogAnswerer(nullptr, nullptr);
    DesktopSetOverwriteConfirmer(nullptr, nullptr);
    std::remove(existing_.c_str());
    rmdir(dir_.c_str());
  }
  std::string dir_, existing_;
  Script script_;
};

TEST_F(FileDialogTest, KeepsTheSettingsItWasGiven) {
  script_.answer = false;
  // The count runs on across dialogs, so the test compares it with its value beforehand and does
  // not depend on which tests ran earlier.
  const int before = DesktopFileDialogCount();
  CFileDialog dialog(FALSE, "3ds", "Export.3ds", OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT,
                     "3D Studio 3DS Files (*.3ds)|*.3ds||", nullptr);
  EXPECT_EQ(dialog.DoModal(), IDCANCEL);
  EXPECT_EQ(DesktopFileDialogCount(), before + 1);
  // The same settings must reach the answerer and stay available afterwards, so both copies are
  // checked.
  for (const DesktopFileDialogSettings& s : {script_.seen, DesktopLastFileDialogSettings()}) {
    EXPECT_FALSE(s.openDialog);
    EXPECT_EQ(s.defaultExtension, "3ds");
    EXPECT_EQ(s.initialFileName, "Export.3ds");
    // OFN_OVERWRITEPROMPT is 2 and OFN_HIDEREADONLY is 4.
    EXPECT_EQ(s.flags, 6u);
    EXPECT_EQ(s.filter, "3D Studio 3DS Files (*.3ds)|*.3ds||");
    EXPECT_FALSE(s.hasOwner);
  }
  EXPECT_STREQ(dialog.GetPathName(), "");
}

TEST_F(FileDialogTest, CompletesAnsweredNames) {
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof(cwd)), nullptr);
  const std::string here = std::string(cwd) + "/";
  struct Case {
    std::string answer, path;
  };
  // The default extension is added only if the last part of the path has none: "model.obj" is
  // kept, and the dot in the folder "v1.2" does not count. Relative names are placed under the
  // current directory.
  const Case cases[] = {{dir_ + "/model", dir_ + "/model.3ds"},
                        {dir_ + "/model.obj", dir_ + "/model.obj"},
                        {dir_ + "/v1.2/model", dir_ + "/v1.2/model.3ds"},
                        {"model", here + "model.3ds"},
                        {"sub/model.3ds", here + "sub/model.3ds"}};
  for (const Case& c : cases) {
    script_.name = c.answer;
    CFileDialog dialog(FALSE, "3ds", "Export.3ds", OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT,
                       "3D Studio 3DS Files (*.3ds)|*.3ds||", nullptr);
    ASSERT_EQ(dialog.DoModal(), IDOK) << c.answer;
    EXPECT_EQ(dialog.GetPathName().str(), c.path);
  }
  // The overwrite flag was set in each case, but without an existing file there is nothing to ask.
  EXPECT_TRUE(script_.asked.empty()) << "asked about files that do not exist";
}

TEST_F(FileDialogTest, AsksBeforeReplacingAnExistingFile) {
  struct Case {
    std::string answer;
    DWORD flags;
    bool replace;
    int result;
    bool asked;
  };
  // The third case answers "old" and must still be asked about "old.3ds", so the name has to be
  // completed before the check for an existing file. The fourth leaves out the prompt flag, so the
  // dialog accepts the existing file without asking.
  const Case cases[] = {
      {existing_, OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT, false, IDCANCEL, true},
      {existing_, OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT, true, IDOK, true},
      {dir_ + "/old", OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT, false, IDCANCEL, true},
      {existing_, OFN_HIDEREADONLY, false, IDOK, false},
      {dir_ + "/new.3ds", OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT, false, IDOK, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    script_.name = c.answer;
    script_.replace = c.replace;
    // Cleared for each case, because the check below compares the whole list and so also catches a
    // second question.
    script_.asked.clear();
    CFileDialog dialog(FALSE, "3ds", "Export.3ds", c.flags, "", nullptr);
    EXPECT_EQ(dialog.DoModal(), c.result);
    EXPECT_EQ(script_.asked, c.asked ? std::vector<std::string>{existing_} : std::vector<std::string>{});
    // A refused replacement must leave no path, so a caller cannot write to the file by mistake.
    EXPECT_EQ(dialog.GetPathName().IsEmpty(), c.result == IDCANCEL);
  }
  // With no one to ask, nothing is replaced; with no one to answer, nothing is chosen.
  DesktopSetOverwriteConfirmer(nullptr, nullptr);
  // The answerer is still registered and accepts, so the cancel below comes from the missing
  // confirmer alone.
  script_.name = existing_;
  CFileDialog declined(FALSE, "3ds", nullptr, OFN_OVERWRITEPROMPT, nullptr, nullptr);
  EXPECT_EQ(declined.DoModal(), IDCANCEL);
  DesktopSetFileDialogAnswerer(nullptr, nullptr);
  CFileDialog unanswered(FALSE, "3ds", "Export.3ds", 0, nullptr, nullptr);
  EXPECT_EQ(unanswered.DoModal(), IDCANCEL);
}

}  // namespace
