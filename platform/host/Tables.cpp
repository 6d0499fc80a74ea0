// The host function tables, atoms, and the application-wide services: version,
// note alerts and the verbose channel.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <unordered_map>
#include <utility>

#include "HostInternal.h"

namespace traxel_host {
namespace {

// Builds one array of procedure pointers for each named host table, fills it with traps that stop
// the process, then overwrites the slots this host implements. A plug-in asks for a table by name
// atom and version; the table's current offer decides whether it gets the array, and each request
// is recorded. Atoms and application settings live beside the tables, each group in a static
// object with its own mutex. A table request takes the application lock while holding the table
// lock, so code holding the application lock must not call into the tables.
enum TableIndex {
  kCore,
  kAcroSupport,
  kCos,
  kPDModel,
  kPDFEditWrite,
  kPDFEditRead,
  kPDSysFont,
  kPagePDEContent,
  kAcroView,
  kPDSWrite,
  kPDSRead,
  kWin,
  kASExtra,
  kTableCount
};

// Indexed by TableIndex, so the order must follow the enum. A missing entry would be a null
// pointer, which TableByName would then compare against.
const char* const kTableNames[kTableCount] = {
    HFT_NAME_CORE,      HFT_NAME_ACROSUPPORT,    HFT_NAME_COS,      HFT_NAME_PDMODEL,
    HFT_NAME_PDFEDITWRITE, HFT_NAME_PDFEDITREAD, HFT_NAME_PDSYSFONT, HFT_NAME_PAGEPDECONTENT,
    HFT_NAME_ACROVIEW,  HFT_NAME_PDSWRITE,       HFT_NAME_PDSREAD,  HFT_NAME_WIN,
    HFT_NAME_ASEXTRA};

// Same order as the enum and the names above. A swapped pair would still compile but give two
// tables each other's version.
const ASVersion kDefaultVersions[kTableCount] = {
    HFT_V9_CORE,      HFT_V9_ACROSUPPORT,  HFT_V9_COS,       HFT_V9_PDMODEL,  HFT_V9_PDFEDITWRITE,
    HFT_V9_PDFEDITREAD, HFT_V9_PDSYSFONT,  HFT_V9_PAGEPDECONTENT, HFT_V9_ACROVIEW, HFT_V9_PDSWRITE,
    HFT_V9_PDSREAD,   HFT_V9_WIN,          HFT_V9_ASEXTRA};

// As long as the real tables, so that every selector a plug-in may know of has a
// slot; the ones this host does not implement stop the process with their number.
constexpr std::size_t kCoreLength = 14;
// A length counts slot 0, so 119 means selectors 1 to 118. Each selector assigned in TableState's
// constructor must be below its table's length, because the vector index is not checked.
constexpr std::size_t kAcroSupportLength = 119;
constexpr std::size_t kCosLength = 103;
constexpr std::size_t kPDModelLength = 532;
constexpr std::size_t kAcroViewLength = 555;
// Shared by the tables that have no implemented entry at all: their slots stay traps.
constexpr std::size_t kOtherLength = 32;

// Ends the process instead of returning, because a trap knows neither the arguments nor the result
// type its caller expects and could not give back a usable value.
[[noreturn]] void ReportTrap(int table, int selector) {
  std::fprintf(stderr,
               "traxel: a plug-in called selector %d of the table \"%s\", which this host does "
               "not offer\n",
               selector, kTableNames[table]);
  std::fflush(stderr);
  std::abort();
}

// Callable with any argument list: the caller pops the arguments.
template <int T, int S>
void HOSTCALL Trap() {
  // The call itself carries no selector, so the table and slot numbers are compiled into the
  // function. That is why each slot needs its own instantiation.
  ReportTrap(T, S);
}

// Erases the procedure's type so that all entries fit one array. The compiler can no longer check
// a signature against its selector, so a wrong pairing shows only when a plug-in calls it.
template <typename F>
HFTEntry Entry(F function) {
  return reinterpret_cast<HFTEntry>(function);
}

// Expands the index sequence into one trap per slot: for kCore, with length 14, the entries start
// as Trap<0, 0> to Trap<0, 13>.
template <int T, std::size_t... S>
std::vector<HFTEntry> TrapTable(std::index_sequence<S...>) {
  std::vector<HFTEntry> entries{Entry(&Trap<T, static_cast<int>(S)>)...};
  entries[0] = nullptr;  // the "bad selector" slot
  return entries;
}

struct Table {
  // The address of this storage is the handle plug-ins hold, so the vector must not be resized or
  // replaced once the constructor is done.
  std::vector<HFTEntry> entries;
  // Consulted when a table is requested. Changing it does not affect handles already given out.
  TableOffer offer;
};

struct TableState {
  // Guards the offers and the requests. The entries are fixed after construction and are read
  // without it.
  std::mutex lock;
  Table tables[kTableCount];
  // One record per request in order of arrival, refused ones and unknown names included.
  std::vector<TableRequest> requests;

