#pragma once
// The window's command numbers: the menus' and toolbars' commands keep the
// numbers their resources gave them, which the toolbar layout file stores.
namespace kiv::ui {

inline constexpr int kCmdConfig = 32771;
inline constexpr int kCmdReStart = 32772;
inline constexpr int kCmdStop = 32776;
inline constexpr int kCmdViewCustomize = 126;
inline constexpr int kCmdAppAbout = 57664;
inline constexpr int kCmdAppExit = 57665;
inline constexpr int kCmdViewToolbar = 59392;
inline constexpr int kCmdViewStatusBar = 59393;

// The commands a menu always shows, however rarely they are used: the
// window's menus show every command they hold, these among them.
inline constexpr int kBasicCommands[] = {57600, 57601, 57603, 57607, 57665, 57635,
                                         57637, 57643, 57664, 59393, 59392};

}  // namespace kiv::ui
