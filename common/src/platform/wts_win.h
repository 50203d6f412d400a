#pragma once
// The calls of the system's session services (wtsapi32.dll) the program makes. That library is not
// one of the system's known DLLs: linked, the loader would look for it beside the program first.
// So each call is looked up in the system folder's copy, and fails as the call itself does, with
// ERROR_PROC_NOT_FOUND, where this Windows has none.
#include <windows.h>
// After windows.h.
#include <wtsapi32.h>

namespace wts {

// WTSQueryUserToken: the primary token of the user signed in to the session.
BOOL query_user_token(ULONG session, HANDLE* token);

// WTSEnumerateProcessesW on this computer: every process with its session and user, in a list
// that free_memory frees.
BOOL enumerate_processes(WTS_PROCESS_INFOW** list, DWORD* count);

// WTSFreeMemory.
void free_memory(void* memory);

}  // namespace wts
