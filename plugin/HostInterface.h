// The host's services as the plug-in calls them: one handle per host function
// table, the plug-in's extension identifier, and a typed call for every operation
// the plug-in uses, made through its table at the operation's selector.
//
// The handles are filled by the setup procedure (PIMain.cpp) and never change after
// it has succeeded; no call below may run before then.
#pragma once

#include "HostABI.h"

// The thirteen tables and the version each was obtained at (0: not obtained).
extern HFT gCoreHFT;
extern HFT gAcroSupportHFT;
extern HFT gCosHFT;
extern HFT gPDModelHFT;
extern HFT gPDFEditWriteHFT;
extern HFT gPDFEditReadHFT;
extern HFT gPDSysFontHFT;
extern HFT gPagePDEContentHFT;
extern HFT gAcroViewHFT;
extern HFT gPDSWriteHFT;
extern HFT gPDSReadHFT;
extern HFT gWinHFT;
extern HFT gASExtraHFT;

extern ASVersion gCoreVersion;
extern ASVersion gAcroSupportVersion;
extern ASVersion gCosVersion;
extern ASVersion gPDModelVersion;
extern ASVersion gPDFEditWriteVersion;
extern ASVersion gPDFEditReadVersion;
extern ASVersion gPDSysFontVersion;
extern ASVersion gPagePDEContentVersion;
extern ASVersion gAcroViewVersion;
extern ASVersion gPDSWriteVersion;
extern ASVersion gPDSReadVersion;
extern ASVersion gWinVersion;
extern ASVersion gASExtraVersion;

// The opaque value the host gave the plug-in; it owns every callback and menu the
// plug-in makes.
extern ExtensionID gExtensionID;

// The module instance handle the host passed to PlugInMain (an HINSTANCE).
extern void* gModuleInstance;

// ---------------------------------------------------------------------------
// Core

inline ASAtom ASAtomFromString(const char* nameStr) {
  // The pattern of every wrapper below: take the table's entry at the selector, treat it as the
  // named procedure type and call it. Type, table and selector must belong together; the compiler
  // cannot detect a mismatch, which would call the wrong function or pass wrong arguments.
  return HFTEntryAs<ASAtomFromStringProc>(gCoreHFT, ASAtomFromStringSel)(nameStr);
}
inline ASCallback ASCallbackCreate(ASExtension extension, void* proc) {
  return HFTEntryAs<ASCallbackCreateProc>(gCoreHFT, ASCallbackCreateSel)(extension, proc);
}
// Other tables are fetched through the core table, so gCoreHFT has to be set before this can be
// used for any of them.
inline HFT ASExtensionMgrGetHFT(ASAtom name, ASVersion version) {
  return HFTEntryAs<ASExtensionMgrGetHFTProc>(gCoreHFT, ASExtensionMgrGetHFTSel)(name, version);
}

// Wraps a procedure of the plug-in for the host, with the plug-in's identifier.
// Function and object pointers have one size on every platform the host runs on.
template <typename Proc>
inline Proc ASCallbackCreateProto(Proc proc) {
  static_assert(sizeof(Proc) == sizeof(void*), "procedures travel as one pointer");
  // The result has the same type as the argument, so the compiler still checks it against the
  // setter that receives it. Passing RunExportCommand yields a value fit for
  // AVToolButtonSetExecuteProc. gExtensionID is read here, so it must be set before the first
  // callback is made.
  return reinterpret_cast<Proc>(ASCallbackCreate(gExtensionID, reinterpret_cast<void*>(proc)));
}

// ---------------------------------------------------------------------------
// AcroSupport

inline ASVersion HFTGetVersion(HFT hft) {
  // Goes through the AcroSupport table whichever table is being asked about, so that one must be
  // obtained first.
  return HFTEntryAs<HFTGetVersionProc>(gAcroSupportHFT, HFTGetVersionSel)(hft);
}
// The buffer must hold itemSize times nItems bytes: items of 4 and a count of 100 need 400. The
// result counts items, not bytes, and may fall short of nItems at the end of the stream.
inline ASTCount ASStmRead(char* ptr, ASTArraySize itemSize, ASTCount nItems, ASStm stm) {
  return HFTEntryAs<ASStmReadProc>(gAcroSupportHFT, ASStmReadSel)(ptr, itemSize, nItems, stm);
}
// Ends the use of a stream opened with CosStreamOpenStm; each one opened needs this call once
// reading is over.
inline ASInt32 ASStmClose(ASStm stm) {
  return HFTEntryAs<ASStmCloseProc>(gAcroSupportHFT, ASStmCloseSel)(stm);
}

// ---------------------------------------------------------------------------
// AcroView

