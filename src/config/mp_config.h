#pragma once
// The twenty image files of one slot, each loaded whole into a buffer of its
// own: flash images per cascade level, per-port flash images of levels 1-3,
// efuse images per level; plus a scratch buffer sized on demand. Every
// buffer is owned here; readers take views that last until the next load.
#include <span>
#include <string>
#include <vector>

#include "platform/types.h"

class CMpConfig {
 public:
  // One buffer slot: the bytes of the file loaded last, or none.
  class Buffer {
   public:
    // nullptr when nothing is loaded: readers test the data, not the size.
    BYTE* pData() { return m_bytes.empty() ? nullptr : m_bytes.data(); }
    const BYTE* pData() const { return m_bytes.empty() ? nullptr : m_bytes.data(); }
    DWORD dwSize() const { return static_cast<DWORD>(m_bytes.size()); }
    // The bytes as readers see them until the slot's next load; its data()
    // is nullptr when nothing is loaded, as pData() is.
    std::span<const BYTE> View() const { return {pData(), m_bytes.size()}; }

   private:
    friend class CMpConfig;
    std::vector<BYTE> m_bytes;
  };

  static constexpr int kSlots = 20;
  // Larger files are not images: the flows refuse images past 128 KiB with
  // their own message, and the bound keeps a file from deciding an allocation.
  static constexpr DWORD kMaxImageBytes = 0x100000;

  CMpConfig();
  ~CMpConfig();
  CMpConfig(const CMpConfig&) = delete;
  CMpConfig& operator=(const CMpConfig&) = delete;

  // Path slot and buffer slot of each image.
  static constexpr int FwPathSlot(int level) { return level; }
  static constexpr int EfPathSlot(int level) { return 4 + level; }
  static constexpr int PortPathSlot(int level, int port) { return 8 + 4 * (level - 1) + (port - 1); }
  static constexpr int FwBufferSlot(int level) { return level; }
  static constexpr int EfBufferSlot(int level) { return 16 + level; }
  static constexpr int PortBufferSlot(int level, int port) { return 4 + 4 * (level - 1) + (port - 1); }
  static int BufferSlotOfPath(int pathSlot);

  void SetPath(int pathSlot, const std::string& path);
  // Loads the file of the path slot into its buffer slot; TRUE when the whole
  // file was read. Only a regular file of 1..kMaxImageBytes bytes loads; a
  // Windows path with a drive never does. Every failure leaves the slot without an image, so a
  // cleared or missing path never keeps an old image in use.
  BOOL LoadPath(int pathSlot);
  void FreeBuffer(int bufferSlot);

  // m_pDataBck replaced by size zero bytes (one for a size of 0); FALSE,
  // and no buffer, when there is no memory for them.
  BOOL AllocDataBuffer(DWORD size);

  void SetFwPathLevel0(const std::string& p) { SetPath(0, p); }
  void SetFwPathLevel1(const std::string& p) { SetPath(1, p); }
  void SetFwPathLevel2(const std::string& p) { SetPath(2, p); }
  void SetFwPathLevel3(const std::string& p) { SetPath(3, p); }
  void SetEfPathLevel0(const std::string& p) { SetPath(4, p); }
  void SetEfPathLevel1(const std::string& p) { SetPath(5, p); }
  void SetEfPathLevel2(const std::string& p) { SetPath(6, p); }
  void SetEfPathLevel3(const std::string& p) { SetPath(7, p); }
  void SetFwPathLevel1Port1(const std::string& p) { SetPath(8, p); }
  void SetFwPathLevel1Port2(const std::string& p) { SetPath(9, p); }
  void SetFwPathLevel1Port3(const std::string& p) { SetPath(10, p); }
  void SetFwPathLevel1Port4(const std::string& p) { SetPath(11, p); }
  void SetFwPathLevel2Port1(const std::string& p) { SetPath(12, p); }
  void SetFwPathLevel2Port2(const std::string& p) { SetPath(13, p); }
  void SetFwPathLevel2Port3(const std::string& p) { SetPath(14, p); }
  void SetFwPathLevel2Port4(const std::string& p) { SetPath(15, p); }
  void SetFwPathLevel3Port1(const std::string& p) { SetPath(16, p); }
  void SetFwPathLevel3Port2(const std::string& p) { SetPath(17, p); }
  void SetFwPathLevel3Port3(const std::string& p) { SetPath(18, p); }
  void SetFwPathLevel3Port4(const std::string& p) { SetPath(19, p); }

  BOOL LoadFwLevel0() { return LoadPath(0); }
  BOOL LoadFwLevel1() { return LoadPath(1); }
  BOOL LoadFwLevel2() { return LoadPath(2); }
  BOOL LoadFwLevel3() { return LoadPath(3); }
  BOOL LoadEfLevel0() { return LoadPath(4); }
  BOOL LoadEfLevel1() { return LoadPath(5); }
  BOOL LoadEfLevel2() { return LoadPath(6); }
  BOOL LoadEfLevel3() { return LoadPath(7); }
  BOOL LoadFwLevel1Port1() { return LoadPath(8); }
  BOOL LoadFwLevel1Port2() { return LoadPath(9); }
  BOOL LoadFwLevel1Port3() { return LoadPath(10); }
  BOOL LoadFwLevel1Port4() { return LoadPath(11); }
  BOOL LoadFwLevel2Port1() { return LoadPath(12); }
  BOOL LoadFwLevel2Port2() { return LoadPath(13); }
  BOOL LoadFwLevel2Port3() { return LoadPath(14); }
  BOOL LoadFwLevel2Port4() { return LoadPath(15); }
  BOOL LoadFwLevel3Port1() { return LoadPath(16); }
  BOOL LoadFwLevel3Port2() { return LoadPath(17); }
  BOOL LoadFwLevel3Port3() { return LoadPath(18); }
  BOOL LoadFwLevel3Port4() { return LoadPath(19); }

  std::string m_strPath[kSlots];
  Buffer m_Buf[kSlots];
  // The flows' scratch buffer (read-backs); empty until first allocated.
  std::vector<BYTE> m_pDataBck;
};
