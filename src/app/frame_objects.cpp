#include "app/frame_objects.h"

#include "access/comport.h"
#include "access/devfind.h"
#include "app/app_context.h"
#include "app/setup_check.h"
#include "config/user_ini.h"
#include "platform/clock.h"

CFrameObjects::CFrameObjects(CAppContext& context) : m_context(context) {
  for (size_t i = 0; i < m_panes.size(); ++i) m_panes[i] = std::make_unique<CRightView>(static_cast<int>(i));
}

CFrameObjects::~CFrameObjects() { Close(); }

bool CFrameObjects::Init() {
  if (!m_context.InitLibAndDevices()) return false;
  // The flows, built now, count from here on; so does the result pane.
  m_results.SetCountingSince(kiv::GetLocalTime());
  CKivCoordinator::Links links;
  links.devFind = g_pDevFind;
  for (size_t i = 0; i < m_panes.size(); ++i) {
    links.devFlows[i] = g_pDevFlow[i];
    links.ft2Flows[i] = g_pFt2Flow[i];
    links.panes[i] = m_panes[i].get();
  }
  links.results = &m_results;
  links.tree = &m_tree;
  links.frameResize = m_frameResize;
  links.frameClose = m_frameClose;
  // The start-up's check follows the start-up's own open of the fixture
  // port; each ReStart opens it again, for a fixture that came (or came
  // back) since.
  links.setupCheck = [this, first = true]() mutable {
    if (!first) m_context.ReopenStationPort();
    first = false;
    return kiv::setup::FindSetupErrors(g_pDevFlow[0], g_pComPort);
  };
  m_coordinator = std::make_unique<CKivCoordinator>(links);
  g_pKivThread = m_coordinator.get();
  return m_coordinator->Start();
}

void CFrameObjects::ReStart() {
  if (m_coordinator != nullptr) m_coordinator->ReStart();
}

void CFrameObjects::Stop() {
  if (m_coordinator != nullptr) m_coordinator->Stop();
}

bool CFrameObjects::Close() {
  if (m_closed) return true;
  m_closed = true;
  if (m_coordinator != nullptr) {
    m_coordinator->Quit();
    m_coordinator->WaitForFinish(kiv::MsgThread::kInfinite);
    g_pKivThread = nullptr;
    m_coordinator.reset();
  }
  // The flows go before the settings are written, as the frame's release
  // order has it; then the settings, then the devices.
  const bool saved = m_context.CloseSettings(true);
  m_context.ReleaseAll();
  return saved;
}

void CFrameObjects::SetPaneTee(std::function<void(int slot, const kiv::PaneWrite& write)> tee) {
  for (size_t i = 0; i < m_panes.size(); ++i) {
    const int slot = static_cast<int>(i);
    m_panes[i]->SetTee([tee, slot](const kiv::PaneWrite& write) { tee(slot, write); });
  }
}

void CFrameObjects::SetFrameHooks(std::function<void()> resize, std::function<void()> close) {
  m_frameResize = std::move(resize);
  m_frameClose = std::move(close);
}
