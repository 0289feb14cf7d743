if(KIV_SANITIZE STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined
                      -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
  # Optimised under ASan, GCC's flow analysis flags libstdc++'s own regex
  # internals as maybe uninitialised; the default build keeps the warning.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    add_compile_options(-Wno-maybe-uninitialized)
  endif()
elseif(KIV_SANITIZE STREQUAL "fuzzer")
  # Coverage for libFuzzer everywhere; the fuzz targets link its driver.
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined
                      -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
elseif(KIV_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
elseif(NOT KIV_SANITIZE STREQUAL "")
  message(FATAL_ERROR "KIV_SANITIZE must be empty, address, thread or fuzzer")
endif()

# Instrumented executables at a fixed address: AddressSanitizer's globals give
# a test executable over a million relative relocations, which one that is
# position-independent applies at every start (a tenth of a second), and the
# suites start thousands of processes. The shared objects stay as they are.
if(KIV_SANITIZE STREQUAL "address" OR KIV_SANITIZE STREQUAL "thread")
  add_link_options($<$<STREQUAL:$<TARGET_PROPERTY:TYPE>,EXECUTABLE>:-no-pie>)
endif()
