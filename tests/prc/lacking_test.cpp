// Beside this executable lies a library that lacks one of the operations the
// plug-in calls.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include "A3DLoader.h"
#include "FakeLibraryFixture.h"
#include "LastError.h"

namespace {

TEST(LackingLibrary, IsRefusedAtLoadNamingTheOperationAndUnloaded) {
  for (A3DEntryPoint& slot : gA3DEntryPoints) slot = reinterpret_cast<A3DEntryPoint>(&dlopen);
  EXPECT_EQ(LoadA3DLibrary(), nullptr);
  EXPECT_EQ(GetLastErrorMessage(), "Acrobat 3D Library lacks the operation A3DTess3DGet");
  // Nothing of the refused module stays: neither the module nor its pointers.
  EXPECT_EQ(dlopen(LibraryBesideExecutable().c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr);
  for (A3DEntryPoint slot : gA3DEntryPoints) EXPECT_EQ(slot, nullptr);
}

}  // namespace
