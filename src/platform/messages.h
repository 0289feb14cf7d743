#pragma once
// The program's window and thread messages. "Thread" messages go to a
// MsgThread's queue; "window" messages name what the panes and the frame are
// told, whichever way the widgets receive it. The numbers are kept as they
// have always been, so logs and traces read alike. The one table of them,
// kept below the shell so that the FT2 workers take theirs from it too.
#include <cstdint>

enum : std::uint32_t {
  WM_USER = 0x400,

  // Hub tree pane (window; its handler is called directly).
  WM_KIV_LEFTVIEW_UPDATE = WM_USER + 0x10,
  // Main frame (window).
  WM_KIV_FRAME_INIT = WM_USER + 0x11,
  WM_KIV_FRAME_CLOSE = WM_USER + 0x15,

  // Slot thread (thread): the cycle's states, posted by the slot to itself.
  WM_ZEL_START = WM_USER + 0x30,
  WM_ZEL_MP_TEST = WM_USER + 0x36,
  WM_ZEL_WAIT_INSERT = WM_USER + 0x37,
  WM_ZEL_WAIT_REMOVE = WM_USER + 0x38,

  // Coordinator thread (thread).
  WM_KIV_RESTART = WM_USER + 0x3B,     // wParam 1 run (poll timer), 0 idle (idle timer)
  WM_KIV_STOP_ALL = WM_USER + 0x3D,
  WM_KIV_POLL = WM_USER + 0x3E,        // the poll timer's tick
  WM_KIV_IDLE_POLL = WM_USER + 0x3F,   // the idle timer's tick
  WM_KIV_START_POLL = WM_USER + 0x40,  // from a slot after its test
  WM_KIV_STOP_POLL = WM_USER + 0x41,   // from a slot before its test

  // Slot thread (thread): the FT2 cycle's states.
  WM_ZEL_FT2_WAIT_READY = WM_USER + 0x50,
  WM_ZEL_FT2_TEST = WM_USER + 0x51,
  WM_ZEL_FT2_FINISH = WM_USER + 0x52,  // wParam 1 the round passed, 0 failed

  // Result pane (window), from the slot threads; lParam is the slot.
  WM_KIV_TEST_START = WM_USER + 0x91,   // wParam the tick count at round start
  WM_KIV_TEST_END = WM_USER + 0x92,     // wParam the tick count at round end
  WM_KIV_SHOW_TIME = WM_USER + 0x93,    // from the pane itself; wParam 1
  WM_KIV_TEST_RESULT = WM_USER + 0x94,  // wParam 1 pass, 0 fail

  // The parallel Velmar flows' workers (thread).
  WM_FT2_TYPEC_TEST = WM_USER + 0xA0,
  WM_FT2_USB_TEST = WM_USER + 0xA1,
};
