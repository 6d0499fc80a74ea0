// The desktop calls behind Help and the toolbar button: module handles and file
// names, path splitting, bitmap resources and opening a file with the desktop's opener.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "PluginModule.h"
#include "resources.h"
#include "win32.h"

namespace {

// The three expected parts joined in order give back the path, so the last separator belongs to
// dir and the dot belongs to ext.
struct SplitCase {
  const char* path;
  const char* dir;
  const char* fname;
  const char* ext;
};

TEST(SplitPath, SplitsAtTheLastSeparatorAndTheLastDot) {
  // Both slash and backslash count as separators. Dots before the last separator are ignored, so
  // "/dir.with.dots/file" has no extension, while a dot that starts the file name opens the
  // extension and leaves the name of ".hidden" empty.
  const SplitCase cases[] = {
      {"/opt/traxel/plug_ins/Traxel.api", "/opt/traxel/plug_ins/", "Traxel", ".api"},
      {"C:\\Program Files\\Acrobat\\plug_ins\\Traxel.api", "C:\\Program Files\\Acrobat\\plug_ins\\",
       "Traxel", ".api"},
      {"a\\b/c.d", "a\\b/", "c", ".d"},
      {"/dir.with.dots/file", "/dir.with.dots/", "file", ""},
      {"archive.tar.gz", "", "archive.tar", ".gz"},
      {"/home/user/.hidden", "/home/user/", "", ".hidden"},
      {"name.", "", "name", "."},
      {"folder/", "folder/", "", ""},
      {"/", "/", "", ""},
      {"", "", "", ""},
  };
  for (const SplitCase& c : cases) {
    // The cases share the expectations below, so the trace is what tells which path failed.
    SCOPED_TRACE(c.path);
    // Each buffer starts as "x" so that an expected empty part passes only if the call really
    // writes an empty string.
    char drive[_MAX_DRIVE] = "x";
    char dir[_MAX_DIR] = "x";
    char fname[_MAX_FNAME] = "x";
    char ext[_MAX_EXT] = "x";
    _splitpath(c.path, drive, dir, fname, ext);
    EXPECT_STREQ(drive, "");  // no drive letters on this system
    EXPECT_STREQ(dir, c.dir);
    EXPECT_STREQ(fname, c.fname);
    EXPECT_STREQ(ext, c.ext);
  }
}

TEST(SplitPath, CutsLongPartsToTheirBuffersAndSkipsMissingOnes) {
  const std::string longName(400, 'n');
  // Each part has to be longer than its buffer for the cut to show: dir comes to 302 characters
  // with both slashes and ext to 301 with its dot.
  const std::string path = "/" + std::string(300, 'd') + "/" + longName + "." + std::string(300, 'e');
  char dir[_MAX_DIR];
  char fname[_MAX_FNAME];
  char ext[_MAX_EXT];
  _splitpath(path.c_str(), nullptr, dir, fname, ext);
  // One less than the buffer size, because the last byte holds the terminating null that strlen
  // needs to stop inside the array.
  EXPECT_EQ(std::strlen(dir), static_cast<std::size_t>(_MAX_DIR - 1));
  EXPECT_EQ(std::string(fname), std::string(_MAX_FNAME - 1, 'n'));
  EXPECT_EQ(std::strlen(ext), static_cast<std::size_t>(_MAX_EXT - 1));
  // The cut drops the end of a part and keeps its start, so the dot survives.
  EXPECT_EQ(ext[0], '.');

  char only[_MAX_FNAME];
  // A null output pointer means that the caller does not want that part; the others are still
  // filled in.
  _splitpath("/a/b.c", nullptr, nullptr, only, nullptr);
  EXPECT_STREQ(only, "b");
}

// Resolves symbolic links and relative steps so that two spellings of one file compare equal. A
// path that cannot be resolved gives an empty string.
std::string RealPath(const std::string& path) {
  char resolved[PATH_MAX];
  return realpath(path.c_str(), resolved) ? std::string(resolved) : std::string();
}

TEST(ModuleHandles, FindsLoadedModulesByFileName) {
  PluginModule module(PluginModulePath());
  ASSERT_TRUE(module.Ok()) << module.Error();

  // The handle found by name must be the very pointer the module object holds, since the tests
  // pass either one to the calls that take a module.
  EXPECT_EQ(static_cast<void*>(GetModuleHandleA("Traxel.api")), module.Handle());
  EXPECT_EQ(static_cast<void*>(GetModuleHandleA("TRAXEL.API")), module.Handle());  // names ignore case
  EXPECT_EQ(static_cast<void*>(GetModuleHandleA(PluginModulePath().c_str())), module.Handle());
  EXPECT_EQ(GetModuleHandleA("Traxel"), nullptr);  // means "Traxel.dll"
  EXPECT_EQ(GetModuleHandleA("NoSuchModule.api"), nullptr);
  EXPECT_EQ(GetModuleHandleA(""), nullptr);

  char path[MAX_PATH];
  const DWORD length = GetModuleFileNameA(static_cast<HMODULE>(module.Handle()), path, MAX_PATH);
  // The returned length leaves out the terminating null when the whole path fits.
  EXPECT_EQ(length, std::strlen(path));
  EXPECT_EQ(RealPath(path), RealPath(PluginModulePath()));
}

TEST(ModuleHandles, NullNamesTheExecutable) {
  HMODULE self = GetModuleHandleA(nullptr);
  EXPECT_NE(self, nullptr);
  char path[MAX_PATH];
  ASSERT_GT(GetModuleFileNameA(self, path, MAX_PATH), 0u);
  char viaNull[MAX_PATH];
  ASSERT_GT(GetModuleFileNameA(nullptr, viaNull, MAX_PATH), 0u);
  EXPECT_STREQ(path, viaNull);
  // On Linux this link leads to the running program's file, which gives an answer independent of
  // the calls under test.
  EXPECT_EQ(RealPath(path), RealPath("/proc/self/exe"));
}

TEST(ModuleHandles, ForgetsAnUnloadedModule) {
  {
    PluginModule module(PluginModulePath());
    ASSERT_TRUE(module.Ok()) << module.Error();
    // Shows that the name was found while the module was loaded, so the null after the block can
    // only come from unloading it at the closing brace.
    ASSERT_NE(GetModuleHandleA("Traxel.api"), nullptr);
  }
  EXPECT_EQ(GetModuleHandleA("Traxel.api"), nullptr);
}

TEST(ModuleHandles, FileNameIsCutToTheBufferAndRefusesForeignHandles) {
  char path[MAX_PATH];
  // The full path is the reference for the cut below and must have more than 5 characters, or a
  // 6-byte buffer would not cut it.
  ASSERT_GT(GetModuleFileNameA(nullptr, path, MAX_PATH), 5u);
  char small[6];
  // With no null in the buffer beforehand, the terminator read below must have been written by the
  // call.
  std::memset(small, 'x', sizeof(small));
  // A cut path returns the buffer size, 6, and not the 5 characters stored, which lets a caller
  // tell it from a path that fitted.
  EXPECT_EQ(GetModuleFileNameA(nullptr, small, sizeof(small)), sizeof(small));
  EXPECT_EQ(std::string(small), std::string(path, 5));

  // The address of a local variable is a non-null pointer that belongs to no loaded module. The
  // call must refuse it, return 0 and leave an empty string in place of the old text.
  int notAModule = 0;
  char out[MAX_PATH] = "unchanged";
  EXPECT_EQ(GetModuleFileNameA(reinterpret_cast<HMODULE>(&notAModule), out, MAX_PATH), 0u);
  EXPECT_STREQ(out, "");
  EXPECT_EQ(GetModuleFileNameA(nullptr, out, 0), 0u);
}

TEST(Bitmaps, ToolbarBitmapIsTwentyByTwentyWithSixteenColours) {
  PluginModule module(PluginModulePath());
  ASSERT_TRUE(module.Ok()) << module.Error();
  HINSTANCE instance = static_cast<HINSTANCE>(module.Handle());

  // The number 102 and the text "#102" are two ways to name one resource, so both must pass the
  // same checks.
  for (LPCSTR name : {MAKEINTRESOURCEA(102), static_cast<LPCSTR>("#102")}) {
    HBITMAP bitmap = LoadBitmapA(instance, name);
    ASSERT_NE(bitmap, nullptr);
    BITMAP info{};
    // Success is reported as the number of bytes written, here the whole structure.
    ASSERT_EQ(GetObjectA(bitmap, sizeof(info), &info), static_cast<int>(sizeof(info)));
    EXPECT_EQ(info.bmWidth, 20);
    EXPECT_EQ(info.bmHeight, 20);
    EXPECT_EQ(info.bmBitsPixel, 4);
    EXPECT_EQ(info.bmPlanes, 1);
    EXPECT_EQ(DesktopBitmapPaletteSize(bitmap), 16);

    // A picture, not a blank: the corners show the background, the middle the
    // picture, and it uses several colours.
    const int background = DesktopBitmapPixelIndex(bitmap, 0, 0);
    EXPECT_EQ(DesktopBitmapPixelIndex(bitmap, 19, 0), background);
    EXPECT_EQ(DesktopBitmapPixelIndex(bitmap, 0, 19), background);
    EXPECT_EQ(DesktopBitmapPixelIndex(bitmap, 19, 19), background);
    EXPECT_NE(DesktopBitmapPixelIndex(bitmap, 10, 10), background);
    bool used[16] = {};
    int colours = 0;
    for (int y = 0; y < 20; ++y) {
      for (int x = 0; x < 20; ++x) {
        const int index = DesktopBitmapPixelIndex(bitmap, x, y);
        // These two checks must stop the test before index is used, because it selects an element
        // of the 16-entry array.
        ASSERT_GE(index, 0);
        ASSERT_LT(index, 16);
        if (!used[index]) ++colours;
        used[index] = true;
      }
    }
    EXPECT_GE(colours, 4);
    // Columns run from 0 to 19, so 20 is the first one outside the picture and answers -1 instead
    // of a colour index.
    EXPECT_EQ(DesktopBitmapPixelIndex(bitmap, 20, 0), -1);
    EXPECT_TRUE(DeleteObject(bitmap));
    // A deleted handle must be recognised as no longer valid: a second deletion fails and a query
    // writes 0 bytes.
    EXPECT_FALSE(DeleteObject(bitmap));
    EXPECT_EQ(GetObjectA(bitmap, sizeof(info), &info), 0);
  }

  EXPECT_EQ(LoadBitmapA(instance, MAKEINTRESOURCEA(103)), nullptr);
  // A null instance does not fall back to the plug-in, although the plug-in is loaded and has
  // bitmap 102.
  EXPECT_EQ(LoadBitmapA(nullptr, MAKEINTRESOURCEA(102)), nullptr);
  int notAModule = 0;
  EXPECT_EQ(LoadBitmapA(reinterpret_cast<HINSTANCE>(&notAModule), MAKEINTRESOURCEA(102)), nullptr);
}

TEST(Bitmaps, AModuleWithoutResourcesHasNoBitmap) {
  // The desktop library itself has no resource table, and the plug-in's table,
  // loaded in the same process, must not be taken for its.
  PluginModule module(PluginModulePath());
  ASSERT_TRUE(module.Ok()) << module.Error();
  HMODULE desktop = GetModuleHandleA("libdesktop.so");
  ASSERT_NE(desktop, nullptr);
  EXPECT_EQ(LoadBitmapA(desktop, MAKEINTRESOURCEA(102)), nullptr);
  int notABitmap = 0;
  BITMAP info{};
  EXPECT_EQ(GetObjectA(&notABitmap, sizeof(info), &info), 0);
}

class ResourceModuleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // RTLD_LOCAL keeps this module's symbols from being used to resolve those of libraries loaded
    // later.
    handle_ = dlopen(TRAXEL_RESOURCE_MODULE, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle_, nullptr) << dlerror();
  }
  void TearDown() override {
    // TearDown also runs after a fatal failure in SetUp, when there is no handle to close.
    if (handle_ != nullptr) dlclose(handle_);
  }
  HBITMAP Load(int id) { return LoadBitmapA(static_cast<HINSTANCE>(handle_), MAKEINTRESOURCEA(id)); }
  void* handle_ = nullptr;
};

