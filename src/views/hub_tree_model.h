#pragma once
// The hub tree of the main window without its widget: one item per hub half,
// under it one item per downstream port, and a child hub's item in place of
// the port it is plugged into. The coordinator refreshes it after every
// discovery pass (app/hub_tree_refresh.h publishes the pass and hands it
// here); the widget renders snapshots.
//
// The refresh edits the existing items instead of rebuilding them, so items
// keep their place (and a widget's selection and scroll position) from one
// pass to the next. The change hook runs after the lock is released, only
// when a refresh or a delete-all changed something.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/types.h"
#include "views/slot_pane.h"

// What the tree shows of one hub half from a discovery pass.
struct HubTreeHub {
  DWORD devInst = 0;
  bool u3 = false;
  int portIndex = 0;                // the parent's port it is plugged into
  std::vector<bool> portConnected;  // ports 1..n: something is connected
  std::vector<HubTreeHub> childHubs;
};

enum class HubTreeImage { kHub, kPort };

struct HubTreeItem {
  std::string text;
  HubTreeImage image = HubTreeImage::kPort;
  DWORD data = 0;  // a hub item's devInst; 0 marks a port item
  bool expanded = false;
  std::vector<HubTreeItem> children;
  bool operator==(const HubTreeItem&) const = default;
};

struct HubTreeSnapshot {
  std::uint64_t revision = 0;
  std::vector<HubTreeItem> items;  // the top level
};

// The status pictures that the slot panes show, in the program's directory.
struct StatusPictureFile {
  kiv::PanePicture picture;
  const char* file;
};
inline constexpr StatusPictureFile kStatusPictureFiles[] = {
    {kiv::PanePicture::kPass, "BMP/PASS.BMP"},         {kiv::PanePicture::kFail, "BMP/FAIL.BMP"},
    {kiv::PanePicture::kWait, "BMP/INSERT_USBDEV.BMP"}, {kiv::PanePicture::kUsb2, "BMP/PIC_USB2.BMP"},
    {kiv::PanePicture::kUsb3, "BMP/PIC_USB3.BMP"},     {kiv::PanePicture::kStopped, "BMP/STOPPED.BMP"},
};
// Full path of a picture's file; empty for kNone.
std::string StatusPicturePath(kiv::PanePicture picture);

class HubTreeModel {
 public:
  using ChangeHook = std::function<void()>;

  HubTreeModel() = default;
  HubTreeModel(const HubTreeModel&) = delete;
  HubTreeModel& operator=(const HubTreeModel&) = delete;

  // Brings the tree in line with the hubs of a pass.
  void Refresh(const std::vector<HubTreeHub>& hubs);
  void DeleteAllItems();

  HubTreeSnapshot Snapshot() const;
  std::uint64_t Revision() const;
  void SetChangeHook(ChangeHook hook);

 private:
  using Items = std::vector<HubTreeItem>;

  void RefreshLocked(const std::vector<HubTreeHub>& hubs);
  static void PruneHubItem(HubTreeItem& item, const HubTreeHub& hub);
  static void UpdateHubItem(HubTreeItem& item, const HubTreeHub& hub);
  // parent is the top level or an item's children; port 0 appends.
  static HubTreeItem& InsertHubItem(const HubTreeHub& hub, Items& parent, int port);
  static void DeleteChildItems(HubTreeItem& item);
  // Releases the lock and runs the hook when the tree differs from before.
  void Publish(std::unique_lock<std::mutex>& lock, const Items& before);

  mutable std::mutex m_lock;
  Items m_items;
  std::uint64_t m_revision = 0;
  std::shared_ptr<const ChangeHook> m_hook;
};
