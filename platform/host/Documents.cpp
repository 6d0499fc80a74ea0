// Documents read through QPDF: document views, pages, annotations, Cos objects
// and read streams.
//
// A CosObj or PDAnnot is two 32-bit words, too small for a pointer on 64-bit
// systems: word a is an index into the document's object list and word b the
// document's number; 0/0 is the null object. Every QPDF call is caught here, so
// no exception ever reaches a plug-in's frames.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <unordered_map>
#include <unordered_set>

#include <qpdf/Pipeline.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFExc.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include "HostInternal.h"

// Opens PDF files with QPDF and answers a plug-in's calls about them through opaque handles.
// OpenDocument loads a file and registers it in the one process-wide state behind Docs(); from the
// active document a plug-in then walks to the page, the annotation, the Cos object and the stream.
// Document, page and stream pointers are looked up in that state before they are followed, while
// two-word handles are made by ObjectRef and turned back into QPDF objects by Resolve. A stream is
// decoded completely when it is opened, and reads only copy from the result. CloseAllDocuments
// ends the life of all these handles together.
struct _t_PDPage {
  // Points back to the document that owns this record through its pages list, so it must not be
  // deleted from here.
  PDDoc doc = nullptr;
  int index = 0;
  QPDFObjectHandle page;
  // Counts acquires minus releases. At zero the record stays in place, so a later acquire of the
  // same index returns the same pointer.
  int references = 0;
};

// The list members work as a set: objects grows only at its end, because handles already given out
// store positions in it, and indirect maps an object's number and generation to such a position.
struct _t_PDDoc {
  int number = 0;
  std::string path;
  // The whole file, when it was read into memory; QPDF reads from it, so it
  // must outlive QPDF (members go in the reverse of this order).
  std::string bytes;
  std::unique_ptr<QPDF> qpdf;
  // Filled once when the document is opened; page counts and page indexes refer to this list.
  std::vector<QPDFObjectHandle> pageObjects;
  std::vector<std::unique_ptr<_t_PDPage>> pages;  // made on first acquire
  std::vector<QPDFObjectHandle> objects;          // index 0 is the null object
  std::map<QPDFObjGen, ASInt32> indirect;
  // Keeps what QPDF reported, because QPDF's getWarnings empties its own list when it is read.
  std::vector<std::string> warnings;
};

struct _t_AVDoc {
  std::unique_ptr<_t_PDDoc> pd;
};

// Holds either an open file or an error text once HostCosStreamOpenStm has returned it. The reader
// checks the error first, so a failed open is still a handle that has to be closed.
struct _t_ASStm {
  FILE* file = nullptr;  // the decoded data, never held in memory as a whole
  std::string error;     // why the data cannot be delivered
  bool errorShown = false;
};