TEST_F(ResourceModuleTest, ReadsRowsTopDownAndBottomUp) {
  HBITMAP topDown = Load(1);
  ASSERT_NE(topDown, nullptr);
  // The four pixels hold 1, 2, 3, 4 in reading order, so rows read in the wrong direction would
  // give 3 at the top left.
  EXPECT_EQ(DesktopBitmapPixelIndex(topDown, 0, 0), 1);
  EXPECT_EQ(DesktopBitmapPixelIndex(topDown, 1, 0), 2);
  EXPECT_EQ(DesktopBitmapPixelIndex(topDown, 0, 1), 3);
  EXPECT_EQ(DesktopBitmapPixelIndex(topDown, 1, 1), 4);
  EXPECT_EQ(DesktopBitmapPaletteSize(topDown), 5);
  // Index 4 is the last of the 5 palette entries, and index 5 is already out of range.
  EXPECT_EQ(DesktopBitmapPaletteColor(topDown, 4), 0x404040);
  EXPECT_EQ(DesktopBitmapPaletteColor(topDown, 5), -1);
  DeleteObject(topDown);

  HBITMAP oneBit = Load(2);
  ASSERT_NE(oneBit, nullptr);
  BITMAP info{};
  ASSERT_GT(GetObjectA(oneBit, sizeof(info), &info), 0);
  // Nine one-bit pixels do not fit in one byte, so column 8 checks that reading goes on into the
  // second byte of the row.
  EXPECT_EQ(info.bmWidth, 9);
  EXPECT_EQ(info.bmHeight, 2);
  EXPECT_EQ(info.bmBitsPixel, 1);
  EXPECT_EQ(DesktopBitmapPixelIndex(oneBit, 0, 0), 1);
  EXPECT_EQ(DesktopBitmapPixelIndex(oneBit, 1, 0), 0);
  EXPECT_EQ(DesktopBitmapPixelIndex(oneBit, 8, 0), 0);
  for (int x = 0; x < 9; ++x) EXPECT_EQ(DesktopBitmapPixelIndex(oneBit, x, 1), 1) << x;
  DeleteObject(oneBit);
}

