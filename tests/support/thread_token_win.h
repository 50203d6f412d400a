#pragma once
// Whether the calling thread acts as someone else (holds a token of its own).
#include <windows.h>

namespace testenv {

inline bool thread_impersonates() {
  HANDLE token = nullptr;
  if (!OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, &token)) return false;
  CloseHandle(token);
  return true;
}

// The same for another thread of this process.
inline bool thread_impersonates(DWORD thread_id) {
  HANDLE thread = OpenThread(THREAD_QUERY_INFORMATION, FALSE, thread_id);
  if (!thread) return false;
  HANDLE token = nullptr;
  const bool has_token = OpenThreadToken(thread, TOKEN_QUERY, TRUE, &token);
  if (has_token) CloseHandle(token);
  CloseHandle(thread);
  return has_token;
}

}  // namespace testenv
