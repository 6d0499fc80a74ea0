// What the host's own files share: the procedures behind the table entries and
// the host's process-wide state beyond what Host.h offers.
#pragma once

#include <string>

#include "Host.h"

// The host completes the handle types that plug-ins only see as pointers.
struct _t_ASExtension {
  // The path as given to LoadPlugins, not the canonical one used to skip duplicates. LoadPlugins
  // matches reports to records by comparing this text, so it must stay unchanged after the
  // handshake.
  std::string path;
  // Null only until dlopen succeeds. It stays set when a later step fails, so UnloadPlugins can
  // still close the module.
  void* module = nullptr;
  // The module's entry receives this member's address, so it lives in the record rather than on
  // the stack of the handshake code.
  PIWindowsData_V0200 windowsData{};
  // Filled by the plug-in's handshake procedure. The later phases and the unload read their
  // callbacks from here, and a null callback counts as success.
  PIHandshakeData_V0200 handshake{};
  // Text of the atom the plug-in gave in its handshake, or the module's path if that text is
  // empty.
  std::string name;
  // Set once the handshake succeeds. Unload clears it before running the unload procedure, so that
  // procedure runs at most once.
  bool loaded = false;
};

namespace traxel_host {

// The plug-in whose procedure the host is running, for the owner of what it creates.
ASExtension CurrentExtension();
// Set just before a plug-in's setup, handshake or life-cycle procedure runs and back to null right
// after. The earlier value is not kept, so such calls must not nest.
void SetCurrentExtension(ASExtension extension);
// Gives an empty string for a null extension.
std::string ExtensionName(ASExtension extension);

// Core
ASAtom HOSTCALL HostASAtomFromString(const char* text);
// The text belongs to the host and the caller must not free it. An unknown atom gives null.
const char* HOSTCALL HostASAtomGetString(ASAtom atom);
ASCallback HOSTCALL HostASCallbackCreate(ASExtension extension, void* proc);
void HOSTCALL HostASCallbackDestroy(ASCallback callback);
// Null means the table is unknown or not offered at that version.
HFT HOSTCALL HostASExtensionMgrGetHFT(ASAtom name, ASVersion version);
// AcroSupport
ASTCount HOSTCALL HostASStmRead(char* buffer, ASTArraySize itemSize, ASTCount count, ASStm stm);
ASInt32 HOSTCALL HostASStmClose(ASStm stm);
ASVersion HOSTCALL HostHFTGetVersion(HFT table);
// AcroView
void HOSTCALL HostAVAlertNote(const char* text);
// Either pointer may be null when the caller wants only the other half.
void HOSTCALL HostAVAppGetVersion(AVTVersionNumPart* major, AVTVersionNumPart* minor);
AVDoc HOSTCALL HostAVAppGetActiveDoc(void);
AVMenubar HOSTCALL HostAVAppGetMenubar(void);
AVToolBar HOSTCALL HostAVAppGetToolBar(void);
PDDoc HOSTCALL HostAVDocGetPDDoc(AVDoc doc);
AVMenu HOSTCALL HostAVMenubarAcquireMenuByName(AVMenubar menubar, const char* name);
void HOSTCALL HostAVMenubarAddMenu(AVMenubar menubar, AVMenu menu, AVMenuIndex index);
AVMenu HOSTCALL HostAVMenuNew(const char* title, const char* name, ASExtension owner);
void HOSTCALL HostAVMenuRelease(AVMenu menu);
void HOSTCALL HostAVMenuAddMenuItem(AVMenu menu, AVMenuItem item, AVMenuIndex index);
AVMenuItem HOSTCALL HostAVMenuItemNew(const char* title, const char* name, AVMenu submenu,
                                      ASBool longMenusOnly, char shortcut, AVFlagBits16 flags,
                                      AVIcon icon, ASExtension owner);
void HOSTCALL HostAVMenuItemRelease(AVMenuItem item);
void HOSTCALL HostAVMenuItemSetExecuteProc(AVMenuItem item, AVExecuteProc proc, void* data);
void HOSTCALL HostAVMenuItemSetComputeEnabledProc(AVMenuItem item, AVComputeEnabledProc proc,
                                                  void* data);
AVToolButton HOSTCALL HostAVToolBarGetButtonByName(AVToolBar toolbar, ASAtom name);
void HOSTCALL HostAVToolBarAddButton(AVToolBar toolbar, AVToolButton button, ASBool before,
                                     AVToolButton other);
AVToolButton HOSTCALL HostAVToolButtonNew(ASAtom name, AVIcon icon, ASBool longOnly,
                                          ASBool separator);
void HOSTCALL HostAVToolButtonSetExecuteProc(AVToolButton button, AVExecuteProc proc, void* data);
void HOSTCALL HostAVToolButtonSetComputeEnabledProc(AVToolButton button, AVComputeEnabledProc proc,
                                                    void* data);
void HOSTCALL HostAVToolButtonSetHelpText(AVToolButton button, const char* text);
// PDModel
ASBool HOSTCALL HostPDAnnotIsValid(PDAnnot annot);
ASAtom HOSTCALL HostPDAnnotGetSubtype(PDAnnot annot);
CosObj HOSTCALL HostPDAnnotGetCosObj(PDAnnot annot);
ASInt32 HOSTCALL HostPDDocGetNumPages(PDDoc doc);
PDPage HOSTCALL HostPDDocAcquirePage(PDDoc doc, ASInt32 index);
void HOSTCALL HostPDPageRelease(PDPage page);
PDAnnot HOSTCALL HostPDPageGetAnnot(PDPage page, ASInt32 index);
ASInt32 HOSTCALL HostPDPageGetNumAnnots(PDPage page);
// Cos
CosType HOSTCALL HostCosObjGetType(CosObj obj);
ASAtom HOSTCALL HostCosNameValue(CosObj obj);
CosObj HOSTCALL HostCosDictGet(CosObj dict, ASAtom key);
ASStm HOSTCALL HostCosStreamOpenStm(CosObj stream, CosStreamOpenMode mode);

}  // namespace traxel_host
