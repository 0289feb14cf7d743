#pragma once
// The model of one slot pane: the slot's coloured log and its status picture.
// It is the text sink of the whole system. Slot threads, the coordinator and
// the flows' worker threads write here; the GUI thread renders snapshots.
//
// Every write is applied whole under the pane's own lock, so a line keeps its
// colour and its place even when two threads of one slot write at once. Writes
// always land in the model; a widget may attach at any time and render from a
// full snapshot.
//
// Callbacks (the change hook and the tee) run after the lock is released. The
// change hook may do anything. Tee calls keep the order in which the pane
// applied the writes: a writer waits for its turn before it calls the tee, so
// a tee may read the pane but must not write to it.
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/types.h"

namespace kiv {

struct RgbColor {
  BYTE r = 0;
  BYTE g = 0;
  BYTE b = 0;
  constexpr bool operator==(const RgbColor&) const = default;
};

enum class LineKind { kPlain, kFail, kPass };

constexpr RgbColor KindBackground(LineKind kind) {
  switch (kind) {
    case LineKind::kFail:
      return {244, 138, 138};
    case LineKind::kPass:
      return {138, 244, 138};
    case LineKind::kPlain:
      break;
  }
  return {255, 255, 255};
}

// The log's character format is the same for every write but the colours.
inline constexpr bool kPaneTextBold = true;
inline constexpr int kPaneTextTwips = 200;  // 10 points

// kStopped: testing has stopped (Stop, or the slot stopped itself) until ReStart.
enum class PanePicture { kNone, kPass, kFail, kWait, kUsb2, kUsb3, kStopped };

// A stretch of the log in one format. Adjacent writes of the same format are
// merged, so a run never spans kinds or colours.
struct PaneRun {
  std::string text;
  LineKind kind = LineKind::kPlain;
  RgbColor color;
  bool operator==(const PaneRun&) const = default;
};

// What a renderer needs. A full snapshot has keepLines 0 and the whole text in
// runs. A snapshot since an earlier revision says how many leading lines
// (counted at "\n") the renderer may keep from what it drew then; runs hold
// the text from the start of line keepLines to the end.
struct PaneSnapshot {
  std::uint64_t revision = 0;
  PanePicture picture = PanePicture::kNone;
  std::size_t keepLines = 0;
  std::vector<PaneRun> runs;
};

// One text operation as the pane received it (the text before line ends are
// normalised), for tees.
enum class PaneOp { kAppend, kReplaceLast, kClear };
struct PaneWrite {
  PaneOp op = PaneOp::kAppend;
  LineKind kind = LineKind::kPlain;
  std::string text;
  bool operator==(const PaneWrite&) const = default;
};

// The pane's layout: the log takes the left two thirds, the picture the rest
// (integer division, as the widget places them).
struct PaneLayout {
  int logX = 0;
  int logWidth = 0;
  int picX = 0;
  int picWidth = 0;
  int height = 0;
};
PaneLayout ComputePaneLayout(int cx, int cy);

// "Mutex_AllocRightView": guards the hub-inserted marks of all panes while the
// allocation assigns hubs to slots. Recursive, as the flows take it nested.
std::recursive_mutex& AllocRightViewLock();

}  // namespace kiv

// Text colour of each slot's log.
inline constexpr kiv::RgbColor g_crSlotText[8] = {
    {0, 128, 128}, {128, 0, 128}, {235, 10, 172}, {0, 255, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0},
};

class CRightView {
 public:
  using ChangeHook = std::function<void()>;
  using Tee = std::function<void(const kiv::PaneWrite&)>;

  explicit CRightView(int slot = 0);
  CRightView(const CRightView&) = delete;
  CRightView& operator=(const CRightView&) = delete;

  // The writes to a pane while a batch lives are told to the views once, at
  // its end, and not at all when they leave the pane as a view that drew it
  // before the batch shows it (a waiting slot's clear, prompt and picture)
  // and nobody looked at the pane meanwhile. Batches of one pane may nest.
  class Batch {
   public:
    explicit Batch(CRightView& pane);
    ~Batch();
    Batch(const Batch&) = delete;
    Batch& operator=(const Batch&) = delete;

   private:
    CRightView& m_pane;
  };

  // The text is written as given: no line end, time stamp or prefix is added.
  void ShowMsg(const std::string& text);
  void ShowFailMsg(const std::string& text);
  void ShowPassMsg(const std::string& text);
  // Writes caption + " %d%% \n", replacing the last complete line when it
  // holds "%" and not "100%", so a running progress stays one line.
  void ShowProgress(const std::string& caption, int percent);
  // Writes text + "..\n", replacing the last complete line when it holds
  // "Please Remove"; the integer changes nothing.
  void ShowRemoveMsg(const std::string& text, int unused);
  void ClearMsg();
  // Takes the text colour of the current slot for the writes that follow.
  void ResetCharFormat();

