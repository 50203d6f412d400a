#pragma once
// Forced into the toolkit's Win32, Direct3D 12 and OpenGL back ends. They load libraries by name
// (the Direct3D 12 one tries the current folder first), and every such load is made from the system
// folder only, so a DLL planted beside the program is never loaded. They also call into dwmapi.dll
// and d3dcompiler_47.dll, which are not among the system's known DLLs: linked, the loader would
// look for them beside the program before the program runs. Those calls go to the functions below,
// which look the function up in the system folder's copy and fail as the call itself does where
// this Windows has none.
#include <windows.h>
// After windows.h, and before the names below stand for the functions of system_folder.
#include <d3dcompiler.h>
#include <dwmapi.h>

#include "platform/system_library_win.h"

namespace system_folder {

template <class Function>
Function* lookup(const wchar_t* library, const char* name) {
  return system_library::function<Function>(system_library::load(library), name);
}

inline HRESULT missing() { return HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND); }

inline HRESULT WINAPI D3DCompile(const void* source, SIZE_T size, const char* name, const D3D_SHADER_MACRO* defines,
                                 ID3DInclude* include, const char* entry, const char* target, UINT flags,
                                 UINT effect_flags, ID3DBlob** code, ID3DBlob** errors) {
  static auto* const call = lookup<decltype(::D3DCompile)>(L"d3dcompiler_47.dll", "D3DCompile");
  return call ? call(source, size, name, defines, include, entry, target, flags, effect_flags, code, errors)
              : missing();
}

inline HRESULT WINAPI DwmIsCompositionEnabled(BOOL* enabled) {
  static auto* const call = lookup<decltype(::DwmIsCompositionEnabled)>(L"dwmapi.dll", "DwmIsCompositionEnabled");
  return call ? call(enabled) : missing();
}

inline HRESULT WINAPI DwmGetColorizationColor(DWORD* color, BOOL* opaque) {
  static auto* const call = lookup<decltype(::DwmGetColorizationColor)>(L"dwmapi.dll", "DwmGetColorizationColor");
  return call ? call(color, opaque) : missing();
}

inline HRESULT WINAPI DwmEnableBlurBehindWindow(HWND window, const DWM_BLURBEHIND* blur) {
  static auto* const call = lookup<decltype(::DwmEnableBlurBehindWindow)>(L"dwmapi.dll", "DwmEnableBlurBehindWindow");
  return call ? call(window, blur) : missing();
}

}  // namespace system_folder

#define LoadLibraryA(name) LoadLibraryExA((name), nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32)
#define D3DCompile system_folder::D3DCompile
#define DwmIsCompositionEnabled system_folder::DwmIsCompositionEnabled
#define DwmGetColorizationColor system_folder::DwmGetColorizationColor
#define DwmEnableBlurBehindWindow system_folder::DwmEnableBlurBehindWindow
