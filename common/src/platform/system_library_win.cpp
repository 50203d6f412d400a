#include "platform/system_library_win.h"

namespace system_library {

HMODULE load(const wchar_t* name) { return LoadLibraryExW(name, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32); }

bool restrict_search() {
  // Looked up, not linked: a Windows without it must still start the program.
  auto* set_directories =
      function<decltype(SetDefaultDllDirectories)>(L"kernel32.dll", "SetDefaultDllDirectories");
  return set_directories && set_directories(LOAD_LIBRARY_SEARCH_SYSTEM32);
}

}  // namespace system_library
