# Cross-compiles the Windows build with mingw-w64 (posix thread model) and runs its programs under wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
find_program(QUORVANE_WINE NAMES wine wine64 REQUIRED)
# Through a script that keeps the output pipe of ctest's out of the reach of wine's lasting processes
# (scripts/lib/wine-emulator.sh says why).
get_filename_component(QUORVANE_WINE_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../scripts/lib/wine-emulator.sh ABSOLUTE)
set(CMAKE_CROSSCOMPILING_EMULATOR ${QUORVANE_WINE_EMULATOR} ${QUORVANE_WINE})
