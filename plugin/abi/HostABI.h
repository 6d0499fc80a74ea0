// The host's plug-in interface: the types, records, table names, selectors and
// procedure types that the host and a plug-in module exchange. Both sides include
// this header and nothing else of each other.
//
// Layouts follow the 32-bit Windows host: 16-bit booleans and atoms, two-word
// Cos objects and annotations passed by value, pointers for every other handle.
// On other systems the same declarations compile with the native pointer width;
// code must address record fields by name, never by byte offset.
#pragma once

#include <stddef.h>
#include <stdint.h>

// ---------------------------------------------------------------------------
// Calling conventions
//
// Every procedure crossing the boundary (table entries, callbacks) uses the C
// default convention; only the module's entry uses the Windows API convention.
// The keywords only mean something on 32-bit x86 Windows; elsewhere they would
// be ignored with a warning, so they are left out.
#if defined(_WIN32) && !defined(_WIN64)
#define HOSTCALL __cdecl
#define PIENTRY __stdcall
#else
#define HOSTCALL
#define PIENTRY
#endif

// The entry must be found by its plain name. On Windows the module's .def file
// exports it undecorated ("PlugInMain = PlugInMain@16"); elsewhere it must stay
// visible when the module is built with hidden visibility.
#if defined(_WIN32)
#define PIEXPORT
#else
#define PIEXPORT __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

// ---------------------------------------------------------------------------
// Scalar types

typedef uint16_t ASBool;  // never C++ bool: the host reads all 16 bits
typedef uint16_t ASAtom;
typedef uint8_t ASUns8;
typedef int8_t ASInt8;
typedef uint16_t ASUns16;
typedef int16_t ASInt16;
typedef uint32_t ASUns32;
typedef int32_t ASInt32;
typedef ASUns32 ASVersion;   // major in the high half: 0x00050001 is 5.1
typedef ASInt32 ASTCount;    // item counts of stream reads
typedef ASInt32 ASTArraySize;
typedef ASInt16 AVTVersionNumPart;
typedef ASInt32 AVMenuIndex;
typedef ASInt16 AVFlagBits16;
typedef ASInt32 CosType;
typedef ASInt16 ASEnum8;  // 16 bits wide on the Windows host
typedef ASEnum8 CosStreamOpenMode;

#define ASAtomNull ((ASAtom)0xFFFF)
#define HFT_ERROR_NO_VERSION ((ASVersion)0xFFFFFFFFu)
#define HANDSHAKE_V0200 ((ASUns32)0x00020000u)

#define APPEND_MENU 9999
#define APPEND_MENUITEM 9999
#define PREPEND_MENU (-2)
#define PREPEND_MENUITEM (-2)
#define NO_SHORTCUT 0

// Cos object types (CosObjGetType).
enum {
  CosNull = 0,
  CosInteger = 1,
  CosFixed = 2,
  CosReal = 2,
  CosBoolean = 3,
  CosName = 4,
  CosString = 5,
  CosDict = 6,
  CosArray = 7,
  CosStream = 8
};

// Stream open modes (CosStreamOpenStm).
enum {
  cosOpenRaw = 0,         // neither decrypted nor decoded
  cosOpenUnfiltered = 1,  // decrypted only
  cosOpenFiltered = 2,    // decrypted and every filter applied
  cosOpenIgnoreCryptRaw = 3,
  cosOpenIgnoreCryptUnfiltered = 4,
  cosOpenIgnoreCryptFiltered = 5
};

// ---------------------------------------------------------------------------
// Handles

// Two 32-bit words passed and returned by value. They must stay plain
// aggregates (no constructor, no destructor) so that every compiler returns
// them in registers the way the host does.
typedef struct CosObj {
  ASInt32 a;
  ASInt32 b;
} CosObj;

typedef struct PDAnnot {
  ASInt32 a;
  ASInt32 b;
} PDAnnot;

