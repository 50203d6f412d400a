# Warnings are kept at zero in our own code; third-party sources get none of these.
function(quorvane_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic)
endfunction()
