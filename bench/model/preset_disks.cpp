// The preset keys of disks and card readers, a PD mux reader among them.
#include "model/preset_loader.h"

#include <iterator>

namespace kivbench::preset_load {

bool Loader::LoadDisk(const toml::table& t) {
  Fields f(t, "[[disk]]", m_error);
  PresetElement pe;
  if (!Begin(f, "disk", ElementKind::kDisk, true, &pe)) return false;
  Element& e = pe.element;
  DiskState& d = e.disk;
  e.speed = UsbSpeed::kHigh;
  e.vid = 0x0781;
  e.pid = 0x5581;
  d.deviceType = 7;
  // Counts disks in file order: the second one defaults to 2 even if the first sets its own
  // number.
  d.deviceNumber = static_cast<std::uint32_t>(1 + m_disks++);
  pe.sizeMb = 128;
  Speed(f, &e.speed);
  std::string letter;
  f.Str("letter", &letter);
  f.Int("number", 0, 0xFFFF, &d.deviceNumber);
  f.Flag("maker", &d.maker);
  f.Flag("read_only", &d.readOnly);
  f.Int("size_mb", 1, 4096, &pe.sizeMb);
  f.Int("mux", 1, 256, &d.muxCom);
  // -1 stands for no PD mux, since 0 is a valid element index. "mux" has to be read before PdMux,
  // which refuses a disk that has both.
  d.muxPd = -1;
  if (!PdMux(f, &d)) return false;
  f.Int("vid", 0, 0xFFFF, &e.vid);
  f.Int("pid", 0, 0xFFFF, &e.pid);
  f.Flag("plugged", &e.plugged);
  // PdMux can return true after an earlier key failed, so the flag is tested before a drive letter
  // is claimed.
  if (!f.ok()) return false;
  if (!letter.empty()) {
    const char c = letter[0];
    if (letter.size() != 1 || c < 'A' || c > 'Z') {
      return f.Fail(f.LineOfKey("letter"), "\"letter\" must be one of A to Z");
    }
    if (!m_letters.insert(c).second) return f.Fail(f.LineOfKey("letter"), "drive letter already taken");
    d.letter = c;
  }
  // 2048 sectors of 512 bytes make one MB, so the default 128 MB gives 262144.
  d.sectors = static_cast<std::uint64_t>(pe.sizeMb) * 2048;
  return Add(f, std::move(pe));
}

// pd_mux = { pd = "dut", phy = 0x0170, values = [0x0800, 0x0C00] }: a
// reader behind the PD's mux (pd_mux.h); values may be left out (any but 0).
bool Loader::PdMux(Fields& f, DiskState* d) {
  const toml::table* t = f.Table("pd_mux");
  if (t == nullptr) return f.ok();
  if (d->muxCom != 0) return f.Fail(f.LineOfKey("pd_mux"), "\"pd_mux\" and \"mux\" exclude each other");
  Fields g(*t, "pd_mux", m_error);
  // Only the name is kept, in the Pending entry of this disk, which must be the last one; Resolve
  // turns it into an index once all elements are known.
  g.Str("pd", &m_pending.back().muxPd, true);
  g.Int("phy", 0, kPdPhyWords - 1, &d->muxPhy, true);
  const toml::array* values = g.Array("values");
  if (!g.Done()) return false;
  m_pending.back().muxPdLine = f.LineOfKey("pd_mux");
  if (values == nullptr) return true;
  const std::string what = "\"values\" holds 1 to 4 words";
  if (values->empty() || values->size() > std::size(d->muxValues)) return g.Fail(LineOf(*values), what);
  for (const toml::node& node : *values) {
    // value_exact takes integers only: 2048.0 or "0x0800" is refused.
    const auto v = node.value_exact<std::int64_t>();
    if (!v || *v < 0 || *v > 0xFFFF) return g.Fail(LineOf(node), what);
    d->muxValues[d->muxValueCount++] = static_cast<std::uint16_t>(*v);
  }
  return true;
}

}  // namespace kivbench::preset_load
