#pragma once
// Layout of the bench file: one memory-mapped file holding the whole
// simulated bench, shared by every process that uses it under one
// process-shared robust mutex. Everything here is plain data with fixed
// sizes, so any process maps the same bytes to the same meaning.
//
// Elements are what a bench preset describes (root hubs, maker chips, other
// hubs, devices, disks, PD controllers, fixtures). Nodes are derived from
// them: the USB device nodes of the device tree, with device instances,
// parents and ports, recomputed whenever the topology changes.
#include <pthread.h>

#include <cstddef>
#include <cstdint>

namespace kivbench {

inline constexpr std::uint32_t kMagic = 0x4256494Bu;  // "KIVB"
inline constexpr std::uint32_t kLayoutVersion = 12;

inline constexpr int kNameLen = 32;
inline constexpr int kMaxElements = 192;
inline constexpr int kMaxChips = 96;     // maker chips: each has a blob of flash, memory and efuse
inline constexpr int kMaxPds = 16;       // PD controllers: each has a blob of its own
inline constexpr int kMaxNodes = 512;
inline constexpr int kMaxInstances = 4096;
inline constexpr int kMaxFaults = 64;
inline constexpr int kMaxFixtures = 4;
inline constexpr int kMaxPorts = 15;     // downstream ports a hub element may have
inline constexpr int kMaxRootPorts = 64;  // connectors of a root hub
inline constexpr int kMaxSsOffset = 64;   // a root hub's SuperSpeed port offset
inline constexpr std::uint64_t kMaxDiskSectors = std::uint64_t{4096} * 2048;  // 4 GiB of 512-byte sectors

inline constexpr std::uint32_t kChipFlashBytes = 0x40000;  // two 128 KiB banks
inline constexpr std::uint32_t kChipMemBytes = 0x10000;    // 16-bit memory and register space
inline constexpr std::uint32_t kChipEfuseBytes = 128;
inline constexpr std::uint32_t kChipPhyWords = 0x400;      // PHY registers of each space, 16 bits each
inline constexpr std::uint32_t kPlainChipPhyWords = 0x100;  // what a chip other than a Velmar uses of them
inline constexpr std::uint32_t kPdFlashBytes = 0x40000;    // two 128 KiB code areas
inline constexpr std::uint32_t kPdMemBytes = 0x10000;
inline constexpr std::uint32_t kPdEfuseBytes = 256;       // room for the largest efuse a preset may give
inline constexpr std::uint32_t kPdEfuseDefault = 0x80;    // a PD's efuse when its preset names no size
inline constexpr std::uint32_t kPdPhyWords = 0x400;       // PHY registers 0x000-0x3FF, in windows of 0x100

inline constexpr int kWriteEntries = 2048;           // the latest writes a chip's record keeps
inline constexpr int kWriteDataBytes = 28;          // bytes of a write a record entry keeps (an efuse chunk)

inline constexpr std::uint32_t kDevInstBase = 0x100;       // first device instance handed out
inline constexpr std::uint64_t kNever = ~std::uint64_t{0};  // a deadline that never passes

enum class ElementKind : std::uint8_t {
  kNone = 0,
  kRootHub,  // a host controller's root hub; connectors 1..ports, SuperSpeed ports at port + ssOffset
  kChip,     // a maker hub chip: a USB 2 half and (hasU3) a USB 3 half
  kHub,      // another maker's USB 2 hub
  kDevice,   // any other USB device
  kDisk,     // a USB mass-storage device with its disk drive and a drive letter
  kBillboard,  // the billboard device of a PD controller
  kPd,       // a PD controller on the SMBus of a chip (not a USB node itself)
};

enum class UsbSpeed : std::uint8_t { kLow = 0, kFull = 1, kHigh = 2, kSuper = 3, kSuperPlus = 4 };

enum class CodeKind : std::uint8_t { kRom = 0, kFlash = 1 };

// Flash layout of a chip, as the boot rules see it.
enum class FlashLayout : std::uint8_t { kLinear = 0, kDual = 1 };

// What a chip is beyond the common hub: a Velmar device under test has a
// test command register, identity registers and link monitors of its own.
enum class ChipFamily : std::uint8_t { kPlain = 0, kVelmar = 1 };
enum class VelmarModel : std::uint8_t { kA = 0, kB = 1, kC = 2, kD = 3 };

struct ChipState {
  // From the preset.
  std::uint16_t vid;
  std::uint16_t pid;        // in flash code
  std::uint16_t romPid;     // in ROM code
  std::uint16_t romVersion; // status bytes 10-11 in ROM code
  std::uint8_t addrByte;    // memory 0xE052, the same on both halves
  std::uint8_t revision;    // memory 0xDFFF
  std::uint8_t dualBank;    // status byte 7 bit 7
  std::uint8_t ispSupport;  // status byte 13 bit 1
  std::uint8_t hasU3;       // has a USB 3 half
  std::uint8_t ssLinkUp;    // SuperSpeed path up: SuperSpeed devices attach to the USB 3 half
  std::uint8_t ft3Kind;     // speed code 1 instead of 2 for the USB 2 half
  std::uint8_t strictNor;   // writes can only clear bits
  std::uint32_t resetDelayMs;
  int16_t chipSlot;         // index of the chip's blob
  // Velmar chips (family kVelmar) only, from the preset.
  ChipFamily family;
  VelmarModel model;
  std::uint8_t modelCode;   // memory 0xDF45 (bits 1:0 the model code)
  std::uint8_t latencyReads;  // reads of 0xDF44 after a command until the one that shows it done
  std::uint8_t usRate;      // memory 0xE001, upstream SuperSpeed rate
  std::uint8_t dsRate;      // memory 0xE101, 0xE201, 0xE301, 0xE401
  std::uint8_t linkErrors;  // every link-error counter after power-on
  std::uint8_t rxCal;       // first byte of each receiver calibration word
  std::uint16_t adcA;       // data-log values
  std::uint8_t adcB;
  std::uint16_t ufpRx;
  std::uint16_t dfpRx;
  std::uint16_t u3Pid;      // status bytes 2-3 of the USB 3 half in flash code (the preset's pid unless given)
  // Running state.
  CodeKind run;
  std::uint8_t curBank;
  std::uint8_t bootBank;
  FlashLayout layout;
  std::int8_t pendingBank;  // -1 none
  std::uint8_t validated;
  std::uint8_t flashMode;   // SetFlashMode, 0 after every reset
  std::uint8_t vdMode;      // vendor-command mode 0, 1 or 3; 0 after every reset
  std::uint8_t ledMode;
  std::uint8_t tpcSorting;     // the TPC's sorting test runs
  std::uint8_t tpcConnected;   // the connection byte, 1 once the TPC has connected
  std::uint8_t tpcConnectPolls;  // from the preset: connection queries after a sorting enable that still see 0
  std::uint8_t tpcPolls;       // connection queries since the last sorting enable
  // Velmar test state; cleared at power-on.
  std::uint8_t cmdReads;    // reads of 0xDF44 since the last command
  std::uint8_t cmdDoneAt;   // the read that shows the command done, 0 never
  std::uint8_t testMode;    // a test-mode start (0x40, 0x4F) completed
  std::uint8_t hubStarted;  // a hub start (0x50) completed
  std::uint8_t laneOn;      // effective Type-C lanes (velmar::kLane* bits); set at power-on
  std::uint8_t attachMask;  // halves the last power-on lets attach: bit 0 USB 2, bit 1 USB 3
  std::uint32_t writtenExtent;  // highest byte written since the last erase, for the CRC check
  // The host of a PD DUT: its 10G mux check (pd_mux.h).
  std::uint8_t mux10gPending;   // 0 none; 1 a check under way; 2 one that never completes
  std::uint8_t mux10gReads;     // reads of 0xDF45 since the check started
  std::uint8_t mux10gDoneReads; // from the preset: the read that first shows the check done
  std::uint8_t mux10gFailBits;  // low bits of the done byte (fault "mux.10g" value)
  std::uint64_t absentUntil;    // bench time; 0 = present; kNever = gone for good
  // I2C mailbox of the hub helper requests.
  std::uint8_t mbKind;
  std::uint8_t mbSlave;
  std::uint8_t mbLen;
  std::uint8_t mbStatus;
  std::uint8_t mbBuf[256];
};

// What a PD controller is beyond its SMBus memory: the family of a device
// under test decides its acknowledgement engines (pd_dut.h).
enum class PdFamily : std::uint8_t { kNone = 0, kTarvo = 1, kQuorin = 2, kSelvik = 3, kSelvikE = 4 };
inline constexpr std::uint8_t kLastPdFamily = 4;

struct PdState {
  std::uint8_t slave;        // SMBus address, 0xD4 by default
  std::int16_t hostChip;     // element index of the chip whose SMBus it sits on
  int16_t pdSlot;            // index of the PD's blob
  std::uint8_t silicon;      // IC status byte 2
  std::uint8_t package;      // IC status byte 7
  std::uint16_t vid;         // IC status bytes 9-10, low byte first
  std::uint16_t pid;         // IC status bytes 11-12
  std::uint8_t romFlags;     // IC status byte 13
  std::uint8_t mcmFlashId[2];
  std::uint16_t efuseSize;   // efuse bytes the device has (at most kPdEfuseBytes)
  // A device under test, from the preset.
  PdFamily family;
  std::uint16_t patternReg;  // memory of the pattern register (quorin, selvik, selvike)
  std::uint32_t currentUa;   // supply current while powered, for the fixture's current engine
  std::uint16_t bmcRx;       // PHY 0x0174 after power-on
  std::uint8_t msgLowReads;  // Tarvo: queries of fixture 07 that still read low in PD-message mode
  // CC-detect comparators (bench/model/cc_detect.h) and the Tarvo start bit.
  std::uint16_t ccTrims[4];  // golden trim words of PHY 0x0109-0x010C
  std::int8_t ccGolden[4][4];  // per register and nibble: the golden trim; valid where ccGoldenSet has the bit
  std::uint16_t ccGoldenSet;   // bit 4 * register + nibble
  std::uint8_t startPulse[2];  // Tarvo start bit: low reads, then high reads after the fixture's 08 <- FF
  // Analog calibration (not modelled yet; declared with this layout).
  std::int32_t adcSlopeUv;
  std::int32_t adcOffsetUv;
  std::int32_t vmonZeroUv;
  std::uint32_t ldoUv[4];
  std::uint8_t ldoLevel;
  std::int16_t rp12kErrorPm[2];
  std::int16_t rp36kErrorPm[2];
  std::int16_t rp4k7ErrorPm[2];
  std::int16_t rdErrorPm[2];
  std::uint16_t trimStepPm;
  // Running state.
  CodeKind run;
  std::uint8_t area;         // running code area 0 or 1
  std::uint8_t vdMode;
  // Volatile state of a device under test, reset at every power-on.
  std::uint8_t ack;          // the acknowledgement level of the last pattern
  std::uint8_t msgMode;      // Tarvo: fixture 07 holds the PD-message mode
  std::uint8_t msgReads;     // Tarvo: queries of 07 since the PD-message mode began
  std::uint8_t msgBlocked;   // the PD message under way never completes (fault pd.message)
  std::uint8_t pdPathHeld;   // quorin, selvik: the fixture holds the PD message path
  std::uint8_t startArmed;   // Tarvo start bit: 0 disarmed, else a pd_mux.h StartPulse
  std::uint16_t startReads;  // reads of the host's 0xDF44 since the pulse was armed
  std::uint32_t chipsOff;    // chips the verdicts took off the fixture (PdBlob::efuseOff holds the latest)
};

struct DiskState {
  char letter;               // drive letter, 0 = none
  std::uint8_t maker;        // the maker's own kind (card reader): QVOpenZelUsbStor finds it
  std::uint32_t deviceNumber;  // storage device number
  std::uint32_t deviceType;    // storage device type (7 = disk)
  std::uint64_t sectors;     // 512-byte sectors of its sparse image
  std::uint8_t readOnly;     // write-protected: writes fail, reads work
  std::uint16_t muxCom;      // present only while the fixture on COM<muxCom> selects it; 0 = always
  // A reader on the PD DUT's mux route (pd_mux.h).
  std::int16_t muxPd;        // element index of the PD whose PHY switches it, -1 none
  std::uint16_t muxPhy;
  std::uint16_t muxValues[4];
  std::uint8_t muxValueCount;  // 0: any value but 0
  std::uint8_t muxWanted;    // the route's last evaluation
  std::uint8_t muxShown;     // what its gate is asked for: the route, unless a fault holds it off or on
  std::uint8_t muxHeld;      // this connection never comes (fault reader.attach never)
  std::uint8_t muxStuck;     // this departure never comes (fault reader.detach never)
  std::uint8_t muxSpeed;     // 0: its own speed; else the speed of a reader.attach value fault + 1
};

struct BillboardState {
  std::int16_t pd;           // element index of its PD controller, -1 none
  std::int16_t follows;      // element index of the chip or PD controller whose power it follows, -1 none
  std::uint8_t blocked;      // stays away until the next power-on of that chip
  std::uint32_t extraMs;     // added to the attach latency until the next power-on
};

struct FixtureState {
  std::uint8_t used;
  std::uint16_t comPort;     // COM<n>
  std::int16_t dutChip;      // element index of the DUT it powers (a chip or a PD controller), -1 none
  std::uint8_t regs[256];
  std::uint8_t linkArmed;    // register 00 written 0xAA
  std::uint8_t readyMode;    // 0 never, 1 always, 2 after readyAfter queries, 3 by button, 4 every readyEverySec
  std::uint32_t readyAfter;
  std::uint32_t queries;
  std::int32_t pid;          // the kiv-fixture process serving it, 0 none
  std::uint8_t buttonPressed;  // ready modes 3 and 4: pressed, until the next verdict on register 01
  std::uint8_t powerMode;    // 0: registers 09 and 0A switch the DUT (Velmar), 1: register 01
  std::uint32_t readyEverySec;
  std::uint64_t cycleStart;  // bench time of the last verdict, or of the board's start
  std::uint32_t passVerdicts;
  std::uint32_t failVerdicts;
  std::uint8_t lastVerdict;  // 0 none yet, else the value written to 01 (06 pass, 02 fail)
  std::uint8_t reg05Written; // register 05 has been written since the bench was made
  std::uint8_t lastReg05;    // the latest write of 05
  std::uint8_t hasErrorCode;
  std::uint16_t errorCode;   // the two latest writes of 05: the earlier is the low byte
  // Registers 06 and 05 of the board's PD orientations, as its wiring to the
  // DUT's Type-C port makes them: positive (message 0x51) and reverse (0x52).
  std::uint8_t pdPositive[2];
  std::uint8_t pdReverse[2];
  // A PD controller as the DUT: the verdict swaps it (swapNew: for a fresh
  // chip with the preset's efuse), and the board's engines measure it.
  std::uint8_t swapNew;
  std::uint8_t currentBusyQueries;  // queries of 10 that still answer busy after a measurement starts
  std::uint8_t currentBusyLeft;
  std::uint8_t currentState;        // 0 none yet, 1 a measurement was started
  std::uint16_t currentCode;        // registers 11 (low) and 12 (high)
  std::uint32_t vccUv[2];           // VCC1 and VCC2 as register 20 latched them
  // Analog calibration and the error-code history (not modelled yet; declared with this layout).
  std::uint8_t adcBusyQueries;
  std::uint8_t adcBusyLeft;
  std::uint8_t adcChannel;
  std::uint16_t adcCode;
  std::uint16_t codeHistory[8];
  std::uint8_t codeCount;
  std::uint32_t vccSettleMs;        // a supply that answers busy first, then done this much later
  // Bytes kiv-fixture has taken from its line, and answer bytes it has put
  // on it; each frame's count grows once its answer is on the line, so a
  // program's side can wait until the board has acted on what it wrote.
  // lineSeq grows with them and is a futex word: waiters sleep on it.
  std::uint64_t lineReceived;
  std::uint64_t lineAnswered;
  std::uint32_t lineSeq;
};

// One side (USB 2 or USB 3) of an element whose presence a Velmar chip or a
// fixture decides: what the bus shows, and when a pending change applies.
struct PresenceGate {
  std::uint8_t shown;
  std::uint64_t due;         // bench time; 0 = nothing pending
};

struct Element {
  ElementKind kind;
  std::uint8_t used;
  char name[kNameLen];
  // Where it is plugged: element index of a root hub, chip or hub, and the
  // connector number on it (1-based). -1 = not plugged.
  std::int16_t parent;
  std::uint8_t port;
  std::uint8_t plugged;      // unplugged elements and everything below them are absent
  std::uint8_t powered;      // chips and PD controllers: a fixture's DUT is powered through register 09 or 01
  std::uint8_t ports;        // downstream ports (hubs, chips, root hubs)
  std::uint8_t ssOffset;     // root hubs: SuperSpeed port = connector + ssOffset
  UsbSpeed speed;            // devices, disks, billboards
  std::uint16_t vid;
  std::uint16_t pid;
  std::uint32_t identity;    // the bench's own id: stable for the life of the element
  PresenceGate gate[2];      // [0] USB 2 side (the only one of a billboard or mux disk), [1] USB 3 side
  std::uint8_t seenRoles;    // bit per NodeRole: that node has been on the bus
  union {
    ChipState chip;
    PdState pd;
    DiskState disk;
    BillboardState billboard;
  };
};

// One USB device node of the derived device tree.
enum class NodeRole : std::uint8_t {
  kMain = 0,    // root hub, other hub, device, billboard, USB storage device
  kU2 = 1,      // a chip's USB 2 half
  kU3 = 2,      // a chip's USB 3 half
  kDiskDrive = 3,  // the disk drive below a USB storage device (the disk interface)
};

struct Node {
  std::uint8_t used;
  std::uint8_t present;
  NodeRole role;
  std::int16_t element;
  std::int16_t parentNode;   // -1 for root hubs
  std::uint8_t parentPort;   // port number on the parent node (1-based); 0 for root hubs and disk drives
  UsbSpeed speed;            // operating speed on its parent port
  std::uint8_t isHub;
  std::uint8_t ports;        // hub nodes: number of ports
  std::uint32_t devInst;     // 0 while absent
};

// Device instances stay stable per (identity, location).
struct InstanceEntry {
  std::uint32_t identity;
  NodeRole role;
  CodeKind code;
  std::int16_t parentElement;
  std::uint8_t parentRole;
  std::uint8_t port;
  std::uint32_t devInst;
};

// FaultMode::kNever is scoped, so it cannot clash with the deadline kNever;
// -Wshadow warns all the same.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wshadow"
enum class FaultMode : std::uint8_t {
  kFail = 1,     // the call fails
  kValue = 2,    // data read comes back replaced by value (or garbled when value < 0)
  kDrop = 3,     // the device drops off the bus at this call
  kNever = 4,    // what is polled never completes (reset return, done bit, fixture answer)
  kLate = 5,     // completes after value milliseconds
};
#pragma GCC diagnostic pop

struct Fault {
  std::uint8_t used;
  std::int16_t element;      // target element, -1 = any
  char op[kNameLen];         // entry point name ("QvHub_WriteFlash2") or bench operation ("reset")
  FaultMode mode;
  std::int32_t value;
  std::int64_t addrLo;       // address filter [addrLo, addrHi]; addrHi < addrLo = any address
  std::int64_t addrHi;
  std::uint32_t skip;        // calls that pass before it hits
  std::int32_t count;        // hits left; -1 = for ever
  std::uint32_t hits;        // how often it hit
};

enum BenchOption : std::uint32_t {
  kOptAlwaysNew = 1u << 0,   // every arrival gets a new device instance
  kOptStrictHandles = 1u << 1,  // an operation needs an open handle in the calling process
  kOptStrictVendor = 1u << 2,   // flash writes and erases need vendor mode 3
  kOptStrictPatterns = 1u << 3,  // Velmar test commands complete only in their order since power-on
};

struct Header {
  std::uint32_t magic;
  std::uint32_t layoutVersion;
  std::uint32_t fileBytes;
  std::uint32_t options;
  pthread_mutex_t lock;        // process-shared, robust
  std::int32_t lockPid;        // the process holding the lock, 0 none (for the message of a caller left waiting)
  std::uint64_t sessions;      // bumped by every session on a bench file before it unlocks
  double timeScale;            // the clock scale of the process that made the bench (the fixture runs on it)
  std::uint8_t inMemory;       // deadlines on the platform clock instead of monotonic real time
  std::uint8_t ssAll;          // QvHub_SwitchAllHubSS
  std::uint8_t dirty;          // topology changed: nodes need recomputing
  std::uint64_t nextDeadline;  // earliest absentUntil or gate due time in the future; kNever when none
  std::uint32_t attachMs;      // presence gates: latency of an arrival, platform milliseconds
  std::uint32_t detachMs;      // and of a departure
  std::uint8_t gatesSettled;   // the first tree took the gates as they stand, without latency
  std::uint32_t generation;    // bumped on every topology change
  std::uint32_t nextDevInst;
  std::uint32_t nextIdentity;
  char preset[kNameLen];
  Element elements[kMaxElements];
  Node nodes[kMaxNodes];
  std::int32_t nodeCount;
  InstanceEntry instances[kMaxInstances];
  std::int32_t instanceCount;
  Fault faults[kMaxFaults];
  std::int32_t faultSlots;     // slots below it may be in use: AddFault raises it, nothing lowers it
  FixtureState fixtures[kMaxFixtures];
};

// The record of the writes that reached a chip (write_record.h): hub
// memory, PHY and efuse, and what came over the SMBus, the I2C mailbox or the
// billboard, in the order they came. Entries are kept in a ring; count is
// every write since the bench was made, so a reader can tell what it missed.
struct WriteEntry {
  std::uint8_t space;        // writes::Space
  std::uint8_t path;         // writes::Path
  std::uint8_t slave;        // SMBus or I2C address; 0 for the chip's own
  std::uint8_t answered;     // 0: no device answered at slave (in the host chip's record)
  std::int32_t addr;         // memory or efuse byte, PHY register, I2C register; -1 none
  std::uint16_t len;         // bytes the call wrote
  std::uint8_t data[kWriteDataBytes];  // its first bytes, as they reached the device
};

struct WriteRecord {
  std::uint64_t count;
  WriteEntry entries[kWriteEntries];
};

// Blob region after the header, page aligned.
struct ChipBlob {
  std::uint8_t flash[kChipFlashBytes];
  std::uint8_t mem[kChipMemBytes];
  std::uint8_t efuse[kChipEfuseBytes];
  std::uint16_t phy[kChipPhyWords];
  std::uint16_t tpcPhy[kChipPhyWords];
  WriteRecord writes;
};

struct PdBlob {
  std::uint8_t flash[kPdFlashBytes];
  std::uint8_t mem[kPdMemBytes];
  std::uint8_t efuse[kPdEfuseBytes];
  std::uint16_t phy[kPdPhyWords];
  std::uint8_t efusePreset[kPdEfuseBytes];  // what the preset burned: a fresh chip's efuse
  // The efuse of the chip the latest verdict took off, as it left: what the
  // operator's tray holds after a swap for a fresh chip.
  std::uint8_t efuseOff[kPdEfuseBytes];
  WriteRecord writes;
};

inline constexpr std::size_t AlignPage(std::size_t n) { return (n + 4095) & ~std::size_t{4095}; }
inline constexpr std::size_t kChipBlobOffset = AlignPage(sizeof(Header));
inline constexpr std::size_t kPdBlobOffset = kChipBlobOffset + AlignPage(sizeof(ChipBlob) * kMaxChips);
inline constexpr std::size_t kFileBytes = kPdBlobOffset + AlignPage(sizeof(PdBlob) * kMaxPds);

}  // namespace kivbench
