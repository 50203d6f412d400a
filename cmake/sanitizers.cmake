# Native test configuration: AddressSanitizer and UndefinedBehaviorSanitizer on everything we build,
# or ThreadSanitizer instead for the build that runs the concurrent tests (the two cannot be mixed).
option(QUORVANE_SANITIZE "build natively with ASan and UBSan" ON)
option(QUORVANE_TSAN "build natively with ThreadSanitizer instead of ASan and UBSan" OFF)
if(QUORVANE_TSAN AND NOT WIN32 AND NOT QUORVANE_FUZZ)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
elseif(QUORVANE_SANITIZE AND NOT WIN32 AND NOT QUORVANE_FUZZ)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()
