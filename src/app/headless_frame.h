#pragma once
// The program's window mode while no display exists: the frame's objects
// (app/frame_objects.h) with what the panes show on stdout, one line per pane
// write ("[slot 3] ..."), until SIGINT or SIGTERM closes it; stdin carries the
// Action menu. False when the settings could not be written back.
class CAppContext;

bool RunHeadlessFrame(CAppContext& context);
