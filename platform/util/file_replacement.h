// A file written in place of another, so that the other is replaced only by
// a complete file. The new file is written beside the target and renamed over
// it once complete: a failure leaves any existing file alone. Where the file
// system allows, it is written without a name and only given one when
// complete, so that a write cut short, even by a kill, leaves nothing behind.
//
//   FileReplacement file;
//   if (!file.Open(target, ".mine-", &reason)) ...   // reason in words
//   write(file.fd(), ...);
//   if (int err = file.Commit()) ... DescribeFileError(err, file.folder()) ...
//
// A symbolic link is written through: the file it leads to is replaced and
// the link stays (a link that leads nowhere is replaced itself). A replaced
// file keeps its permissions.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

namespace platform_util {

// The reason an operation on the file system failed, in words a user can act on.
inline std::string DescribeFileError(int err, const std::string& folder) {
  switch (err) {
    case ENOENT: {
      // A folder that is there but takes no new files (as /proc) answers so too.
      struct stat st;
      if (::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        return "no file can be made in the folder \"" + folder + "\"";
      return "the folder \"" + folder + "\" does not exist";
    }
    case ENOTDIR:
      return "\"" + folder + "\" is not a folder";
    case EACCES:
    case EPERM:
      return "the folder \"" + folder + "\" is not writable (" + std::strerror(err) + ")";
    case EROFS:
      return "the folder \"" + folder + "\" is on a read-only file system";
    case ENOSPC:
#ifdef EDQUOT
    case EDQUOT:
#endif
      return std::string("the disk is full (") + std::strerror(err) + ")";
    case EFBIG:
      return std::string("the file grew too large (") + std::strerror(err) + ")";
    case EISDIR:
      return "it is a folder";
    default:
      return std::strerror(err);
  }
}

class FileReplacement {
 public:
  FileReplacement() = default;
  FileReplacement(const FileReplacement&) = delete;
  FileReplacement& operator=(const FileReplacement&) = delete;
  ~FileReplacement() { Abandon(); }

  // Checks the target and makes the new file, empty, in its folder (its
  // temporary name, where it needs one, starts with `prefix`). False with the
  // reason when the target cannot be replaced or no file can be made.
  bool Open(const std::string& target, const char* prefix, std::string* reason) {
    Abandon();
    if (target.empty()) return Refuse("no file name was given", reason);
    if (target.back() == '/') return Refuse("the name is that of a folder", reason);
    file_ = target;
    struct stat st;
    if (::lstat(target.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
      if (char* resolved = ::realpath(target.c_str(), nullptr)) {
        file_ = resolved;
        std::free(resolved);
      }
    }
    const std::size_t slash = file_.find_last_of('/');
    folder_ = slash == std::string::npos ? "." : slash == 0 ? "/" : file_.substr(0, slash);
    base_ = slash == std::string::npos ? file_ : file_.substr(slash + 1);

    mode_t mode = 0;
    if (::stat(file_.c_str(), &st) == 0) {
      if (S_ISDIR(st.st_mode)) return Refuse("it is a folder", reason);
      // The file is put in place by renaming: a device or a pipe would be
      // replaced by it rather than written to.
      if (!S_ISREG(st.st_mode)) return Refuse("it is not a regular file", reason);
      mode = st.st_mode & 07777;
    } else {
      const mode_t mask = ::umask(0);
      ::umask(mask);
      mode = 0666 & ~mask;
    }

    // The folder is held open and every name below is made in it, so that the
    // new file is put in place, or removed, in the folder it was made in, even
    // if that folder is moved or renamed meanwhile.
    prefix_ = prefix;
    dir_fd_ = ::open(folder_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (dir_fd_ < 0) return Refuse(DescribeFileError(errno, folder_), reason);
    // (A file without a name is named through its entry in /proc.)
    if (unnamed_first_ && ::access("/proc/self/fd", X_OK) == 0)
      fd_ = ::openat(dir_fd_, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    named_ = fd_ < 0;
    if (named_) {
      for (int attempt = 0; attempt < 64 && fd_ < 0; ++attempt) {
        temp_ = TempName();
        fd_ = ::openat(dir_fd_, temp_.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);
        if (fd_ < 0 && errno != EEXIST) break;
      }
    }
    if (fd_ < 0) {
      const int err = errno;
      named_ = false;
      Abandon();
      return Refuse(DescribeFileError(err, folder_), reason);
    }
    (void)::fchmod(fd_, mode);  // best effort: the content matters more than the mode
    return true;
  }

  // Whether to try a file without a name first (the default). Without, the
  // new file has its temporary name from the start, and a kill leaves it.
  void UseUnnamedFiles(bool use) { unnamed_first_ = use; }

  int fd() const { return fd_; }
  // The folder the file goes into (that of the file a link leads to).
  const std::string& folder() const { return folder_; }

  // Puts the complete file in the target's place: 0, or the errno of the step
  // that failed, and then nothing is left of the new file.
  int Commit() {
    if (fd_ < 0) return EBADF;
    int err = 0;
    if (::fsync(fd_) != 0 && errno != EINVAL && errno != EROFS) err = errno;
    if (err == 0 && !named_) {
      named_ = Name();
      if (!named_) err = errno;
    }
    if (::close(fd_) != 0 && err == 0) err = errno;
    fd_ = -1;
    if (err == 0 && ::renameat(dir_fd_, temp_.c_str(), dir_fd_, base_.c_str()) != 0) err = errno;
    if (err == 0) named_ = false;
    Abandon();
    return err;
  }

  // Drops the new file (also done when the object goes).
  void Abandon() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (named_) ::unlinkat(dir_fd_, temp_.c_str(), 0);
    named_ = false;
    if (dir_fd_ >= 0) ::close(dir_fd_);
    dir_fd_ = -1;
  }

 private:
  static bool Refuse(const std::string& why, std::string* reason) {
    if (reason) *reason = why;
    return false;
  }

  // A temporary name for the new file in the folder.
  std::string TempName() const {
    std::random_device random;
    char suffix[16];
    std::snprintf(suffix, sizeof(suffix), "%06x", static_cast<unsigned>(random() & 0xFFFFFF));
    return prefix_ + suffix;
  }

  // Gives the unnamed file a name of its own in the folder (in temp_), to be
  // renamed into place. False with errno set when it cannot be linked.
  bool Name() {
    const std::string self = "/proc/self/fd/" + std::to_string(fd_);
    for (int attempt = 0; attempt < 64; ++attempt) {
      temp_ = TempName();
      if (::linkat(AT_FDCWD, self.c_str(), dir_fd_, temp_.c_str(), AT_SYMLINK_FOLLOW) == 0) return true;
      if (errno != EEXIST) return false;
    }
    return false;
  }

  std::string file_;    // the file replaced (the target, or the file its link leads to)
  std::string folder_;
  std::string base_;    // its name in the folder
  std::string prefix_;
  std::string temp_;    // the new file's name in the folder while it has one of its own
  int dir_fd_ = -1;     // the folder
  int fd_ = -1;
  bool named_ = false;  // whether temp_ names the new file in the folder, to be removed on failure
  bool unnamed_first_ = true;
};

}  // namespace platform_util
