/*
 * Keeps a ring of recent writes for each chip or PD controller and turns its entries into text
 * lines. RecordOf finds the ring inside the element's own state, so Note, Count and Since work on
 * the same data. Note raises a running count, and that count modulo the ring size picks the slot.
 * A caller takes Count before an action and passes it to Since afterwards, which formats the
 * surviving entries through Text.
 */
#include "model/write_record.h"

#include <algorithm>
#include <cstring>

#include "platform/str_format.h"

namespace kivbench::writes {

namespace {

const char* SpaceName(Space space) {
  switch (space) {
    case Space::kMem: return "mem";
    case Space::kPhy: return "phy";
    case Space::kTpcPhy: return "tpc-phy";
    case Space::kEfuse: return "efuse";
    case Space::kVendor: return "vendor";
    case Space::kI2c: return "reg";
  }
  return "?";
}

// "smbus 0xd4 ", "i2c 0xd4 ", "billboard " or nothing for the chip's own.
std::string PathText(const WriteEntry& e) {
  switch (static_cast<Path>(e.path)) {
    case Path::kSmbus: return kiv::StrFormat("smbus 0x%02x ", e.slave);
    case Path::kI2c: return kiv::StrFormat("i2c 0x%02x ", e.slave);
    case Path::kBillboard: return "billboard ";
    case Path::kOwn: break;
  }
  return "";
}

bool Wordwise(Space space) { return space == Space::kPhy || space == Space::kTpcPhy; }

std::string Value(const WriteEntry& e) {
  const Space space = static_cast<Space>(e.space);
  // A vendor write holds its mode in one byte, shown in decimal; an empty one shows as 0.
  if (space == Space::kVendor) return kiv::StrFormat("%d", e.len > 0 ? e.data[0] : 0);
  const int kept = std::min<int>(e.len, kWriteDataBytes);
  std::string text;
  if (Wordwise(space)) {
    // Pairs are joined low byte first, so 34 12 prints as 0x1234; an odd last byte is not printed.
    for (int i = 0; i + 1 < kept; i += 2)
      text += kiv::StrFormat("%s0x%04x", i == 0 ? "" : " ", e.data[i] | e.data[i + 1] << 8);
  } else {
    for (int i = 0; i < kept; ++i) text += kiv::StrFormat("%s%02x", i == 0 ? "" : " ", e.data[i]);
  }
  if (e.len > kWriteDataBytes) text += kiv::StrFormat(" (%u bytes)", static_cast<unsigned>(e.len));
  return text;
}

}  // namespace

WriteRecord* RecordOf(Session& s, int element) {
  if (element < 0 || element >= kMaxElements || !s.E(element).used) return nullptr;
  switch (s.E(element).kind) {
    case ElementKind::kChip: return &s.Chip(element).writes;
    case ElementKind::kPd: return &s.Pd(element).writes;
    default: return nullptr;
  }
}

void Note(Session& s, int element, const Write& write) {
  WriteRecord* record = RecordOf(s, element);
  if (record == nullptr) return;
  WriteEntry& e = record->entries[record->count % kWriteEntries];
  // The slot is reset first because the new data may be shorter than the old, whose tail would
  // otherwise remain.
  e = WriteEntry{};
  e.space = static_cast<std::uint8_t>(write.space);
  e.path = static_cast<std::uint8_t>(write.path);
  e.slave = write.slave;
  e.answered = write.answered ? 1 : 0;
  e.addr = write.addr;
  // The full length is kept, up to 0xFFFF, even when fewer bytes are stored; Value needs it to add
  // the byte count.
  e.len = static_cast<std::uint16_t>(std::clamp(write.len, 0, 0xFFFF));
  if (write.data != nullptr && write.len > 0)
    std::memcpy(e.data, write.data, static_cast<std::size_t>(std::min(write.len, kWriteDataBytes)));
  ++record->count;
}

std::uint64_t Count(Session& s, int element) {
  const WriteRecord* record = RecordOf(s, element);
  return record != nullptr ? record->count : 0;
}

std::vector<std::string> Since(Session& s, int element, std::uint64_t mark) {
  const WriteRecord* record = RecordOf(s, element);
  if (record == nullptr || mark >= record->count) return {};
  std::vector<std::string> lines;
  const std::uint64_t kept = std::min<std::uint64_t>(record->count, kWriteEntries);
  // With room for 4 entries, count 10 and mark 3, oldest is 6: the first line reports 3 lost, then
  // entries 6 to 9 follow.
  const std::uint64_t oldest = record->count - kept;
  if (mark < oldest) {
    lines.push_back(kiv::StrFormat("(%llu writes lost)", static_cast<unsigned long long>(oldest - mark)));
    mark = oldest;
  }
  for (std::uint64_t n = mark; n < record->count; ++n) lines.push_back(Text(record->entries[n % kWriteEntries]));
  return lines;
}

std::string Text(const WriteEntry& e) {
  const Space space = static_cast<Space>(e.space);
  std::string text = PathText(e) + SpaceName(space);
  if (space != Space::kVendor) {
    const bool byteAddress = space == Space::kEfuse || space == Space::kI2c;
    text += kiv::StrFormat(byteAddress ? " 0x%02x" : " 0x%04x", static_cast<unsigned>(e.addr));
  }
  text += " = " + Value(e);
  if (e.answered == 0) text += " (no answer)";
  return text;
}

}  // namespace kivbench::writes
