// ShellExecuteA for the "open" verb: hands the file to the desktop's opener
// (xdg-open; the variable TRAXEL_OPENER names another program) without a shell,
// and answers with the Win32 result codes.
#include <errno.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "win32.h"

namespace {

constexpr intptr_t kFileNotFound = 2;   // ERROR_FILE_NOT_FOUND
constexpr intptr_t kPathNotFound = 3;   // ERROR_PATH_NOT_FOUND
constexpr intptr_t kNoAssociation = SE_ERR_NOASSOC;
constexpr intptr_t kStarted = 42;       // any value above 32 means success

HINSTANCE Result(intptr_t code) { return reinterpret_cast<HINSTANCE>(code); }

bool IsExecutableFile(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && access(path.c_str(), X_OK) == 0;
}

// The opener's full path, or empty when the desktop has none.
std::string FindOpener() {
  const char* configured = std::getenv("TRAXEL_OPENER");
  const std::string program = (configured != nullptr && *configured != '\0') ? configured : "xdg-open";
  if (program.find('/') != std::string::npos) return IsExecutableFile(program) ? program : std::string();
  const char* search = std::getenv("PATH");
  const std::string path = search != nullptr ? search : "/usr/local/bin:/usr/bin:/bin";
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t colon = path.find(':', start);
    if (colon == std::string::npos) colon = path.size();
    const std::string folder = colon == start ? "." : path.substr(start, colon - start);
    const std::string candidate = folder + "/" + program;
    if (IsExecutableFile(candidate)) return candidate;
    start = colon + 1;
  }
  return std::string();
}

// Starts the opener on the file, detached from this process. False when it could
// not be started.
bool StartOpener(const std::string& opener, const std::string& file) {
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) return false;
  // Everything the child needs is made before fork: after it only
  // async-signal-safe calls are made.
  const char* argv[] = {opener.c_str(), file.c_str(), nullptr};
  const pid_t child = fork();
  if (child < 0) {
    close(report[0]);
    close(report[1]);
    return false;
  }
  if (child == 0) {
    // The opener runs in a grandchild so that it never becomes our zombie.
    const pid_t grandchild = fork();
    if (grandchild == 0) {
      const int null_input = open("/dev/null", O_RDONLY);
      if (null_input >= 0) {
        dup2(null_input, STDIN_FILENO);
        if (null_input != STDIN_FILENO) close(null_input);
      }
      execv(argv[0], const_cast<char* const*>(argv));
      const int error = errno;
      ssize_t ignored = write(report[1], &error, sizeof(error));
      (void)ignored;
      _exit(127);
    }
    _exit(grandchild < 0 ? 1 : 0);
  }
  close(report[1]);
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  const bool forked = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  // The pipe closes on a successful exec; an errno arrives when it failed.
  int error = 0;
  ssize_t got;
  do {
    got = read(report[0], &error, sizeof(error));
  } while (got < 0 && errno == EINTR);
  close(report[0]);
  return forked && got == 0;
}

}  // namespace

extern "C" HINSTANCE WINAPI ShellExecuteA(HWND, LPCSTR lpOperation, LPCSTR lpFile, LPCSTR,
                                          LPCSTR lpDirectory, int) {
  if (lpFile == nullptr || *lpFile == '\0') return Result(kFileNotFound);
  const bool open_verb = lpOperation == nullptr || strcasecmp(lpOperation, "open") == 0;
  std::string file(lpFile);
  if (file[0] != '/' && lpDirectory != nullptr && *lpDirectory != '\0') {
    file = std::string(lpDirectory) + "/" + file;
  }
  struct stat info;
  if (stat(file.c_str(), &info) != 0) {
    return Result(errno == ENOTDIR ? kPathNotFound : kFileNotFound);
  }
  if (!open_verb) return Result(kNoAssociation);
  const std::string opener = FindOpener();
  if (opener.empty()) return Result(kNoAssociation);
  return Result(StartOpener(opener, file) ? kStarted : kNoAssociation);
}
