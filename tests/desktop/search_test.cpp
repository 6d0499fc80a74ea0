// Bare module names are looked for the way the target platform does: beside the
// running executable first, then by the system's search. Beside this test lies
// one copy of Probe.dll; another copy, and Elsewhere.dll, lie in the folder
// "system" next to it, which the test's environment puts on LD_LIBRARY_PATH.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <string>

#include "win32.h"

namespace {

typedef const char* (*ProbeWhereFunction)();

std::string Where(HMODULE module) {
  FARPROC proc = GetProcAddress(module, "ProbeWhere");
  if (proc == nullptr) return "no ProbeWhere";
  return reinterpret_cast<ProbeWhereFunction>(reinterpret_cast<void (*)()>(proc))();
}

// The folder on the system's search path: "system" beside this test's folder,
// when the environment puts it on the search path.
std::string SystemFolder() {
  char buffer[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", buffer, sizeof(buffer) - 1);
  if (n <= 0) return std::string();
  std::string folder(buffer, static_cast<std::size_t>(n));
  folder = folder.substr(0, folder.rfind('/'));
  folder = folder.substr(0, folder.rfind('/')) + "/system";
  const char* searched = std::getenv("LD_LIBRARY_PATH");
  return searched != nullptr && std::string(searched).find(folder) != std::string::npos ? folder : "";
}

TEST(LoadLibraryExA, FindsABareNameBesideTheExecutableBeforeTheSystemSearch) {
  HMODULE module = LoadLibraryExA("Probe.dll", nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  ASSERT_NE(module, nullptr);
  EXPECT_EQ(Where(module), "beside");
  EXPECT_TRUE(FreeLibrary(module));
}

TEST(LoadLibraryExA, FallsBackToTheSystemSearchForABareName) {
  ASSERT_FALSE(SystemFolder().empty()) << "run through ctest, which sets the system search folder";
  HMODULE module = LoadLibraryExA("Elsewhere.dll", nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  ASSERT_NE(module, nullptr) << dlerror();
  EXPECT_EQ(Where(module), "system");
  EXPECT_TRUE(FreeLibrary(module));
}

TEST(LoadLibraryExA, LoadsANameWithAFolderFromThatFolderOnly) {
  ASSERT_FALSE(SystemFolder().empty()) << "run through ctest, which sets the system search folder";
  HMODULE module = LoadLibraryExA((SystemFolder() + "/Probe.dll").c_str(), nullptr, 0);
  ASSERT_NE(module, nullptr);
  EXPECT_EQ(Where(module), "system");
  EXPECT_TRUE(FreeLibrary(module));
  EXPECT_EQ(LoadLibraryExA((SystemFolder() + "/Missing.dll").c_str(), nullptr, 0), nullptr);
}

TEST(LoadLibraryExA, AnswersNullForWhatCannotBeFound) {
  EXPECT_EQ(LoadLibraryExA("NoSuchModule.dll", nullptr, LOAD_WITH_ALTERED_SEARCH_PATH), nullptr);
  EXPECT_EQ(LoadLibraryExA("", nullptr, LOAD_WITH_ALTERED_SEARCH_PATH), nullptr);
  EXPECT_EQ(LoadLibraryExA(nullptr, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH), nullptr);
}

TEST(GetProcAddress, AnswersNullForAMissingNameOrModule) {
  HMODULE module = LoadLibraryExA("Probe.dll", nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  ASSERT_NE(module, nullptr);
  EXPECT_EQ(GetProcAddress(module, "NoSuchOperation"), nullptr);
  EXPECT_EQ(GetProcAddress(nullptr, "ProbeWhere"), nullptr);
  EXPECT_TRUE(FreeLibrary(module));
}

TEST(FreeLibrary, UnloadsTheModuleOnceEveryLoadIsUndone) {
  HMODULE first = LoadLibraryExA("Probe.dll", nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  HMODULE second = LoadLibraryExA("Probe.dll", nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first, second);
  Dl_info info;
  ASSERT_NE(dladdr(reinterpret_cast<void*>(GetProcAddress(first, "ProbeWhere")), &info), 0);
  const std::string path = info.dli_fname;
  EXPECT_TRUE(FreeLibrary(second));
  void* still = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
  EXPECT_NE(still, nullptr) << "one load is not undone yet";
  if (still != nullptr) dlclose(still);  // the reference the question took
  EXPECT_TRUE(FreeLibrary(first));
  EXPECT_EQ(dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr);
  EXPECT_FALSE(FreeLibrary(nullptr));
}

}  // namespace
