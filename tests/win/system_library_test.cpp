// Libraries loaded at run time come from the system folder only.
#include <windows.h>
// After windows.h.
#include <winver.h>

#include <gtest/gtest.h>

#include <cstdio>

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

// The program's first step. Afterwards a plain LoadLibraryW, which looked beside the program first,
// finds nothing there, while a library of the system folder is still found. In a process of its
// own: the restriction holds for the rest of the process.
TEST(SystemLibrary, OnceTheSearchIsRestrictedAPlainLoadNoLongerLooksBesideTheProgram) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        const bool restricted = system_library::restrict_search();
        HMODULE beside = LoadLibraryW(L"quorvane_planted_probe.dll");
        HMODULE system = LoadLibraryW(L"version.dll");
        std::fprintf(stderr, "restricted: %s; beside the program: %s; system folder: %s\n", restricted ? "yes" : "no",
                     beside ? "loaded" : "not loaded", system ? "loaded" : "not loaded");
        std::fflush(stderr);
        TerminateProcess(GetCurrentProcess(), 0);
      },
      testing::ExitedWithCode(0), "restricted: yes; beside the program: not loaded; system folder: loaded");
}
