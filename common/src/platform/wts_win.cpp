/*
 * Each wrapper looks its function up in wtsapi32.dll once, keeps it in a function-local static and
 * calls it. When the function cannot be found, the wrapper returns FALSE with ERROR_PROC_NOT_FOUND
 * set, the way the real call reports its errors.
 */
#include "platform/wts_win.h"

#include "platform/system_library_win.h"

namespace wts {
namespace {

// Loaded once, for the process's life.
template <class Function>
Function* lookup(const char* name) {
  return system_library::function<Function>(system_library::load(L"wtsapi32.dll"), name);
}

BOOL missing() {
  SetLastError(ERROR_PROC_NOT_FOUND);
  return FALSE;
}

}  // namespace

BOOL query_user_token(ULONG session, HANDLE* token) {
  static auto* const query = lookup<decltype(WTSQueryUserToken)>("WTSQueryUserToken");
  return query ? query(session, token) : missing();
}

BOOL enumerate_processes(WTS_PROCESS_INFOW** list, DWORD* count) {
  static auto* const enumerate = lookup<decltype(WTSEnumerateProcessesW)>("WTSEnumerateProcessesW");
  // 0 and 1 are the call's reserved and version arguments.
  return enumerate ? enumerate(WTS_CURRENT_SERVER_HANDLE, 0, 1, list, count) : missing();
}

void free_memory(void* memory) {
  static auto* const free = lookup<decltype(WTSFreeMemory)>("WTSFreeMemory");
  // Without the library nothing was handed out to free.
  if (free) free(memory);
}

}  // namespace wts
