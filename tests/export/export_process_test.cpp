// The export as a user runs it: `traxel export` with the real plug-in and the
// real (or a recording) 3D library, on documents the tests make. Every written
// file is read back with lib3ds.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cctype>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ExportFixtures.h"
#include "Read3ds.h"

namespace exporttest {
namespace {

using pdf3d::AnnotKind;
using pdf3d::Page;

// Vertices and faces of each object of a 3DS file, in order.
std::vector<std::pair<size_t, size_t>> Shape(const Read3dsResult& r) {
  std::vector<std::pair<size_t, size_t>> shape;
  for (const auto& o : r.objects) shape.emplace_back(o.points.size(), o.faces.size());
  return shape;
}

std::string MakePdf(const TempDir& dir, const std::string& name, const std::vector<Page>& pages) {
  const std::string path = dir / name;
  const std::string error = pdf3d::WritePdf(path, pages);
  EXPECT_EQ("", error);
  return path;
}

std::string Bytes(const std::vector<uint8_t>& v) { return std::string(v.begin(), v.end()); }

class ExportRun : public ::testing::Test {
 protected:
  std::map<std::string, std::string> TempEnv() const { return {{"temp", temp_.path()}}; }
  TempDir dir_;   // documents and outputs
  TempDir temp_;  // the temporary folder the plug-in is given
};

TEST_F(ExportRun, ModelsComeOutInPageAndAnnotationOrderSkippingAllButPrcStreams) {
  Installation inst(Installation::Library::kSpy);
  const auto a = TriangleModel(1), b = TriangleModel(2, 10), c = TriangleModel(4, 20), d = TriangleModel(3, 30);
  pdf3d::Annotation d_plain = Prc(d);
  d_plain.compress = false;
  d_plain.type_entry = false;
  const std::string pdf = MakePdf(
      dir_, "several.pdf",
      {Page{{Prc(a), Other(AnnotKind::kText), Prc(b)}},
       Page{},
       Page{{Other(AnnotKind::kStream, "U3D", {'U', '3', 'D', 0}), Other(AnnotKind::kReference, "PRC", c),
             Other(AnnotKind::kNoData), Other(AnnotKind::kStream, "XYZ", c), d_plain}}});
  const RunResult r = inst.Export(pdf, dir_ / "out.3ds", TempEnv());
  ASSERT_EQ(0, r.status) << r.err;
  EXPECT_TRUE(r.Alerts().empty()) << r.err;
  const Read3dsResult got = Read3ds(dir_ / "out.3ds");
  ASSERT_TRUE(got.loaded);
  EXPECT_EQ((std::vector<std::pair<size_t, size_t>>{{3, 1}, {6, 2}, {9, 3}}), Shape(got));
  EXPECT_EQ(0.0f, got.objects.at(0).points.at(0)[0]);
  EXPECT_EQ(10.0f, got.objects.at(1).points.at(0)[0]);
  EXPECT_EQ(30.0f, got.objects.at(2).points.at(0)[0]) << "the last object is the last PRC model";

  // One temporary file for the scan, holding exactly each stream in turn.
  const auto loads = inst.SpyLoads();
  ASSERT_EQ(3u, loads.size());
  EXPECT_EQ(Bytes(a), loads[0].bytes);
  EXPECT_EQ(Bytes(b), loads[1].bytes);
  EXPECT_EQ(Bytes(d), loads[2].bytes);
  EXPECT_EQ(loads[0].path, loads[1].path);
  EXPECT_EQ(loads[0].path, loads[2].path);
  EXPECT_TRUE(NamesIn(temp_.path()).empty()) << "the temporary file is removed";
}

TEST_F(ExportRun, StreamsOfWholeKilobytesAndOfNoBytesReachTheLibraryExactly) {
  const std::vector<uint8_t> whole = ModelOfWholeKilobytes();
  ASSERT_EQ(0u, whole.size() % 1024);
  {
    Installation inst(Installation::Library::kSpy);
    const RunResult r = inst.Export(MakePdf(dir_, "kb.pdf", {Page{{Prc(whole)}}}), dir_ / "kb.3ds", TempEnv());
    ASSERT_EQ(0, r.status) << r.err;
    EXPECT_EQ((std::vector<std::pair<size_t, size_t>>{{3, 1}}), Shape(Read3ds(dir_ / "kb.3ds")));
    ASSERT_EQ(1u, inst.SpyLoads().size());
    EXPECT_EQ(Bytes(whole), inst.SpyLoads()[0].bytes);
  }
  {
    Installation inst(Installation::Library::kSpy);
    const RunResult r = inst.Export(MakePdf(dir_, "empty.pdf", {Page{{Prc({})}}}), dir_ / "empty.3ds", TempEnv());
    EXPECT_EQ(1, r.status);
    EXPECT_EQ((std::vector<std::string>{"Unable to load model file"}), r.Alerts()) << r.err;
    ASSERT_EQ(1u, inst.SpyLoads().size());
    EXPECT_EQ("file", inst.SpyLoads()[0].kind);
    EXPECT_EQ(0, inst.SpyLoads()[0].size);
    EXPECT_FALSE(Exists(dir_ / "empty.3ds"));
  }
  EXPECT_TRUE(NamesIn(temp_.path()).empty());
}

TEST_F(ExportRun, TheSecondOfThreeStreamsFailingEndsTheScanAndLeavesTheTargetAlone) {
  Installation inst(Installation::Library::kSpy);
  const std::vector<uint8_t> garbage(3000, 0x5a);
  const std::string pdf =
      MakePdf(dir_, "three.pdf", {Page{{Prc(TriangleModel(1))}}, Page{{Prc(garbage), Prc(TriangleModel(2))}}});
  WriteFile(dir_ / "out.3ds", "kept");
  const RunResult r = inst.Export(pdf, dir_ / "out.3ds", TempEnv());
  EXPECT_EQ(1, r.status);
  EXPECT_EQ((std::vector<std::string>{"Unable to load model file"}), r.Alerts()) << r.err;
  EXPECT_EQ(2u, inst.SpyLoads().size()) << "the third stream is never written or read";
  EXPECT_EQ("kept", ReadFile(dir_ / "out.3ds"));
  EXPECT_TRUE(NamesIn(temp_.path()).empty());
}

// Documents without a PRC stream: an empty but valid file, even where no
// temporary file could be made, since none is needed.
struct NoModelCase {
  const char* name;
  std::vector<Page> pages;
};

class ExportWithoutModels : public ExportRun, public ::testing::WithParamInterface<NoModelCase> {};

TEST_P(ExportWithoutModels, WritesAValidEmptyFileAndTouchesNoTemporaryFolder) {
  Installation inst(Installation::Library::kSpy);
  const std::string pdf = MakePdf(dir_, "doc.pdf", GetParam().pages);
  const RunResult r = inst.Export(pdf, dir_ / "out.3ds", {{"temp", temp_ / "missing"}});
  ASSERT_EQ(0, r.status) << r.err;
  const Read3dsResult got = Read3ds(dir_ / "out.3ds");
  EXPECT_TRUE(got.loaded);
  EXPECT_TRUE(got.objects.empty());
  EXPECT_TRUE(inst.SpyLoads().empty());
  EXPECT_NE(std::string::npos, r.out.find("0 objects")) << r.out;
}

INSTANTIATE_TEST_SUITE_P(
    Documents, ExportWithoutModels,
    ::testing::Values(NoModelCase{"NoAnnotations", {Page{}, Page{}}},
                      NoModelCase{"TextNoteOnly", {Page{{Other(AnnotKind::kText)}}}},
                      NoModelCase{"U3DOnly", {Page{{Other(AnnotKind::kStream, "U3D", {'U', '3', 'D', 0})}}}},
                      NoModelCase{"ReferenceDictionaryOnly", {Page{{Other(AnnotKind::kReference)}}}},
                      NoModelCase{"NoThreeDDEntry", {Page{{Other(AnnotKind::kNoData)}}}},
                      // A RichMedia annotation (LaTeX's media9) is not a 3D annotation,
                      // though its embedded file is a PRC model.
                      NoModelCase{"RichMediaWithPrcOnly", {Page{{Other(AnnotKind::kRichMedia)}}}}),
    [](const ::testing::TestParamInfo<NoModelCase>& info) { return std::string(info.param.name); });

// Failures: one alert with the failing step's text, exit status 1, no output
// and nothing left in the temporary folder.
TEST_F(ExportRun, FailuresShowOneAlertAndLeaveNothingBehind) {
  const std::string one = MakePdf(dir_, "one.pdf", {Page{{Prc(TriangleModel(1))}}});
  const std::string wire = MakePdf(dir_, "wire.pdf", {Page{{Prc(WireModel())}}});
  const std::string garbage = MakePdf(dir_, "garbage.pdf", {Page{{Prc(std::vector<uint8_t>(500, 7))}}});
  WriteFile(dir_ / "plain-file", "x");
  struct Case {
    const char* name;
    Installation::Library library;
    std::string pdf;
    std::map<std::string, std::string> env;
    std::string alert;  // the whole text, or the start of it when it ends in "…"
  } cases[] = {
      {"library missing", Installation::Library::kMissing, one, TempEnv(),
       "Unable to load Acrobat 3D Library (A3DLIB.DLL)"},
      {"temporary folder missing", Installation::Library::kReal, one, {{"temp", temp_ / "missing"}},
       "Unable to create PRC file"},
      {"temporary folder is a file", Installation::Library::kReal, one, {{"temp", dir_ / "plain-file"}},
       "Unable to create PRC file"},
      {"wire tessellation", Installation::Library::kReal, wire, TempEnv(), "Unsupported tesselation type"},
      {"garbage stream", Installation::Library::kReal, garbage, TempEnv(), "Unable to load model file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Installation inst(c.library);
    const std::string out = dir_ / (std::string(c.name) + ".3ds");
    const RunResult r = inst.Export(c.pdf, out, c.env);
    EXPECT_EQ(1, r.status);
    EXPECT_EQ(std::vector<std::string>{c.alert}, r.Alerts()) << r.err;
    EXPECT_FALSE(Exists(out));
    EXPECT_TRUE(NamesIn(temp_.path()).empty());
  }
}

// A folder the user may not write to: the first PRC stream fails, a document
// without one does not need the folder at all.
TEST_F(ExportRun, ATemporaryFolderThatCannotBeWrittenFailsOnlyWhereAFileIsNeeded) {
  Installation inst;
  inst.RunUnprivileged();
  const std::string one = MakePdf(dir_, "one.pdf", {Page{{Prc(TriangleModel(1))}}});
  const std::string u3d = MakePdf(dir_, "u3d.pdf", {Page{{Other(AnnotKind::kStream, "U3D", {'U', '3', 'D', 0})}}});
  ASSERT_EQ(0, chmod(dir_.path().c_str(), 0777));
  ASSERT_EQ(0, chmod(temp_.path().c_str(), 0555));
  const RunResult failed = inst.Export(one, dir_ / "one.3ds", TempEnv());
  if (failed.status == 125) GTEST_SKIP() << "cannot run as an unprivileged user here";
  EXPECT_EQ(1, failed.status);
  EXPECT_EQ(std::vector<std::string>{"Unable to create PRC file"}, failed.Alerts()) << failed.err;
  EXPECT_FALSE(Exists(dir_ / "one.3ds"));
  const RunResult fine = inst.Export(u3d, dir_ / "u3d.3ds", TempEnv());
  EXPECT_EQ(0, fine.status) << fine.err;
  EXPECT_TRUE(Read3ds(dir_ / "u3d.3ds").loaded);
  EXPECT_TRUE(NamesIn(temp_.path()).empty());
}

// A disk that fills up during an export (the file-size limit stands in for
// it): the host cannot take the 3D stream in, says so, and the export ends
// with its own alert; the target is left as it was and no temporary file
// stays behind.
TEST_F(ExportRun, ADiskThatFillsUpEndsTheExportAndLeavesTheTarget) {
  Installation inst;
  const std::string pdf = MakePdf(dir_, "big.pdf", {Page{{Prc(std::vector<uint8_t>(300000, 0x5a))}}});
  WriteFile(dir_ / "out.3ds", "kept");
  inst.LimitFileSize(65536);
  const RunResult r = inst.Export(pdf, dir_ / "out.3ds", TempEnv());
  EXPECT_EQ(1, r.status);
  const std::vector<std::string> alerts = r.Alerts();
  ASSERT_EQ(2u, alerts.size()) << r.err;
  EXPECT_NE(std::string::npos, alerts[0].find("cannot be read")) << alerts[0];
  EXPECT_EQ("Unable to load model file", alerts[1]);
  EXPECT_EQ("kept", ReadFile(dir_ / "out.3ds"));
  EXPECT_TRUE(NamesIn(temp_.path()).empty());
}

TEST_F(ExportRun, ADamagedDocumentEndsWithOneAlert) {
  Installation inst;
  WriteFile(dir_ / "damaged.pdf", "%PDF-1.7\nthis is not a PDF at all\n");
  const RunResult r = inst.Export(dir_ / "damaged.pdf", dir_ / "out.3ds", TempEnv());
  EXPECT_EQ(1, r.status);
  EXPECT_EQ(1u, r.Alerts().size()) << r.err;
  EXPECT_FALSE(Exists(dir_ / "out.3ds"));
}

// An encrypted document that anyone may read exports like a plain one, its
// streams decrypted; one that asks for a password ends with one alert that
// says so, and nothing is written.
TEST_F(ExportRun, EncryptedDocumentsExportWhenTheyAskForNoPassword) {
  Installation inst(Installation::Library::kSpy);
  const auto a = TriangleModel(1), b = TriangleModel(2, 10);
  pdf3d::Annotation a_plain = Prc(a);
  a_plain.compress = false;  // so that only the encryption hides its bytes
  const std::vector<Page> pages = {Page{{a_plain}}, Page{{Prc(b)}}};
  const std::string open = dir_ / "open.pdf", locked = dir_ / "locked.pdf";
  ASSERT_EQ("", pdf3d::WritePdf(open, pages, "", pdf3d::Encryption::kOpenToAll));
  ASSERT_EQ("", pdf3d::WritePdf(locked, pages, "", pdf3d::Encryption::kUserPassword));
  ASSERT_EQ(std::string::npos, ReadFile(open).find(Bytes(a))) << "the stream is stored encrypted";

  const RunResult r = inst.Export(open, dir_ / "open.3ds", TempEnv());
  ASSERT_EQ(0, r.status) << r.err;
  EXPECT_TRUE(r.Alerts().empty()) << r.err;
  EXPECT_EQ((std::vector<std::pair<size_t, size_t>>{{3, 1}, {6, 2}}), Shape(Read3ds(dir_ / "open.3ds")));
  const auto loads = inst.SpyLoads();
  ASSERT_EQ(2u, loads.size());
  EXPECT_EQ(Bytes(a), loads[0].bytes);
  EXPECT_EQ(Bytes(b), loads[1].bytes);

  const RunResult refused = inst.Export(locked, dir_ / "locked.3ds", TempEnv());
  EXPECT_EQ(1, refused.status);
  ASSERT_EQ(1u, refused.Alerts().size()) << refused.err;
  EXPECT_NE(std::string::npos, refused.Alerts()[0].find("password")) << refused.Alerts()[0];
  EXPECT_FALSE(Exists(dir_ / "locked.3ds"));
  EXPECT_TRUE(NamesIn(temp_.path()).empty());
}

// The writer's failure shows the writer's own text, not the Last-error message.
TEST_F(ExportRun, AWriterFailureShowsTheWritersText) {
  Installation inst;
  const std::string pdf = MakePdf(dir_, "one.pdf", {Page{{Prc(TriangleModel(1))}}});
  const RunResult r = inst.Export(pdf, dir_ / "no-such-folder/out.3ds", TempEnv());
  EXPECT_EQ(1, r.status);
  ASSERT_EQ(1u, r.Alerts().size()) << r.err;
  EXPECT_NE(std::string::npos, r.Alerts()[0].find("Unable to write the 3DS file")) << r.Alerts()[0];
  EXPECT_NE(std::string::npos, r.Alerts()[0].find("does not exist")) << r.Alerts()[0];
  EXPECT_TRUE(NamesIn(temp_.path()).empty());
}

// Cancelling (here: declining to replace an existing file) loads nothing and
// writes nothing, silently.
TEST_F(ExportRun, CancelShowsNothingAndLoadsNothing) {
  Installation inst(Installation::Library::kSpy);
  const std::string pdf = MakePdf(dir_, "one.pdf", {Page{{Prc(TriangleModel(1))}}});
  WriteFile(dir_ / "out.3ds", "kept");
  const RunResult r = inst.Export(pdf, dir_ / "out.3ds", TempEnv(), /*force=*/false);
  EXPECT_EQ(1, r.status);
  EXPECT_TRUE(r.Alerts().empty()) << r.err;
  EXPECT_TRUE(inst.SpyCalls().empty()) << "the 3D library was used";
  EXPECT_EQ("kept", ReadFile(dir_ / "out.3ds"));
  EXPECT_TRUE(NamesIn(temp_.path()).empty());
}

TEST_F(ExportRun, WithoutADocumentTheCommandSaysSo) {
  Installation inst(Installation::Library::kSpy);
  const RunResult r = inst.Run({"run", "ADBE:Traxel_Export"}, TempEnv());
  EXPECT_EQ(1, r.status);
  EXPECT_EQ(std::vector<std::string>{"There is no open document to export"}, r.Alerts()) << r.err;
  EXPECT_TRUE(inst.SpyCalls().empty());
}

// The temporary file: made exclusively under a fresh name in the folder of
// `temp` (any case), mode 0600, never an existing file or link, and gone after.
TEST_F(ExportRun, TheTemporaryFileIsFreshPrivateAndRemoved) {
  Installation inst(Installation::Library::kSpy);
  const std::string pdf =
      MakePdf(dir_, "two.pdf", {Page{{Prc(TriangleModel(1)), Prc(TriangleModel(2))}}});
  // What a fixed name would have hit: a link to a file of someone else's, and a plain file.
  WriteFile(dir_ / "victim", "precious");
  ASSERT_EQ(0, symlink((dir_ / "victim").c_str(), (temp_ / "QorTemp.prc").c_str()));
  WriteFile(temp_ / "QorTemp-000000.prc", "someone else's");
  const std::vector<std::string> before = NamesIn(temp_.path());

  const RunResult first = inst.Export(pdf, dir_ / "a.3ds", {{"TEMP", temp_.path()}, {"TMPDIR", dir_.path()}});
  ASSERT_EQ(0, first.status) << first.err;
  const RunResult second = inst.Export(pdf, dir_ / "b.3ds", {{"Temp", temp_.path()}});
  ASSERT_EQ(0, second.status) << second.err;

  const auto loads = inst.SpyLoads();
  ASSERT_EQ(4u, loads.size());
  // <temp>/QorTemp-XXXXXX.prc, with six letters or digits in place of the Xs.
  const std::string prefix = temp_.path() + "/QorTemp-";
  auto well_named = [&](const std::string& path) {
    if (path.size() != prefix.size() + 10 || path.compare(0, prefix.size(), prefix) != 0 ||
        path.compare(path.size() - 4, 4, ".prc") != 0)
      return false;
    for (std::size_t i = prefix.size(); i < prefix.size() + 6; ++i)
      if (!std::isalnum(static_cast<unsigned char>(path[i]))) return false;
    return true;
  };
  std::set<std::string> paths;
  for (const auto& l : loads) {
    EXPECT_TRUE(well_named(l.path)) << l.path;
    EXPECT_EQ("file", l.kind);
    EXPECT_EQ(0600u, l.mode) << l.path;
    paths.insert(l.path);
  }
  EXPECT_EQ(loads[0].path, loads[1].path) << "one file per scan";
  EXPECT_NE(loads[0].path, loads[2].path) << "a fresh name for every scan";
  EXPECT_EQ(2u, paths.size());
  EXPECT_EQ(before, NamesIn(temp_.path()));
  EXPECT_EQ("precious", ReadFile(dir_ / "victim"));
  EXPECT_EQ("someone else's", ReadFile(temp_ / "QorTemp-000000.prc"));
}

// Two exports at once in one temporary folder each get their own models.
TEST_F(ExportRun, ConcurrentExportsDoNotMixTheirModels) {
  Installation inst;
  std::vector<Page> pages_a, pages_b;
  for (int i = 0; i < 12; ++i) {
    pages_a.push_back(Page{{Prc(TriangleModel(1, i))}});
    pages_b.push_back(Page{{Prc(TriangleModel(2, i))}});
  }
  const std::string pdf_a = MakePdf(dir_, "a.pdf", pages_a), pdf_b = MakePdf(dir_, "b.pdf", pages_b);
  RunResult ra, rb;
  std::thread ta([&] { ra = inst.Export(pdf_a, dir_ / "a.3ds", TempEnv()); });
  std::thread tb([&] { rb = inst.Export(pdf_b, dir_ / "b.3ds", TempEnv()); });
  ta.join();
  tb.join();
  ASSERT_EQ(0, ra.status) << ra.err;
  ASSERT_EQ(0, rb.status) << rb.err;
  const auto shape_a = Shape(Read3ds(dir_ / "a.3ds")), shape_b = Shape(Read3ds(dir_ / "b.3ds"));
  const std::vector<std::pair<size_t, size_t>> twelve_of_one(12, {3, 1}), twelve_of_two(12, {6, 2});
  EXPECT_EQ(twelve_of_one, shape_a);
  EXPECT_EQ(twelve_of_two, shape_b);
  EXPECT_TRUE(NamesIn(temp_.path()).empty());
}

// A model too large for one 3DS object arrives whole, in several objects.
TEST_F(ExportRun, ALargeModelIsSplitWithoutLosingAFace) {
  Installation inst;
  const std::string pdf = MakePdf(dir_, "large.pdf", {Page{{Prc(TriangleModel(30000))}}});
  const RunResult r = inst.Export(pdf, dir_ / "large.3ds", TempEnv());
  ASSERT_EQ(0, r.status) << r.err;
  const Read3dsResult got = Read3ds(dir_ / "large.3ds");
  EXPECT_GE(got.objects.size(), 2u);
  EXPECT_EQ(90000u, got.TotalPoints());  // separate triangles share no vertex
  EXPECT_EQ(30000u, got.TotalFaces());
  for (const auto& o : got.objects) {
    EXPECT_LE(o.points.size(), 65535u);
    EXPECT_LE(o.faces.size(), 65535u);
  }
}

}  // namespace
}  // namespace exporttest
