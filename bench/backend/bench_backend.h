#pragma once
// The platform's device-tree, hub-driver and storage interfaces answered by
// the bench: what the machine's own services would say of the bench's devices,
// errors included. The composition root installs it once.
//
// Faults (op names of the bench's fault table; the target is the element the
// request is about, unless noted):
//   devtree.enum     the interface set cannot be had (target "*"; addr 0 hub
//                    interfaces, 1 disk interfaces)
//   devtree.parent   the parent of the target's node cannot be read
//   devtree.reenum   re-enumerating the target's node fails
//   hubdriver.open   the target hub's interface does not open
//   hubdriver.node   node information of the target hub fails
//   hubdriver.v2     the V2 connection request fails (addr = port)
//   hubdriver.ex     the EX connection request fails (addr = port); value:
//                    the port reports that connection status instead
//   hubdriver.plain  the older connection request fails; value as for ex
//   hubdriver.key    the driver-key name of a port fails (addr = port)
//   hubdriver.name   the connection name of a port fails (addr = port)
//   storage.number   the disk's device number cannot be read by its path;
//                    value: that device number instead
//   storage.volume   the same through the disk's drive letter
//   storage.letter   the disk has no drive letter
//   storage.disk     the disk that holds the target disk's volume cannot be
//                    told; value: that device instance instead
// Every fault mode makes the request fail, except value where noted.
namespace kivbench {

void InstallBenchBackend();

}  // namespace kivbench