typedef struct _t_ASExtension* ASExtension;
typedef ASExtension ExtensionID;
typedef struct _t_AVDoc* AVDoc;
typedef struct _t_PDDoc* PDDoc;
typedef struct _t_PDPage* PDPage;
typedef struct _t_CosDoc* CosDoc;
typedef struct _t_AVMenubar* AVMenubar;
typedef struct _t_AVMenu* AVMenu;
typedef struct _t_AVMenuItem* AVMenuItem;
typedef struct _t_AVToolBar* AVToolBar;
typedef struct _t_AVToolButton* AVToolButton;
typedef struct _t_ASStm* ASStm;

typedef void* ASCallback;
typedef void* AVIcon;  // a bitmap handle on Windows

typedef void* HFTEntry;
typedef HFTEntry* HFT;

// Procedures a plug-in hands to the host for menu items and toolbar buttons.
typedef void(HOSTCALL* AVExecuteProc)(void* clientData);
typedef ASBool(HOSTCALL* AVComputeEnabledProc)(void* clientData);

// ---------------------------------------------------------------------------
// Entry, setup and handshake

// Second argument of the setup procedure.
typedef struct PISDKData_V0200 {
  ASUns32 handshakeVersion;      // in: always HANDSHAKE_V0200
  ASExtension extensionID;       // in
  HFT coreHFT;                   // in
  ASCallback handshakeCallback;  // out: the handshake procedure
} PISDKData_V0200;

// Second argument of the handshake procedure.
typedef struct PIHandshakeData_V0200 {
  ASUns32 handshakeVersion;                     // in
  ASAtom appName;                               // in: the host's name
  ASAtom extensionName;                         // out: the plug-in's name
  ASCallback exportHFTsCallback;                // out, may be null
  ASCallback importReplaceAndRegisterCallback;  // out, may be null
  ASCallback initCallback;                      // out, may be null
  ASCallback unloadCallback;                    // out, may be null
} PIHandshakeData_V0200;

// Fourth argument of the entry on Windows. It may only grow at its end.
typedef struct PIWindowsData_V0200 {
  void* mainWindow;      // HWND
  void* moduleInstance;  // HINSTANCE of the plug-in module
} PIWindowsData_V0200;

typedef ASBool(HOSTCALL* PISetupSDKProcType)(ASUns32 handshakeVersion, void* sdkData);
typedef ASBool(HOSTCALL* PIHandshakeProcType)(ASUns32 handshakeVersion, void* handshakeData);
// Export-tables, import-replace-register, init and unload.
typedef ASBool(HOSTCALL* PILifecycleProcType)(void);
typedef ASBool(PIENTRY* PlugInMainProcType)(ASUns32 appHandshakeVersion, ASUns32* handshakeVersion,
                                            PISetupSDKProcType* setupProc, void* platformData);

#define PI_ENTRY_NAME "PlugInMain"

// The module's one export.
PIEXPORT ASBool PIENTRY PlugInMain(ASUns32 appHandshakeVersion, ASUns32* handshakeVersion,
                                   PISetupSDKProcType* setupProc, void* platformData);

// ---------------------------------------------------------------------------
// Host function tables: names, and the versions the version-9 host serves.

#define HFT_NAME_CORE "Core"
#define HFT_NAME_ACROSUPPORT "AcroSupport"
#define HFT_NAME_COS "Cos"
#define HFT_NAME_PDMODEL "PDModel"
#define HFT_NAME_PDFEDITWRITE "PDFEditWrite"
#define HFT_NAME_PDFEDITREAD "PDFEditRead"
#define HFT_NAME_PDSYSFONT "PDSysFont"
#define HFT_NAME_PAGEPDECONTENT "PagePDEContent"
#define HFT_NAME_ACROVIEW "AcroView"
#define HFT_NAME_PDSWRITE "PDSWrite"
#define HFT_NAME_PDSREAD "PDSRead"
#define HFT_NAME_WIN "Win"
#define HFT_NAME_ASEXTRA "ASExtra"

