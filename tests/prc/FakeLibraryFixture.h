// Test fixture around the scripted library beside the test executable.
//
// The fixture holds its own reference to the library, so the library's script
// and log outlive the plug-in's unload and can be read afterwards; the plug-in
// still loads it through its own loader and the bare name.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <string>

#include "FakeA3D.h"

inline std::string ExecutableFolder() {
  char buffer[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", buffer, sizeof(buffer) - 1);
  if (n <= 0) return std::string();
  buffer[n] = '\0';
  std::string path(buffer);
  return path.substr(0, path.rfind('/'));
}

inline std::string LibraryBesideExecutable() { return ExecutableFolder() + "/A3DLIB.dll"; }

class FakeLibraryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    handle_ = dlopen(LibraryBesideExecutable().c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle_, nullptr) << dlerror();
    void* symbol = dlsym(handle_, FAKE_A3D_SCRIPT_EXPORT);
    ASSERT_NE(symbol, nullptr);
    script_ = reinterpret_cast<FakeA3DGetScriptFunction>(symbol)();
    script_->Reset();
  }
  void TearDown() override {
    if (script_ != nullptr) {
      EXPECT_TRUE(script_->misuse.empty()) << script_->misuse.front();
      script_->Reset();
    }
    if (handle_ != nullptr) dlclose(handle_);
  }

  void* handle_ = nullptr;
  FakeA3DScript* script_ = nullptr;
};
