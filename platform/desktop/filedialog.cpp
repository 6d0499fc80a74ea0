/*
 * A modal file dialog is answered by callbacks instead of a window. DoModal records its settings
 * in one process-wide state, asks the installed answerer for a name, completes that name to a path
 * and, for a save over an existing file, asks the confirmer. Callbacks must be installed before
 * DoModal runs, or it cancels.
 */
#include "filedialog.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <mutex>

namespace {
// The lock guards all the other fields, so a callback and its context are always replaced and read
// as a pair.
struct DialogState {
  std::mutex lock;
  DesktopFileDialogAnswerer answerer = nullptr;
  void* answererContext = nullptr;
  DesktopOverwriteConfirmer confirmer = nullptr;
  void* confirmerContext = nullptr;
  DesktopFileDialogSettings last;
  int count = 0;
};

// Built on first use, so it is ready even when called during static initialisation.
DialogState& State() {
  static DialogState state;
  return state;
}

bool FileExists(const std::string& path) {
  struct stat st;
  // lstat does not follow links, so a dangling symbolic link counts as existing.
  return lstat(path.c_str(), &st) == 0;
}
}  // namespace

void DesktopSetFileDialogAnswerer(DesktopFileDialogAnswerer answerer, void* context) {
  std::lock_guard<std::mutex> guard(State().lock);
  State().answerer = answerer;
  State().answererContext = context;
}

void DesktopSetOverwriteConfirmer(DesktopOverwriteConfirmer confirmer, void* context) {
  std::lock_guard<std::mutex> guard(State().lock);
  State().confirmer = confirmer;
  State().confirmerContext = context;
}

DesktopFileDialogSettings DesktopLastFileDialogSettings() {
  std::lock_guard<std::mutex> guard(State().lock);
  return State().last;
}

int DesktopFileDialogCount() {
  std::lock_guard<std::mutex> guard(State().lock);
  return State().count;
}

std::string DesktopCompleteDialogPath(const std::string& name, const std::string& defaultExtension) {
  if (name.empty()) return std::string();
  std::string path = name;
  const std::size_t slash = path.rfind('/');
  const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  // Any dot in the last component counts as an extension: with "pdf", "a.b/model" becomes
  // "a.b/model.pdf" while "model.v2" stays. A name ending in a slash gets none.
  if (!base.empty() && base.find('.') == std::string::npos && !defaultExtension.empty()) {
    path += '.';
    path += defaultExtension;
  }
  if (path[0] != '/') {
    char cwd[PATH_MAX];
    // If the working folder cannot be read, the path stays relative.
    if (getcwd(cwd, sizeof(cwd)) != nullptr) {
      std::string folder(cwd);
      if (folder.empty() || folder.back() != '/') folder += '/';
      path = folder + path;
    }
  }
  return path;
}

CFileDialog::CFileDialog(BOOL bOpenFileDialog, LPCSTR lpszDefExt, LPCSTR lpszFileName,
                         DWORD dwFlags, LPCSTR lpszFilter, void* pParentWnd) {
  m_settings.openDialog = bOpenFileDialog != FALSE;
  m_settings.defaultExtension = lpszDefExt ? lpszDefExt : "";
  m_settings.initialFileName = lpszFileName ? lpszFileName : "";
  m_settings.flags = dwFlags;
  m_settings.filter = lpszFilter ? lpszFilter : "";
  m_settings.hasOwner = pParentWnd != nullptr;
}

CFileDialog::~CFileDialog() = default;

int CFileDialog::DoModal() {
  // Cleared first so that a cancel does not leave the path of an earlier run.
  m_path.clear();
  DesktopFileDialogAnswerer answerer;
  void* answererContext;
  DesktopOverwriteConfirmer confirmer;
  void* confirmerContext;
  {
    // Callbacks are copied out and called after the lock is released, because the mutex is not
    // recursive and a callback may use the functions above.
    std::lock_guard<std::mutex> guard(State().lock);
    State().last = m_settings;
    ++State().count;
    answerer = State().answerer;
    answererContext = State().answererContext;
    confirmer = State().confirmer;
    confirmerContext = State().confirmerContext;
  }
  std::string answer;
  if (answerer == nullptr || !answerer(m_settings, &answer, answererContext)) return IDCANCEL;
  const std::string path = DesktopCompleteDialogPath(answer, m_settings.defaultExtension);
  if (path.empty()) return IDCANCEL;
  // Tests the completed path, so an extension added above is taken into account.
  if (!m_settings.openDialog && (m_settings.flags & OFN_OVERWRITEPROMPT) != 0 && FileExists(path)) {
    if (confirmer == nullptr || !confirmer(path, confirmerContext)) return IDCANCEL;
  }
  m_path = path;
  return IDOK;
}

CString CFileDialog::GetPathName() const { return CString(m_path); }