#define HFT_V9_CORE 0x00050000u
#define HFT_V9_ACROSUPPORT 0x00090000u
#define HFT_V9_COS 0x00090000u
#define HFT_V9_PDMODEL 0x00090000u
#define HFT_V9_PDFEDITWRITE 0x00090000u
#define HFT_V9_PDFEDITREAD 0x00090000u
#define HFT_V9_PDSYSFONT 0x00040000u
#define HFT_V9_PAGEPDECONTENT 0x00060000u
#define HFT_V9_ACROVIEW 0x00090000u
#define HFT_V9_PDSWRITE 0x00080000u
#define HFT_V9_PDSREAD 0x00080000u
#define HFT_V9_WIN 0x00090000u
#define HFT_V9_ASEXTRA 0x00090000u

// ---------------------------------------------------------------------------
// Selectors: the index of each operation in its table. Slot 0 is never used.

enum CoreSelector {
  ASAtomFromStringSel = 5,
  ASAtomGetStringSel = 7,
  ASCallbackCreateSel = 8,
  ASCallbackDestroySel = 9,
  ASExtensionMgrGetHFTSel = 10,
  CoreTableMinLength = 11
};

enum AcroSupportSelector {
  ASStmReadSel = 43,
  ASStmCloseSel = 45,
  HFTGetVersionSel = 103,
  AcroSupportTableMinLength = 104
};

enum AcroViewSelector {
  AVAlertNoteSel = 5,
  AVAppGetVersionSel = 7,
  AVAppGetActiveDocSel = 12,
  AVAppGetMenubarSel = 16,
  AVAppGetToolBarSel = 17,
  AVDocGetPDDocSel = 48,
  AVMenubarAcquireMenuByNameSel = 71,
  AVMenubarAddMenuSel = 77,
  AVMenuNewSel = 78,
  AVMenuReleaseSel = 80,
  AVMenuAddMenuItemSel = 89,
  AVMenuItemNewSel = 90,
  AVMenuItemReleaseSel = 92,
  AVMenuItemSetExecuteProcSel = 99,
  AVMenuItemSetComputeEnabledProcSel = 100,
  AVToolBarGetButtonByNameSel = 163,
  AVToolBarAddButtonSel = 165,
  AVToolButtonNewSel = 169,
  AVToolButtonSetExecuteProcSel = 175,
  AVToolButtonSetComputeEnabledProcSel = 176,
  AVToolButtonSetHelpTextSel = 214,
  AcroViewTableMinLength = 215
};

enum PDModelSelector {
  PDAnnotIsValidSel = 15,
  PDAnnotGetSubtypeSel = 16,
  PDAnnotGetCosObjSel = 26,
  PDDocGetNumPagesSel = 83,
  PDDocAcquirePageSel = 84,
  PDPageReleaseSel = 138,
  PDPageGetAnnotSel = 152,
  PDPageGetNumAnnotsSel = 157,
  PDModelTableMinLength = 158
};

enum CosSelector {
  CosObjGetTypeSel = 2,
  CosNameValueSel = 19,
  CosDictGetSel = 21,
  CosStreamOpenStmSel = 32,
  CosTableMinLength = 33
};

// ---------------------------------------------------------------------------
// Procedure types of the operations, one per selector above.

// Core
typedef ASAtom(HOSTCALL* ASAtomFromStringProc)(const char* nameStr);
typedef const char*(HOSTCALL* ASAtomGetStringProc)(ASAtom atm);
typedef ASCallback(HOSTCALL* ASCallbackCreateProc)(ASExtension extension, void* proc);
typedef void(HOSTCALL* ASCallbackDestroyProc)(ASCallback callback);
typedef HFT(HOSTCALL* ASExtensionMgrGetHFTProc)(ASAtom name, ASVersion version);

// AcroSupport
typedef ASTCount(HOSTCALL* ASStmReadProc)(char* ptr, ASTArraySize itemSize, ASTCount nItems,
                                          ASStm stm);
