// The document layer on PDFs the tests write with QPDF: annotations and Cos
// objects as the plug-in's scan reads them, stream mode 2 through 1024-byte
// reads, encrypted and damaged files, and streams that cannot be delivered.
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <qpdf/Pl_Buffer.hh>
#include <qpdf/Pl_Flate.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFWriter.hh>

#include "HostFixture.h"

using namespace traxel_host;

namespace {

// The i / 7 term keeps neighbouring 1024-byte blocks from being equal: i * 131 alone repeats after
// 256 bytes, so a block read twice or skipped could go unnoticed. At i = 7 the byte is (917 + 1) &
// 0xFF = 150. The first three bytes are overwritten in place, so the size stays as asked, and
// sizes below 3 carry no "PRC".
std::string Payload(std::size_t size) {
  std::string data;
  data.reserve(size);
  for (std::size_t i = 0; i < size; ++i) data.push_back(static_cast<char>((i * 131 + i / 7) & 0xFF));
  if (size >= 3) data.replace(0, 3, "PRC");
  return data;
}

// The deflater passes its output on to the buffer, and finish() has to come before the buffer is
// fetched, because it flushes the last compressed bytes and completes the buffer too.
std::string Deflate(const std::string& data) {
  Pl_Buffer buffer("deflated");
  Pl_Flate flate("deflate", &buffer, Pl_Flate::a_deflate);
  flate.write(reinterpret_cast<const unsigned char*>(data.data()), data.size());
  flate.finish();
  auto out = buffer.getBufferSharedPointer();
  return std::string(reinterpret_cast<const char*>(out->getBuffer()), out->getSize());
}

// What the stream dictionary claims about the data, which for the last two values is not what the
// data is.
enum class Filter { kNone, kFlate, kJBIG2Label, kCorruptFlate };
// kUserPassword is the one kind that the tests expect OpenDocument to refuse; files of the other
// kinds must open.
enum class Crypt { kNone, kAES256, kRC4, kUserPassword };

// Builds a stream whose bytes and /Filter entry are chosen separately, so that they can disagree.
// A null filter leaves the dictionary without a /Filter entry.
QPDFObjectHandle Stream(QPDF& q, const std::string& subtype, const std::string& data, Filter f) {
  QPDFObjectHandle s = q.newStream();
  QPDFObjectHandle filter = QPDFObjectHandle::newNull();
  std::string encoded = data;
  switch (f) {
    case Filter::kNone:
      break;
    case Filter::kFlate:
      encoded = Deflate(data);
      filter = QPDFObjectHandle::newName("/FlateDecode");
      break;
    case Filter::kJBIG2Label:
      // The bytes stay as they were passed in. QPDF has no decoder of its own for this filter
      // name, so the label alone makes decoding fail.
      filter = QPDFObjectHandle::newName("/JBIG2Decode");
      break;
    case Filter::kCorruptFlate:
      // The caller's data is dropped here. Inflating fails at the header: the low four bits of 't'
      // (0x74) are 4, where a zlib stream has 8 for deflate.
      encoded = "this is not deflated data at all";
      filter = QPDFObjectHandle::newName("/FlateDecode");
      break;
  }
  s.replaceStreamData(encoded, filter, QPDFObjectHandle::newNull());
  s.getDict().replaceKey("/Subtype", QPDFObjectHandle::newName("/" + subtype));
  return s;
}

// Passing null gives an annotation without a /3DD entry. The /Rect matters to the tests, which
// expect these annotations to be valid.
QPDFObjectHandle Annot3D(QPDF& q, QPDFObjectHandle dd) {
  QPDFObjectHandle a = QPDFObjectHandle::parse("<< /Type /Annot /Subtype /3D /Rect [0 0 100 100] >>");
  if (!dd.isNull()) a.replaceKey("/3DD", dd);
  return q.makeIndirectObject(a);
}

QPDFObjectHandle NewPage(QPDF& q) {
  QPDFObjectHandle page =
      q.makeIndirectObject(QPDFObjectHandle::parse("<< /Type /Page /MediaBox [0 0 612 792] >>"));
  // false appends the page at the end, so the order of the NewPage calls gives the page numbers,
  // counted from 0.
  q.addPage(page, false);
  return page;
}

void Write(QPDF& q, const std::string& path, Crypt crypt) {
  QPDFWriter w(q, path.c_str());
  // These two settings keep the streams as Stream() built them. Otherwise the writer could
  // compress the kNone streams with Flate or decode and repack the others, and the cases would no
  // longer test the filter they name.
  w.setCompressStreams(false);
  w.setDecodeLevel(qpdf_dl_none);
  w.setObjectStreamMode(qpdf_o_disable);
  switch (crypt) {
    case Crypt::kNone:
      break;
    case Crypt::kAES256:
      w.setR6EncryptionParameters("", "owner", true, true, true, true, true, true, qpdf_r3p_full, true);
      break;
    case Crypt::kRC4:
      // The last argument, false, selects RC4 instead of AES for this revision.
      w.setR4EncryptionParametersInsecure("", "owner", true, true, true, true, true, true,
                                          qpdf_r3p_full, true, false);
      break;
    case Crypt::kUserPassword:
      // The user password is needed to read the file, and OpenDocument is given just a path and a
      // place for its message, so it has nothing to unlock the file with.
      w.setR6EncryptionParameters("secret", "owner", true, true, true, true, true, true,
                                  qpdf_r3p_full, true);
      break;
  }
  w.write();
}

// A document is read into memory as a whole when opened, or from its file as
// needed when it is larger than the host's limit; both must serve the same.
const std::pair<const char*, uint64_t> kWaysToRead[] = {{"read into memory", kDefaultDocumentMemoryLimit},
                                                        {"read from the file", 0}};

// Gives each test a fresh directory for the PDFs it writes, and helpers that write a file and read
// it back through the function tables.
class DocumentsTest : public HostTest {
 protected:
  // A fatal failure here makes the test framework skip the test body, so the tests can rely on
  // dir_ being set.
  void SetUp() override {
    HostTest::SetUp();
    char pattern[] = "/tmp/traxel-host-test-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    // The memory limit outlives a single test, and the tests that loop over kWaysToRead end with
    // it at 0. Without this line later tests would read from the file as well.
    SetDocumentMemoryLimit(kDefaultDocumentMemoryLimit);
    HostTest::TearDown();
    // The files go before the directory because rmdir removes an empty directory only. A file
    // whose path did not come from PathFor would keep the directory in place.
    for (const std::string& f : files_) std::remove(f.c_str());
    rmdir(dir_.c_str());
  }
  std::string PathFor(const std::string& name) {
    // The path is recorded before the file exists, so it is cleaned up even when the test stops
    // early. For a file that was not written, the failing remove is ignored.
    files_.push_back(dir_ + "/" + name);
    return files_.back();
  }
  // A one-page document whose only annotation is a PRC 3D annotation.
  std::string OnePRC(const std::string& name, const std::string& data, Filter f, Crypt c) {
    QPDF q;
    q.emptyPDF();
    QPDFObjectHandle page = NewPage(q);
    QPDFObjectHandle annots = QPDFObjectHandle::newArray();
    annots.appendItem(Annot3D(q, Stream(q, "PRC", data, f)));
    page.replaceKey("/Annots", annots);
    const std::string path = PathFor(name);
    Write(q, path, c);
    return path;
  }

