/*
 * Plays the application that loads the plug-in: it fills function tables with procedures that
 * write down what they are asked to do. The constructor sets the versions each table is served at,
 * builds the tables, and then adds the menus and buttons a host starts with. The plug-in asks for
 * a table by name atom and version, ServeTable decides whether it gets one, and calls through that
 * table land in the procedures below. Those procedures receive no host argument, so they reach the
 * shared state through one global pointer, and a host must be alive whenever one of them runs.
 * Tests then read the recorded lists and counters.
 */
#include "FakeHost.h"

#include <cstring>

#include "win32.h"

namespace {

// Set by the constructor to the newest host and cleared by the destructor of the host it points
// to.
FakeHost* g_current = nullptr;

// Each selector is used directly as an index, so it has to stay below this length.
constexpr std::size_t kTableLength = 256;

FakeHost& Host() { return FakeHost::Current(); }

// Drops the signature so that procedures of different types fit in one table. A caller must cast
// the entry back to its exact type before calling it.
template <typename Proc>
void* Entry(Proc proc) {
  return reinterpret_cast<void*>(proc);
}

// Any selector the host does not serve. Callers pop their own arguments, so a
// call with any argument list returns safely here.
int HOSTCALL Trap() {
  ++Host().trapCalls;
  // Zero reads as a null handle or a false result, whichever the caller expects.
  return 0;
}

// Core
ASAtom HOSTCALL AtomFromString(const char* text) { return Host().Atom(text ? text : ""); }
const char* HOSTCALL AtomGetString(ASAtom atom) {
  // Static so that the returned pointer outlives the call. The next call overwrites the text, so a
  // caller that needs it longer must copy it.
  static std::string text;
  text = Host().AtomText(atom);
  return text.c_str();
}
ASCallback HOSTCALL CallbackCreate(ASExtension owner, void* proc) {
  // The two lists grow together, so entry i of one belongs to entry i of the other. The procedure
  // itself serves as the callback, which lets tests compare it or call it directly.
  Host().callbacksCreated.push_back(proc);
  Host().callbackOwners.push_back(owner);
  return proc;
}
HFT HOSTCALL ExtensionMgrGetHFT(ASAtom name, ASVersion version) {
  return Host().ServeTable(name, version);
}
// The same operations through the Core table of the setup record.
ASAtom HOSTCALL SetupAtomFromString(const char* text) {
  ++Host().setupCoreCalls;
  return AtomFromString(text);
}
ASCallback HOSTCALL SetupCallbackCreate(ASExtension owner, void* proc) {
  // Both counters go up, because a callback made through the setup table is also a call through
  // it. The shared procedure then records it like any other callback.
  ++Host().setupCoreCalls;
  ++Host().setupCoreCallbacks;
  return CallbackCreate(owner, proc);
}
HFT HOSTCALL SetupExtensionMgrGetHFT(ASAtom name, ASVersion version) {
  ++Host().setupCoreCalls;
  return ExtensionMgrGetHFT(name, version);
}

// AcroSupport
ASVersion HOSTCALL GetVersion(HFT table) { return Host().ReportVersion(table); }

// AcroView
void HOSTCALL AlertNote(const char* text) { Host().alerts.push_back(text ? text : "(null)"); }
void HOSTCALL AppGetVersion(AVTVersionNumPart* major, AVTVersionNumPart* minor) {
  *major = Host().versionMajor;
  *minor = Host().versionMinor;
}
AVDoc HOSTCALL AppGetActiveDoc() { return Host().activeDoc; }
AVMenubar HOSTCALL AppGetMenubar() { return &Host().menubar; }
AVToolBar HOSTCALL AppGetToolBar() { return &Host().toolbar; }
AVMenu HOSTCALL MenubarAcquireMenuByName(AVMenubar menubar, const char* name) {
  if (menubar != &Host().menubar || name == nullptr) return nullptr;
  AVMenu menu = Host().FindMenu(name);
  // Counted only when a menu is found, so that tests can compare acquisitions with releases.
  if (menu != nullptr) ++menu->acquired;
  return menu;
}
void HOSTCALL MenubarAddMenu(AVMenubar menubar, AVMenu menu, AVMenuIndex index) {
  if (menubar == nullptr || menu == nullptr) return;
  // From here on FindMenu can see a menu the plug-in made; a menu that was created but not added
  // stays hidden.
  menu->onMenubar = true;
  menu->menubarIndex = index;
}
AVMenu HOSTCALL MenuNew(const char* title, const char* name, ASExtension owner) {
  if (Host().failMenuNew) return nullptr;
  auto menu = std::make_unique<_t_AVMenu>();
  menu->title = title;
  menu->name = name;
  menu->owner = owner;
  // Creating a menu counts as its first acquisition, which the creator balances with one release.
  menu->acquired = 1;
  Host().menus.push_back(std::move(menu));
  // The vector holds owning pointers, so the menu stays at this address when the vector grows.
  return Host().menus.back().get();
}
void HOSTCALL MenuRelease(AVMenu menu) {
  // Only counts. The menu lives on in the host's list, so tests can still inspect it after its
  // last release.
  if (menu != nullptr) ++menu->released;
}
void HOSTCALL MenuAddMenuItem(AVMenu menu, AVMenuItem item, AVMenuIndex index) {
  if (menu == nullptr || item == nullptr) return;
  // Items keep the order of the calls. The requested index is stored beside each one but does not
  // move it.
  menu->items.emplace_back(item, index);
}
AVMenuItem HOSTCALL MenuItemNew(const char* title, const char* name, AVMenu submenu,
                                ASBool longMenusOnly, char shortcut, AVFlagBits16 flags,
                                AVIcon icon, ASExtension owner) {
  // Refusal goes by the item's internal name, not by its title.
  if (Host().failMenuItemNew.count(name)) return nullptr;
  auto item = std::make_unique<_t_AVMenuItem>();
  item->title = title;
  item->name = name;
  item->submenu = submenu;
  item->longMenusOnly = longMenusOnly;
  item->shortcut = shortcut;
  item->flags = flags;
  item->icon = icon;
  item->owner = owner;
  Host().menuItems.push_back(std::move(item));
  return Host().menuItems.back().get();
}
void HOSTCALL MenuItemSetExecuteProc(AVMenuItem item, AVExecuteProc proc, void* data) {
  if (item == nullptr) return;
  item->execute = proc;
  item->executeData = data;
  // Counting the calls lets a test notice a procedure that was set twice, which the stored pointer
  // alone would not show.
  ++item->executeSet;
}
void HOSTCALL MenuItemSetComputeEnabledProc(AVMenuItem item, AVComputeEnabledProc proc,
                                            void* data) {
  if (item == nullptr) return;
  item->computeEnabled = proc;
  item->computeEnabledData = data;
  ++item->computeEnabledSet;
}
AVToolButton HOSTCALL ToolBarGetButtonByName(AVToolBar toolbar, ASAtom name) {
  if (toolbar != &Host().toolbar) return nullptr;
  return Host().FindButton(Host().AtomText(name));
}
void HOSTCALL ToolBarAddButton(AVToolBar toolbar, AVToolButton button, ASBool before,
                               AVToolButton other) {
  if (toolbar == nullptr || button == nullptr) return;
  button->added = true;
  button->before = before;
  button->other = other;
  auto& order = Host().toolbarOrder;
  // The end is the fallback when the other button is not on the toolbar. With Open, Print,
  // endToolsGroup, Hand and endToolsGroup as the other button, "before" inserts at index 2,
  // between Print and endToolsGroup, and otherwise at index 3, just ahead of Hand.
  auto at = order.end();
  for (auto it = order.begin(); it != order.end(); ++it) {
    if (*it == other) at = before ? it : it + 1;
  }
  // With no neighbour given, the new button goes to the very front or the very end.
  if (other == nullptr) at = before ? order.begin() : order.end();
  order.insert(at, button);
}
// The button exists but is not on the toolbar, so FindButton does not return it until
// ToolBarAddButton has placed it.
AVToolButton HOSTCALL ToolButtonNew(ASAtom name, AVIcon icon, ASBool longOnly, ASBool separator) {
  auto button = std::make_unique<_t_AVToolButton>();
  button->name = name;
  button->icon = icon;
  button->longOnly = longOnly;
  button->isSeparator = separator;
  Host().buttons.push_back(std::move(button));
  return Host().buttons.back().get();
}
void HOSTCALL ToolButtonSetExecuteProc(AVToolButton button, AVExecuteProc proc, void* data) {
  if (button == nullptr) return;
  button->execute = proc;
  button->executeData = data;
  ++button->executeSet;
}
void HOSTCALL ToolButtonSetComputeEnabledProc(AVToolButton button, AVComputeEnabledProc proc,
                                              void* data) {
  if (button == nullptr) return;
  button->computeEnabled = proc;
  button->computeEnabledData = data;
  ++button->computeEnabledSet;
}
void HOSTCALL ToolButtonSetHelpText(AVToolButton button, const char* text) {
  if (button != nullptr) button->helpText = text;
}

const char* const kTableNames[] = {"Core", "AcroSupport", "Cos", "PDModel", "PDFEditWrite",
                                   "PDFEditRead", "PDSysFont", "PagePDEContent", "AcroView",
                                   "PDSWrite", "PDSRead", "Win", "ASExtra"};
// Matched to kTableNames by position, so a table added to one list must be added at the same place
// in the other.
const ASVersion kTableVersions[] = {
    HFT_V9_CORE,      HFT_V9_ACROSUPPORT,    HFT_V9_COS,      HFT_V9_PDMODEL, HFT_V9_PDFEDITWRITE,
    HFT_V9_PDFEDITREAD, HFT_V9_PDSYSFONT,    HFT_V9_PAGEPDECONTENT, HFT_V9_ACROVIEW,
    HFT_V9_PDSWRITE,  HFT_V9_PDSREAD,        HFT_V9_WIN,      HFT_V9_ASEXTRA};

}  // namespace