typedef ASInt32(HOSTCALL* ASStmCloseProc)(ASStm stm);
typedef ASVersion(HOSTCALL* HFTGetVersionProc)(HFT hft);

// AcroView
typedef void(HOSTCALL* AVAlertNoteProc)(const char* msg);
typedef void(HOSTCALL* AVAppGetVersionProc)(AVTVersionNumPart* majorP, AVTVersionNumPart* minorP);
typedef AVDoc(HOSTCALL* AVAppGetActiveDocProc)(void);
typedef AVMenubar(HOSTCALL* AVAppGetMenubarProc)(void);
typedef AVToolBar(HOSTCALL* AVAppGetToolBarProc)(void);
typedef PDDoc(HOSTCALL* AVDocGetPDDocProc)(AVDoc avDoc);
typedef AVMenu(HOSTCALL* AVMenubarAcquireMenuByNameProc)(AVMenubar menubar, const char* name);
typedef void(HOSTCALL* AVMenubarAddMenuProc)(AVMenubar menubar, AVMenu menu, AVMenuIndex menuIndex);
typedef AVMenu(HOSTCALL* AVMenuNewProc)(const char* title, const char* name, ASExtension owner);
typedef void(HOSTCALL* AVMenuReleaseProc)(AVMenu menu);
typedef void(HOSTCALL* AVMenuAddMenuItemProc)(AVMenu menu, AVMenuItem menuItem,
                                              AVMenuIndex menuItemIndex);
// The shortcut travels as a char widened to one argument slot.
typedef AVMenuItem(HOSTCALL* AVMenuItemNewProc)(const char* title, const char* name, AVMenu submenu,
                                                ASBool longMenusOnly, char shortcut,
                                                AVFlagBits16 flags, AVIcon icon,
                                                ASExtension owner);
typedef void(HOSTCALL* AVMenuItemReleaseProc)(AVMenuItem menuItem);
typedef void(HOSTCALL* AVMenuItemSetExecuteProcProc)(AVMenuItem menuItem, AVExecuteProc proc,
                                                     void* data);
typedef void(HOSTCALL* AVMenuItemSetComputeEnabledProcProc)(AVMenuItem menuItem,
                                                            AVComputeEnabledProc proc, void* data);
typedef AVToolButton(HOSTCALL* AVToolBarGetButtonByNameProc)(AVToolBar toolBar, ASAtom buttonName);
typedef void(HOSTCALL* AVToolBarAddButtonProc)(AVToolBar toolBar, AVToolButton button,
                                               ASBool before, AVToolButton otherButton);
typedef AVToolButton(HOSTCALL* AVToolButtonNewProc)(ASAtom name, AVIcon icon, ASBool longOnly,
                                                    ASBool isSeparator);
typedef void(HOSTCALL* AVToolButtonSetExecuteProcProc)(AVToolButton button, AVExecuteProc proc,
                                                       void* data);
typedef void(HOSTCALL* AVToolButtonSetComputeEnabledProcProc)(AVToolButton button,
                                                              AVComputeEnabledProc proc,
                                                              void* data);
typedef void(HOSTCALL* AVToolButtonSetHelpTextProc)(AVToolButton button, const char* text);

// PDModel
typedef ASBool(HOSTCALL* PDAnnotIsValidProc)(PDAnnot anAnnot);
typedef ASAtom(HOSTCALL* PDAnnotGetSubtypeProc)(PDAnnot anAnnot);
typedef CosObj(HOSTCALL* PDAnnotGetCosObjProc)(PDAnnot anAnnot);
typedef ASInt32(HOSTCALL* PDDocGetNumPagesProc)(PDDoc doc);
typedef PDPage(HOSTCALL* PDDocAcquirePageProc)(PDDoc doc, ASInt32 pageNum);
typedef void(HOSTCALL* PDPageReleaseProc)(PDPage page);
typedef PDAnnot(HOSTCALL* PDPageGetAnnotProc)(PDPage aPage, ASInt32 annotIndex);
typedef ASInt32(HOSTCALL* PDPageGetNumAnnotsProc)(PDPage aPage);

