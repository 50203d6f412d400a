#include "platform/system_library_win.h"

namespace system_library {

HMODULE load(const wchar_t* name) { return LoadLibraryExW(name, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32); }

}  // namespace system_library
