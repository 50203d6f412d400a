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

}  // namespace testenv
