# Finds the dependencies: Debian's -dev packages natively, the cache of scripts/setup.sh for Windows
# (natively only Dear ImGui's sources come from it).
if(DEFINED ENV{QUORVANE_DEPS_DIR})
  set(QUORVANE_DEPS_DEFAULT "$ENV{QUORVANE_DEPS_DIR}")
else()
  set(QUORVANE_DEPS_DEFAULT "$ENV{HOME}/.cache/quorvane-deps")
endif()
set(QUORVANE_DEPS_DIR "${QUORVANE_DEPS_DEFAULT}" CACHE PATH "cache of dependencies built or kept by scripts/setup.sh")
if(NOT EXISTS "${QUORVANE_DEPS_DIR}/deps.cmake")
  message(FATAL_ERROR "no ${QUORVANE_DEPS_DIR}/deps.cmake: run scripts/setup.sh first")
endif()
include("${QUORVANE_DEPS_DIR}/deps.cmake")

if(WIN32)
  add_library(dep_sodium INTERFACE)
  target_include_directories(dep_sodium SYSTEM INTERFACE "${QUORVANE_SODIUM_WIN}/include")
  target_compile_definitions(dep_sodium INTERFACE SODIUM_STATIC)
  target_link_libraries(dep_sodium INTERFACE "${QUORVANE_SODIUM_WIN}/lib/libsodium.a")

  add_library(dep_openh264 INTERFACE)
  target_include_directories(dep_openh264 SYSTEM INTERFACE "${QUORVANE_OPENH264_WIN}/include")
  target_link_libraries(dep_openh264 INTERFACE "${QUORVANE_OPENH264_WIN}/lib/libopenh264.a")

  add_library(dep_gtest INTERFACE)
  target_include_directories(dep_gtest SYSTEM INTERFACE "${QUORVANE_GTEST_WIN}/include")
  target_link_libraries(dep_gtest INTERFACE
    "${QUORVANE_GTEST_WIN}/lib/libgmock.a" "${QUORVANE_GTEST_WIN}/lib/libgtest.a")
  add_library(dep_gtest_main INTERFACE)
  target_link_libraries(dep_gtest_main INTERFACE "${QUORVANE_GTEST_WIN}/lib/libgtest_main.a" dep_gtest)
else()
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
  add_library(dep_sodium INTERFACE)
  target_link_libraries(dep_sodium INTERFACE PkgConfig::SODIUM)

  pkg_check_modules(OPENH264 REQUIRED IMPORTED_TARGET openh264)
  add_library(dep_openh264 INTERFACE)
  target_link_libraries(dep_openh264 INTERFACE PkgConfig::OPENH264)

  # PNG writing and reading for the test viewer (stb_image_write, stb_image).
  pkg_check_modules(STB REQUIRED IMPORTED_TARGET stb)
  add_library(dep_stb INTERFACE)
  target_link_libraries(dep_stb INTERFACE PkgConfig::STB)

  if(NOT QUORVANE_FUZZ)
    find_package(GTest REQUIRED)
    add_library(dep_gtest INTERFACE)
    target_link_libraries(dep_gtest INTERFACE GTest::gtest GTest::gmock)
    add_library(dep_gtest_main INTERFACE)
    target_link_libraries(dep_gtest_main INTERFACE GTest::gtest_main dep_gtest)
    find_package(benchmark QUIET)
  endif()
endif()

# Dear ImGui's core, compiled by the project: the window's toolkit, and headless in the frame tests.
set(IMGUI_DIR "${QUORVANE_IMGUI_SRC}/imgui")
add_library(dep_imgui STATIC
  "${IMGUI_DIR}/imgui.cpp" "${IMGUI_DIR}/imgui_draw.cpp" "${IMGUI_DIR}/imgui_tables.cpp"
  "${IMGUI_DIR}/imgui_widgets.cpp")
target_include_directories(dep_imgui SYSTEM PUBLIC "${IMGUI_DIR}")
# The window's emoji lie above U+FFFF: every user of the core must see the same 32-bit ImWchar.
target_compile_definitions(dep_imgui PUBLIC IMGUI_USE_WCHAR32)
# ImGui's own code is not held to the project's warnings, and its files are compiled one by one,
# as it is written to be.
target_compile_options(dep_imgui PRIVATE -w)
set_target_properties(dep_imgui PROPERTIES UNITY_BUILD OFF)

# The window's platform and renderer back ends (Windows only): Win32, Direct3D 12 and Vulkan (both
# loaded from their libraries at run time, so no import library) and OpenGL.
if(WIN32)
  set(IMGUI_BACKENDS "${IMGUI_DIR}/backends")
  add_library(dep_imgui_win STATIC
    "${IMGUI_BACKENDS}/imgui_impl_win32.cpp" "${IMGUI_BACKENDS}/imgui_impl_dx12.cpp"
    "${IMGUI_BACKENDS}/imgui_impl_vulkan.cpp" "${IMGUI_BACKENDS}/imgui_impl_opengl3.cpp")
  # The Vulkan headers were copied into the cache: never -I/usr/include in a mingw build.
  target_include_directories(dep_imgui_win SYSTEM PUBLIC "${IMGUI_BACKENDS}" "${QUORVANE_IMGUI_SRC}/include")
  # WIDL_EXPLICIT_AGGREGATE_RETURNS: the Direct3D 12 methods that return a structure use the
  # system's calling convention for it (a hidden result pointer).
  target_compile_definitions(dep_imgui_win PUBLIC IMGUI_IMPL_VULKAN_NO_PROTOTYPES WIDL_EXPLICIT_AGGREGATE_RETURNS)
  # IMGUI_IMPL_WIN32_DISABLE_GAMEPAD: the window takes no gamepad, so no XInput library is loaded.
  target_compile_definitions(dep_imgui_win PRIVATE IMGUI_IMPL_WIN32_DISABLE_GAMEPAD)
  target_compile_options(dep_imgui_win PRIVATE "-include;${CMAKE_SOURCE_DIR}/host/src/ui/render/system_folder_loads_win.h")
  set_source_files_properties("${IMGUI_BACKENDS}/imgui_impl_dx12.cpp" PROPERTIES
    COMPILE_OPTIONS "-include;${CMAKE_SOURCE_DIR}/host/src/ui/render/d3d12_serialize_win.h")
  target_compile_options(dep_imgui_win PRIVATE -w)
  # No d3d12, dxgi, d3dcompiler, dwmapi or opengl32: the back ends reach them at run time from the
  # system folder, through the program's system_library (system_folder_loads_win.h).
  target_link_libraries(dep_imgui_win PUBLIC dep_imgui common gdi32)
  set_target_properties(dep_imgui_win PROPERTIES UNITY_BUILD OFF)
endif()