inline void AVAlertNote(const char* msg) {
  // Needs the AcroView table, so a failure before that table is obtained cannot be reported this
  // way.
  HFTEntryAs<AVAlertNoteProc>(gAcroViewHFT, AVAlertNoteSel)(msg);
}
inline void AVAppGetVersion(AVTVersionNumPart* majorP, AVTVersionNumPart* minorP) {
  HFTEntryAs<AVAppGetVersionProc>(gAcroViewHFT, AVAppGetVersionSel)(majorP, minorP);
}
// Gives null when no document is open, so test the result before passing it to AVDocGetPDDoc.
inline AVDoc AVAppGetActiveDoc() {
  return HFTEntryAs<AVAppGetActiveDocProc>(gAcroViewHFT, AVAppGetActiveDocSel)();
}
inline AVMenubar AVAppGetMenubar() {
  return HFTEntryAs<AVAppGetMenubarProc>(gAcroViewHFT, AVAppGetMenubarSel)();
}
inline AVToolBar AVAppGetToolBar() {
  return HFTEntryAs<AVAppGetToolBarProc>(gAcroViewHFT, AVAppGetToolBarSel)();
}
// The PDDoc still belongs to the AVDoc, so the caller must not close it separately.
inline PDDoc AVDocGetPDDoc(AVDoc avDoc) {
  return HFTEntryAs<AVDocGetPDDocProc>(gAcroViewHFT, AVDocGetPDDocSel)(avDoc);
}
// Null when the bar has no menu of that name. Otherwise the caller holds the menu until
// AVMenuRelease.
inline AVMenu AVMenubarAcquireMenuByName(AVMenubar menubar, const char* name) {
  return HFTEntryAs<AVMenubarAcquireMenuByNameProc>(gAcroViewHFT, AVMenubarAcquireMenuByNameSel)(
      menubar, name);
}
inline void AVMenubarAddMenu(AVMenubar menubar, AVMenu menu, AVMenuIndex menuIndex) {
  HFTEntryAs<AVMenubarAddMenuProc>(gAcroViewHFT, AVMenubarAddMenuSel)(menubar, menu, menuIndex);
}
// The title is what the user reads; the name is the identifier by which AVMenubarAcquireMenuByName
// finds a menu.
inline AVMenu AVMenuNew(const char* title, const char* name, ASExtension owner) {
  return HFTEntryAs<AVMenuNewProc>(gAcroViewHFT, AVMenuNewSel)(title, name, owner);
}
inline void AVMenuRelease(AVMenu menu) {
  HFTEntryAs<AVMenuReleaseProc>(gAcroViewHFT, AVMenuReleaseSel)(menu);
}
// The index is a position counted from 0, or APPEND_MENUITEM to put the item last.
inline void AVMenuAddMenuItem(AVMenu menu, AVMenuItem menuItem, AVMenuIndex menuItemIndex) {
  HFTEntryAs<AVMenuAddMenuItemProc>(gAcroViewHFT, AVMenuAddMenuItemSel)(menu, menuItem,
                                                                      menuItemIndex);
}
// Submenu and icon may be null, as for all of this plug-in's items. With longMenusOnly true the
// item shows only when the host displays long menus.
inline AVMenuItem AVMenuItemNew(const char* title, const char* name, AVMenu submenu,
                                ASBool longMenusOnly, char shortcut, AVFlagBits16 flags,
                                AVIcon icon, ASExtension owner) {
  return HFTEntryAs<AVMenuItemNewProc>(gAcroViewHFT, AVMenuItemNewSel)(
      title, name, submenu, longMenusOnly, shortcut, flags, icon, owner);
}
// Pass a procedure wrapped by ASCallbackCreateProto, not the bare function. The host hands data
// back as the procedure's argument on each run.
inline void AVMenuItemSetExecuteProc(AVMenuItem menuItem, AVExecuteProc proc, void* data) {
  HFTEntryAs<AVMenuItemSetExecuteProcProc>(gAcroViewHFT, AVMenuItemSetExecuteProcSel)(menuItem,
                                                                                    proc, data);
}
inline void AVMenuItemSetComputeEnabledProc(AVMenuItem menuItem, AVComputeEnabledProc proc,
                                            void* data) {
  HFTEntryAs<AVMenuItemSetComputeEnabledProcProc>(gAcroViewHFT,
                                                  AVMenuItemSetComputeEnabledProcSel)(menuItem,
                                                                                      proc, data);
}
// Buttons are looked up by atom, whereas menus are looked up by plain string, so the name has to
// go through ASAtomFromString first.
inline AVToolButton AVToolBarGetButtonByName(AVToolBar toolBar, ASAtom buttonName) {
  return HFTEntryAs<AVToolBarGetButtonByNameProc>(gAcroViewHFT, AVToolBarGetButtonByNameSel)(
      toolBar, buttonName);
}
// The flag picks the side of otherButton: true places the new button before it, false after it.
inline void AVToolBarAddButton(AVToolBar toolBar, AVToolButton button, ASBool before,
                               AVToolButton otherButton) {
  HFTEntryAs<AVToolBarAddButtonProc>(gAcroViewHFT, AVToolBarAddButtonSel)(toolBar, button, before,
                                                                        otherButton);
}
inline AVToolButton AVToolButtonNew(ASAtom name, AVIcon icon, ASBool longOnly,
                                    ASBool isSeparator) {
  return HFTEntryAs<AVToolButtonNewProc>(gAcroViewHFT, AVToolButtonNewSel)(name, icon, longOnly,
                                                                         isSeparator);
}
inline void AVToolButtonSetExecuteProc(AVToolButton button, AVExecuteProc proc, void* data) {
  HFTEntryAs<AVToolButtonSetExecuteProcProc>(gAcroViewHFT, AVToolButtonSetExecuteProcSel)(
      button, proc, data);
}
inline void AVToolButtonSetComputeEnabledProc(AVToolButton button, AVComputeEnabledProc proc,
                                              void* data) {
  HFTEntryAs<AVToolButtonSetComputeEnabledProcProc>(
      gAcroViewHFT, AVToolButtonSetComputeEnabledProcSel)(button, proc, data);
}
inline void AVToolButtonSetHelpText(AVToolButton button, const char* text) {
  HFTEntryAs<AVToolButtonSetHelpTextProc>(gAcroViewHFT, AVToolButtonSetHelpTextSel)(button, text);
}

