// The application's menubar and toolbar. Every menu, item and button lives until
// the user interface is reset: releasing only lowers a count, so a handle a
// plug-in still holds never dangles.
#include <algorithm>
#include <cstdio>
#include <memory>
#include <sstream>
#include <unordered_set>

#include "HostInternal.h"

// Keeps the host's menus, menu items and toolbar buttons in one process-wide state and serves it
// two ways: plug-ins change it through the HostAV functions, while the command line reads copies
// of it or clicks elements by name. The state owns the objects and hands out raw pointers as
// handles, and a menu, item or button handle coming from a plug-in is checked against a set of
// known addresses before it is followed. Build fills the state with the host's own elements, so
// reading the interface goes through EnsureBuilt first. An item sits in at most one menu, and a
// submenu hangs from at most one item.
struct _t_AVMenu {
  std::string title;
  std::string name;
  ASExtension owner = nullptr;
  // A menu from HostAVMenuNew starts at 1 for its creator and goes to 2 when placed; a host menu
  // starts at 0 and is at 1 once placed.
  int references = 0;
  std::vector<AVMenuItem> items;
  AVMenuItem parentItem = nullptr;  // the item this menu hangs from, if any
};

// The two menu pointers run in opposite directions: submenu is the menu this item opens, menu is
// the one that contains it. menu stays null while the item is loose, and HostAVMenuAddMenuItem
// relies on that null to place an item only once.
struct _t_AVMenuItem {
  std::string title;
  std::string name;
  // Set together with the submenu's parentItem, which points back here; change one and the other
  // must follow.
  AVMenu submenu = nullptr;
  bool longMenusOnly = false;
  char shortcut = 0;
  AVFlagBits16 flags = 0;
  AVIcon icon = nullptr;
  ASExtension owner = nullptr;
  int references = 0;
  AVMenu menu = nullptr;  // the menu it was added to
  traxel_host::ExecuteBinding procs;
};

// Buttons carry no reference count and no pointer to the toolbar; placed alone records that the
// button has been added.
struct _t_AVToolButton {
  ASAtom name = ASAtomNull;
  AVIcon icon = nullptr;
  bool longOnly = false;
  bool separator = false;
  std::string helpText;
  ASExtension owner = nullptr;
  // Turns true when the button joins the toolbar and blocks a second insertion of the same button.
  bool placed = false;
  traxel_host::ExecuteBinding procs;
};

struct _t_AVMenubar {
  std::vector<AVMenu> menus;
};

struct _t_AVToolBar {
  std::vector<AVToolButton> buttons;
};