  // Through the tables, as the plug-in's scan goes: the 3DD stream of annotation
  // `index` on page 0.
  CosObj StreamOf(AVDoc av, int index = 0) {
    // Each step takes the handle that the step before it returned: document, page, annotation,
    // dictionary, entry. Nothing is checked on the way, so a failure shows up as a null object in
    // the caller.
    PDDoc doc = Op<AVDocGetPDDocProc>(HFT_NAME_ACROVIEW, AVDocGetPDDocSel)(av);
    PDPage page = Op<PDDocAcquirePageProc>(HFT_NAME_PDMODEL, PDDocAcquirePageSel)(doc, 0);
    PDAnnot annot = Op<PDPageGetAnnotProc>(HFT_NAME_PDMODEL, PDPageGetAnnotSel)(page, index);
    // The page is released while the annotation is still needed. The steps below therefore depend
    // on the annotation handle staying usable after its page was given back.
    Op<PDPageReleaseProc>(HFT_NAME_PDMODEL, PDPageReleaseSel)(page);
    CosObj dict = Op<PDAnnotGetCosObjProc>(HFT_NAME_PDMODEL, PDAnnotGetCosObjSel)(annot);
    return Op<CosDictGetProc>(HFT_NAME_COS, CosDictGetSel)(dict, Atom("3DD"));
  }

