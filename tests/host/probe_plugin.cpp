// A small plug-in module for the loader's tests. Its behaviour is chosen through
// environment variables named PROBE_<NAME>_<SETTING>; it reports each step it
// is taken through as a note alert "<NAME>:<step>", so the test sees the order.
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "HostABI.h"

#ifndef PROBE_NAME
#error PROBE_NAME must name the module
#endif

namespace {

// Acts as a small plug-in that goes through the host's handshake and reports its steps. PlugInMain
// answers with a version and hands over Setup, Setup stores the host's tables and registers
// Handshake, and Handshake registers the export, import, init and unload callbacks. The globals
// carry state between these calls: PlugInMain sets g_instance, Setup sets the others, and the
// later callbacks rely on them.
ASExtension g_extension = nullptr;
HFT g_core = nullptr;
HFT g_acroView = nullptr;
void* g_instance = nullptr;

// Looks the variable up afresh on each call, so a test can change a setting while the module is
// loaded. The result is null when it is unset.
const char* Setting(const char* key) {
  const std::string name = std::string("PROBE_") + PROBE_NAME + "_" + key;
  return std::getenv(name.c_str());
}

// An unset variable matches no value, so the default behaviour needs no setting.
bool Is(const char* key, const char* value) {
  const char* v = Setting(key);
  return v != nullptr && std::strcmp(v, value) == 0;
}

// Silent until Setup has fetched the AcroView table, which is why PlugInMain cannot report a step.
void Note(const std::string& step) {
  if (g_acroView == nullptr) return;
  const std::string text = std::string(PROBE_NAME) + ":" + step;
  HFTEntryAs<AVAlertNoteProc>(g_acroView, AVAlertNoteSel)(text.c_str());
}

ASAtom AtomOf(const char* text) {
  return HFTEntryAs<ASAtomFromStringProc>(g_core, ASAtomFromStringSel)(text);
}

void HOSTCALL Clicked(void*) { Note("clicked"); }
// Reports before it decides, so the test sees the question even when the answer is no.
ASBool HOSTCALL Enabled(void*) {
  Note("enabled?");
  return Is("ENABLED", "no") ? 0 : 1;
}

ASBool HOSTCALL ExportHFTs(void) {
  Note("export");
  return 1;
}
ASBool HOSTCALL ImportReplaceAndRegister(void) {
  Note("import");
  return 1;
}
ASBool HOSTCALL Init(void) {
  Note("init");
  // Returns before anything is added, so a failed init leaves no menu item or button behind.
  if (Is("INIT", "fail")) return 0;
  AVMenubar bar = HFTEntryAs<AVAppGetMenubarProc>(g_acroView, AVAppGetMenubarSel)();
  AVMenu help = HFTEntryAs<AVMenubarAcquireMenuByNameProc>(g_acroView,
                                                           AVMenubarAcquireMenuByNameSel)(
      bar, "UsingExtensions");
  const std::string itemName = std::string("Probe:") + PROBE_NAME;
  AVMenuItem item = HFTEntryAs<AVMenuItemNewProc>(g_acroView, AVMenuItemNewSel)(
      "Probe", itemName.c_str(), nullptr, 0, NO_SHORTCUT, 0, nullptr, g_extension);
  HFTEntryAs<AVMenuItemSetExecuteProcProc>(g_acroView, AVMenuItemSetExecuteProcSel)(
      item, &Clicked, nullptr);
  HFTEntryAs<AVMenuItemSetComputeEnabledProcProc>(g_acroView, AVMenuItemSetComputeEnabledProcSel)(
      item, &Enabled, nullptr);
  HFTEntryAs<AVMenuAddMenuItemProc>(g_acroView, AVMenuAddMenuItemSel)(help, item, APPEND_MENUITEM);
  // Balances the acquire above, once the item has been added.
  HFTEntryAs<AVMenuReleaseProc>(g_acroView, AVMenuReleaseSel)(help);

  AVToolBar toolbar = HFTEntryAs<AVAppGetToolBarProc>(g_acroView, AVAppGetToolBarSel)();
  AVToolButton end = HFTEntryAs<AVToolBarGetButtonByNameProc>(g_acroView,
                                                             AVToolBarGetButtonByNameSel)(
      toolbar, AtomOf("endToolsGroup"));
  AVToolButton button = HFTEntryAs<AVToolButtonNewProc>(g_acroView, AVToolButtonNewSel)(
      AtomOf(itemName.c_str()), nullptr, 1, 0);
  // The button found above serves as the anchor, which is how the new one lands directly before
  // endToolsGroup.
  HFTEntryAs<AVToolBarAddButtonProc>(g_acroView, AVToolBarAddButtonSel)(toolbar, button, 1, end);
  // Shares Clicked with the menu item, so both report "clicked".
  HFTEntryAs<AVToolButtonSetExecuteProcProc>(g_acroView, AVToolButtonSetExecuteProcSel)(
      button, &Clicked, nullptr);
  HFTEntryAs<AVToolButtonSetHelpTextProc>(g_acroView, AVToolButtonSetHelpTextSel)(button,
                                                                                  "Probe button");
  return 1;
}
ASBool HOSTCALL Unload(void) {
  Note("unload");
  return 1;
}

ASBool HOSTCALL Handshake(ASUns32 version, void* data) {
  Note("handshake");
  // The version is checked before the cast, because the layout of the record depends on it.
  if (version != HANDSHAKE_V0200 || Is("HANDSHAKE", "fail")) return 0;
  PIHandshakeData_V0200* hs = static_cast<PIHandshakeData_V0200*>(data);
  const std::string name = std::string("Probe:") + PROBE_NAME;
  hs->extensionName = AtomOf(name.c_str());
  // The name is already set, so the module is accepted under it while its callbacks stay as the
  // host left them.
  if (Is("CALLBACKS", "null")) return 1;
  ASCallbackCreateProc wrap = HFTEntryAs<ASCallbackCreateProc>(g_core, ASCallbackCreateSel);
  hs->exportHFTsCallback = wrap(g_extension, reinterpret_cast<void*>(&ExportHFTs));
  hs->importReplaceAndRegisterCallback =
      wrap(g_extension, reinterpret_cast<void*>(&ImportReplaceAndRegister));
  hs->initCallback = wrap(g_extension, reinterpret_cast<void*>(&Init));
  hs->unloadCallback = wrap(g_extension, reinterpret_cast<void*>(&Unload));
  return 1;
}

ASBool HOSTCALL Setup(ASUns32 version, void* data) {
  PISDKData_V0200* sdk = static_cast<PISDKData_V0200*>(data);
  if (version != HANDSHAKE_V0200 || sdk->handshakeVersion != HANDSHAKE_V0200) return 0;
  g_extension = sdk->extensionID;
  // The core table has to be stored first: AtomOf uses it to look up the AcroView table, and Note
  // needs that one.
  g_core = sdk->coreHFT;
  g_acroView = HFTEntryAs<ASExtensionMgrGetHFTProc>(g_core, ASExtensionMgrGetHFTSel)(
      AtomOf(HFT_NAME_ACROVIEW), 0x00060000);
  Note("setup");
  // The record carries this module's own handle.
  Dl_info info;
  void* self = nullptr;
  if (dladdr(reinterpret_cast<void*>(&Setup), &info) != 0 && info.dli_fname != nullptr) {
    // RTLD_NOLOAD yields the handle of the already loaded module and loads nothing. It does add a
    // reference, which the dlclose gives back; the handle is then only compared.
    self = dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD);
    if (self) dlclose(self);
  }
  Note(self != nullptr && self == g_instance ? "instance-ok" : "instance-wrong");
  // Fails after both notes, so the test still sees "setup" and "instance-ok".
  if (Is("SETUP", "fail")) return 0;
  sdk->handshakeCallback =
      HFTEntryAs<ASCallbackCreateProc>(g_core, ASCallbackCreateSel)(
          g_extension, reinterpret_cast<void*>(&Handshake));
  return 1;
}

}  // namespace

extern "C" PIEXPORT ASBool PIENTRY PlugInMain(ASUns32 offered, ASUns32* answer,
                                               PISetupSDKProcType* setup, void* platformData) {
  g_instance = platformData ? static_cast<PIWindowsData_V0200*>(platformData)->moduleInstance
                            : nullptr;
  // A forced answer is sent as it is and the call still returns 1, which leaves the refusal to the
  // host. Otherwise the smaller of the offered version and HANDSHAKE_V0200 is the answer.
  const char* forced = Setting("ANSWER");
  *answer = forced ? static_cast<ASUns32>(std::strtoul(forced, nullptr, 16))
                   : (offered < HANDSHAKE_V0200 ? offered : HANDSHAKE_V0200);
  *setup = &Setup;
  return 1;
}