TEST_F(ResourceModuleTest, RefusesBitmapsItCannotReadSafely) {
  const struct {
    int id;
    const char* what;
  } refused[] = {{3, "header cut short"},   {4, "run-length compressed"},
                 {5, "pixels beyond the data"}, {6, "more colours than the depth holds"},
                 {7, "no rows"},            {8, "last pixel row cut short"},
                 {9, "no data"},            {10, "not a bitmap resource"},
                 {11, "no such resource"}};
  // A non-fatal check lets the loop go through every id, and the text names the defect if one is
  // accepted.
  for (const auto& c : refused) EXPECT_EQ(Load(c.id), nullptr) << c.what;
}

// Opening files: a script stands in for the desktop's opener and writes down
// the file it was asked to open.
class ShellTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = MakeTempFolder();
    ASSERT_FALSE(folder_.empty());
    opener_ = folder_ + "/opener";
    ASSERT_TRUE(InstallRecordingOpener(opener_));
  }
  void TearDown() override {
    // Otherwise a later test in this process would inherit an opener whose folder has been
    // removed.
    unsetenv("TRAXEL_OPENER");
    RemoveTree(folder_);
  }
  // ShellExecuteA returns a number dressed as a handle: values above 32 mean success, and smaller
  // ones are error codes.
  static intptr_t Code(HINSTANCE result) { return reinterpret_cast<intptr_t>(result); }
  std::string Opened() { return RecordedOpen(opener_); }
  std::string folder_;
  std::string opener_;
};