namespace traxel_host {
namespace {

// The menubar and toolbar hold plain pointers in display order, while the three vectors of
// unique_ptr own the objects in the order they were made. Because each object is allocated on its
// own, its address stays the same when a vector grows, which is what makes it usable as a handle.
struct UiState {
  _t_AVMenubar menubar;
  _t_AVToolBar toolbar;
  std::vector<std::unique_ptr<_t_AVMenu>> menus;
  std::vector<std::unique_ptr<_t_AVMenuItem>> items;
  std::vector<std::unique_ptr<_t_AVToolButton>> buttons;
  // Addresses of the menubar, the toolbar and each object made since the last Build. It records no
  // kind, so it tells whether a handle is known but not whether it is a menu, an item or a button.
  std::unordered_set<const void*> live;
  bool built = false;
};

UiState& Ui() {
  static UiState state;
  return state;
}

// The pointer is only hashed and compared, not followed, so this may be asked about a handle that
// a reset has already destroyed.
bool IsLive(const void* handle) { return handle != nullptr && Ui().live.count(handle) != 0; }

// The new menu is owned and registered as live but not yet visible: it is on no menubar and has no
// parent item. Callers add the references and links they need.
AVMenu MakeMenu(const std::string& title, const std::string& name, ASExtension owner) {
  auto menu = std::make_unique<_t_AVMenu>();
  menu->title = title;
  menu->name = name;
  menu->owner = owner;
  AVMenu handle = menu.get();
  Ui().menus.push_back(std::move(menu));
  Ui().live.insert(handle);
  return handle;
}

AVMenuItem MakeItem(const std::string& title, const std::string& name, AVMenu submenu,
                    ASExtension owner) {
  auto item = std::make_unique<_t_AVMenuItem>();
  item->title = title;
  item->name = name;
  item->submenu = submenu;
  item->owner = owner;
  AVMenuItem handle = item.get();
  Ui().items.push_back(std::move(item));
  Ui().live.insert(handle);
  return handle;
}

AVToolButton MakeButton(const std::string& name, bool separator) {
  auto button = std::make_unique<_t_AVToolButton>();
  button->name = Atom(name);
  button->separator = separator;
  AVToolButton handle = button.get();
  Ui().buttons.push_back(std::move(button));
  Ui().live.insert(handle);
  return handle;
}

// Execute procedure of the host's own items; data must be null-terminated text. Flushing at once
// keeps the line in order with messages written to standard error.
void HostCommandReport(void* data) {
  std::printf("%s\n", static_cast<const char*>(data));
  std::fflush(stdout);
}

// Inserts at a position: negative puts first, past the end appends.
template <typename T>
void InsertAt(std::vector<T>& list, T element, long index) {
  if (index < 0) index = 0;
  // Clamping to the size makes the iterator at most end(), the last position insert accepts; with
  // 10 elements, an index of 50 becomes 10 and appends.
  if (index > static_cast<long>(list.size())) index = static_cast<long>(list.size());
  list.insert(list.begin() + index, element);
}

// Appends without checking that the item is loose, so it suits only items just made by the host.
// HostAVMenuAddMenuItem is the checked way in for plug-ins.
void AddItem(AVMenu menu, AVMenuItem item) {
  item->menu = menu;
  ++item->references;
  menu->items.push_back(item);
}

// The report text is stored as a pointer, not copied, so it must outlive the item; the string
// literals passed by Build do. The const_cast only fits it into a void pointer, as
// HostCommandReport just reads it.
AVMenuItem AddHostItem(AVMenu menu, const char* title, const char* name, const char* report) {
  AVMenuItem item = MakeItem(title, name, nullptr, nullptr);
  item->procs.execute = &HostCommandReport;
  item->procs.executeData = const_cast<char*>(report);
  AddItem(menu, item);
  return item;
}

AVMenu AddHostMenu(const char* title, const char* name) {
  AVMenu menu = MakeMenu(title, name, nullptr);
  ++menu->references;
  Ui().menubar.menus.push_back(menu);
  return menu;
}

// Throws away the whole interface, plug-in additions included, and sets up the host's default one.
// Handles to menus, items and buttons from before are gone afterwards, whereas the menubar and
// toolbar are members of the static state and keep their addresses.
void Build() {
  UiState& ui = Ui();
  ui.menubar.menus.clear();
  ui.toolbar.buttons.clear();
  ui.menus.clear();
  ui.items.clear();
  ui.buttons.clear();
  ui.live.clear();
  ui.live.insert(&ui.menubar);
  ui.live.insert(&ui.toolbar);

  // The order of these calls gives the menubar positions: File is 0 and Help is 9, so a plug-in
  // that adds a menu at index 9 puts it just before Help.
  AVMenu file = AddHostMenu("&File", "File");
  AddHostItem(file, "&Open...", "Open", "The host opens documents from its command line.");
  AddHostItem(file, "&Close", "Close", "Closed.");
  AddHostMenu("&Edit", "Edit");
  AddHostMenu("&View", "View");
  AddHostMenu("&Document", "Document");
  AddHostMenu("&Comments", "Comments");
  AddHostMenu("F&orms", "Forms");
  AddHostMenu("&Tools", "Tools");
  AddHostMenu("Ad&vanced", "Advanced");
  AddHostMenu("&Window", "Window");
  AVMenu help = AddHostMenu("&Help", "Help");
  AddHostItem(help, "Traxel Host &Help", "HelpUserGuide", "Run \"traxel --help\" for help.");

  // The two menus plug-ins add their help and about items to.
  AVMenu using_ = MakeMenu("Help for Plug-ins", "UsingExtensions", nullptr);
  AddHostItem(using_, "Accessibility", "ADBE:HelpAccessibility",
              "Accessibility help is not installed with this host.");
  AddHostItem(using_, "Search", "ADBE:HelpSearch", "Search help is not installed with this host.");
  AVMenuItem usingItem = MakeItem("Help for Plug-&ins", "UsingExtensionsItem", using_, nullptr);
  // The back link is set by hand because HostAVMenuItemNew, which does it for plug-ins, is not
  // used here. It also keeps HostAVMenubarAddMenu from putting this submenu on the menubar.
  using_->parentItem = usingItem;
  ++using_->references;
  AddItem(help, usingItem);

  AVMenu about = MakeMenu("About Plug-ins", "AboutExtensions", nullptr);
  AddHostItem(about, "Accessibility...", "ADBE:AboutAccessibility", "Accessibility 9.0");
  AddHostItem(about, "Search...", "ADBE:AboutSearch", "Search 9.0");
  AVMenuItem aboutItem = MakeItem("About &Plug-ins", "AboutExtensionsItem", about, nullptr);
  about->parentItem = aboutItem;
  ++about->references;
  AddItem(help, aboutItem);

  const char* buttons[] = {"Open", "Save", "Print", "Email"};
  for (const char* name : buttons) {
    // These buttons get no execute procedure, so clicking one gives kNoProcedure unless a plug-in
    // sets one.
    AVToolButton b = MakeButton(name, false);
    b->helpText = name;
    b->placed = true;
    ui.toolbar.buttons.push_back(b);
  }
  AVToolButton end = MakeButton("endToolsGroup", true);
  end->placed = true;
  ui.toolbar.buttons.push_back(end);
  AVToolButton hand = MakeButton("Hand", false);
  hand->helpText = "Hand tool";
  hand->placed = true;
  ui.toolbar.buttons.push_back(hand);
  // Set last, so the functions called above must not go through EnsureBuilt: on the first build
  // the flag is still false and they would start Build again without end.
  ui.built = true;
}

void EnsureBuilt() {
  if (!Ui().built) Build();
}

// Searches every menu made since the last Build, not just those on the menubar, which is how the
// submenus UsingExtensions and AboutExtensions are found. Among equal names the earliest made
// wins, so a host menu comes before a plug-in's.
AVMenu MenuByName(const std::string& name) {
  EnsureBuilt();
  for (const auto& menu : Ui().menus) {
    if (menu->name == name) return menu.get();
  }
  return nullptr;
}

// Returns only items that sit in some menu; a loose item counts as not found. With equal names the
// one made first wins, wherever it is shown. The menu holding it need not be on the menubar.
AVMenuItem ItemByName(const std::string& name) {
  EnsureBuilt();
  // Placed items first, so that a placed item wins over a loose one of the same name.
  for (const auto& item : Ui().items) {
    if (item->name == name && item->menu != nullptr) return item.get();
  }
  return nullptr;
}

// Walks the toolbar rather than the owning list, so a button that was made but not added is not
// found.
AVToolButton ButtonByName(const std::string& name) {
  EnsureBuilt();
  for (AVToolButton b : Ui().toolbar.buttons) {
    if (AtomText(b->name) == name) return b;
  }
  return nullptr;
}

int IndexIn(const std::vector<AVMenuItem>& items, AVMenuItem item) {
  const auto at = std::find(items.begin(), items.end(), item);
  return at == items.end() ? -1 : static_cast<int>(at - items.begin());
}

// Copies the item's data, so the view stays usable after the interface changes. The index is the
// position within the containing menu, or -1 with an empty menu name for a loose item.
MenuItemView ViewOf(AVMenuItem item) {
  MenuItemView v;
  v.title = item->title;
  v.name = item->name;
  v.index = item->menu ? IndexIn(item->menu->items, item) : -1;
  v.menuName = item->menu ? item->menu->name : std::string();
  v.submenuName = item->submenu ? item->submenu->name : std::string();
  v.longMenusOnly = item->longMenusOnly;
  v.shortcut = item->shortcut;
  v.flags = item->flags;
  v.icon = item->icon;
  v.owner = ExtensionName(item->owner);
  v.procs = item->procs;
  return v;
}

// An index of -1 marks a menu that is not on the menubar, such as a submenu. Items are copied one
// level deep: a submenu appears only by name, and its contents take another FindMenu call.
MenuView ViewOf(AVMenu menu) {
  MenuView v;
  v.title = menu->title;
  v.name = menu->name;
  const auto& menus = Ui().menubar.menus;
  const auto at = std::find(menus.begin(), menus.end(), menu);
  v.index = at == menus.end() ? -1 : static_cast<int>(at - menus.begin());
  v.owner = ExtensionName(menu->owner);
  for (AVMenuItem item : menu->items) v.items.push_back(ViewOf(item));
  return v;
}

ButtonView ViewOf(AVToolButton b, int index) {
  ButtonView v;
  v.name = AtomText(b->name);
  v.index = index;
  v.icon = b->icon;
  v.longOnly = b->longOnly;
  v.separator = b->separator;
  v.helpText = b->helpText;
  v.owner = ExtensionName(b->owner);
  v.procs = b->procs;
  return v;
}

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

std::string Procedures(const ExecuteBinding& procs) {
  std::string out;
  if (procs.execute) out += " [runs]";
  if (procs.computeEnabled) out += " [checks enabled]";
  return out;
}

// Prints one menu's items and goes down into submenus. Depth counts indents of four spaces: items
// of a menubar menu are at depth 1, the heading of a submenu is one step further in, and its items
// are at depth 3.
void Describe(std::ostringstream& out, AVMenu menu, int depth) {
  // Depth grows by 2 per level from 1, so levels 1, 3, 5 and 7 are printed and the call at 9
  // returns. A menu reached again through its own items therefore ends after four levels.
  if (depth > 8) return;  // submenus are trees built by plug-ins; never follow a loop
  const std::string indent(static_cast<std::size_t>(depth) * 4, ' ');
  for (std::size_t i = 0; i < menu->items.size(); ++i) {
    AVMenuItem item = menu->items[i];
    out << indent << "item " << i << "  " << item->name << "  " << Quoted(item->title);
    if (item->owner) out << "  (plug-in " << item->owner->name << ")";
    out << Procedures(item->procs) << "\n";
    if (item->submenu) {
      out << indent << "    menu " << item->submenu->name << "  " << Quoted(item->submenu->title)
          << "\n";
      Describe(out, item->submenu, depth + 2);
    }
  }
}

// Enabled state is asked for at the moment of the click, and a missing check counts as enabled.
// The check comes first, so a disabled element without an execute procedure reports kDisabled, not
// kNoProcedure.
ClickResult Click(const ExecuteBinding& procs) {
  if (procs.computeEnabled && !procs.computeEnabled(procs.computeEnabledData)) {
    return ClickResult::kDisabled;
  }
  if (!procs.execute) return ClickResult::kNoProcedure;
  procs.execute(procs.executeData);
  return ClickResult::kRan;
}

}  // namespace

void ResetUserInterface() { Build(); }

std::vector<MenuView> MenubarMenus() {
  EnsureBuilt();
  std::vector<MenuView> views;
  for (AVMenu menu : Ui().menubar.menus) views.push_back(ViewOf(menu));
  return views;
}

bool FindMenu(const std::string& name, MenuView* view) {
  AVMenu menu = MenuByName(name);
  if (menu == nullptr) return false;
  if (view) *view = ViewOf(menu);
  return true;
}

bool FindMenuItem(const std::string& name, MenuItemView* view) {
  AVMenuItem item = ItemByName(name);
  if (item == nullptr) return false;
  if (view) *view = ViewOf(item);
  return true;
}

std::vector<ButtonView> ToolbarButtons() {
  EnsureBuilt();
  std::vector<ButtonView> views;
  const auto& buttons = Ui().toolbar.buttons;
  for (std::size_t i = 0; i < buttons.size(); ++i) {
    views.push_back(ViewOf(buttons[i], static_cast<int>(i)));
  }
  return views;
}

// Gives the text for the ui command. Menu, item and button numbers are the current positions in
// their lists, so they shift when a plug-in inserts something earlier.
std::string DescribeUserInterface() {
  EnsureBuilt();
  std::ostringstream out;
  out << "Menubar\n";
  const auto& menus = Ui().menubar.menus;
  for (std::size_t i = 0; i < menus.size(); ++i) {
    out << "  menu " << i << "  " << menus[i]->name << "  " << Quoted(menus[i]->title);
    if (menus[i]->owner) out << "  (plug-in " << menus[i]->owner->name << ")";
    out << "\n";
    Describe(out, menus[i], 1);
  }
  out << "Toolbar\n";
  const auto& buttons = Ui().toolbar.buttons;
  for (std::size_t i = 0; i < buttons.size(); ++i) {
    AVToolButton b = buttons[i];
    out << "  button " << i << "  " << AtomText(b->name);
    if (b->separator) out << "  (separator)";
    if (!b->helpText.empty()) out << "  " << Quoted(b->helpText);
    if (b->owner) out << "  (plug-in " << b->owner->name << ")";
    out << Procedures(b->procs) << "\n";
  }
  return out.str();
}

ClickResult ClickMenuItem(const std::string& name) {
  AVMenuItem item = ItemByName(name);
  if (item == nullptr) return ClickResult::kNotFound;
  // An item with a submenu only opens it, so any execute procedure set on it is not run by a
  // click.
  if (item->submenu) return ClickResult::kNoProcedure;
  // Click works on a copy, so a procedure that replaces the item's procedures or resets the
  // interface does not change the binding in use.
  const ExecuteBinding procs = item->procs;
  return Click(procs);
}

ClickResult ClickToolButton(const std::string& name) {
  AVToolButton b = ButtonByName(name);
  if (b == nullptr) return ClickResult::kNotFound;
  if (b->separator) return ClickResult::kNoProcedure;
  const ExecuteBinding procs = b->procs;
  return Click(procs);
}

// ---------------------------------------------------------------------------
// AcroView: menus and toolbar

AVMenubar HOSTCALL HostAVAppGetMenubar(void) {
  // Besides filling the menus, building registers the menubar's address as live; without it the
  // other functions would turn this handle down.
  EnsureBuilt();
  return &Ui().menubar;
}

AVToolBar HOSTCALL HostAVAppGetToolBar(void) {
  EnsureBuilt();
  return &Ui().toolbar;
}

AVMenu HOSTCALL HostAVMenubarAcquireMenuByName(AVMenubar menubar, const char* name) {
  try {
    if (!IsLive(menubar) || name == nullptr) return nullptr;
    // The menubar argument is only checked for being live; the search covers submenus and loose
    // menus as well. A menu that is found gains a reference for the caller.
    AVMenu menu = MenuByName(name);
    if (menu) ++menu->references;
    return menu;
  } catch (...) {
    return nullptr;
  }
}

void HOSTCALL HostAVMenubarAddMenu(AVMenubar menubar, AVMenu menu, AVMenuIndex index) {
  try {
    if (!IsLive(menubar) || !IsLive(menu)) return;
    auto& menus = menubar->menus;
    // A menu already on the menubar, or hanging from an item, is left where it is and its count is
    // unchanged.
    if (std::find(menus.begin(), menus.end(), menu) != menus.end() || menu->parentItem) return;
    ++menu->references;
    InsertAt(menus, menu, index);
  } catch (...) {
  }
}

AVMenu HOSTCALL HostAVMenuNew(const char* title, const char* name, ASExtension owner) {
  try {
    if (title == nullptr || name == nullptr) return nullptr;
    // A null owner falls back to the plug-in that CurrentExtension names, so the menu can be
    // listed under it.
    AVMenu menu = MakeMenu(title, name, owner ? owner : CurrentExtension());
    menu->references = 1;
    return menu;
  } catch (...) {
    return nullptr;
  }
}

void HOSTCALL HostAVMenuRelease(AVMenu menu) {
  if (IsLive(menu) && menu->references > 0) --menu->references;
}

void HOSTCALL HostAVMenuAddMenuItem(AVMenu menu, AVMenuItem item, AVMenuIndex index) {
  try {
    // An item that already sits in a menu is ignored, even if it is the same menu, so this cannot
    // be used to move an item.
    if (!IsLive(menu) || !IsLive(item) || item->menu != nullptr) return;
    item->menu = menu;
    ++item->references;
    InsertAt(menu->items, item, index);
  } catch (...) {
  }
}

AVMenuItem HOSTCALL HostAVMenuItemNew(const char* title, const char* name, AVMenu submenu,
                                      ASBool longMenusOnly, char shortcut, AVFlagBits16 flags,
                                      AVIcon icon, ASExtension owner) {
  try {
    if (title == nullptr || name == nullptr) return nullptr;
    // The submenu is checked before the item is made, so a refused call leaves no item behind. A
    // menu that already hangs from another item is refused because parentItem can name only one.
    if (submenu != nullptr && (!IsLive(submenu) || submenu->parentItem != nullptr)) return nullptr;
    AVMenuItem item = MakeItem(title, name, submenu, owner ? owner : CurrentExtension());
    item->longMenusOnly = longMenusOnly != 0;
    item->shortcut = shortcut;
    item->flags = flags;
    item->icon = icon;
    // One reference is for the creator; adding the item to a menu brings it to 2.
    item->references = 1;
    if (submenu) {
      submenu->parentItem = item;
      ++submenu->references;
    }
    return item;
  } catch (...) {
    return nullptr;
  }
}

void HOSTCALL HostAVMenuItemRelease(AVMenuItem item) {
  if (IsLive(item) && item->references > 0) --item->references;
}

void HOSTCALL HostAVMenuItemSetExecuteProc(AVMenuItem item, AVExecuteProc proc, void* data) {
  if (!IsLive(item)) return;
  item->procs.execute = proc;
  item->procs.executeData = data;
}

void HOSTCALL HostAVMenuItemSetComputeEnabledProc(AVMenuItem item, AVComputeEnabledProc proc,
                                                  void* data) {
  if (!IsLive(item)) return;
  item->procs.computeEnabled = proc;
  item->procs.computeEnabledData = data;
}

AVToolButton HOSTCALL HostAVToolBarGetButtonByName(AVToolBar toolbar, ASAtom name) {
  if (!IsLive(toolbar)) return nullptr;
  // Compares atoms, not text, and sees only buttons already on the toolbar.
  for (AVToolButton b : toolbar->buttons) {
    if (b->name == name) return b;
  }
  return nullptr;
}

void HOSTCALL HostAVToolBarAddButton(AVToolBar toolbar, AVToolButton button, ASBool before,
                                     AVToolButton other) {
  try {
    if (!IsLive(toolbar) || !IsLive(button) || button->placed) return;
    auto& buttons = toolbar->buttons;
    // The reference button is only compared, not followed, so an unknown one just fails to match
    // and is handled like null.
    const auto at = other ? std::find(buttons.begin(), buttons.end(), other) : buttons.end();
    if (at == buttons.end()) {
      // No reference button on the toolbar: first or last.
      if (before) {
        buttons.insert(buttons.begin(), button);
      } else {
        buttons.push_back(button);
      }
    } else {
      // With Hand at position 5 as the reference, before puts the button at 5 and moves Hand to 6;
      // otherwise the button goes to 6.
      buttons.insert(before ? at : at + 1, button);
    }
    // Set after the insertion, so that a button whose insertion threw is still loose and can be
    // added again.
    button->placed = true;
  } catch (...) {
  }
}

AVToolButton HOSTCALL HostAVToolButtonNew(ASAtom name, AVIcon icon, ASBool longOnly,
                                          ASBool separator) {
  try {
    // Build empties the button list and the live set, so it has to run before the button is
    // stored; a later first build would destroy it.
    EnsureBuilt();
    auto button = std::make_unique<_t_AVToolButton>();
    button->name = name;
    button->icon = icon;
    button->longOnly = longOnly != 0;
    button->separator = separator != 0;
    button->owner = CurrentExtension();
    AVToolButton handle = button.get();
    Ui().buttons.push_back(std::move(button));
    Ui().live.insert(handle);
    return handle;
  } catch (...) {
    return nullptr;
  }
}

void HOSTCALL HostAVToolButtonSetExecuteProc(AVToolButton button, AVExecuteProc proc, void* data) {
  // Separators take no procedures; the call is ignored, matching ClickToolButton, which does not
  // run them.
  if (!IsLive(button) || button->separator) return;
  button->procs.execute = proc;
  button->procs.executeData = data;
}

void HOSTCALL HostAVToolButtonSetComputeEnabledProc(AVToolButton button, AVComputeEnabledProc proc,
                                                    void* data) {
  if (!IsLive(button) || button->separator) return;
  button->procs.computeEnabled = proc;
  button->procs.computeEnabledData = data;
}

void HOSTCALL HostAVToolButtonSetHelpText(AVToolButton button, const char* text) {
  try {
    if (!IsLive(button)) return;
    // Null clears the help text, since a std::string cannot be made from a null pointer.
    button->helpText = text ? text : "";
  } catch (...) {
  }
}

}  // namespace traxel_host
