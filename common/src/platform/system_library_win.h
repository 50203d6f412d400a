#pragma once
// Libraries and functions the program reaches at run time. A library is loaded from the system
// folder only, so a DLL of the same name beside a downloaded program is never loaded. A function
// that not every Windows the program starts on has is looked up, never linked: those are listed,
// with the Windows that brought each, in cmake/run_time_only_imports.txt, which a test holds the
// program's import table to.
#include <windows.h>

namespace system_library {

// The library from the system folder; null when this Windows has none.
HMODULE load(const wchar_t* name);

// Makes the system folder the only place where a load by name looks, for the rest of the process:
// the program's own loads and those the system's libraries make for it. The first thing the
// program does, before anything else is loaded. False where this Windows cannot (none the program
// starts on: SetDefaultDllDirectories came with Windows 8).
bool restrict_search();

// A function of a library that is already in the process (linked, or by load()); null when the
// library or the function is missing. Function is the function's type: decltype(TheFunction)
// takes it from the system header without linking it.
template <class Function>
Function* function(HMODULE library, const char* name) {
  if (!library) return nullptr;
  return reinterpret_cast<Function*>(reinterpret_cast<void*>(GetProcAddress(library, name)));
}

template <class Function>
Function* function(const wchar_t* loaded_library, const char* name) {
  return function<Function>(GetModuleHandleW(loaded_library), name);
}

}  // namespace system_library