  // Reads a stream in mode 2 with 1024-byte reads; the sizes of the reads go to *reads.
  std::string ReadAll(CosObj stream, std::vector<int>* reads) {
    ASStm stm = Op<CosStreamOpenStmProc>(HFT_NAME_COS, CosStreamOpenStmSel)(stream, cosOpenFiltered);
    // An ASSERT cannot be used in a function that returns a value, so reading goes on with a null
    // stream. A read from one is expected to give 0, which ends the loop at once.
    EXPECT_NE(stm, nullptr);
    auto read = Op<ASStmReadProc>(HFT_NAME_ACROSUPPORT, ASStmReadSel);
    std::string data;
    char buffer[1024];
    // The guard ends the test if the host keeps returning full reads. 100000 reads of 1024 bytes
    // are about 102 MB, far more than the largest payload of 300000 bytes.
    for (int guard = 0; guard < 100000; ++guard) {
      const ASTCount n = read(buffer, 1, sizeof(buffer), stm);
      // With an element size of 1 the returned count is a number of bytes. It is recorded even
      // when it is 0, since the tests compare the whole sequence of reads.
      reads->push_back(n);
      if (n > 0) data.append(buffer, static_cast<std::size_t>(n));
      // A short read means the end. 3172 bytes come as 1024, 1024, 1024, 100, and 2048 bytes as
      // 1024, 1024, 0.
      if (n < static_cast<ASTCount>(sizeof(buffer))) break;
    }
    EXPECT_EQ(Op<ASStmCloseProc>(HFT_NAME_ACROSUPPORT, ASStmCloseSel)(stm), 0);
    return data;
  }