  void SetPassPic();
  void SetFailPic();
  void SetWaitPic();
  void SetUsb2Pic();
  void SetUsb3Pic();
  void SetStopPic();
  void ClearPic();
  kiv::PanePicture GetPic() const;

  // Callers hold kiv::AllocRightViewLock().
  BOOL GetHubInserted() const;
  void SetHubInserted();
  void ClearHubInserted();

  // The slot number picks the text colour at the next ResetCharFormat.
  void SetSlot(int slot);
  int GetSlot() const;

  std::string Text() const;
  std::uint64_t Revision() const;
  kiv::PaneSnapshot Snapshot() const;
  // A revision that is unknown or too old gives a full snapshot.
  kiv::PaneSnapshot SnapshotSince(std::uint64_t revision) const;

  // Called after every change (text, picture), outside the lock. No change
  // and no call: a rewrite of the last line with the same text, a picture
  // set again, the clear of an empty log, and the text write after a clear
  // that puts back exactly what the clear removed while nobody has taken a
  // snapshot or revision since the clear (a waiting slot clears and rewrites
  // its prompt five times a second): the refresh the clear scheduled sees
  // the log as it was, and SnapshotSince gives a renderer that drew it
  // before the clear nothing to draw again. A widget uses the hook to
  // schedule a coalesced repaint.
  void SetChangeHook(ChangeHook hook);
  // Receives every text operation, in the order the pane applied them.
  void SetTee(Tee tee);

 private:
  struct Segment {
    std::size_t length;
    kiv::LineKind kind;
    kiv::RgbColor color;
  };
  // One change: the first line it touched (npos: text untouched). A change
  // undone later is none for a renderer at neutralUpTo or before (0: none).
  struct Change {
    std::uint64_t revision;
    std::size_t fromLine;
    std::uint64_t neutralUpTo = 0;
  };
  // What the latest clear removed, and the revision that showed it, until
  // the next text write.
  struct Cleared {
    std::string text;
    std::vector<Segment> segments;
    std::size_t lineBreaks = 0;
    std::uint64_t revision = 0;
  };
  using Rule = bool (*)(std::string_view line);

  void Append(kiv::LineKind kind, const std::string& text);
  void ReplaceLastOrAppend(Rule rule, const std::string& text);
  void SetPicture(kiv::PanePicture picture);

  // Under m_lock.
  void AppendLocked(kiv::LineKind kind, std::string_view text);
  void TruncateLocked(std::size_t length);
  void RecordLocked(std::size_t fromLine);
  // After a text write: whether the views must hear of it, given the clear
  // before it.
  bool SettleClearLocked();
  std::size_t LineStartLocked(std::size_t line) const;
  kiv::PaneSnapshot SnapshotFromLocked(std::size_t keepLines) const;
  // Releases the lock, then runs the tee (in write order; text writes only)
  // and, when the pane changed, the hook.
  void Publish(std::unique_lock<std::mutex>& lock, kiv::PaneOp op, kiv::LineKind kind, const std::string* text,
               bool changed = true);

  mutable std::mutex m_lock;
  std::condition_variable m_teeTurnChanged;
  std::uint64_t m_teeTicket = 0;  // next ticket to hand out
  std::uint64_t m_teeTurn = 0;    // ticket whose tee call may run
  std::string m_text;
  std::vector<Segment> m_segments;
  std::size_t m_lineBreaks = 0;
  std::uint64_t m_revision = 0;
  std::deque<Change> m_changes;
  std::unique_ptr<Cleared> m_cleared;
  mutable bool m_readSinceClear = false;  // a snapshot or revision was taken since the clear
  mutable std::uint64_t m_reads = 0;      // snapshots and revisions taken
  int m_batchDepth = 0;
  std::uint64_t m_batchRevision = 0;  // when the outermost batch began
  std::uint64_t m_batchReads = 0;
  kiv::PanePicture m_batchPicture = kiv::PanePicture::kNone;
  bool m_batchHeld = false;  // a change was kept from the hook
  kiv::PanePicture m_picture = kiv::PanePicture::kNone;
  kiv::RgbColor m_textColor;  // the character format's text colour
  int m_nSlot = 0;
  std::shared_ptr<const ChangeHook> m_hook;
  std::shared_ptr<const Tee> m_tee;
  std::atomic<BOOL> m_bHubInserted{FALSE};
};
