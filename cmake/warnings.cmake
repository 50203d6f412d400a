# Warnings are kept at zero in our own code; third-party sources get none of these.
# scripts/test.sh turns QUORVANE_WERROR on: a warning then leaves no object behind, so it fails every
# later build too, where a warning only printed would be gone once the file was compiled.
option(QUORVANE_WERROR "make our own targets' warnings errors" OFF)
function(quorvane_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic)
  if(QUORVANE_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
  # A unity build includes the sources into one file, so GCC takes each for a header and warns of
  # every type from an anonymous namespace that a test or a class there uses.
  if(CMAKE_UNITY_BUILD AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
  endif()
endfunction()
