// The plug-in's user interface in the host: the "Traxel" menu, the toolbar button,
// the items in the host's "UsingExtensions" and "AboutExtensions" menus, and the
// commands they run. Everything made here belongs to the host from then on.
#include "Commands.h"

#include <cstdint>

#include "ExportCommand.h"
#include "HostInterface.h"
#include "PIMain.h"
#include "QorGUIUtils.h"
#include "resource.h"
#include "win32.h"

namespace {

// Host names by host index.
const CString kHostNames[] = {"Acrobat ????", "Acrobat 9"};
// Counted from the array, so adding a name widens the range HostName accepts without a second
// edit.
constexpr int kHostNameCount = static_cast<int>(sizeof(kHostNames) / sizeof(kHostNames[0]));
// Serves both as the index of "Acrobat 9" in kHostNames and as the value GetHostIndex returns, so
// it must move if the names are reordered.
constexpr int kAcrobat9 = 1;

constexpr int kProductMajorVersion = 1;
constexpr int kProductMinorVersion = 0;

const CString& HostName(int hostIndex) {
  return kHostNames[(hostIndex >= 0 && hostIndex < kHostNameCount) ? hostIndex : 0];
}

// Makes an item in one of the host's menus, if the host has that menu.
void AddHostMenuItem(AVMenubar menubar, const char* menuName, const char* title,
                     const char* name, AVExecuteProc execute) {
  // An acquired menu has to be given back, so every path after the null test must reach the
  // release at the end, even when no item could be made.
  AVMenu menu = AVMenubarAcquireMenuByName(menubar, menuName);
  if (menu == nullptr) return;
  AVMenuItem item = AVMenuItemNew(title, name, nullptr, false, NO_SHORTCUT, 0, nullptr,
                                  gExtensionID);
  if (item != nullptr) {
    // The procedure is set before the item joins the menu, so the item is never on show without
    // its command.
    AVMenuItemSetExecuteProc(item, ASCallbackCreateProto(execute), nullptr);
    AVMenuAddMenuItem(menu, item, APPEND_MENUITEM);
  }
  AVMenuRelease(menu);
}

struct PluginMenuItem {
  const char* title;
  const char* name;
  AVExecuteProc execute;
  AVMenuIndex index;
};

// The last column is the position in the menu. Rows stand in ascending position because PluginInit
// inserts them in this order.
const PluginMenuItem kPluginMenuItems[] = {
    {"&Export", "ADBE:Traxel_Export", &RunExportCommand, 0},
    {"&Help", "ADBE:Traxel_Help", &ShowHelpFile, 1},
    {"&About", "ADBE:Traxel_About", &ShowAboutBox, 2},
};
constexpr std::size_t kPluginMenuItemCount = sizeof(kPluginMenuItems) / sizeof(kPluginMenuItems[0]);

}  // namespace

