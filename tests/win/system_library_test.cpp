// Libraries loaded at run time come from the system folder only.
#include <windows.h>
// After windows.h.
#include <winver.h>

#include <gtest/gtest.h>

#include "platform/system_library_win.h"

// The probe library lies beside this test program, where the search of a plain LoadLibraryW finds
// it first, as it would a DLL planted beside a downloaded program.
TEST(SystemLibrary, ALibraryBesideTheProgramIsNeverLoaded) {
  HMODULE beside = LoadLibraryW(L"quorvane_planted_probe.dll");
  ASSERT_NE(beside, nullptr) << "the probe library is not beside the test program";
  FreeLibrary(beside);
  HMODULE loaded = system_library::load(L"quorvane_planted_probe.dll");
  EXPECT_EQ(loaded, nullptr);
  if (loaded) FreeLibrary(loaded);

  HMODULE system = system_library::load(L"version.dll");
  ASSERT_NE(system, nullptr) << "a library of the system folder is found";
  EXPECT_NE(system_library::function<decltype(GetFileVersionInfoSizeW)>(system, "GetFileVersionInfoSizeW"),
            nullptr);
  EXPECT_EQ(system_library::function<decltype(GetFileVersionInfoSizeW)>(system, "NoSuchFunction"), nullptr);
  FreeLibrary(system);
}
