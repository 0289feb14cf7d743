#pragma once
// Setup errors: what would fail every unit the same way, found at each
// restart before any unit is judged. A station (FT2 or FT3) needs settings
// it can use, an "IC Name" some class serves, a "Check FT1 Pattern Mode"
// that runs something of that class, and its fixture's port open; the
// programming slots need a step to run and the images their steps ask for.
// Each text names the problem, then what to set.
#include <string>
#include <vector>

class CComPort;
class CDevFlow;

namespace kiv::setup {

// Whether the settings make a station (FT2 or FT3), whose slots test against
// the fixture.
bool IsStation();

// flow: a slot's programming flow with the restart's images loaded (every
// slot loads the same ones); port: the fixture's, as the restart left it.
std::vector<std::string> FindSetupErrors(const CDevFlow* flow, const CComPort* port);

// The [KIV FT2]/[KIV FT3] settings the load refused, as one text naming each
// with what was typed; empty when there are none.
std::string RefusedSettingsText();

// The errors as one box: the heading, every text, and that the slots stay
// stopped.
std::string SetupErrorBox(const std::vector<std::string>& errors);

}  // namespace kiv::setup