ASBool HOSTCALL PluginInit(void) {
  AVMenubar menubar = AVAppGetMenubar();
  AddHostMenuItem(menubar, "UsingExtensions", "Traxel", "ADBE:Traxel", &ShowHelpFile);
  AddHostMenuItem(menubar, "AboutExtensions", "Traxel...", "ADBE:AboutTraxel", &ShowAboutBox);

  AVToolBar toolBar = AVAppGetToolBar();
  // This button is only a landmark: the new button is placed before it, as the true passed to
  // AVToolBarAddButton asks.
  AVToolButton endOfTools = AVToolBarGetButtonByName(toolBar, ASAtomFromString("endToolsGroup"));
  HBITMAP icon = LoadBitmapA(static_cast<HINSTANCE>(gModuleInstance), MAKEINTRESOURCEA(IDB_TOOLBAR));
  AVToolButton button = AVToolButtonNew(ASAtomFromString("ADBE:Traxel"), icon, true, false);
  AVToolBarAddButton(toolBar, button, true, endOfTools);
  AVToolButtonSetExecuteProc(button, ASCallbackCreateProto<AVExecuteProc>(&RunExportCommand),
                             nullptr);
  AVToolButtonSetComputeEnabledProc(
      button, ASCallbackCreateProto<AVComputeEnabledProc>(&AlwaysEnabled), nullptr);
  AVToolButtonSetHelpText(button, "Activates Traxel command");

  AVMenu menu = AVMenuNew("Traxel", "ADBE:TraxelMenu", gExtensionID);
  // Failure here still returns true: the toolbar button already offers Export, and the host's own
  // menus may already offer Help and About.
  if (menu == nullptr) {
    AVAlertNote("Unable to create the Traxel menu");
    return true;
  }
  AVMenuItem items[kPluginMenuItemCount] = {};
  for (std::size_t i = 0; i < kPluginMenuItemCount; ++i) {
    items[i] = AVMenuItemNew(kPluginMenuItems[i].title, kPluginMenuItems[i].name, nullptr, true,
                             NO_SHORTCUT, 0, nullptr, gExtensionID);
    // A failed item leaves its slot null, which the second loop skips, so the other commands still
    // appear.
    if (items[i] == nullptr) continue;
    AVMenuItemSetExecuteProc(items[i], ASCallbackCreateProto(kPluginMenuItems[i].execute), nullptr);
    AVMenuItemSetComputeEnabledProc(
        items[i], ASCallbackCreateProto<AVComputeEnabledProc>(&AlwaysEnabled), nullptr);
  }
  for (std::size_t i = 0; i < kPluginMenuItemCount; ++i) {
    if (items[i] != nullptr) AVMenuAddMenuItem(menu, items[i], kPluginMenuItems[i].index);
  }
  // The menu goes onto the bar last, once its items are in place.
  AVMenubarAddMenu(menubar, menu, 8);
  return true;
}

ASBool HOSTCALL AlwaysEnabled(void*) { return true; }

// Only the major version decides: 9.0 and 9.5 both give 1, while 8 and 10 give 0.
int GetHostIndex(void) {
  AVTVersionNumPart major = 0;
  AVTVersionNumPart minor = 0;
  AVAppGetVersion(&major, &minor);
  return major == 9 ? kAcrobat9 : 0;
}

int CheckHostVersion(int requiredHostIndex) {
  if (GetHostIndex() == requiredHostIndex) return 1;
  CString message;
  message.Format("This plug-in is designed to work with %s only",
                 HostName(requiredHostIndex).GetString());
  AVAlertNote(message);
  return 0;
}

CString BuildProductTitle(void) {
  CString title;
  title.Format("%s %s version %d.%d", "Traxel for", HostName(GetHostIndex()).GetString(),
               kProductMajorVersion, kProductMinorVersion);
  return title;
}

// The menu item and the toolbar button both come here and are enabled on every host, so the
// version test has to be made at this point.
void HOSTCALL RunExportCommand(void*) {
  if (CheckHostVersion(kAcrobat9) == 1) ExportTo3DS();
}

void HOSTCALL ShowHelpFile(void*) {
  char modulePath[MAX_PATH] = "";
  HMODULE module = GetModuleHandleA("Traxel.api");
  GetModuleFileNameA(module, modulePath, MAX_PATH);

  char drive[_MAX_DRIVE];
  char dir[_MAX_DIR];
  char fname[_MAX_FNAME];
  char ext[_MAX_EXT];
  // For C:\Plug\Traxel.api this gives drive "C:" and dir "\Plug\". The directory keeps its
  // trailing separator, so the format below adds none.
  _splitpath(modulePath, drive, dir, fname, ext);

  // The help file lies beside the module, whatever the module's own name.
  CString helpPath;
  helpPath.Format("%s%sTraxel.chm", drive, dir);
  HINSTANCE result = ShellExecuteA(nullptr, "open", helpPath, "", nullptr, SW_SHOW);
  // ShellExecute reports success with a value above 32; the HINSTANCE is a number in disguise, not
  // a handle to use or free.
  if (reinterpret_cast<intptr_t>(result) <= 32) {
    AVAlertNote("Error displaying Traxel for Acrobat help file.");
  }
}

void HOSTCALL ShowAboutBox(void*) { QorGUIUtils::About(BuildProductTitle(), nullptr); }