namespace traxel_host {
namespace {

// Object lists grow with every direct object handed out; past this many the host
// answers with null objects instead of growing without bound.
constexpr std::size_t kMaxObjectsPerDocument = 1u << 22;

// Owns the documents through docs; active, live and byNumber only refer to them and have to be
// emptied whenever docs is. The streams are owned by hand: whoever removes one from the set also
// closes its file and deletes it.
struct DocState {
  std::vector<std::unique_ptr<_t_AVDoc>> docs;
  AVDoc active = nullptr;
  // Starts at 1 because 0 belongs to the null object. It is not reset when documents are closed,
  // so a two-word handle from an earlier document does not resolve in a later one.
  int nextNumber = 1;
  // Holds the addresses of open documents, both AVDoc and PDDoc, and of their page records.
  std::unordered_set<const void*> live;
  std::unordered_map<ASInt32, PDDoc> byNumber;
  std::unordered_set<ASStm> streams;
  // The default is 2^32 bytes, or 4 GiB, of decoded data for one stream.
  uint64_t streamLimit = uint64_t(1) << 32;
  // Documents up to this size are read into memory when opened: QPDF then
  // finds each object there instead of seeking in the file for it, which
  // makes a document of many pages open and scan several times faster.
  // Larger ones are read from the file as they are needed.
  uint64_t memoryLimit = kDefaultDocumentMemoryLimit;
};

DocState& Docs() {
  static DocState state;
  return state;
}

// Compares the address only and does not follow it, so a stale pointer can be tested after its
// object was deleted.
bool IsLive(const void* handle) { return handle != nullptr && Docs().live.count(handle) != 0; }

// Needs doc->qpdf to be set. Each call moves only the warnings that came up since the last one, so
// nothing is listed twice.
void CollectWarnings(PDDoc doc) {
  for (const QPDFExc& w : doc->qpdf->getWarnings()) {
    doc->warnings.push_back(w.what());
    VerboseNote(doc->path + ": " + w.what());
  }
}

// Turns a QPDF object into a two-word handle. An indirect object keeps the index it got first, so
// asking again gives an equal handle; a direct object takes a new slot each time. In a newly
// opened document with number 1 the list holds only the null object, so the first object becomes
// 1/1 and the next new one 2/1.
template <typename Handle>
Handle ObjectRef(PDDoc doc, QPDFObjectHandle object) {
  Handle h{0, 0};
  if (object.isNull()) return h;
  if (object.isIndirect()) {
    const auto found = doc->indirect.find(object.getObjGen());
    if (found != doc->indirect.end()) {
      h.a = found->second;
      h.b = doc->number;
      return h;
    }
  }
  // This test comes after the lookup, so indirect objects already listed still get their handles
  // when the list is full. The limit of 4,194,304 also keeps the index well inside 32 bits.
  if (doc->objects.size() >= kMaxObjectsPerDocument) return h;
  const ASInt32 index = static_cast<ASInt32>(doc->objects.size());
  doc->objects.push_back(object);
  if (object.isIndirect()) doc->indirect.emplace(object.getObjGen(), index);
  h.a = index;
  h.b = doc->number;
  return h;
}

// The reverse of ObjectRef. An unknown document number or an index outside the list gives a null
// object rather than an error. The owner is written only on success, so callers set it to null
// beforehand and test it afterwards.
QPDFObjectHandle Resolve(ASInt32 a, ASInt32 b, PDDoc* owner = nullptr) {
  const auto found = Docs().byNumber.find(b);
  if (found == Docs().byNumber.end()) return QPDFObjectHandle::newNull();
  PDDoc doc = found->second;
  // Index 0 is refused along with negative ones, because that slot is only the placeholder for the
  // null object.
  if (a <= 0 || static_cast<std::size_t>(a) >= doc->objects.size()) {
    return QPDFObjectHandle::newNull();
  }
  if (owner) *owner = doc;
  return doc->objects[static_cast<std::size_t>(a)];
}

QPDFObjectHandle Resolve(CosObj obj, PDDoc* owner = nullptr) { return Resolve(obj.a, obj.b, owner); }
QPDFObjectHandle Resolve(PDAnnot annot) { return Resolve(annot.a, annot.b); }

// Expects a page that has passed IsLive. Anything but an array under /Annots comes back as null,
// so callers need only one isArray test. QPDF may throw here, and the callers catch it.
QPDFObjectHandle Annotations(PDPage page) {
  if (!page->page.isDictionary()) return QPDFObjectHandle::newNull();
  QPDFObjectHandle annots = page->page.getKey("/Annots");
  return annots.isArray() ? annots : QPDFObjectHandle::newNull();
}

// QPDF writes names with a leading slash while the host's atoms go without it: "/RichMedia"
// becomes "RichMedia". HostCosDictGet puts the slash back for its lookup.
std::string NameText(QPDFObjectHandle object, bool* ok) {
  std::string name;
  *ok = object.getValueAsName(name);
  if (!*ok) return std::string();
  return name.empty() || name[0] != '/' ? name : name.substr(1);
}

// Writes the stream's data into an unnamed temporary file, bounded in size.
class FilePipe : public Pipeline {
 public:
  FilePipe(FILE* file, uint64_t limit) : Pipeline("traxel stream", nullptr), file_(file), limit_(limit) {}
  // Failures are recorded in flags instead of thrown, and after the first one further data is
  // dropped. DecodeInto therefore has to ask failed() and tooLarge() once the pipeline has run.
  void write(unsigned char const* data, size_t len) override {
    if (failed_ || len == 0) return;
    // Subtracting keeps the test free of overflow, since written_ never exceeds limit_. With a
    // limit of 100 and 90 bytes written, 10 more are accepted and 11 are refused as a whole.
    if (len > limit_ - written_) {
      failed_ = true;
      tooLarge_ = true;
      return;
    }
    if (std::fwrite(data, 1, len, file_) != len) {
      failed_ = true;
      return;
    }
    written_ += len;
  }
  // Nothing is left to do at the end, because the file stays open for the reader and
  // HostCosStreamOpenStm rewinds it.
  void finish() override {}
  bool failed() const { return failed_; }
  bool tooLarge() const { return tooLarge_; }