  std::string dir_;
  // Paths handed out by PathFor, which TearDown deletes.
  std::vector<std::string> files_;
};

// The sizes lie on and off the 1024-byte boundary, from an empty stream to one of 293 reads, and
// are combined with filters and encryption. The reader must see the same plain payload in each
// case.
TEST_F(DocumentsTest, ModeTwoDeliversDecodedDataThroughShortReads) {
  struct Case {
    std::size_t size;
    Filter filter;
    Crypt crypt;
  };
  const Case cases[] = {
      {0, Filter::kNone, Crypt::kNone},         {100, Filter::kFlate, Crypt::kNone},
      {1024, Filter::kFlate, Crypt::kNone},     {2048, Filter::kNone, Crypt::kNone},
      {3172, Filter::kFlate, Crypt::kNone},     {3172, Filter::kFlate, Crypt::kAES256},
      {2048, Filter::kFlate, Crypt::kAES256},   {3172, Filter::kNone, Crypt::kRC4},
      {2048, Filter::kFlate, Crypt::kRC4},      {300000, Filter::kFlate, Crypt::kAES256},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string payload = Payload(c.size);
    // The counter gives each case its own file name in the shared directory. The file is written
    // once and then opened both ways, so a difference between the two can only come from reading.
    const std::string path = OnePRC("s" + std::to_string(n++) + ".pdf", payload, c.filter, c.crypt);
    for (const auto& [how, memory] : kWaysToRead) {
      SCOPED_TRACE("size " + std::to_string(c.size) + " filter " + std::to_string(int(c.filter)) + " crypt " +
                   std::to_string(int(c.crypt)) + ", " + how);
      // This has to precede OpenDocument, because the way of reading is chosen at opening. With a
      // limit of 0 any file that has content is too large for memory.
      SetDocumentMemoryLimit(memory);
      std::string error;
      AVDoc av = OpenDocument(path, &error);
      ASSERT_NE(av, nullptr) << error;
      std::vector<int> reads;
      EXPECT_EQ(ReadAll(StreamOf(av), &reads), payload);
      // Full reads, then exactly one short read (zero bytes when the size is a multiple).
      std::vector<int> expected(c.size / 1024, 1024);
      // For 300000 bytes this gives 292 full reads and a last one of 992.
      expected.push_back(static_cast<int>(c.size % 1024));
      EXPECT_EQ(reads, expected);
      EXPECT_TRUE(alerts_.empty());
      // Closed inside the loop so that the next round opens the file anew under the other limit.
      CloseAllDocuments();
    }
  }
}

// An undeliverable stream still opens, but its first read gives 0 bytes. An empty stream reads the
// same way, so the alert is what tells the two apart: one here, none for the empty stream in the
// test above.
TEST_F(DocumentsTest, UndeliverableStreamIsAReadErrorNeverRawBytes) {
  struct Case {
    const char* what;
    Filter filter;
    uint64_t limit;
  };
  // The first two cases get a limit far above the payload, so that just the filter can fail. In
  // the third the Flate data is sound, but its 3172 bytes exceed the limit of 3000.
  const Case cases[] = {{"filter QPDF cannot decode", Filter::kJBIG2Label, 1u << 30},
                        {"corrupt Flate data", Filter::kCorruptFlate, 1u << 30},
                        {"larger than the host's limit", Filter::kFlate, 3000}};
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The alerts of the previous case would otherwise be counted in this one, and the size check
    // below would fail.
    alerts_.clear();
    SetStreamSizeLimit(c.limit);
    const std::string path = OnePRC("bad" + std::to_string(n++) + ".pdf", Payload(3172), c.filter,
                                    Crypt::kNone);
    AVDoc av = OpenDocument(path, nullptr);
    ASSERT_NE(av, nullptr);
    std::vector<int> reads;
    EXPECT_EQ(ReadAll(StreamOf(av), &reads), "");
    EXPECT_EQ(reads, std::vector<int>{0});
    // Fatal on purpose, as the next line indexes the first alert.
    ASSERT_EQ(alerts_.size(), 1u) << "the read error was not reported once";
    EXPECT_NE(alerts_[0].find("cannot be read"), std::string::npos) << alerts_[0];
    CloseAllDocuments();
  }
}