  TableState() {
    // Table number and length are template arguments, so these calls cannot be folded into a loop
    // over the enum.
    tables[kCore].entries = TrapTable<kCore>(std::make_index_sequence<kCoreLength>());
    tables[kAcroSupport].entries =
        TrapTable<kAcroSupport>(std::make_index_sequence<kAcroSupportLength>());
    tables[kCos].entries = TrapTable<kCos>(std::make_index_sequence<kCosLength>());
    tables[kPDModel].entries = TrapTable<kPDModel>(std::make_index_sequence<kPDModelLength>());
    tables[kAcroView].entries = TrapTable<kAcroView>(std::make_index_sequence<kAcroViewLength>());
    tables[kPDFEditWrite].entries =
        TrapTable<kPDFEditWrite>(std::make_index_sequence<kOtherLength>());
    tables[kPDFEditRead].entries = TrapTable<kPDFEditRead>(std::make_index_sequence<kOtherLength>());
    tables[kPDSysFont].entries = TrapTable<kPDSysFont>(std::make_index_sequence<kOtherLength>());
    tables[kPagePDEContent].entries =
        TrapTable<kPagePDEContent>(std::make_index_sequence<kOtherLength>());
    tables[kPDSWrite].entries = TrapTable<kPDSWrite>(std::make_index_sequence<kOtherLength>());
    tables[kPDSRead].entries = TrapTable<kPDSRead>(std::make_index_sequence<kOtherLength>());
    tables[kWin].entries = TrapTable<kWin>(std::make_index_sequence<kOtherLength>());
    tables[kASExtra].entries = TrapTable<kASExtra>(std::make_index_sequence<kOtherLength>());

    // From here on the implemented procedures replace traps in place. This has to follow the
    // TrapTable assignments, which would otherwise overwrite them.
    std::vector<HFTEntry>& core = tables[kCore].entries;
    core[ASAtomFromStringSel] = Entry(&HostASAtomFromString);
    core[ASAtomGetStringSel] = Entry(&HostASAtomGetString);
    core[ASCallbackCreateSel] = Entry(&HostASCallbackCreate);
    core[ASCallbackDestroySel] = Entry(&HostASCallbackDestroy);
    core[ASExtensionMgrGetHFTSel] = Entry(&HostASExtensionMgrGetHFT);

    std::vector<HFTEntry>& as = tables[kAcroSupport].entries;
    as[ASStmReadSel] = Entry(&HostASStmRead);
    as[ASStmCloseSel] = Entry(&HostASStmClose);
    as[HFTGetVersionSel] = Entry(&HostHFTGetVersion);

    std::vector<HFTEntry>& av = tables[kAcroView].entries;
    av[AVAlertNoteSel] = Entry(&HostAVAlertNote);
    av[AVAppGetVersionSel] = Entry(&HostAVAppGetVersion);
    av[AVAppGetActiveDocSel] = Entry(&HostAVAppGetActiveDoc);
    av[AVAppGetMenubarSel] = Entry(&HostAVAppGetMenubar);
    av[AVAppGetToolBarSel] = Entry(&HostAVAppGetToolBar);
    av[AVDocGetPDDocSel] = Entry(&HostAVDocGetPDDoc);
    av[AVMenubarAcquireMenuByNameSel] = Entry(&HostAVMenubarAcquireMenuByName);
    av[AVMenubarAddMenuSel] = Entry(&HostAVMenubarAddMenu);
    av[AVMenuNewSel] = Entry(&HostAVMenuNew);
    av[AVMenuReleaseSel] = Entry(&HostAVMenuRelease);
    av[AVMenuAddMenuItemSel] = Entry(&HostAVMenuAddMenuItem);
    av[AVMenuItemNewSel] = Entry(&HostAVMenuItemNew);
    av[AVMenuItemReleaseSel] = Entry(&HostAVMenuItemRelease);
    av[AVMenuItemSetExecuteProcSel] = Entry(&HostAVMenuItemSetExecuteProc);
    av[AVMenuItemSetComputeEnabledProcSel] = Entry(&HostAVMenuItemSetComputeEnabledProc);
    av[AVToolBarGetButtonByNameSel] = Entry(&HostAVToolBarGetButtonByName);
    av[AVToolBarAddButtonSel] = Entry(&HostAVToolBarAddButton);
    av[AVToolButtonNewSel] = Entry(&HostAVToolButtonNew);
    av[AVToolButtonSetExecuteProcSel] = Entry(&HostAVToolButtonSetExecuteProc);
    av[AVToolButtonSetComputeEnabledProcSel] = Entry(&HostAVToolButtonSetComputeEnabledProc);
    av[AVToolButtonSetHelpTextSel] = Entry(&HostAVToolButtonSetHelpText);

    std::vector<HFTEntry>& pd = tables[kPDModel].entries;
    pd[PDAnnotIsValidSel] = Entry(&HostPDAnnotIsValid);
    pd[PDAnnotGetSubtypeSel] = Entry(&HostPDAnnotGetSubtype);
    pd[PDAnnotGetCosObjSel] = Entry(&HostPDAnnotGetCosObj);
    pd[PDDocGetNumPagesSel] = Entry(&HostPDDocGetNumPages);
    pd[PDDocAcquirePageSel] = Entry(&HostPDDocAcquirePage);
    pd[PDPageReleaseSel] = Entry(&HostPDPageRelease);
    pd[PDPageGetAnnotSel] = Entry(&HostPDPageGetAnnot);
    pd[PDPageGetNumAnnotsSel] = Entry(&HostPDPageGetNumAnnots);

    std::vector<HFTEntry>& cos = tables[kCos].entries;
    cos[CosObjGetTypeSel] = Entry(&HostCosObjGetType);
    cos[CosNameValueSel] = Entry(&HostCosNameValue);
    cos[CosDictGetSel] = Entry(&HostCosDictGet);
    cos[CosStreamOpenStmSel] = Entry(&HostCosStreamOpenStm);

    // No lock is needed while the object is still being built. Calling ResetTableOffers instead
    // would enter Tables() again during its own initialization.
    ResetOffers();
  }