TEST_F(ShellTest, OpensAnExistingFileWithTheOpener) {
  const std::string file = folder_ + "/Traxel help.chm";  // a space, and no shell to split it
  ASSERT_TRUE(WriteTextFile(file, "help"));
  EXPECT_GT(Code(ShellExecuteA(nullptr, "open", file.c_str(), "", nullptr, SW_SHOW)), 32);
  EXPECT_EQ(Opened(), file);
}

TEST_F(ShellTest, TakesARelativeFileFromTheGivenFolder) {
  ASSERT_TRUE(WriteTextFile(folder_ + "/page.chm", "help"));
  // A null verb asks for the default action, which here opens the file just as "open" does.
  EXPECT_GT(Code(ShellExecuteA(nullptr, nullptr, "page.chm", nullptr, folder_.c_str(), SW_SHOW)), 32);
  EXPECT_EQ(Opened(), folder_ + "/page.chm");
}

TEST_F(ShellTest, AnswersWithTheWin32Codes) {
  const std::string file = folder_ + "/Traxel.chm";
  ASSERT_TRUE(WriteTextFile(file, "help"));
  ASSERT_TRUE(WriteTextFile(folder_ + "/not-executable", "#!/bin/sh\n"));

  EXPECT_EQ(Code(ShellExecuteA(nullptr, "open", (folder_ + "/missing.chm").c_str(), "", nullptr,
                               SW_SHOW)),
            2);
  EXPECT_EQ(Code(ShellExecuteA(nullptr, "open", "", "", nullptr, SW_SHOW)), 2);
  // 31 stands both for a verb that is not supported and, in the loop below, for an opener that
  // cannot be started; 2 means the file was not found.
  EXPECT_EQ(Code(ShellExecuteA(nullptr, "print", file.c_str(), "", nullptr, SW_SHOW)), 31);

  // Three ways to fail: a full path to nothing, a file that exists but cannot be run, and a bare
  // name that a search of the path does not find.
  for (const std::string& opener : {folder_ + "/no-such-opener", folder_ + "/not-executable",
                                    std::string("no-such-opener-on-the-path")}) {
    SCOPED_TRACE(opener);
    setenv("TRAXEL_OPENER", opener.c_str(), 1);
    EXPECT_EQ(Code(ShellExecuteA(nullptr, "open", file.c_str(), "", nullptr, SW_SHOW)), 31);
  }
  EXPECT_NE(access((opener_ + ".out").c_str(), F_OK), 0);  // nothing was opened
}

}  // namespace