 private:
  FILE* file_;
  uint64_t limit_;
  uint64_t written_ = 0;
  bool failed_ = false;
  bool tooLarge_ = false;
};

// A stream names its filters either as one name or as an array; an empty array counts as no
// filter.
bool HasFilter(QPDFObjectHandle dict) {
  QPDFObjectHandle filter = dict.getKey("/Filter");
  if (filter.isName()) return true;
  return filter.isArray() && filter.getArrayNItems() > 0;
}

// Fills the stream's file; on failure returns the reason.
std::string DecodeInto(PDDoc doc, QPDFObjectHandle stream, CosStreamOpenMode mode, FILE* file) {
  qpdf_stream_decode_level_e level = qpdf_dl_all;
  switch (mode) {
    case cosOpenFiltered:
    case cosOpenIgnoreCryptFiltered:
      level = qpdf_dl_all;
      break;
    case cosOpenUnfiltered:
    case cosOpenIgnoreCryptUnfiltered:
      level = qpdf_dl_none;
      break;
    case cosOpenRaw:
    case cosOpenIgnoreCryptRaw:
      // QPDF always decrypts; still-encrypted bytes cannot be had.
      if (doc->qpdf->isEncrypted()) return "the raw data of an encrypted stream is not available";
      // At this level QPDF applies no filter, so the bytes arrive still compressed as they are
      // stored.
      level = qpdf_dl_none;
      break;
    default:
      return "unknown stream open mode " + std::to_string(mode);
  }
  FilePipe pipe(file, Docs().streamLimit);
  bool attempted = false;
  // The two last arguments tell QPDF to suppress warnings and that no retry will follow. The
  // attempted flag reports whether QPDF applied the filters, which is a separate matter from the
  // returned success.
  const bool ok = stream.pipeStreamData(&pipe, &attempted, 0, level, true, false);
  CollectWarnings(doc);
  // The pipe's own flags are checked before QPDF's result, because the pipe swallows its failures
  // and QPDF may report success for data that was dropped.
  if (pipe.tooLarge()) return "the decoded stream is larger than this host accepts";
  if (pipe.failed()) return std::string("cannot buffer the stream: ") + std::strerror(errno);
  if (!ok) return "the stream's data is damaged and cannot be decoded";
  // Without this test the still encoded bytes would be passed on as decoded data. A stream that
  // has no filter passes, since its bytes need no decoding.
  if (level != qpdf_dl_none && !attempted && HasFilter(stream.getDict())) {
    return "the stream uses a filter this host cannot decode";
  }
  return std::string();
}

}  // namespace

// The new document is built in a local owner and registered only after QPDF has read it and listed
// its pages. Until then a failure simply drops it, and neither the active document nor the next
// number changes.
AVDoc OpenDocument(const std::string& path, std::string* error) {
  auto fail = [&](const std::string& reason) {
    if (error) *error = "Cannot open \"" + path + "\": " + reason;
    return nullptr;
  };
  // O_NONBLOCK keeps the open from waiting on a pipe that has no writer, so that the fstat below
  // can turn it down. For a regular file it makes no difference.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return fail(std::strerror(errno));
  // Only a file can be a document: a folder has nothing to read, and a device
  // or a pipe may never end (or never begin).
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    // The error is saved first because close may overwrite errno.
    const int err = errno;
    ::close(fd);
    return fail(std::strerror(err));
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return fail(S_ISDIR(st.st_mode) ? "it is a folder" : "it is not a regular file");
  }
  auto pd = std::make_unique<_t_PDDoc>();
  pd->path = path;
  FILE* file = nullptr;
  // A file of exactly the limit is still read into memory; with the default that is 67,108,864
  // bytes.
  if (static_cast<uint64_t>(st.st_size) <= Docs().memoryLimit) {
    // The file as it was when opened: a file that shrinks meanwhile ends
    // early, one that grows is not followed.
    pd->bytes.resize(static_cast<size_t>(st.st_size));
    size_t have = 0;
    // One read may deliver less than was asked for, so the loop goes on until the buffer is full
    // or the file ends. A read interrupted by a signal is repeated.
    while (have < pd->bytes.size()) {
      const ssize_t n = ::read(fd, &pd->bytes[have], pd->bytes.size() - have);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        const int err = errno;
        ::close(fd);
        return fail(std::strerror(err));
      }
      if (n == 0) break;
      have += static_cast<size_t>(n);
    }
    // Cuts off the part that was not filled when the file ended early, so QPDF does not see
    // trailing zero bytes. The buffer must not change after this, because QPDF reads from it in
    // place.
    pd->bytes.resize(have);
    ::close(fd);
  } else {
    // On success the FILE takes over the descriptor, and the true passed to processFile hands the
    // closing on to QPDF. Only when fdopen fails is the descriptor still ours to close.
    file = ::fdopen(fd, "rb");
    if (!file) {
      const int err = errno;
      ::close(fd);
      return fail(std::strerror(err));
    }
  }
  pd->qpdf = std::make_unique<QPDF>();
  pd->qpdf->setSuppressWarnings(true);
  std::string reason;
  try {
    // An encrypted file opens when its user password is empty.
    if (file)
      pd->qpdf->processFile(path.c_str(), file, true);
    else
      pd->qpdf->processMemoryFile(path.c_str(), pd->bytes.data(), pd->bytes.size());
    // Walking the page tree can throw on a damaged document, so it belongs inside the try and
    // counts as part of opening.
    pd->pageObjects = pd->qpdf->getAllPages();
  } catch (const QPDFExc& e) {
    reason = e.getErrorCode() == qpdf_e_password ? "the document is protected by a password"
                                                  : e.getMessageDetail();
  } catch (const std::exception& e) {
    reason = e.what();
  } catch (...) {
    reason = "unknown error";
  }
  // Runs before the failure return so that verbose mode also shows the warnings of a document that
  // could not be opened.
  for (const QPDFExc& w : pd->qpdf->getWarnings()) {
    pd->warnings.push_back(w.what());
    VerboseNote(path + ": " + w.what());
  }
  if (!reason.empty()) return fail(reason);
  DocState& state = Docs();
  pd->number = state.nextNumber++;
  // Fills slot 0, so that the first real object gets index 1 and no handle to it looks like the
  // null object.
  pd->objects.push_back(QPDFObjectHandle::newNull());
  auto av = std::make_unique<_t_AVDoc>();
  av->pd = std::move(pd);
  // The address stays valid when the owner moves into docs, since moving a unique_ptr does not
  // move the object it owns.
  AVDoc handle = av.get();
  state.live.insert(handle);
  state.live.insert(handle->pd.get());
  state.byNumber[handle->pd->number] = handle->pd.get();
  state.docs.push_back(std::move(av));
  state.active = handle;
  return handle;
}

