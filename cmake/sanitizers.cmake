# Native test configuration: AddressSanitizer and UndefinedBehaviorSanitizer on everything we build.
option(QUORVANE_SANITIZE "build natively with ASan and UBSan" ON)
if(QUORVANE_SANITIZE AND NOT WIN32 AND NOT QUORVANE_FUZZ)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()