// Cos
typedef CosType(HOSTCALL* CosObjGetTypeProc)(CosObj obj);
typedef ASAtom(HOSTCALL* CosNameValueProc)(CosObj obj);
typedef CosObj(HOSTCALL* CosDictGetProc)(CosObj dict, ASAtom key);
typedef ASStm(HOSTCALL* CosStreamOpenStmProc)(CosObj stream, CosStreamOpenMode mode);

#ifdef __cplusplus
}  // extern "C"

// The entry of a table at a selector, as the procedure type the caller names.
// The entry is read anew on every call, so a replaced entry takes effect at once.
template <typename Proc>
inline Proc HFTEntryAs(HFT table, unsigned selector) {
  return reinterpret_cast<Proc>(table[selector]);
}
#endif

// ---------------------------------------------------------------------------
// The layout the 32-bit Windows host expects.
#if defined(_WIN32) && !defined(_WIN64)
#ifdef __cplusplus
#define HOSTABI_STATIC_ASSERT static_assert
#else
#define HOSTABI_STATIC_ASSERT _Static_assert
#endif
HOSTABI_STATIC_ASSERT(sizeof(ASBool) == 2, "ASBool is 16 bits");
HOSTABI_STATIC_ASSERT(sizeof(ASAtom) == 2, "ASAtom is 16 bits");
HOSTABI_STATIC_ASSERT(sizeof(CosStreamOpenMode) == 2, "open mode is 16 bits");
HOSTABI_STATIC_ASSERT(sizeof(CosObj) == 8, "CosObj is two words");
HOSTABI_STATIC_ASSERT(sizeof(PDAnnot) == 8, "PDAnnot is two words");
HOSTABI_STATIC_ASSERT(sizeof(HFT) == 4 && sizeof(ASCallback) == 4, "32-bit handles");
HOSTABI_STATIC_ASSERT(offsetof(PISDKData_V0200, handshakeVersion) == 0, "setup record");
HOSTABI_STATIC_ASSERT(offsetof(PISDKData_V0200, extensionID) == 4, "setup record");
HOSTABI_STATIC_ASSERT(offsetof(PISDKData_V0200, coreHFT) == 8, "setup record");
HOSTABI_STATIC_ASSERT(offsetof(PISDKData_V0200, handshakeCallback) == 12, "setup record");
HOSTABI_STATIC_ASSERT(sizeof(PISDKData_V0200) == 16, "setup record");
HOSTABI_STATIC_ASSERT(offsetof(PIHandshakeData_V0200, handshakeVersion) == 0, "handshake record");
HOSTABI_STATIC_ASSERT(offsetof(PIHandshakeData_V0200, appName) == 4, "handshake record");
HOSTABI_STATIC_ASSERT(offsetof(PIHandshakeData_V0200, extensionName) == 6, "handshake record");
HOSTABI_STATIC_ASSERT(offsetof(PIHandshakeData_V0200, exportHFTsCallback) == 8, "handshake record");
HOSTABI_STATIC_ASSERT(offsetof(PIHandshakeData_V0200, importReplaceAndRegisterCallback) == 12,
                      "handshake record");
HOSTABI_STATIC_ASSERT(offsetof(PIHandshakeData_V0200, initCallback) == 16, "handshake record");
HOSTABI_STATIC_ASSERT(offsetof(PIHandshakeData_V0200, unloadCallback) == 20, "handshake record");
HOSTABI_STATIC_ASSERT(sizeof(PIHandshakeData_V0200) == 24, "handshake record");
HOSTABI_STATIC_ASSERT(offsetof(PIWindowsData_V0200, moduleInstance) == 4, "windows data record");
#undef HOSTABI_STATIC_ASSERT
#endif
