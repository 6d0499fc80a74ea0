// The command line of `traxel`: exit statuses, usage errors, and the export
// command end to end when the plug-in and the corpus are there.
#include <fcntl.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFWriter.hh>

namespace {

struct Outcome {
  int status = -1;
  std::string out, err;
};

// A file's bytes; empty when it cannot be read.
std::string Bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Runs traxel with the arguments, stdin from /dev/null (no terminal to ask);
// standard output goes to `output` when one is named.
Outcome Traxel(const std::vector<std::string>& args, const char* output = nullptr) {
  char outName[] = "/tmp/traxel-cli-out-XXXXXX";
  char errName[] = "/tmp/traxel-cli-err-XXXXXX";
  const int out = mkstemp(outName);
  const int err = mkstemp(errName);
  Outcome run;
  const pid_t pid = fork();
  if (pid == 0) {
    if (output != nullptr) {
      std::FILE* named = std::freopen(output, "w", stdout);
      (void)named;
    } else {
      dup2(out, 1);
    }
    dup2(err, 2);
    std::FILE* null = std::freopen("/dev/null", "r", stdin);
    (void)null;
    std::vector<char*> argv;
    static std::string program = TRAXEL_PROGRAM;
    argv.push_back(&program[0]);
    std::vector<std::string> copy = args;
    for (std::string& a : copy) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.out = Bytes(outName);
  run.err = Bytes(errName);
  close(out);
  close(err);
  unlink(outName);
  unlink(errName);
  return run;
}

struct Case {
  std::vector<std::string> args;
  int status;
  const char* out;  // expected in standard output ("" for no check)
  const char* err;  // expected in standard error
};

TEST(CommandLine, StatusesAndMessagesWithoutThePlugin) {
  const Case cases[] = {
      {{"--help"}, 0, "Usage: traxel", ""},
      {{}, 2, "", "no command"},
      {{"frobnicate"}, 2, "", "unknown command"},
      {{"--host-version", "9", "ui"}, 2, "", "--host-version"},
      {{"--table", "Cos=sometimes", "ui"}, 2, "", "--table"},
      {{"ui", "extra"}, 2, "", "takes no arguments"},
      {{"run"}, 2, "", "needs the name"},
      {{"export"}, 2, "", "needs a PDF"},
      // An empty name is a mistake (an unset variable), not a request for the default.
      {{"export", "a.pdf", "-o", ""}, 2, "", "-o needs a file name"},
      {{"export", "", "a.pdf"}, 2, "", "needs a PDF file, not an empty name"},
      {{"run", "ADBE:Traxel_Export", ""}, 2, "", "needs a PDF file, not an empty name"},
      {{"--plugin-dir", "/nonexistent", "ui"}, 0, "button 4  endToolsGroup", ""},
      {{"--plugin-dir", "/nonexistent", "run", "No:Such"}, 1, "", "no menu item or toolbar button"},
      // A name that no menu item has is looked for among the toolbar's buttons.
      {{"--plugin-dir", "/nonexistent", "run", "Hand"}, 1, "", "Hand does nothing when clicked"},
      {{"--plugin-dir", "/nonexistent", "about"}, 1, "", "no plug-in has an About item"},
      {{"--plugin-dir", "/nonexistent", "--plugin", PROBE_A_PATH, "ui"}, 1, "Probe:A  \"Probe\"",
       "Note: A:init"},
      {{"--plugin-dir", "/nonexistent", "--plugin", PROBE_A_PATH, "help"}, 1, "",
       "Note: A:clicked"},
      {{"--plugin-dir", "/nonexistent", "--plugin", PROBE_A_PATH, "run", "--button", "Probe:A",
        "/nonexistent/file.pdf"},
       1, "", "Cannot open \"/nonexistent/file.pdf\""},
  };
  for (const Case& c : cases) {
    std::string line;
    for (const std::string& a : c.args) line += a + " ";
    SCOPED_TRACE(line);
    const Outcome run = Traxel(c.args);
    EXPECT_EQ(run.status, c.status) << run.err;
    EXPECT_NE(run.out.find(c.out), std::string::npos) << run.out;
    EXPECT_NE(run.err.find(c.err), std::string::npos) << run.err;
  }
}

// Output that cannot be written is a failure, and says so.
TEST(CommandLine, StandardOutputThatCannotBeWrittenFails) {
  const Outcome run = Traxel({"--plugin-dir", "/nonexistent", "ui"}, "/dev/full");
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("traxel: cannot write to standard output: No space left on device"), std::string::npos)
      << run.err;
}

TEST(CommandLine, ExportWritesReportsAndReplacesOnlyWhenTold) {
  const std::string plugin = std::string(TRAXEL_PLUGIN_DIR) + "/Traxel.api";
  const std::string pdf = std::string(TRAXEL_CORPUS_DIR) + "/pdf/m15_triangle.pdf";
  if (access(plugin.c_str(), R_OK) != 0) GTEST_SKIP() << plugin << " is not built";
  if (access(pdf.c_str(), R_OK) != 0) GTEST_SKIP() << pdf << " is not available";
  char dir[] = "/tmp/traxel-cli-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string stem = std::string(dir) + "/triangle";
  const std::string out = stem + ".3ds";
  const Case cases[] = {
      {{"export", pdf, "-o", stem}, 0, "1 object, 3 vertices, 1 face", ""},
      {{"export", pdf, "-o", out}, 1, "", "not replaced"},
      {{"export", pdf, "-o", out, "--force"}, 0, "1 object, 3 vertices, 1 face", ""},
      {{"--host-version", "10.0", "export", pdf, "-o", out, "--force"}, 1, "",
       "designed to work with Acrobat 9 only"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    const Outcome run = Traxel(c.args);
    EXPECT_EQ(run.status, c.status) << run.err;
    EXPECT_NE(run.out.find(c.out), std::string::npos) << run.out;
    EXPECT_NE(run.err.find(c.err), std::string::npos) << run.err;
  }
  unlink(out.c_str());
  rmdir(dir);
}

// On a terminal, an existing target is replaced only when the user answers
// yes to the question; anything else leaves it as it was.
TEST(CommandLine, ExportAsksOnATerminalBeforeReplacing) {
  const std::string plugin = std::string(TRAXEL_PLUGIN_DIR) + "/Traxel.api";
  if (access(plugin.c_str(), R_OK) != 0) GTEST_SKIP() << plugin << " is not built";
  const int probe = posix_openpt(O_RDWR | O_NOCTTY);
  if (probe < 0) GTEST_SKIP() << "no pseudo-terminal can be made here";
  close(probe);
  char dir[] = "/tmp/traxel-cli-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string out = std::string(dir) + "/model.3ds";
  const struct {
    const char* answer;
    bool replaced;
  } cases[] = {{"n\n", false}, {"\n", false}, {"no\n", false}, {"y\n", true}, {"Yes\n", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    std::ofstream(out) << "kept";
    int terminal = -1;
    const pid_t pid = forkpty(&terminal, nullptr, nullptr, nullptr);
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      execl(TRAXEL_PROGRAM, TRAXEL_PROGRAM, "export", TRAXEL_EXAMPLE_PDF, "-o", out.c_str(),
            static_cast<char*>(nullptr));
      _exit(127);
    }
    ASSERT_EQ(write(terminal, c.answer, std::strlen(c.answer)), static_cast<ssize_t>(std::strlen(c.answer)));
    std::string shown;
    char buffer[512];
    for (ssize_t n; (n = read(terminal, buffer, sizeof buffer)) > 0;) shown.append(buffer, static_cast<size_t>(n));
    close(terminal);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_NE(shown.find("Do you want to replace it? [y/N]"), std::string::npos) << shown;
    const std::string now = Bytes(out);
    if (c.replaced) {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << shown;
      EXPECT_EQ(now.substr(0, 2), "\x4d\x4d") << "not a 3DS file";
    } else {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << shown;
      EXPECT_EQ(now, "kept");
    }
  }
  unlink(out.c_str());
  rmdir(dir);
}

// A Traxel.api that is there but does not load is named with the reason,
// rather than looked for elsewhere.
TEST(CommandLine, ExportNamesAPluginThatDidNotLoad) {
  char dir[] = "/tmp/traxel-cli-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string plugin = std::string(dir) + "/Traxel.api";
  std::ofstream(plugin) << "not a module";
  const Outcome run = Traxel({"--plugin-dir", dir, "export", TRAXEL_EXAMPLE_PDF});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find(plugin + " was not loaded: cannot load the module"), std::string::npos) << run.err;
  unlink(plugin.c_str());
  rmdir(dir);
}

// A one-page PDF whose annotations are 3D ones holding `models` ("PRC" or
// "U3D" each; none: no annotations at all).
void WriteModelsPdf(const std::string& path, const std::vector<std::string>& models) {
  QPDF q;
  q.emptyPDF();
  QPDFObjectHandle page = q.makeIndirectObject(QPDFObjectHandle::parse("<< /Type /Page /MediaBox [0 0 612 792] >>"));
  q.addPage(page, false);
  QPDFObjectHandle annots = QPDFObjectHandle::newArray();
  for (const std::string& model : models) {
    if (model == "RichMedia") {
      // As LaTeX's media9 writes a 3D model: an embedded file shown by a 3D configuration.
      QPDFObjectHandle annot = QPDFObjectHandle::parse(
          "<< /Type /Annot /Subtype /RichMedia /Rect [0 0 100 100] /RichMediaContent << /Configurations "
          "[ << /Type /RichMediaConfiguration /Subtype /3D >> ] >> >>");
      annots.appendItem(q.makeIndirectObject(annot));
      continue;
    }
    QPDFObjectHandle stream = q.newStream("not read by this test");
    stream.getDict().replaceKey("/Subtype", QPDFObjectHandle::newName("/" + model));
    QPDFObjectHandle annot = QPDFObjectHandle::parse("<< /Type /Annot /Subtype /3D /Rect [0 0 100 100] >>");
    annot.replaceKey("/3DD", stream);
    annots.appendItem(q.makeIndirectObject(annot));
  }
  if (!models.empty()) page.replaceKey("/Annots", annots);
  QPDFWriter w(q, path.c_str());
  w.write();
}

// An export that writes no objects says why, as far as the document shows it.
TEST(CommandLine, ExportOfNothingSaysWhy) {
  const std::string plugin = std::string(TRAXEL_PLUGIN_DIR) + "/Traxel.api";
  if (access(plugin.c_str(), R_OK) != 0) GTEST_SKIP() << plugin << " is not built";
  char dir[] = "/tmp/traxel-cli-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string pdf = std::string(dir) + "/in.pdf", out = std::string(dir) + "/out.3ds";
  const struct {
    std::vector<std::string> models;
    const char* says;
  } cases[] = {
      {{}, "traxel: the document has no 3D annotations"},
      {{"U3D", "U3D"}, "traxel: the document's 3D models are in U3D form, which is not exported"},
      {{"RichMedia"},
       "traxel: the document's 3D models are in RichMedia annotations (as LaTeX's media9 package writes them), "
       "which are not exported"},
      {{"U3D", "RichMedia"}, "in U3D form"},
      {{"Other"}, "traxel: the document's 3D annotations hold no PRC model"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.says);
    WriteModelsPdf(pdf, c.models);
    const Outcome run = Traxel({"export", pdf, "-o", out, "--force"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("0 objects, 0 vertices, 0 faces"), std::string::npos) << run.out;
    EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
  }
  for (const std::string& f : {pdf, out}) unlink(f.c_str());
  rmdir(dir);
}

// Saving the export over the document it comes from, by any name, would lose
// the document: the answer is refused, even when told to replace files.
TEST(CommandLine, ExportNeverWritesOverTheOpenDocument) {
  const std::string plugin = std::string(TRAXEL_PLUGIN_DIR) + "/Traxel.api";
  if (access(plugin.c_str(), R_OK) != 0) GTEST_SKIP() << plugin << " is not built";
  const std::string example = Bytes(TRAXEL_EXAMPLE_PDF);
  ASSERT_FALSE(example.empty());
  char dir[] = "/tmp/traxel-cli-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string pdf = std::string(dir) + "/model.pdf";
  const std::string symlinked = std::string(dir) + "/symlinked.pdf", linked = std::string(dir) + "/linked.pdf";
  std::ofstream(pdf, std::ios::binary) << example;
  ASSERT_EQ(symlink("model.pdf", symlinked.c_str()), 0);
  ASSERT_EQ(link(pdf.c_str(), linked.c_str()), 0);
  const std::string names[] = {pdf, std::string(dir) + "/./model.pdf", symlinked, linked};
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    const Outcome run = Traxel({"export", pdf, "-o", name, "--force"});
    EXPECT_EQ(run.status, 1) << run.out;
    EXPECT_NE(run.err.find("is the open document; it cannot be written over"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("nothing was written"), std::string::npos) << run.err;
    EXPECT_EQ(Bytes(pdf), example);
  }
  // Another name in the same folder is written as usual.
  const std::string out = std::string(dir) + "/model.3ds";
  const Outcome run = Traxel({"export", pdf, "-o", out});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("Wrote " + out), std::string::npos) << run.out;
  for (const std::string& f : {out, symlinked, linked, pdf}) unlink(f.c_str());
  rmdir(dir);
}

}  // namespace
