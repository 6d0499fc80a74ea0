// The Export command inside one host process, several exports in a row: what
// one export leaves behind (the Last-error message, the library, the pages)
// must not show in the next.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "ExportFixtures.h"
#include "Host.h"
#include "Read3ds.h"
#include "filedialog.h"

namespace exporttest {
namespace {

using pdf3d::Page;

// Clicks the plug-in's Export menu item through a host living in the test process, so that state
// surviving from one click to the next can be seen. The plug-in is loaded once for the suite,
// while the dialog callbacks, alert sink and temp variable are set up and undone around each test.
// Export puts the wanted path in answer_, AnswerDialog reads it back through its context pointer,
// and the alerts collected during the click are the result.
struct Answer {
  bool cancel = false;
  std::string path;
};

// The context is the fixture's answer_. The path is filled in even on a cancel, so only the
// returned false tells the caller to stop.
bool AnswerDialog(const DesktopFileDialogSettings&, std::string* path, void* context) {
  const Answer* a = static_cast<const Answer*>(context);
  *path = a->path;
  return !a->cancel;
}

bool Replace(const std::string&, void*) { return true; }

class ExportCommand : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const auto reports = traxel_host::LoadPlugins({std::string(TRAXEL_PLUGIN_DIR) + "/Traxel.api"});
    loaded_ = reports.size() == 1 && reports[0].loaded;
  }

  void SetUp() override {
    ASSERT_TRUE(loaded_) << "the plug-in did not load";
    traxel_host::SetAlertSink([this](const std::string& text) { alerts_.push_back(text); });
    DesktopSetFileDialogAnswerer(&AnswerDialog, &answer_);
    DesktopSetOverwriteConfirmer(&Replace, nullptr);
    setenv("temp", temp_.path().c_str(), 1);
    one_ = Pdf("one.pdf", {Page{{Prc(TriangleModel(1))}}});
  }

  // The sink captures this and the dialog answerer holds the address of answer_, so both must be
  // unset before the fixture is destroyed.
  void TearDown() override {
    traxel_host::CloseAllDocuments();
    traxel_host::SetAlertSink(nullptr);
    DesktopSetFileDialogAnswerer(nullptr, nullptr);
    DesktopSetOverwriteConfirmer(nullptr, nullptr);
    unsetenv("temp");
  }

  std::string Pdf(const std::string& name, const std::vector<Page>& pages) {
    const std::string path = dir_ / name;
    EXPECT_EQ("", pdf3d::WritePdf(path, pages));
    return path;
  }

  // Opens the document and clicks Export, answering the dialog with `out`.
  // The alerts it showed.
  std::vector<std::string> Export(const std::string& pdf, const std::string& out) {
    // Only the new document is then open when the command is clicked.
    traxel_host::CloseAllDocuments();
    std::string error;
    doc_ = traxel_host::OpenDocument(pdf, &error);
    EXPECT_NE(nullptr, doc_) << error;
    answer_.path = out;
    // Cleared after opening, so only alerts raised by the click are returned.
    alerts_.clear();
    // kRan means the command was invoked, not that it succeeded: failing exports expect it too.
    EXPECT_EQ(traxel_host::ClickResult::kRan, traxel_host::ClickMenuItem("ADBE:Traxel_Export"));
    EXPECT_EQ(0, traxel_host::OutstandingPages(doc_)) << "every page acquired is given back";
    return alerts_;
  }

  static bool loaded_;
  TempDir dir_, temp_;
  Answer answer_;
  std::vector<std::string> alerts_;
  AVDoc doc_ = nullptr;
  std::string one_;
};

bool ExportCommand::loaded_ = false;

TEST_F(ExportCommand, EachExportShowsItsOwnFailureAndASuccessNone) {
  const std::string garbage = Pdf("garbage.pdf", {Page{{Prc(std::vector<uint8_t>(400, 1))}}});
  const std::string nothing = Pdf("nothing.pdf", {Page{}});

  // The variable changes while the plug-in stays loaded, so this needs the folder looked up at
  // each export.
  setenv("temp", (temp_ / "missing").c_str(), 1);
  EXPECT_EQ(std::vector<std::string>{"Unable to create PRC file"}, Export(one_, dir_ / "a.3ds"));
  setenv("temp", temp_.path().c_str(), 1);
  // Comparing the whole list also catches the previous export's message turning up again.
  EXPECT_EQ(std::vector<std::string>{"Unable to load model file"}, Export(garbage, dir_ / "a.3ds"));
  EXPECT_FALSE(Exists(dir_ / "a.3ds"));

  EXPECT_TRUE(Export(one_, dir_ / "a.3ds").empty()) << "a success after failures is silent";
  EXPECT_EQ(1u, Read3ds(dir_ / "a.3ds").objects.size());
  EXPECT_TRUE(Export(one_, dir_ / "b.3ds").empty());
  // Meshes kept from a.3ds would make this 2.
  EXPECT_EQ(1u, Read3ds(dir_ / "b.3ds").objects.size()) << "the last export's meshes are gone";
  EXPECT_TRUE(Export(nothing, dir_ / "c.3ds").empty());
  const Read3dsResult empty = Read3ds(dir_ / "c.3ds");
  EXPECT_TRUE(empty.loaded);
  EXPECT_TRUE(empty.objects.empty());
  EXPECT_TRUE(NamesIn(temp_.path()).empty());
}

TEST_F(ExportCommand, AsksWithTheSaveDialogSettingsAndCompletesTheExtension) {
  // The count runs on across tests in this process, so only its increase is checked.
  const int before = DesktopFileDialogCount();
  EXPECT_TRUE(Export(one_, dir_ / "typed-without-extension").empty());
  EXPECT_EQ(before + 1, DesktopFileDialogCount());
  const DesktopFileDialogSettings s = DesktopLastFileDialogSettings();
  EXPECT_FALSE(s.openDialog);
  EXPECT_EQ("3ds", s.defaultExtension);
  EXPECT_EQ("Export.3ds", s.initialFileName);
  EXPECT_EQ(6u, s.flags);
  EXPECT_EQ("3D Studio 3DS Files (*.3ds)|*.3ds||", s.filter);
  EXPECT_FALSE(s.hasOwner);
  EXPECT_EQ(1u, Read3ds(dir_ / "typed-without-extension.3ds").objects.size());
}

TEST_F(ExportCommand, CancelWritesNothingAndSaysNothing) {
  answer_.cancel = true;
  EXPECT_TRUE(Export(one_, dir_ / "a.3ds").empty());
  answer_.cancel = false;
  EXPECT_FALSE(Exists(dir_ / "a.3ds"));
  EXPECT_TRUE(NamesIn(temp_.path()).empty());
}

}  // namespace
}  // namespace exporttest
