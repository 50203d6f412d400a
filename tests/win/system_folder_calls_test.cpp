// The calls the program and its toolkit make into system libraries that are not known DLLs go
// through lookups in the system folder; each still reaches the system's function.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>

#include "platform/timer_win.h"
#include "platform/wts_win.h"
// The toolkit's forced include, as its back ends see it: compiled on its own, outside the unity
// build, since it renames the calls it routes.
#include "ui/render/system_folder_loads_win.h"

namespace {
const HRESULT MISSING = HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND);
}  // namespace

TEST(SystemFolderCalls, TheFineTimerIsGrantedThroughWinmm) {
  timer::PreciseWaits waits;
  EXPECT_TRUE(waits.granted());
}

TEST(SystemFolderCalls, TheProcessListComesThroughWtsapi) {
  WTS_PROCESS_INFOW* list = nullptr;
  DWORD count = 0;
  ASSERT_TRUE(wts::enumerate_processes(&list, &count)) << GetLastError();
  bool found = false;
  for (DWORD i = 0; i < count; ++i) found = found || list[i].ProcessId == GetCurrentProcessId();
  wts::free_memory(list);
  EXPECT_TRUE(found) << "this process is not in the list of " << count;
}

TEST(SystemFolderCalls, TheToolkitsShaderCompilerAndDwmCallsReachTheSystem) {
  const char shader[] = "float4 main(float4 position : POSITION) : SV_POSITION { return position; }";
  ID3DBlob* code = nullptr;
  const HRESULT compiled =
      D3DCompile(shader, std::strlen(shader), nullptr, nullptr, nullptr, "main", "vs_5_0", 0, 0, &code, nullptr);
  EXPECT_TRUE(SUCCEEDED(compiled)) << std::hex << compiled;
  if (code) {
    EXPECT_GT(code->GetBufferSize(), 0u);
    code->Release();
  }
  BOOL composition = FALSE;
  EXPECT_NE(DwmIsCompositionEnabled(&composition), MISSING);
}