FakeHost& FakeHost::Current() { return *g_current; }

FakeHost::FakeHost() {
  g_current = this;
  for (std::size_t i = 0; i < sizeof(kTableNames) / sizeof(kTableNames[0]); ++i) {
    TableConfig config;
    config.servesUpTo = kTableVersions[i];
    // By default a table reports the same version it is served up to. Tests can change the two
    // separately.
    config.reported = kTableVersions[i];
    tables_[kTableNames[i]] = config;
  }
  BuildTables();

  for (const char* name : {"File", "UsingExtensions", "AboutExtensions", "Help"}) {
    auto menu = std::make_unique<_t_AVMenu>();
    menu->title = name;
    menu->name = name;
    // Makes FindMenu accept the menu. Its acquired count stays at 0, so any acquisition seen later
    // is the plug-in's.
    menu->fromHost = true;
    menu->onMenubar = true;
    menus.push_back(std::move(menu));
  }
  for (const char* name : {"Open", "Print", "endToolsGroup", "Hand"}) {
    auto button = std::make_unique<_t_AVToolButton>();
    button->name = Atom(name);
    button->added = true;
    // The raw pointer must be taken before the move below empties the local owner; the button
    // itself does not move.
    toolbarOrder.push_back(button.get());
    buttons.push_back(std::move(button));
  }
}

