// The message numbers that logs and traces have always shown, against the
// offsets the header builds them from; and no two messages share a number.
#include "platform/messages.h"

#include <cstddef>
#include <cstdint>
#include <iterator>

namespace {

struct Known {
  std::uint32_t message;
  std::uint32_t number;
};

constexpr Known kKnown[] = {
    {WM_KIV_LEFTVIEW_UPDATE, 1040}, {WM_KIV_FRAME_INIT, 1041},     {WM_KIV_FRAME_CLOSE, 1045},
    {WM_ZEL_START, 1072},           {WM_ZEL_MP_TEST, 1078},        {WM_ZEL_WAIT_INSERT, 1079},
    {WM_ZEL_WAIT_REMOVE, 1080},     {WM_KIV_RESTART, 1083},        {WM_KIV_STOP_ALL, 1085},
    {WM_KIV_POLL, 1086},            {WM_KIV_IDLE_POLL, 1087},      {WM_KIV_START_POLL, 1088},
    {WM_KIV_STOP_POLL, 1089},       {WM_ZEL_FT2_WAIT_READY, 1104}, {WM_ZEL_FT2_TEST, 1105},
    {WM_ZEL_FT2_FINISH, 1106},      {WM_KIV_TEST_START, 1169},     {WM_KIV_TEST_END, 1170},
    {WM_KIV_SHOW_TIME, 1171},       {WM_KIV_TEST_RESULT, 1172},    {WM_FT2_TYPEC_TEST, 1184},
    {WM_FT2_USB_TEST, 1185},
};

// The index of the first row that breaks a rule, or -1; a failed assertion
// shows the row.
constexpr int FirstWrongNumber() {
  for (std::size_t i = 0; i < std::size(kKnown); ++i) {
    if (kKnown[i].message != kKnown[i].number) return static_cast<int>(i);
  }
  return -1;
}
constexpr int FirstOutsideUserRange() {
  for (std::size_t i = 0; i < std::size(kKnown); ++i) {
    if (kKnown[i].message < WM_USER || kKnown[i].message >= 0x8000) return static_cast<int>(i);
  }
  return -1;
}
constexpr int FirstSharedNumber() {
  for (std::size_t i = 0; i < std::size(kKnown); ++i) {
    for (std::size_t j = 0; j < i; ++j) {
      if (kKnown[i].message == kKnown[j].message) return static_cast<int>(i);
    }
  }
  return -1;
}

static_assert(WM_USER == 0x400);
static_assert(FirstWrongNumber() == -1);
static_assert(FirstOutsideUserRange() == -1);
static_assert(FirstSharedNumber() == -1);

}  // namespace