// Page 0 gets six entries and page 1 two, mixing good annotations with malformed ones. The table
// further down states for each index what the host must report.
TEST_F(DocumentsTest, AnnotationsAndCosObjectsAsTheScanSeesThem) {
  QPDF q;
  q.emptyPDF();
  QPDFObjectHandle page1 = NewPage(q);
  QPDFObjectHandle prc = Stream(q, "PRC", Payload(500), Filter::kFlate);
  QPDFObjectHandle annots1 = QPDFObjectHandle::newArray();
  annots1.appendItem(Annot3D(q, prc));
  annots1.appendItem(Annot3D(q, QPDFObjectHandle::parse("<< /Type /3DRef >>")));
  // The handle shares the annotation's dictionary, so the change lands in the document. The entry
  // now leads to the same PRC stream as entry 0, but through one more dictionary.
  annots1.getArrayItem(1).getKey("/3DD").replaceKey("/3DD", prc);
  // This one has no /Rect and is expected to be invalid, although its subtype can still be read.
  annots1.appendItem(q.makeIndirectObject(QPDFObjectHandle::parse("<< /Type /Annot /Subtype /Text >>")));
  annots1.appendItem(Annot3D(q, QPDFObjectHandle::newNull()));
  // An entry that is no dictionary at all. It must be counted, but yield neither a subtype nor a
  // dictionary.
  annots1.appendItem(QPDFObjectHandle::newInteger(5));
  // The /Subtype is a number instead of a name. The annotation stays valid, and its subtype is the
  // null atom.
  annots1.appendItem(q.makeIndirectObject(QPDFObjectHandle::parse("<< /Rect [0 0 1 1] /Subtype 7 >>")));
  page1.replaceKey("/Annots", annots1);
  QPDFObjectHandle page2 = NewPage(q);
  // This array is an indirect object while the one on page 0 is direct, so the host has to handle
  // both forms.
  QPDFObjectHandle annots2 = q.makeIndirectObject(QPDFObjectHandle::newArray());
  annots2.appendItem(Annot3D(q, Stream(q, "U3D", "U3D\0data", Filter::kNone)));
  // A reference to an object that the document does not have, which PDF treats as null. Parsing a
  // reference needs the owning QPDF, hence the &q.
  annots2.appendItem(QPDFObjectHandle::parse(&q, "[ 99 0 R ]").getArrayItem(0));
  page2.replaceKey("/Annots", annots2);
  const std::string path = PathFor("annots.pdf");
  Write(q, path, Crypt::kNone);

  AVDoc av = OpenDocument(path, nullptr);
  ASSERT_NE(av, nullptr);
  // Opening a document also makes it the active one, which is where a plug-in starts.
  EXPECT_EQ(Op<AVAppGetActiveDocProc>(HFT_NAME_ACROVIEW, AVAppGetActiveDocSel)(), av);
  PDDoc doc = Op<AVDocGetPDDocProc>(HFT_NAME_ACROVIEW, AVDocGetPDDocSel)(av);
  ASSERT_EQ(Op<PDDocGetNumPagesProc>(HFT_NAME_PDMODEL, PDDocGetNumPagesSel)(doc), 2);

  auto acquire = Op<PDDocAcquirePageProc>(HFT_NAME_PDMODEL, PDDocAcquirePageSel);
  auto release = Op<PDPageReleaseProc>(HFT_NAME_PDMODEL, PDPageReleaseSel);
  auto count = Op<PDPageGetNumAnnotsProc>(HFT_NAME_PDMODEL, PDPageGetNumAnnotsSel);
  auto get = Op<PDPageGetAnnotProc>(HFT_NAME_PDMODEL, PDPageGetAnnotSel);
  auto valid = Op<PDAnnotIsValidProc>(HFT_NAME_PDMODEL, PDAnnotIsValidSel);
  auto subtype = Op<PDAnnotGetSubtypeProc>(HFT_NAME_PDMODEL, PDAnnotGetSubtypeSel);
  auto cosOf = Op<PDAnnotGetCosObjProc>(HFT_NAME_PDMODEL, PDAnnotGetCosObjSel);
  auto type = Op<CosObjGetTypeProc>(HFT_NAME_COS, CosObjGetTypeSel);
  auto dictGet = Op<CosDictGetProc>(HFT_NAME_COS, CosDictGetSel);
  auto nameValue = Op<CosNameValueProc>(HFT_NAME_COS, CosNameValueSel);

  struct Expect {
    int page, index;
    bool valid;
    const char* subtype;  // null: the null atom
    CosType ddType;       // type of the 3DD entry
    // Read just for rows whose ddType is CosStream; the others leave it null.
    const char* ddSubtype;
  };
  const Expect expected[] = {
      {0, 0, true, "3D", CosStream, "PRC"}, {0, 1, true, "3D", CosDict, nullptr},
      {0, 2, false, "Text", CosNull, nullptr}, {0, 3, true, "3D", CosNull, nullptr},
      {0, 4, false, nullptr, CosNull, nullptr}, {0, 5, true, nullptr, CosNull, nullptr},
      {1, 0, true, "3D", CosStream, "U3D"},  {1, 1, false, nullptr, CosNull, nullptr},
  };
  // Both pages stay acquired through the loop below, and the page counts checked after it start
  // from these two.
  PDPage pages[2] = {acquire(doc, 0), acquire(doc, 1)};
  // The number and the dangling reference are included in the counts, so indexes match positions
  // in the array.
  EXPECT_EQ(count(pages[0]), 6);
  EXPECT_EQ(count(pages[1]), 2);
  EXPECT_EQ(get(pages[0], 6).a, 0) << "an index past the end gave an annotation";
  for (const Expect& e : expected) {
    SCOPED_TRACE("page " + std::to_string(e.page) + " annotation " + std::to_string(e.index));
    PDAnnot annot = get(pages[e.page], e.index);
    EXPECT_EQ(valid(annot) != 0, e.valid);
    EXPECT_EQ(subtype(annot), e.subtype ? Atom(e.subtype) : ASAtomNull);
    CosObj dict = cosOf(annot);
    // An invalid annotation hands out a null object, and looking up a key in that gives null
    // again. That is why rows with valid false need no branch of their own.
    EXPECT_EQ(type(dict), e.valid ? CosDict : CosNull);
    CosObj dd = dictGet(dict, Atom("3DD"));
    EXPECT_EQ(type(dd), e.ddType);
    if (e.ddType == CosStream) {
      // A stream's entries are looked up in its dictionary.
      CosObj sub = dictGet(dd, Atom("Subtype"));
      EXPECT_EQ(type(sub), CosName);
      EXPECT_EQ(nameValue(sub), Atom(e.ddSubtype));
      EXPECT_EQ(type(dictGet(dd, Atom("Length"))), CosInteger);
      // A missing key gives a null object, not an error.
      EXPECT_EQ(type(dictGet(dd, Atom("Missing"))), CosNull);
    }
    if (e.ddType == CosDict) {
      // From a reference dictionary one more lookup of the same key reaches the stream.
      EXPECT_EQ(type(dictGet(dd, Atom("3DD"))), CosStream);
      EXPECT_EQ(nameValue(dictGet(dd, Atom("Type"))), Atom("3DRef"));
    }
  }
  // A name asked of what is not a name takes the error path.
  EXPECT_EQ(nameValue(cosOf(get(pages[0], 0))), ASAtomNull);
  // /Rect is an array, so a dictionary lookup on it must give null.
  EXPECT_EQ(type(dictGet(dictGet(cosOf(get(pages[0], 0)), Atom("Rect")), Atom("Type"))), CosNull);

  EXPECT_EQ(OutstandingPages(av), 2);
  PDPage again = acquire(doc, 0);
  // Acquiring a page again returns the same handle, yet it counts as a further acquisition that
  // needs its own release: 2 becomes 3, and three releases bring it to 0.
  EXPECT_EQ(again, pages[0]);
  EXPECT_EQ(OutstandingPages(av), 3);
  release(again);
  release(pages[0]);
  release(pages[1]);
  release(pages[1]);  // one release too many changes nothing
  EXPECT_EQ(OutstandingPages(av), 0);
  // With two pages the valid numbers are 0 and 1, so 2 is the first one past the end.
  EXPECT_EQ(acquire(doc, 2), nullptr);
  EXPECT_EQ(acquire(doc, -1), nullptr);
  // The host's own count of the 3D annotations (for saying why an export
  // found nothing): a reference dictionary and a missing 3DD are neither form.
  const ThreeDAnnotations found = Count3DAnnotations(av);
  // The PRC one is entry 0 of page 0 and the U3D one is entry 0 of page 1. The two others are
  // entries 1 and 3 of page 0. Entries that are not /3D are left out.
  EXPECT_EQ(found.prc, 1);
  EXPECT_EQ(found.u3d, 1);
  EXPECT_EQ(found.other, 2);
  // None of the odd lookups above may raise an alert, not even asking a dictionary for its name
  // value.
  EXPECT_TRUE(alerts_.empty());
}