FakeHost::~FakeHost() {
  // Button icons are bitmaps the host owns once it has them.
  for (const auto& button : buttons) {
    if (button->icon != nullptr) DeleteObject(button->icon);
  }
  // A newer host may have taken over the pointer, and it must not lose it when an older one goes
  // away.
  if (g_current == this) g_current = nullptr;
}

void FakeHost::BuildTables() {
  for (const char* name : kTableNames) {
    // Every slot starts as the trap, so a call at an unserved selector is counted instead of
    // jumping through a null pointer. Slot 0 alone is then cleared.
    tableEntries_[name].assign(kTableLength, Entry(&Trap));
    tableEntries_[name][0] = nullptr;
  }
  auto& core = tableEntries_["Core"];
  core[ASAtomFromStringSel] = Entry(&AtomFromString);
  core[ASAtomGetStringSel] = Entry(&AtomGetString);
  core[ASCallbackCreateSel] = Entry(&CallbackCreate);
  core[ASExtensionMgrGetHFTSel] = Entry(&ExtensionMgrGetHFT);
  // Copied after the Core entries are in place, so the two tables differ only in the three
  // counting procedures set next. The copy has its own storage and hence its own handle.
  setupCore_ = core;
  setupCore_[ASAtomFromStringSel] = Entry(&SetupAtomFromString);
  setupCore_[ASCallbackCreateSel] = Entry(&SetupCallbackCreate);
  setupCore_[ASExtensionMgrGetHFTSel] = Entry(&SetupExtensionMgrGetHFT);

  tableEntries_["AcroSupport"][HFTGetVersionSel] = Entry(&GetVersion);

  auto& view = tableEntries_["AcroView"];
  view[AVAlertNoteSel] = Entry(&AlertNote);
  view[AVAppGetVersionSel] = Entry(&AppGetVersion);
  view[AVAppGetActiveDocSel] = Entry(&AppGetActiveDoc);
  view[AVAppGetMenubarSel] = Entry(&AppGetMenubar);
  view[AVAppGetToolBarSel] = Entry(&AppGetToolBar);
  view[AVMenubarAcquireMenuByNameSel] = Entry(&MenubarAcquireMenuByName);
  view[AVMenubarAddMenuSel] = Entry(&MenubarAddMenu);
  view[AVMenuNewSel] = Entry(&MenuNew);
  view[AVMenuReleaseSel] = Entry(&MenuRelease);
  view[AVMenuAddMenuItemSel] = Entry(&MenuAddMenuItem);
  view[AVMenuItemNewSel] = Entry(&MenuItemNew);
  view[AVMenuItemSetExecuteProcSel] = Entry(&MenuItemSetExecuteProc);
  view[AVMenuItemSetComputeEnabledProcSel] = Entry(&MenuItemSetComputeEnabledProc);
  view[AVToolBarGetButtonByNameSel] = Entry(&ToolBarGetButtonByName);
  view[AVToolBarAddButtonSel] = Entry(&ToolBarAddButton);
  view[AVToolButtonNewSel] = Entry(&ToolButtonNew);
  view[AVToolButtonSetExecuteProcSel] = Entry(&ToolButtonSetExecuteProc);
  view[AVToolButtonSetComputeEnabledProcSel] = Entry(&ToolButtonSetComputeEnabledProc);
  view[AVToolButtonSetHelpTextSel] = Entry(&ToolButtonSetHelpText);
}

