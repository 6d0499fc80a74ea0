// No 3D library lies beside this executable, nor anywhere the system looks.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "A3DLoader.h"
#include "FakeLibraryFixture.h"
#include "LastError.h"

namespace {

TEST(MissingLibrary, LoadFailsWithAMessageAndLeavesTheTableAlone) {
  // With a library in that folder the load could succeed, and the checks below would test nothing.
  ASSERT_NE(access(LibraryBesideExecutable().c_str(), F_OK), 0)
      << "this test needs a folder without the library";
  // A non-null marker tells an untouched table from a cleared one; a library refused for a lacking
  // operation does leave null slots.
  const A3DEntryPoint marker = reinterpret_cast<A3DEntryPoint>(&dlopen);
  for (A3DEntryPoint& slot : gA3DEntryPoints) slot = marker;
  SetLastErrorMessage("before");
  EXPECT_EQ(LoadA3DLibrary(), nullptr);
  EXPECT_EQ(GetLastErrorMessage(), "Unable to load Acrobat 3D Library (A3DLIB.DLL)");
  for (A3DEntryPoint slot : gA3DEntryPoints) EXPECT_EQ(slot, marker);
}

}  // namespace