TEST_F(DocumentsTest, DamagedFileIsRecoveredWithWarningsCaptured) {
  const std::string good = OnePRC("good.pdf", Payload(2048), Filter::kFlate, Crypt::kNone);
  std::ifstream in(good, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The last "startxref" is the one that counts in a PDF. The number after it tells where the
  // cross-reference table lies.
  const std::size_t at = bytes.rfind("startxref");
  ASSERT_NE(at, std::string::npos);
  // The keyword has 9 characters and a newline follows, so the number starts at +10 and runs to
  // the next newline. 999999 lies far beyond the end of this small file, so the table has to be
  // rebuilt by searching for the objects.
  bytes.replace(at + 10, bytes.find('\n', at + 10) - (at + 10), "999999");
  const std::string damaged = PathFor("damaged.pdf");
  // The temporary stream closes at the end of this statement, so the file is complete before it is
  // opened.
  std::ofstream(damaged, std::ios::binary) << bytes;

  for (const auto& [how, memory] : kWaysToRead) {
    SCOPED_TRACE(how);
    SetDocumentMemoryLimit(memory);
    testing::internal::CaptureStderr();
    std::string error;
    AVDoc av = OpenDocument(damaged, &error);
    // Fetched before the assertion below, which could leave the test with the capture still
    // running.
    const std::string printed = testing::internal::GetCapturedStderr();
    ASSERT_NE(av, nullptr) << error;
    EXPECT_EQ(printed, "") << "warnings were printed";
    // The repair must not go unmentioned: the warnings are kept with the document instead of being
    // printed.
    EXPECT_FALSE(DocumentWarnings(av).empty());
    std::vector<int> reads;
    EXPECT_EQ(ReadAll(StreamOf(av), &reads), Payload(2048));
    CloseAllDocuments();
  }
}

// Each of these must give a null document and a message that names the cause or the file. The
// texts are matched in part, so the rest of the wording is free to change.
TEST_F(DocumentsTest, FilesThatCannotBeOpenedGiveAMessage) {
  const std::string locked = OnePRC("locked.pdf", Payload(10), Filter::kNone, Crypt::kUserPassword);
  const std::string garbage = PathFor("garbage.pdf");
  std::ofstream(garbage) << "this is no PDF";
  struct Case {
    std::string path;
    const char* says;
  };
  // The missing file is deliberately not created. /dev/zero has no end, so reading it whole would
  // not finish; the host has to look at the kind of file first.
  const Case cases[] = {{locked, "password"},
                        {dir_ + "/missing.pdf", "missing.pdf"},
                        {garbage, "garbage.pdf"},
                        {dir_, "it is a folder"},
                        {"/dev/zero", "\"/dev/zero\": it is not a regular file"}};
  for (const Case& c : cases) {
    std::string error;
    EXPECT_EQ(OpenDocument(c.path, &error), nullptr) << c.path;
    EXPECT_NE(error.find(c.says), std::string::npos) << error;
  }
  // A failed opening must not leave an active document behind.
  EXPECT_EQ(Op<AVAppGetActiveDocProc>(HFT_NAME_ACROVIEW, AVAppGetActiveDocSel)(), nullptr);
}

// No document is open here, so none of these handles can refer to anything. The host must check a
// handle before using it and answer with null or 0.
TEST_F(DocumentsTest, HandlesFromNowhereAreHarmless) {
  CosObj forged{7, 12345};
  EXPECT_EQ(Op<CosObjGetTypeProc>(HFT_NAME_COS, CosObjGetTypeSel)(forged), CosNull);
  EXPECT_EQ(Op<CosDictGetProc>(HFT_NAME_COS, CosDictGetSel)(forged, Atom("3DD")).a, 0);
  PDAnnot annot{3, 3};
  EXPECT_EQ(Op<PDAnnotIsValidProc>(HFT_NAME_PDMODEL, PDAnnotIsValidSel)(annot), 0);
  EXPECT_EQ(Op<PDPageGetNumAnnotsProc>(HFT_NAME_PDMODEL, PDPageGetNumAnnotsSel)(nullptr), 0);
  EXPECT_EQ(Op<AVDocGetPDDocProc>(HFT_NAME_ACROVIEW, AVDocGetPDDocSel)(nullptr), nullptr);
  char buffer[8];
  // ReadAll depends on this result to stop when a stream could not be opened.
  EXPECT_EQ(Op<ASStmReadProc>(HFT_NAME_ACROSUPPORT, ASStmReadSel)(buffer, 1, 8, nullptr), 0);
}

}  // namespace
