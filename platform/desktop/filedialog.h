// The file dialog of the MFC stand-in. There is no window system here, so the
// process that hosts the dialog answers it: the host installs an answerer that
// gives a path (or cancels) and a confirmer that decides whether an existing
// file may be replaced. Every setting a dialog was made with stays readable.
#pragma once

#if defined(_WIN32)
#include <afxdlgs.h>
#else

#include <string>

#include "mfc.h"
#include "win32.h"

#define OFN_READONLY 0x00000001
#define OFN_OVERWRITEPROMPT 0x00000002
#define OFN_HIDEREADONLY 0x00000004

// What a dialog was asked to show.
struct DesktopFileDialogSettings {
  bool openDialog = false;  // false: a save dialog
  std::string defaultExtension;
  std::string initialFileName;
  DWORD flags = 0;
  std::string filter;
  bool hasOwner = false;
};

// Answers a dialog: returns true with the chosen name in *path, or false to cancel.
// The name may be relative and may lack the default extension; the dialog completes it.
typedef bool (*DesktopFileDialogAnswerer)(const DesktopFileDialogSettings& settings,
                                          std::string* path, void* context);
// Asked when the chosen file exists and the dialog prompts before replacing:
// true replaces it, false returns to the caller as a cancel.
typedef bool (*DesktopOverwriteConfirmer)(const std::string& path, void* context);

// Null answerer: every dialog is cancelled. Null confirmer: nothing is replaced.
DESKTOP_API void DesktopSetFileDialogAnswerer(DesktopFileDialogAnswerer answerer, void* context);
DESKTOP_API void DesktopSetOverwriteConfirmer(DesktopOverwriteConfirmer confirmer, void* context);

// The settings of the dialog shown last, and how many were shown since start.
DESKTOP_API DesktopFileDialogSettings DesktopLastFileDialogSettings();
DESKTOP_API int DesktopFileDialogCount();

// Completes an answered name as the dialog does: the default extension is added
// to a file name that has none, and a relative name is taken from the working folder.
DESKTOP_API std::string DesktopCompleteDialogPath(const std::string& name,
                                                  const std::string& defaultExtension);

class DESKTOP_API CFileDialog {
 public:
  CFileDialog(BOOL bOpenFileDialog, LPCSTR lpszDefExt = nullptr, LPCSTR lpszFileName = nullptr,
              DWORD dwFlags = OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT, LPCSTR lpszFilter = nullptr,
              void* pParentWnd = nullptr);
  virtual ~CFileDialog();

  // IDOK with a path, or IDCANCEL.
  virtual int DoModal();
  // The full path chosen; empty before DoModal or after a cancel.
  CString GetPathName() const;

  const DesktopFileDialogSettings& Settings() const { return m_settings; }

 private:
  DesktopFileDialogSettings m_settings;
  std::string m_path;
};

#endif