// Streams go first, including those the plug-in left open, since only the set still knows them.
// Every handle given out before this call is invalid after it.
void CloseAllDocuments() {
  DocState& state = Docs();
  for (ASStm stm : state.streams) {
    if (stm->file) std::fclose(stm->file);
    delete stm;
  }
  state.streams.clear();
  for (const auto& doc : state.docs) {
    // OutstandingPages checks the live set, so this count has to be taken before that set is
    // cleared.
    const int open = OutstandingPages(doc.get());
    if (open > 0) {
      VerboseNote(doc->pd->path + ": " + std::to_string(open) + " page(s) never released");
    }
  }
  state.active = nullptr;
  state.live.clear();
  state.byNumber.clear();
  state.docs.clear();
}

std::vector<std::string> DocumentWarnings(AVDoc doc) {
  if (!IsLive(doc)) return {};
  return doc->pd->warnings;
}

// Adds up references rather than distinct pages: a page acquired twice and released once counts as
// 1.
int OutstandingPages(AVDoc doc) {
  if (!IsLive(doc)) return 0;
  int open = 0;
  for (const auto& page : doc->pd->pages) {
    if (page) open += page->references;
  }
  return open;
}

// Looks at the page objects directly and makes no handles, so it takes no slots in the object
// list. An exception ends the scan, and the counts reached so far are returned.
ThreeDAnnotations Count3DAnnotations(AVDoc doc) {
  ThreeDAnnotations found;
  if (!IsLive(doc)) return found;
  try {
    for (QPDFObjectHandle page : doc->pd->pageObjects) {
      QPDFObjectHandle annots = page.isDictionary() ? page.getKey("/Annots") : QPDFObjectHandle::newNull();
      if (!annots.isArray()) continue;
      for (int i = 0; i < annots.getArrayNItems(); ++i) {
        QPDFObjectHandle annot = annots.getArrayItem(i);
        if (!annot.isDictionary()) continue;
        if (annot.getKey("/Subtype").isNameAndEquals("/RichMedia")) {
          QPDFObjectHandle content = annot.getKey("/RichMediaContent");
          QPDFObjectHandle configurations =
              content.isDictionary() ? content.getKey("/Configurations") : QPDFObjectHandle::newNull();
          bool shows3D = false;
          // Stops at the first 3D configuration, so an annotation with several of them is still
          // counted once.
          for (int c = 0; configurations.isArray() && c < configurations.getArrayNItems() && !shows3D; ++c) {
            QPDFObjectHandle configuration = configurations.getArrayItem(c);
            shows3D = configuration.isDictionary() && configuration.getKey("/Subtype").isNameAndEquals("/3D");
          }
          if (shows3D) ++found.rich_media;
          continue;
        }
        if (!annot.getKey("/Subtype").isNameAndEquals("/3D")) continue;
        QPDFObjectHandle dd = annot.getKey("/3DD");
        // The model's format is read from the stream's dictionary. When /3DD is not a stream, the
        // subtype stays null and the annotation falls into other.
        QPDFObjectHandle subtype = dd.isStream() ? dd.getDict().getKey("/Subtype") : QPDFObjectHandle::newNull();
        if (subtype.isNameAndEquals("/PRC"))
          ++found.prc;
        else if (subtype.isNameAndEquals("/U3D"))
          ++found.u3d;
        else
          ++found.other;
      }
    }
  } catch (const std::exception& e) {
    VerboseNote(doc->pd->path + ": " + e.what());
  }
  return found;
}

