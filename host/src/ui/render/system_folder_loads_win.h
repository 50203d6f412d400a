#pragma once
// Forced into the toolkit's Win32, Direct3D 12 and OpenGL back ends: they load libraries by name
// (the Direct3D 12 one tries the current folder first), and every such load is made from the system
// folder only, so a DLL planted beside the program is never loaded.
#include <windows.h>

#define LoadLibraryA(name) LoadLibraryExA((name), nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32)