  // The caller holds the lock, except in the constructor. The entries are left alone, so handles
  // held by plug-ins stay valid.
  void ResetOffers() {
    for (int i = 0; i < kTableCount; ++i) {
      tables[i].offer = TableOffer{kTableNames[i], kDefaultVersions[i], false, {}};
    }
    requests.clear();
  }
};

// Built on first use, so it is ready even when called early in start-up, and the language makes
// that first call thread-safe.
TableState& Tables() {
  static TableState state;
  return state;
}

// Exact, case-sensitive match; -1 for an unknown name. It reads only constants and so needs no
// lock.
int TableByName(const std::string& name) {
  for (int i = 0; i < kTableCount; ++i) {
    if (name == kTableNames[i]) return i;
  }
  return -1;
}

// Withholding wins over everything else. A non-empty onlyAt then demands an exact match; otherwise
// any version up to the offered one is served. An offer up to 0x00090000 serves 0x00060000 but
// refuses 0x000A0000.
bool Serves(const TableOffer& offer, ASVersion requested) {
  if (offer.withheld) return false;
  if (!offer.onlyAt.empty()) {
    for (ASVersion v : offer.onlyAt) {
      if (v == requested) return true;
    }
    return false;
  }
  return requested <= offer.version;
}

// Atoms are never freed; a deque keeps every text where it was first stored.
struct AtomState {
  std::mutex lock;
  // An atom is the index of its text here, so texts must never be removed or reordered.
  std::deque<std::string> texts;
  // The way back from text to atom, which makes equal texts share one atom.
  std::unordered_map<std::string, ASAtom> atoms;
};

AtomState& Atoms() {
  static AtomState state;
  return state;
}

struct AppState {
  std::mutex lock;
  AVTVersionNumPart major = 9;
  // Holds two numbers when set from ParseAppVersion's result: the second part of the version in
  // the high byte, the third in the low byte.
  AVTVersionNumPart minor = 0;
  // When empty, alerts go to stderr.
  std::function<void(const std::string&)> sink;
  int alerts = 0;
  bool verbose = false;
  // One value for the whole process, not one per thread.
  ASExtension current = nullptr;
};

AppState& App() {
  static AppState state;
  return state;
}

// Accepts decimal digits only, without sign or spaces. The ten-character cap bounds the sum before
// the limit is checked and counts leading zeros too. On failure the output keeps its old value.
bool ParseNumber(const std::string& text, unsigned long limit, unsigned long* value) {
  if (text.empty() || text.size() > 10) return false;
  unsigned long v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<unsigned long>(c - '0');
  }
  if (v > limit) return false;
  *value = v;
  return true;
}

// Empty parts are kept, so "9." gives "9" and "", and an empty text gives one empty part.
// ParseNumber then rejects these, which is how stray separators are caught.
std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t at = text.find(separator, start);
    parts.push_back(text.substr(start, at == std::string::npos ? std::string::npos : at - start));
    if (at == std::string::npos) break;
    start = at + 1;
  }
  return parts;
}