void SetStreamSizeLimit(uint64_t bytes) { Docs().streamLimit = bytes; }

void SetDocumentMemoryLimit(uint64_t bytes) { Docs().memoryLimit = bytes; }

// ---------------------------------------------------------------------------
// AcroView: documents

AVDoc HOSTCALL HostAVAppGetActiveDoc(void) { return Docs().active; }

PDDoc HOSTCALL HostAVDocGetPDDoc(AVDoc doc) { return IsLive(doc) ? doc->pd.get() : nullptr; }

// ---------------------------------------------------------------------------
// PDModel

ASInt32 HOSTCALL HostPDDocGetNumPages(PDDoc doc) {
  if (!IsLive(doc)) return 0;
  return static_cast<ASInt32>(doc->pageObjects.size());
}

// Creates the page record on the first acquire and returns the same one afterwards, with one more
// reference each time. Each successful acquire needs its own HostPDPageRelease.
PDPage HOSTCALL HostPDDocAcquirePage(PDDoc doc, ASInt32 index) {
  try {
    if (!IsLive(doc)) return nullptr;
    if (index < 0 || static_cast<std::size_t>(index) >= doc->pageObjects.size()) {
      VerboseNote("page index " + std::to_string(index) + " is out of range");
      return nullptr;
    }
    // Adding the empty slots moves only the owning pointers, so page addresses already handed out
    // stay valid.
    if (doc->pages.size() < doc->pageObjects.size()) doc->pages.resize(doc->pageObjects.size());
    auto& page = doc->pages[static_cast<std::size_t>(index)];
    if (!page) {
      page = std::make_unique<_t_PDPage>();
      page->doc = doc;
      page->index = index;
      page->page = doc->pageObjects[static_cast<std::size_t>(index)];
      Docs().live.insert(page.get());
    }
    ++page->references;
    return page.get();
  } catch (...) {
    return nullptr;
  }
}