HFT FakeHost::TableHandle(const std::string& name) {
  auto it = tableEntries_.find(name);
  // The address of the first entry is the handle. It stays valid because the tables are not
  // resized once built.
  return it == tableEntries_.end() ? nullptr : it->second.data();
}

HFT FakeHost::ServeTable(ASAtom name, ASVersion version) {
  const std::string text = AtomText(name);
  // Recorded before any check, so refused requests appear in the list too.
  requests.push_back({text, version});
  auto it = tables_.find(text);
  if (it == tables_.end() || !it->second.present) return nullptr;
  const TableConfig& config = it->second;
  // A non-empty servesOnlyAt replaces the upper limit altogether: with only 3 in it, requests for
  // 2 and 4 are both refused, whatever servesUpTo says.
  const bool served = config.servesOnlyAt.empty() ? version <= config.servesUpTo
                                                   : config.servesOnlyAt.count(version) != 0;
  return served ? TableHandle(text) : nullptr;
}

ASVersion FakeHost::ReportVersion(HFT table) const {
  for (const auto& entry : tableEntries_) {
    // A table is recognised by its address alone. The setup record's Core table is not in this
    // map, so asking for its version gives the error value.
    if (entry.second.data() == table) return tables_.at(entry.first).reported;
  }
  return HFT_ERROR_NO_VERSION;
}

ASAtom FakeHost::Atom(const std::string& text) {
  auto it = atoms_.find(text);
  if (it != atoms_.end()) return it->second;
  // Atoms start above a few small numbers so that a zero is never mistaken for one.
  const ASAtom atom = static_cast<ASAtom>(atomTexts_.size() + 100);
  // Both containers must change together, because an atom minus 100 is the position of its text.
  // The constructor's four button names take 100 to 103, so the next new text gets 104.
  atoms_[text] = atom;
  atomTexts_.push_back(text);
  return atom;
}

std::string FakeHost::AtomText(ASAtom atom) const {
  // For an atom below 100 this subtraction wraps to a huge number, which the test for 100 in the
  // next line keeps from being used. Unknown atoms give an empty string.
  const std::size_t index = static_cast<std::size_t>(atom) - 100;
  return atom >= 100 && index < atomTexts_.size() ? atomTexts_[index] : std::string();
}

AVMenu FakeHost::FindMenu(const std::string& name) const {
  for (const auto& menu : menus) {
    if (menu->name == name && (menu->fromHost || menu->onMenubar)) return menu.get();
  }
  return nullptr;
}

AVMenuItem FakeHost::FindMenuItem(const std::string& name) const {
  for (const auto& item : menuItems) {
    // Looks through every item created, including those that were not added to a menu.
    if (item->name == name) return item.get();
  }
  return nullptr;
}

AVToolButton FakeHost::FindButton(const std::string& name) {
  // Walks the toolbar and not the list of created buttons, so only buttons that were placed can be
  // found.
  for (AVToolButton button : toolbarOrder) {
    if (AtomText(button->name) == name) return button;
  }
  return nullptr;
}

void FakeHost::RemoveHostMenu(const std::string& name) {
  for (auto it = menus.begin(); it != menus.end(); ++it) {
    if ((*it)->name == name) {
      // Erasing destroys the menu, so pointers to it die as well. The loop must end here because
      // its iterator is no longer valid.
      menus.erase(it);
      return;
    }
  }
}

void FakeHost::RemoveEndToolsGroup() {
  AVToolButton end = FindButton("endToolsGroup");
  for (auto it = toolbarOrder.begin(); it != toolbarOrder.end(); ++it) {
    if (*it == end) {
      // Takes the button off the toolbar only; the host still owns it. If it was not there, end is
      // null and matches nothing.
      toolbarOrder.erase(it);
      return;
    }
  }
}