// "MAJOR.MINOR" (each below 65536) or "0x" followed by eight hex digits.
bool ParseTableVersion(const std::string& text, ASVersion* version) {
  if (text.size() == 10 && text.compare(0, 2, "0x") == 0) {
    char* end = nullptr;
    const unsigned long v = std::strtoul(text.c_str() + 2, &end, 16);
    // Parsing must have reached the end of the text: "0x0009000g" stops at the g and is refused.
    if (end == nullptr || *end != '\0') return false;
    *version = static_cast<ASVersion>(v);
    return true;
  }
  const std::vector<std::string> parts = Split(text, '.');
  unsigned long major = 0;
  unsigned long minor = 0;
  // The count is tested first, so the two indexes are valid. "6.5" becomes (6 << 16) | 5, which is
  // 0x00060005.
  if (parts.size() != 2 || !ParseNumber(parts[0], 0xFFFF, &major) ||
      !ParseNumber(parts[1], 0xFFFF, &minor)) {
    return false;
  }
  *version = static_cast<ASVersion>((major << 16) | minor);
  return true;
}

}  // namespace

// Built from the constants, so the result ignores whatever ConfigureTable has changed.
std::vector<TableOffer> DefaultTableOffers() {
  std::vector<TableOffer> offers;
  for (int i = 0; i < kTableCount; ++i) {
    offers.push_back(TableOffer{kTableNames[i], kDefaultVersions[i], false, {}});
  }
  return offers;
}

void ResetTableOffers() {
  std::lock_guard<std::mutex> guard(Tables().lock);
  Tables().ResetOffers();
}

// Replaces the table's whole offer, so fields the caller left at their defaults also take effect.
// An unknown name changes nothing and gives false.
bool ConfigureTable(const TableOffer& offer) {
  const int index = TableByName(offer.name);
  if (index < 0) return false;
  std::lock_guard<std::mutex> guard(Tables().lock);
  Tables().tables[index].offer = offer;
  return true;
}

// Only parses; nothing changes until the result is passed to ConfigureTable. The offer is written
// on success alone. For "at:6.0,8.0" it holds 0x00060000 and 0x00080000 in onlyAt, and 0x00080000
// as its version.
bool ParseTableOption(const std::string& text, TableOffer* offer, std::string* error) {
  const std::size_t eq = text.find('=');
  if (eq == std::string::npos) {
    *error = "expected NAME=off, NAME=upto:VERSION or NAME=at:VERSION,...";
    return false;
  }
  const std::string name = text.substr(0, eq);
  const std::string how = text.substr(eq + 1);
  const int index = TableByName(name);
  if (index < 0) {
    *error = "no host function table is named \"" + name + "\"";
    return false;
  }
  TableOffer result{name, kDefaultVersions[index], false, {}};
  if (how == "off") {
    result.withheld = true;
  } else if (how.compare(0, 5, "upto:") == 0) {
    if (!ParseTableVersion(how.substr(5), &result.version)) {
      *error = "bad version in \"" + how + "\"";
      return false;
    }
  } else if (how.compare(0, 3, "at:") == 0) {
    ASVersion highest = 0;
    // A bare "at:" splits into one empty part, which fails to parse. So onlyAt cannot end up empty
    // here, which Serves would take as an "upto" offer.
    for (const std::string& part : Split(how.substr(3), ',')) {
      ASVersion v = 0;
      if (!ParseTableVersion(part, &v)) {
        *error = "bad version \"" + part + "\"";
        return false;
      }
      result.onlyAt.push_back(v);
      if (v > highest) highest = v;
    }
    // HostHFTGetVersion reports this single number, whichever of the listed versions was
    // requested.
    result.version = highest;
  } else {
    *error = "expected off, upto:VERSION or at:VERSION,... after \"" + name + "=\"";
    return false;
  }
  *offer = result;
  return true;
}

