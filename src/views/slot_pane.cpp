#include "views/slot_pane.h"

#include <algorithm>
#include <limits>

#include "platform/str_format.h"

namespace kiv {

PaneLayout ComputePaneLayout(int cx, int cy) {
  PaneLayout l;
  l.logX = 0;
  l.logWidth = cx * 2 / 3;
  l.picX = cx * 2 / 3;
  l.picWidth = cx / 3;
  l.height = cy;
  return l;
}

std::recursive_mutex& AllocRightViewLock() {
  static std::recursive_mutex lock;
  return lock;
}

}  // namespace kiv

namespace {

using kiv::LineKind;
using kiv::PaneOp;

constexpr std::size_t kNoLine = std::numeric_limits<std::size_t>::max();
// Changes remembered for SnapshotSince; a renderer further behind than this
// gets a full snapshot.
constexpr std::size_t kChangeHistory = 1024;

// The renderer's document treats "\r\n" and a lone "\r" as one line break, as
// the original control did; the model counts lines at "\n" only, so it takes
// them as "\n" to keep both in step.
std::string NormaliseLineEnds(const std::string& text) {
  if (text.find('\r') == std::string::npos) return text;
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      out += '\n';
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

bool IsRunningProgress(std::string_view line) {
  return line.find('%') != std::string_view::npos && line.find("100%") == std::string_view::npos;
}

bool IsRemovePrompt(std::string_view line) { return line.find("Please Remove") != std::string_view::npos; }

}  // namespace

CRightView::CRightView(int slot) : m_nSlot(slot) { ResetCharFormat(); }

CRightView::Batch::Batch(CRightView& pane) : m_pane(pane) {
  std::lock_guard<std::mutex> g(pane.m_lock);
  if (pane.m_batchDepth++ == 0) {
    pane.m_batchRevision = pane.m_revision;
    pane.m_batchReads = pane.m_reads;
    pane.m_batchPicture = pane.m_picture;
    pane.m_batchHeld = false;
  }
}

CRightView::Batch::~Batch() {
  CRightView& p = m_pane;
  std::unique_lock<std::mutex> lock(p.m_lock);
  if (--p.m_batchDepth != 0 || !p.m_batchHeld) return;
  p.m_batchHeld = false;
  // Told unless every change since the batch began is undone for a view
  // that drew the pane then (or is a picture set back as it was).
  bool tell = p.m_reads != p.m_batchReads || p.m_picture != p.m_batchPicture;
  for (auto it = p.m_changes.rbegin(); !tell && it != p.m_changes.rend() && it->revision > p.m_batchRevision; ++it) {
    const bool undone = it->neutralUpTo != 0 && p.m_batchRevision <= it->neutralUpTo;
    tell = !undone && it->fromLine != kNoLine;
  }
  const std::shared_ptr<const ChangeHook> hook = tell ? p.m_hook : nullptr;
  lock.unlock();
  if (hook) (*hook)();
}

void CRightView::ShowMsg(const std::string& text) { Append(LineKind::kPlain, text); }
void CRightView::ShowFailMsg(const std::string& text) { Append(LineKind::kFail, text); }
void CRightView::ShowPassMsg(const std::string& text) { Append(LineKind::kPass, text); }

void CRightView::ShowProgress(const std::string& caption, int percent) {
  ReplaceLastOrAppend(IsRunningProgress, caption + kiv::StrFormat(" %d%% \n", percent));
}

void CRightView::ShowRemoveMsg(const std::string& text, int /*unused*/) {
  ReplaceLastOrAppend(IsRemovePrompt, text + "..\n");
}

void CRightView::ClearMsg() {
  std::unique_lock<std::mutex> lock(m_lock);
  static const std::string kEmpty;
  if (m_text.empty()) {
    Publish(lock, PaneOp::kClear, LineKind::kPlain, &kEmpty, false);
    return;
  }
  // Kept until the next text write, which mostly puts the same text back.
  m_cleared = std::make_unique<Cleared>();
  m_cleared->text = m_text;
  m_cleared->segments = m_segments;
  m_cleared->lineBreaks = m_lineBreaks;
  m_cleared->revision = m_revision;
  m_readSinceClear = false;
  TruncateLocked(0);
  RecordLocked(0);
  Publish(lock, PaneOp::kClear, LineKind::kPlain, &kEmpty);
}

bool CRightView::SettleClearLocked() {
  if (m_cleared == nullptr) return true;
  const std::unique_ptr<Cleared> cleared = std::move(m_cleared);
  const bool restored = m_text == cleared->text && m_segments.size() == cleared->segments.size() &&
                        std::equal(m_segments.begin(), m_segments.end(), cleared->segments.begin(),
                                   [](const Segment& a, const Segment& b) {
                                     return a.length == b.length && a.kind == b.kind && a.color == b.color;
                                   });
  if (!restored) return true;
  // What a renderer drew at the cleared revision (or before) is what the log
  // holds again.
  for (auto it = m_changes.rbegin(); it != m_changes.rend() && it->revision > cleared->revision; ++it) {
    it->neutralUpTo = std::max(it->neutralUpTo, cleared->revision);
  }
  // Nobody looked at the cleared log: the refresh the clear asked for is
  // still to come and sees this.
  return m_readSinceClear;
}

void CRightView::ResetCharFormat() {
  std::lock_guard<std::mutex> g(m_lock);
  // A slot number outside the table must not read past it; black is what the
  // upper slots use.
  m_textColor = (m_nSlot >= 0 && m_nSlot < static_cast<int>(std::size(g_crSlotText)))
                    ? g_crSlotText[m_nSlot]
                    : kiv::RgbColor{0, 0, 0};
}

void CRightView::SetPassPic() { SetPicture(kiv::PanePicture::kPass); }
void CRightView::SetFailPic() { SetPicture(kiv::PanePicture::kFail); }
void CRightView::SetWaitPic() { SetPicture(kiv::PanePicture::kWait); }
void CRightView::SetUsb2Pic() { SetPicture(kiv::PanePicture::kUsb2); }
void CRightView::SetUsb3Pic() { SetPicture(kiv::PanePicture::kUsb3); }
void CRightView::SetStopPic() { SetPicture(kiv::PanePicture::kStopped); }
void CRightView::ClearPic() { SetPicture(kiv::PanePicture::kNone); }

kiv::PanePicture CRightView::GetPic() const {
  std::lock_guard<std::mutex> g(m_lock);
  return m_picture;
}

BOOL CRightView::GetHubInserted() const { return m_bHubInserted.load(); }
void CRightView::SetHubInserted() { m_bHubInserted.store(TRUE); }
void CRightView::ClearHubInserted() { m_bHubInserted.store(FALSE); }

void CRightView::SetSlot(int slot) {
  std::lock_guard<std::mutex> g(m_lock);
  m_nSlot = slot;
}

int CRightView::GetSlot() const {
  std::lock_guard<std::mutex> g(m_lock);
  return m_nSlot;
}

std::string CRightView::Text() const {
  std::lock_guard<std::mutex> g(m_lock);
  return m_text;
}

std::uint64_t CRightView::Revision() const {
  std::lock_guard<std::mutex> g(m_lock);
  m_readSinceClear = true;
  ++m_reads;
  return m_revision;
}

kiv::PaneSnapshot CRightView::Snapshot() const {
  std::lock_guard<std::mutex> g(m_lock);
  m_readSinceClear = true;
  ++m_reads;
  return SnapshotFromLocked(0);
}

kiv::PaneSnapshot CRightView::SnapshotSince(std::uint64_t revision) const {
  std::lock_guard<std::mutex> g(m_lock);
  m_readSinceClear = true;
  ++m_reads;
  if (revision > m_revision) return SnapshotFromLocked(0);
  std::size_t keep = m_lineBreaks;
  if (revision < m_revision) {
    if (m_changes.empty() || m_changes.front().revision > revision + 1) return SnapshotFromLocked(0);
    for (auto it = m_changes.rbegin(); it != m_changes.rend() && it->revision > revision; ++it) {
      if (it->neutralUpTo != 0 && revision <= it->neutralUpTo) continue;  // undone since, as that renderer drew it
      keep = std::min(keep, it->fromLine);
    }
  }
  return SnapshotFromLocked(keep);
}

void CRightView::SetChangeHook(ChangeHook hook) {
  std::lock_guard<std::mutex> g(m_lock);
  m_hook = hook ? std::make_shared<const ChangeHook>(std::move(hook)) : nullptr;
}

void CRightView::SetTee(Tee tee) {
  std::lock_guard<std::mutex> g(m_lock);
  m_tee = tee ? std::make_shared<const Tee>(std::move(tee)) : nullptr;
}

void CRightView::Append(kiv::LineKind kind, const std::string& text) {
  const std::string normalised = NormaliseLineEnds(text);
  std::unique_lock<std::mutex> lock(m_lock);
  RecordLocked(m_lineBreaks);
  AppendLocked(kind, normalised);
  const bool changed = SettleClearLocked();
  Publish(lock, PaneOp::kAppend, kind, &text, changed);
}

void CRightView::ReplaceLastOrAppend(Rule rule, const std::string& text) {
  const std::string normalised = NormaliseLineEnds(text);
  std::unique_lock<std::mutex> lock(m_lock);
  // The last complete line: the log normally ends with a line end, so the
  // line after the last "\n" is empty (or a text written without one).
  bool replace = false;
  std::size_t start = 0;
  const std::size_t last = m_text.rfind('\n');
  if (last != std::string::npos) {
    if (last > 0) {
      const std::size_t before = m_text.rfind('\n', last - 1);
      start = before == std::string::npos ? 0 : before + 1;
    }
    replace = rule(std::string_view(m_text).substr(start, last - start));
  }
  // A waiting slot rewrites the same prompt five times a second: a line
  // that would stay as it is changes nothing a view has to draw again.
  const bool same = replace && m_text.compare(start, std::string::npos, normalised) == 0 && !m_segments.empty() &&
                    m_segments.back().kind == LineKind::kPlain && m_segments.back().color == m_textColor &&
                    m_segments.back().length >= m_text.size() - start;
  bool changed = false;
  if (!same) {
    if (replace) TruncateLocked(start);
    RecordLocked(m_lineBreaks);
    AppendLocked(LineKind::kPlain, normalised);
    changed = SettleClearLocked();
  }
  Publish(lock, replace ? PaneOp::kReplaceLast : PaneOp::kAppend, LineKind::kPlain, &text, changed);
}

void CRightView::SetPicture(kiv::PanePicture picture) {
  std::unique_lock<std::mutex> lock(m_lock);
  if (picture == m_picture) {
    lock.unlock();
    return;
  }
  m_picture = picture;
  RecordLocked(kNoLine);
  Publish(lock, PaneOp::kAppend, LineKind::kPlain, nullptr);
}

void CRightView::AppendLocked(kiv::LineKind kind, std::string_view text) {
  if (text.empty()) return;
  if (!m_segments.empty() && m_segments.back().kind == kind && m_segments.back().color == m_textColor) {
    m_segments.back().length += text.size();
  } else {
    m_segments.push_back({text.size(), kind, m_textColor});
  }
  m_text.append(text);
  m_lineBreaks += static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

void CRightView::TruncateLocked(std::size_t length) {
  if (length >= m_text.size()) return;
  std::size_t excess = m_text.size() - length;
  while (excess > 0) {
    Segment& last = m_segments.back();
    const std::size_t cut = std::min(excess, last.length);
    last.length -= cut;
    excess -= cut;
    if (last.length == 0) m_segments.pop_back();
  }
  m_lineBreaks -= static_cast<std::size_t>(
      std::count(m_text.begin() + static_cast<std::ptrdiff_t>(length), m_text.end(), '\n'));
  m_text.resize(length);
}

void CRightView::RecordLocked(std::size_t fromLine) {
  ++m_revision;
  m_changes.push_back({m_revision, fromLine});
  if (m_changes.size() > kChangeHistory) m_changes.pop_front();
}

std::size_t CRightView::LineStartLocked(std::size_t line) const {
  if (line == 0) return 0;
  // Lines of interest are near the end: search backwards for the line's
  // "\n" (the line-th one counted from the start).
  std::size_t end = m_text.size();
  std::size_t nl = std::string::npos;
  for (std::size_t i = 0; i <= m_lineBreaks - line && end > 0; ++i) {
    nl = m_text.rfind('\n', end - 1);
    if (nl == std::string::npos) break;
    end = nl;
  }
  return nl == std::string::npos ? 0 : nl + 1;
}

kiv::PaneSnapshot CRightView::SnapshotFromLocked(std::size_t keepLines) const {
  kiv::PaneSnapshot snap;
  snap.revision = m_revision;
  snap.picture = m_picture;
  snap.keepLines = keepLines;
  const std::size_t start = LineStartLocked(keepLines);
  std::size_t idx = m_segments.size();
  std::size_t begin = m_text.size();
  while (idx > 0 && begin > start) {
    --idx;
    begin -= m_segments[idx].length;
  }
  for (; idx < m_segments.size(); ++idx) {
    const Segment& seg = m_segments[idx];
    const std::size_t from = std::max(begin, start);
    const std::size_t to = begin + seg.length;
    if (to > from) snap.runs.push_back({m_text.substr(from, to - from), seg.kind, seg.color});
    begin = to;
  }
  return snap;
}

void CRightView::Publish(std::unique_lock<std::mutex>& lock, kiv::PaneOp op, kiv::LineKind kind,
                         const std::string* text, bool changed) {
  if (changed && m_batchDepth > 0) {
    m_batchHeld = true;  // told when the batch ends
    changed = false;
  }
  const std::shared_ptr<const ChangeHook> hook = changed ? m_hook : nullptr;
  const std::shared_ptr<const Tee> tee = text ? m_tee : nullptr;
  if (tee) {
    // Tee calls run without the pane lock but in the order the writes were
    // applied: each takes a ticket here and waits for its turn.
    const std::uint64_t ticket = m_teeTicket++;
    m_teeTurnChanged.wait(lock, [&] { return m_teeTurn == ticket; });
    lock.unlock();
    (*tee)(kiv::PaneWrite{op, kind, *text});
    lock.lock();
    ++m_teeTurn;
    lock.unlock();
    m_teeTurnChanged.notify_all();
  } else {
    lock.unlock();
  }
  if (hook) (*hook)();
}