// Lowers the count but deletes nothing; the record lives until the document is closed. Surplus
// releases stop at zero.
void HOSTCALL HostPDPageRelease(PDPage page) {
  if (IsLive(page) && page->references > 0) --page->references;
}

// Counts the entries of the array as they are, including any that are not dictionaries, so the
// indexes match those of HostPDPageGetAnnot.
ASInt32 HOSTCALL HostPDPageGetNumAnnots(PDPage page) {
  try {
    if (!IsLive(page)) return 0;
    QPDFObjectHandle annots = Annotations(page);
    return annots.isArray() ? annots.getArrayNItems() : 0;
  } catch (...) {
    return 0;
  }
}

// An annotation written directly in the array gets a new handle on each call, so two handles may
// differ and still mean the same annotation. An entry that is null gives 0/0.
PDAnnot HOSTCALL HostPDPageGetAnnot(PDPage page, ASInt32 index) {
  PDAnnot none{0, 0};
  try {
    if (!IsLive(page)) return none;
    QPDFObjectHandle annots = Annotations(page);
    if (!annots.isArray() || index < 0 || index >= annots.getArrayNItems()) return none;
    return ObjectRef<PDAnnot>(page->doc, annots.getArrayItem(index));
  } catch (...) {
    return none;
  }
}

// Valid here means that the handle resolves to a dictionary with a /Rect entry; 0/0 and handles of
// closed documents fail because they resolve to null.
ASBool HOSTCALL HostPDAnnotIsValid(PDAnnot annot) {
  try {
    QPDFObjectHandle a = Resolve(annot);
    return a.isDictionary() && a.hasKey("/Rect") ? 1 : 0;
  } catch (...) {
    return 0;
  }
}

ASAtom HOSTCALL HostPDAnnotGetSubtype(PDAnnot annot) {
  try {
    QPDFObjectHandle a = Resolve(annot);
    if (!a.isDictionary()) return ASAtomNull;
    bool ok = false;
    const std::string name = NameText(a.getKey("/Subtype"), &ok);
    return ok ? Atom(name) : ASAtomNull;
  } catch (...) {
    return ASAtomNull;
  }
}

// Both handle kinds index the same object list, so the two words are copied as they are and no new
// slot is used.
CosObj HOSTCALL HostPDAnnotGetCosObj(PDAnnot annot) {
  CosObj none{0, 0};
  if (!HostPDAnnotIsValid(annot)) return none;
  CosObj obj{annot.a, annot.b};
  return obj;
}

// ---------------------------------------------------------------------------
// Cos

CosType HOSTCALL HostCosObjGetType(CosObj obj) {
  try {
    switch (Resolve(obj).getTypeCode()) {
      case ::ot_integer:
        return CosInteger;
      case ::ot_real:
        return CosReal;
      case ::ot_boolean:
        return CosBoolean;
      case ::ot_name:
        return CosName;
      case ::ot_string:
        return CosString;
      case ::ot_dictionary:
        return CosDict;
      case ::ot_array:
        return CosArray;
      case ::ot_stream:
        return CosStream;
      default:
        return CosNull;
    }
  } catch (...) {
    return CosNull;
  }
}

ASAtom HOSTCALL HostCosNameValue(CosObj obj) {
  try {
    bool ok = false;
    const std::string name = NameText(Resolve(obj), &ok);
    if (!ok) {
      // The viewer raises here; this host answers the null atom instead.
      VerboseNote("CosNameValue called on an object that is not a name");
      return ASAtomNull;
    }
    return Atom(name);
  } catch (...) {
    return ASAtomNull;
  }
}

