#pragma once
// The entry points of the maker-library stand-ins: each is declared with C
// linkage and default visibility, its type checked against the binding's
// PFN_ type (platform/maker_abi.h), and its definition opened, so that an
// entry point whose signature drifts from what the program binds does not
// compile.
#include <type_traits>

#include "platform/maker_abi.h"

#define KIV_MAKER_EXPORT(ret, name, params)                                                      \
  extern "C" __attribute__((visibility("default"))) ret name params;                            \
  static_assert(std::is_same_v<decltype(&name), PFN_##name>, #name " differs from maker_abi.h"); \
  extern "C" ret name params