// Bypasses the offer and records no request, so the host can hand over the core table even while
// it is withheld from requests.
HFT TableHandle(const std::string& name) {
  const int index = TableByName(name);
  if (index < 0) return nullptr;
  return Tables().tables[index].entries.data();
}

// Returns a copy, so the caller can read it while further requests arrive.
std::vector<TableRequest> TableRequests() {
  std::lock_guard<std::mutex> guard(Tables().lock);
  return Tables().requests;
}

void ClearTableRequests() {
  std::lock_guard<std::mutex> guard(Tables().lock);
  Tables().requests.clear();
}

// Returns the existing atom for a known text. Numbering starts at 0, so 0 is a valid atom and only
// ASAtomNull signals failure, here a full table.
ASAtom Atom(const std::string& text) {
  AtomState& state = Atoms();
  std::lock_guard<std::mutex> guard(state.lock);
  const auto found = state.atoms.find(text);
  if (found != state.atoms.end()) return found->second;
  // 0xFFFF is the null atom and is never handed out.
  if (state.texts.size() >= 0xFFFF) return ASAtomNull;
  // Taken before the text is added, so that number and index agree: with three texts stored, the
  // new one becomes atom 3.
  const ASAtom atom = static_cast<ASAtom>(state.texts.size());
  state.texts.push_back(text);
  state.atoms.emplace(text, atom);
  return atom;
}

// An unknown atom and the atom of an empty text both give an empty string. Call
// HostASAtomGetString where the difference matters.
std::string AtomText(ASAtom atom) {
  const char* text = HostASAtomGetString(atom);
  return text ? std::string(text) : std::string();
}

// Both halves change under one lock, so HostAVAppGetVersion cannot see a new major with an old
// minor.
void SetAppVersion(AVTVersionNumPart major, AVTVersionNumPart minor) {
  std::lock_guard<std::mutex> guard(App().lock);
  App().major = major;
  App().minor = minor;
}

// Takes two or three parts. "9.5.2" gives major 9 and minor (5 << 8) | 2, which is 0x0502; "9.5"
// gives 0x0500. The outputs are written only on success.
bool ParseAppVersion(const std::string& text, AVTVersionNumPart* major, AVTVersionNumPart* minor) {
  const std::vector<std::string> parts = Split(text, '.');
  if (parts.size() < 2 || parts.size() > 3) return false;
  unsigned long ma = 0, mi = 0, up = 0;
  // The second and third parts are limited to 0xFF so that each fits its own byte of the minor
  // number.
  if (!ParseNumber(parts[0], 0x7FFF, &ma) || !ParseNumber(parts[1], 0xFF, &mi)) return false;
  if (parts.size() == 3 && !ParseNumber(parts[2], 0xFF, &up)) return false;
  *major = static_cast<AVTVersionNumPart>(ma);
  *minor = static_cast<AVTVersionNumPart>((mi << 8) | up);
  return true;
}

// Passing an empty function brings back the output to stderr.
void SetAlertSink(std::function<void(const std::string&)> sink) {
  std::lock_guard<std::mutex> guard(App().lock);
  App().sink = std::move(sink);
}

void ShowAlert(const std::string& text) {
  std::function<void(const std::string&)> sink;
  {
    std::lock_guard<std::mutex> guard(App().lock);
    ++App().alerts;
    // Copied so that it can run after the lock is released. A sink that calls AlertCount or
    // SetAlertSink would otherwise deadlock on the non-recursive mutex.
    sink = App().sink;
  }
  if (sink) {
    sink(text);
  } else {
    // Pushes out earlier normal output first, so the note appears after it when both streams share
    // a terminal.
    std::fflush(stdout);
    std::fprintf(stderr, "Note: %s\n", text.c_str());
    std::fflush(stderr);
  }
}

int AlertCount() {
  std::lock_guard<std::mutex> guard(App().lock);
  return App().alerts;
}

void ResetAlertCount() {
  std::lock_guard<std::mutex> guard(App().lock);
  App().alerts = 0;
}

