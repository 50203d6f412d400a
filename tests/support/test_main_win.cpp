// The entry point of the Windows test programs. When RUN_ALL_TESTS returns, every case has ended
// and the report is written; the program then ends at once with their result. Not through the C
// runtime's exit, which the host itself never takes: its static destructors and the DLLs' detach
// notifications would run while threads of earlier cases and of wine may still be running, a road
// that tests nothing of the host.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <iostream>

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  const int result = RUN_ALL_TESTS();
  std::cout.flush();
  std::fflush(nullptr);
  TerminateProcess(GetCurrentProcess(), static_cast<UINT>(result));
  return result;
}
