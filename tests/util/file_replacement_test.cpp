// The file replacement on both of its roads: a file without a name until it
// is complete, and the named temporary file used where the file system has no
// files without a name.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "TestFiles.h"
#include "file_replacement.h"

namespace {

using platform_util::FileReplacement;
using testfiles::NamesIn;
using testfiles::ReadFile;
using testfiles::TempDir;
using testfiles::WriteFile;

bool WriteAll(int fd, const std::string& text) {
  return ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

mode_t ModeOf(const std::string& path) {
  struct stat st {};
  ::stat(path.c_str(), &st);
  return st.st_mode & 07777;
}

class FileReplacementRoads : public ::testing::TestWithParam<bool> {
 protected:
  // A replacement on this test's road.
  void Open(FileReplacement& file, const std::string& target) {
    file.UseUnnamedFiles(GetParam());
    std::string reason;
    ASSERT_TRUE(file.Open(target, ".test-", &reason)) << reason;
  }
  TempDir dir_{"file-replacement"};
};

TEST_P(FileReplacementRoads, ACommittedFileTakesTheTargetsPlaceAndItsPermissions) {
  const std::string target = dir_ / "out.txt";
  WriteFile(target, "old");
  ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
  FileReplacement file;
  Open(file, target);
  ASSERT_TRUE(WriteAll(file.fd(), "new content"));
  EXPECT_EQ(ReadFile(target), "old") << "the target changed before the commit";
  EXPECT_EQ(file.Commit(), 0);
  EXPECT_EQ(ReadFile(target), "new content");
  EXPECT_EQ(ModeOf(target), 0640u);
  EXPECT_EQ(NamesIn(dir_.path()), std::vector<std::string>{"out.txt"});
}

TEST_P(FileReplacementRoads, ANewFileTakesTheUsualPermissions) {
  const std::string target = dir_ / "new.txt";
  const mode_t mask = ::umask(022);
  {
    FileReplacement file;
    Open(file, target);
    ASSERT_TRUE(WriteAll(file.fd(), "x"));
    EXPECT_EQ(file.Commit(), 0);
  }
  ::umask(mask);
  EXPECT_EQ(ModeOf(target), 0644u);
  EXPECT_EQ(NamesIn(dir_.path()), std::vector<std::string>{"new.txt"});
}

// Given up half way, by Abandon or by going out of scope, it leaves the old
// file as it was and nothing else.
TEST_P(FileReplacementRoads, AnAbandonedFileLeavesNothing) {
  const std::string target = dir_ / "out.txt";
  WriteFile(target, "old");
  for (bool explicitly : {true, false}) {
    SCOPED_TRACE(explicitly ? "Abandon" : "out of scope");
    {
      FileReplacement file;
      Open(file, target);
      ASSERT_TRUE(WriteAll(file.fd(), "half"));
      if (explicitly) file.Abandon();
    }
    EXPECT_EQ(ReadFile(target), "old");
    EXPECT_EQ(NamesIn(dir_.path()), std::vector<std::string>{"out.txt"});
  }
}

TEST_P(FileReplacementRoads, ALinkIsWrittenThrough) {
  ASSERT_EQ(::mkdir((dir_ / "real").c_str(), 0755), 0);
  WriteFile(dir_ / "real/out.txt", "old");
  ASSERT_EQ(::symlink("real/out.txt", (dir_ / "link.txt").c_str()), 0);
  FileReplacement file;
  Open(file, dir_ / "link.txt");
  EXPECT_EQ(file.folder(), dir_ / "real");
  ASSERT_TRUE(WriteAll(file.fd(), "new"));
  EXPECT_EQ(file.Commit(), 0);
  struct stat st {};
  ASSERT_EQ(::lstat((dir_ / "link.txt").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(ReadFile(dir_ / "real/out.txt"), "new");
  EXPECT_EQ(NamesIn(dir_ / "real"), std::vector<std::string>{"out.txt"});
}

// A commit that cannot put the file in place (a folder took the target's
// name meanwhile) reports the error and leaves nothing of the new file.
TEST_P(FileReplacementRoads, ACommitThatFailsLeavesNothing) {
  const std::string target = dir_ / "out.txt";
  FileReplacement file;
  Open(file, target);
  ASSERT_TRUE(WriteAll(file.fd(), "new"));
  ASSERT_EQ(::mkdir(target.c_str(), 0755), 0);
  EXPECT_EQ(file.Commit(), EISDIR);
  EXPECT_EQ(NamesIn(dir_.path()), std::vector<std::string>{"out.txt"});
  EXPECT_TRUE(NamesIn(target).empty());
}

// The file goes into the folder it was made in, even when that folder is
// moved while it is written; nothing is left behind either way.
TEST_P(FileReplacementRoads, AFolderMovedMeanwhileGetsTheFile) {
  ASSERT_EQ(::mkdir((dir_ / "sub").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir((dir_ / "elsewhere").c_str(), 0755), 0);
  FileReplacement file;
  Open(file, dir_ / "sub/out.txt");
  ASSERT_TRUE(WriteAll(file.fd(), "new"));
  ASSERT_EQ(::rename((dir_ / "sub").c_str(), (dir_ / "elsewhere/sub").c_str()), 0);
  EXPECT_EQ(file.Commit(), 0);
  EXPECT_EQ(NamesIn(dir_ / "elsewhere/sub"), std::vector<std::string>{"out.txt"});
  EXPECT_EQ(ReadFile(dir_ / "elsewhere/sub/out.txt"), "new");
}

INSTANTIATE_TEST_SUITE_P(Both, FileReplacementRoads, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "Unnamed" : "Named");
                         });

TEST(FileReplacement, RefusesWhatItCannotReplace) {
  TempDir dir("file-replacement");
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0644), 0);
  const std::pair<std::string, const char*> cases[] = {
      {"", "no file name was given"},
      {dir.path() + "/", "the name is that of a folder"},
      {dir.path(), "it is a folder"},
      {dir / "pipe", "it is not a regular file"},
      {dir / "missing/out.txt", "does not exist"},
  };
  for (const auto& [target, says] : cases) {
    FileReplacement file;
    std::string reason;
    EXPECT_FALSE(file.Open(target, ".test-", &reason)) << target;
    EXPECT_NE(reason.find(says), std::string::npos) << target << ": " << reason;
    EXPECT_EQ(file.fd(), -1);
  }
  EXPECT_EQ(NamesIn(dir.path()), std::vector<std::string>{"pipe"});
}

}  // namespace