void SetVerbose(bool verbose) {
  std::lock_guard<std::mutex> guard(App().lock);
  App().verbose = verbose;
}

// Takes the application lock, so it must not be called by code that already holds it.
bool Verbose() {
  std::lock_guard<std::mutex> guard(App().lock);
  return App().verbose;
}

void VerboseNote(const std::string& text) {
  if (!Verbose()) return;
  std::fprintf(stderr, "traxel: %s\n", text.c_str());
}

ASExtension CurrentExtension() {
  std::lock_guard<std::mutex> guard(App().lock);
  return App().current;
}

void SetCurrentExtension(ASExtension extension) {
  std::lock_guard<std::mutex> guard(App().lock);
  App().current = extension;
}

std::string ExtensionName(ASExtension extension) {
  return extension == nullptr ? std::string() : extension->name;
}

// ---------------------------------------------------------------------------
// Core

ASAtom HOSTCALL HostASAtomFromString(const char* text) {
  // A null pointer is not treated as an empty text, which would get a real atom.
  if (text == nullptr) return ASAtomNull;
  // No exception may cross into the plug-in's code, so a failed allocation turns into the null
  // atom.
  try {
    return Atom(text);
  } catch (...) {
    return ASAtomNull;
  }
}

const char* HOSTCALL HostASAtomGetString(ASAtom atom) {
  AtomState& state = Atoms();
  std::lock_guard<std::mutex> guard(state.lock);
  // Also rejects ASAtomNull: at most 0xFFFF texts are stored, so 0xFFFF is never a valid index.
  if (atom >= state.texts.size()) return nullptr;
  // The pointer outlives the lock because stored texts are neither changed nor moved.
  return state.texts[atom].c_str();
}

// The procedure itself is directly callable on this host.
ASCallback HOSTCALL HostASCallbackCreate(ASExtension, void* proc) { return proc; }

// HostASCallbackCreate allocates nothing, so there is nothing to free and the procedure stays
// callable.
void HOSTCALL HostASCallbackDestroy(ASCallback) {}

HFT HOSTCALL HostASExtensionMgrGetHFT(ASAtom name, ASVersion version) {
  try {
    // Done before the table lock is taken, so the atom lock and the table lock are never held
    // together here.
    const std::string text = AtomText(name);
    const int index = TableByName(text);
    TableState& state = Tables();
    std::lock_guard<std::mutex> guard(state.lock);
    // The index test comes first and keeps -1 from reaching the array. An unknown name is still
    // recorded below, as refused.
    const bool served = index >= 0 && Serves(state.tables[index].offer, version);
    state.requests.push_back(TableRequest{text, version, served});
    if (Verbose()) {
      char line[160];
      // The name is cut to 60 characters so that a long one cannot push the version and the
      // verdict out of the buffer.
      std::snprintf(line, sizeof(line), "table \"%.60s\" requested at 0x%08X: %s", text.c_str(),
                    static_cast<unsigned>(version), served ? "served" : "refused");
      std::fprintf(stderr, "traxel: %s\n", line);
    }
    // The same array is returned for every version served, so asking for an older version does not
    // hide newer entries.
    return served ? state.tables[index].entries.data() : nullptr;
  } catch (...) {
    return nullptr;
  }
}

// ---------------------------------------------------------------------------
// AcroSupport

ASVersion HOSTCALL HostHFTGetVersion(HFT table) {
  if (table == nullptr) return HFT_ERROR_NO_VERSION;
  TableState& state = Tables();
  std::lock_guard<std::mutex> guard(state.lock);
  // Recognizes a table by the address of its entries. The answer is the version currently offered,
  // which may be higher than the one the plug-in asked for.
  for (const Table& t : state.tables) {
    if (t.entries.data() == table) return t.offer.version;
  }
  return HFT_ERROR_NO_VERSION;
}

// ---------------------------------------------------------------------------
// AcroView: application

void HOSTCALL HostAVAlertNote(const char* text) {
  try {
    // A null text is shown, and counted, as an empty note. An exception from the sink stops at
    // this boundary.
    ShowAlert(text ? text : "");
  } catch (...) {
  }
}

void HOSTCALL HostAVAppGetVersion(AVTVersionNumPart* major, AVTVersionNumPart* minor) {
  // Held across both reads so that the two numbers belong to the same version.
  std::lock_guard<std::mutex> guard(App().lock);
  if (major) *major = App().major;
  if (minor) *minor = App().minor;
}

}  // namespace traxel_host
