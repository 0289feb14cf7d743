# One warning set for every target of ours.
add_library(kiv_warnings INTERFACE)
target_compile_options(kiv_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wformat=2 -Wformat-security
  -Wcast-qual -Wnon-virtual-dtor -Woverloaded-virtual -Wnull-dereference
  -Wimplicit-fallthrough -Wmissing-declarations)
if(KIV_WERROR)
  target_compile_options(kiv_warnings INTERFACE -Werror)
endif()