// ---------------------------------------------------------------------------
// PDModel

inline ASInt32 PDDocGetNumPages(PDDoc doc) {
  // Page numbers count from 0, so a result of 3 means pages 0, 1 and 2 for PDDocAcquirePage.
  return HFTEntryAs<PDDocGetNumPagesProc>(gPDModelHFT, PDDocGetNumPagesSel)(doc);
}
// Each page acquired must be matched by one PDPageRelease, also on paths that leave early.
inline PDPage PDDocAcquirePage(PDDoc doc, ASInt32 pageNum) {
  return HFTEntryAs<PDDocAcquirePageProc>(gPDModelHFT, PDDocAcquirePageSel)(doc, pageNum);
}
// Gives back a page that PDDocAcquirePage acquired, so the document can close.
inline void PDPageRelease(PDPage page) {
  HFTEntryAs<PDPageReleaseProc>(gPDModelHFT, PDPageReleaseSel)(page);
}
inline ASInt32 PDPageGetNumAnnots(PDPage aPage) {
  return HFTEntryAs<PDPageGetNumAnnotsProc>(gPDModelHFT, PDPageGetNumAnnotsSel)(aPage);
}
// The index runs from 0 to PDPageGetNumAnnots minus 1.
inline PDAnnot PDPageGetAnnot(PDPage aPage, ASInt32 annotIndex) {
  return HFTEntryAs<PDPageGetAnnotProc>(gPDModelHFT, PDPageGetAnnotSel)(aPage, annotIndex);
}
inline ASBool PDAnnotIsValid(PDAnnot anAnnot) {
  return HFTEntryAs<PDAnnotIsValidProc>(gPDModelHFT, PDAnnotIsValidSel)(anAnnot);
}
// Equal strings share one atom, so compare the result with an atom from ASAtomFromString rather
// than comparing text.
inline ASAtom PDAnnotGetSubtype(PDAnnot anAnnot) {
  return HFTEntryAs<PDAnnotGetSubtypeProc>(gPDModelHFT, PDAnnotGetSubtypeSel)(anAnnot);
}
// Leads from the annotation to its underlying dictionary, whose entries CosDictGet can then read.
inline CosObj PDAnnotGetCosObj(PDAnnot anAnnot) {
  return HFTEntryAs<PDAnnotGetCosObjProc>(gPDModelHFT, PDAnnotGetCosObjSel)(anAnnot);
}

// ---------------------------------------------------------------------------
// Cos

inline CosType CosObjGetType(CosObj obj) {
  return HFTEntryAs<CosObjGetTypeProc>(gCosHFT, CosObjGetTypeSel)(obj);
}
// Valid only for a name object, so check CosObjGetType first.
inline ASAtom CosNameValue(CosObj obj) {
  return HFTEntryAs<CosNameValueProc>(gCosHFT, CosNameValueSel)(obj);
}
// A missing key yields the null object rather than an error, so test the type of the result before
// using it.
inline CosObj CosDictGet(CosObj dict, ASAtom key) {
  return HFTEntryAs<CosDictGetProc>(gCosHFT, CosDictGetSel)(dict, key);
}
// The mode decides whether the data arrives decoded by the stream's filters or raw. Check first
// that the object is a stream, and finish with ASStmClose.
inline ASStm CosStreamOpenStm(CosObj stream, CosStreamOpenMode mode) {
  return HFTEntryAs<CosStreamOpenStmProc>(gCosHFT, CosStreamOpenStmSel)(stream, mode);
}