// The value belongs to the same document as the dictionary, which is why the owner is fetched
// along with the object. A key that is not present yields QPDF's null object and so 0/0.
CosObj HOSTCALL HostCosDictGet(CosObj dict, ASAtom key) {
  CosObj none{0, 0};
  try {
    PDDoc doc = nullptr;
    QPDFObjectHandle object = Resolve(dict, &doc);
    const char* keyText = HostASAtomGetString(key);
    if (doc == nullptr || keyText == nullptr) return none;
    // A stream's entries live in its dictionary.
    QPDFObjectHandle d = object.isStream() ? object.getDict() : object;
    if (!d.isDictionary()) return none;
    return ObjectRef<CosObj>(doc, d.getKey(std::string("/") + keyText));
  } catch (...) {
    return none;
  }
}

// Returns a handle even when the stream cannot be decoded; the reason is kept in it and surfaces
// at the first read. Null comes back only when an exception reaches the outer catch.
ASStm HOSTCALL HostCosStreamOpenStm(CosObj stream, CosStreamOpenMode mode) {
  try {
    PDDoc doc = nullptr;
    QPDFObjectHandle object = Resolve(stream, &doc);
    auto stm = std::make_unique<_t_ASStm>();
    if (doc == nullptr || !object.isStream()) {
      stm->error = "the object is not a stream";
    } else {
      stm->file = std::tmpfile();
      if (stm->file == nullptr) {
        stm->error = std::string("cannot buffer the stream: ") + std::strerror(errno);
      } else {
        // This inner try turns a QPDF exception into the stream's error text, so the caller still
        // gets a handle and the file is closed below.
        try {
          stm->error = DecodeInto(doc, object, mode, stm->file);
        } catch (const std::exception& e) {
          CollectWarnings(doc);
          stm->error = e.what();
        }
        if (stm->error.empty()) {
          // Decoding leaves the position at the end of the data; without the rewind the first read
          // would find nothing.
          std::rewind(stm->file);
        } else {
          std::fclose(stm->file);
          stm->file = nullptr;
        }
      }
    }
    if (!stm->error.empty()) VerboseNote("stream cannot be opened: " + stm->error);
    ASStm handle = stm.release();
    Docs().streams.insert(handle);
    return handle;
  } catch (...) {
    return nullptr;
  }
}

// ---------------------------------------------------------------------------
// AcroSupport: streams

ASTCount HOSTCALL HostASStmRead(char* buffer, ASTArraySize itemSize, ASTCount count, ASStm stm) {
  try {
    if (stm == nullptr || Docs().streams.count(stm) == 0) return 0;
    if (!stm->error.empty()) {
      // The viewer raises a read error here. This host cannot unwind through the
      // plug-in, so it reports the error once and delivers nothing: never the
      // undecoded bytes.
      if (!stm->errorShown) {
        // Set before the alert is shown, so a plug-in that keeps reading in a loop raises only one
        // alert per stream.
        stm->errorShown = true;
        ShowAlert("A stream of the document cannot be read: " + stm->error + ".");
      }
      return 0;
    }
    if (buffer == nullptr || itemSize <= 0 || count <= 0 || stm->file == nullptr) return 0;
    const std::size_t items =
        std::fread(buffer, static_cast<std::size_t>(itemSize), static_cast<std::size_t>(count), stm->file);
    return static_cast<ASTCount>(items);
  } catch (...) {
    return 0;
  }
}

// Takes the handle out of the set before deleting it, so closing the same handle again finds
// nothing and returns -1. The same holds for streams that CloseAllDocuments has already closed.
ASInt32 HOSTCALL HostASStmClose(ASStm stm) {
  DocState& state = Docs();
  if (stm == nullptr || state.streams.count(stm) == 0) return -1;
  state.streams.erase(stm);
  if (stm->file) std::fclose(stm->file);
  delete stm;
  return 0;
}

}  // namespace traxel_host
