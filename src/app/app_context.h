#pragma once
// The process-wide objects of a run, owned in one place: the config.ini
// document, the hub and disk library bindings, the fixture port, the hub list
// and the slot records. The globals the flows read (g_pConfigIni, g_pHubLib,
// g_pCrLib, g_pComPort, g_pDevFind) point into it: each is set when its object
// is created and cleared before the object is destroyed.
//
// Release runs in one order: the programming and FT2 flows, slot records, settings (written back or not),
// hub list, fixture port, hub library (every hub's USB 3 half switched back on
// first), disk library. It must run after every thread that reads these
// globals has ended; the destructor releases whatever is left, without saving
// the settings.
//
// The settings object itself is not owned here: GetUserIni() keeps it for the
// whole process, because log calls from other threads and exit handlers read
// it until the very end.
#include <array>
#include <memory>
#include <string>
#include <vector>

class CComPort;
class CCrLibLoader;
class CDevFind;
class CDevFlow;
class CFt2Flow;
class CHubLibLoader;
class CIniFile;
class CZelThread;

class CAppContext {
 public:
  static constexpr int kSlotCount = 8;

  CAppContext();
  ~CAppContext();
  CAppContext(const CAppContext&) = delete;
  CAppContext& operator=(const CAppContext&) = delete;

  // config.ini beside the executable loaded into the context's document
  // (g_pConfigIni), then every setting read from it. What the load reports
  // (a file kept as config.ini.bak, a file refused) goes to the problem sink
  // as always and is kept for the window, which has no sink yet.
  void OpenSettings();
  // Starts the device backend; what kept it from opening is reported and
  // kept as OpenSettings keeps its reports.
  void OpenDevices();
  // The reports the last OpenSettings (and OpenDevices) made, once: the
  // window shows each in a box when it is up.
  std::vector<std::string> TakeStartupProblems();
  // The document closed: with writeBack the settings are written into it and
  // it is saved (keeping a serial number that another process stored
  // meanwhile). With problems, what the save reported is collected there
  // instead of going to the problem sink, one line each. false when the save
  // failed; true without a document.
  //
  // A config.ini that may not be written (no write bit, no permission, a
  // read-only file system) is the site's choice: it is left as it is and the
  // close succeeds, with one note, into *note when given, else to stderr.
  bool CloseSettings(bool writeBack, std::string* problems = nullptr, std::string* note = nullptr);

  // g_pHubLib made and both libraries loaded. On failure the binding is freed
  // again, without touching the hubs, and the result is false.
  bool CreateHubLib();
  // g_pCrLib made and loaded; on failure it stays, empty, and the result is
  // false (its calls then fail).
  bool CreateCrLib();
  // g_pComPort, made closed if there is none.
  CComPort& ComPort();
  // g_pDevFind, made with empty lists if there is none.
  CDevFind& DevFind();
  // The record of a slot (0 to kSlotCount-1), made on first use.
  CZelThread& SlotRecord(int slot);

  // The window mode's objects, in the start-up order: the hub library (when
  // it does not load, the operator is told "Load QkHubLib.dll Fail!" and
  // nothing else is made: false), the fixture port (opened, or searched for
  // with "COM Port" 0, when "Enable RS232" is on; "Initialize ComPort Fail!"
  // when that fails, and the rest goes on; an FT2 or FT3 station's restart
  // reports it instead), the hub list, the eight programming flows, the eight
  // FT2 or FT3 flows.
  bool InitLibAndDevices();
  // The fixture port as the settings ask: false when it should be open and
  // is not.
  bool OpenFixturePort();
  // An FT2 or FT3 station's fixture port opened again, as at start-up: a
  // restart finds a fixture that came since, or one on another port. True
  // outside a station.
  bool ReopenStationPort();
  // The eight programming flows, in g_pDevFlow; made once.
  void CreateDevFlows();

  // The eight FT2 or FT3 flows, all of the class the settings select
  // ("FT3", else "IC Name" and "IC Package"), in g_pFt2Flow. With "FT2" on
  // (and "FT3" off) the disk library is loaded first; when that fails the
  // operator is told ("Load QvCRLib.dll Fail!") and the flows are made all
  // the same. Made once; a second call changes nothing.
  void CreateFt2Flows();

  // The slot records freed: the first step of the release order, for a mode
  // that ends its slots before it writes the settings back.
  void ReleaseSlotRecords();
  // Everything left freed in the release order; the settings are not saved.
  void ReleaseAll();

 private:
  void ReleaseFlows();
  void ReleaseDevices();

  std::array<std::unique_ptr<CZelThread>, kSlotCount> m_slots;
  std::array<std::unique_ptr<CDevFlow>, kSlotCount> m_devFlows;
  std::array<std::unique_ptr<CFt2Flow>, kSlotCount> m_ft2Flows;
  std::unique_ptr<CIniFile> m_configIni;
  std::unique_ptr<CDevFind> m_devFind;
  std::unique_ptr<CComPort> m_comPort;
  std::unique_ptr<CHubLibLoader> m_hubLib;
  std::unique_ptr<CCrLibLoader> m_crLib;
  std::vector<std::string> m_startupProblems;
};

// The slots' programming flows and FT2 or FT3 flows; null until the context
// makes them.
extern CDevFlow* g_pDevFlow[CAppContext::kSlotCount];
extern CFt2Flow* g_pFt2Flow[CAppContext::kSlotCount];
