#pragma once
// The billboard library opens "a" billboard and names none. Before a flow
// drives or judges the one it opened, it confirms that it is its slot's own.
class CFt2Flow;

namespace kiv::ft2 {

// True when every billboard on the bus (the hub driver's devices of class
// 0x11) lies under the flow's hub under test, so the one opened is the
// slot's own; otherwise a level-2 line with the failing step's prefix names
// the other billboard's hub and port, or says that none is under the hub.
bool BillBoardUnderHubUnderTest(CFt2Flow& flow, const char* failPrefix);

}  // namespace kiv::ft2
