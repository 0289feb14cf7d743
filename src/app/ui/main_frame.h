#pragma once
// The one window of the mass-production mode: the hub tree on the left, the
// slot panes above the result pane on the right, the Action menu (ReStart,
// Stop, Config) and a red title line beside the toolbar. Its menu bar and
// toolbars, their customisation and their layout across runs are the toolbar
// manager's (app/ui/toolbar_manager.h).
//
// It owns the frame's objects (app/frame_objects.h) and renders their models.
// Its start: the window shows first, then what the start-up reported before
// it existed is shown in boxes over it, then the objects are made (a library
// that does not load is reported in a box over the window) and the
// coordinator starts. Its close: the coordinator is told to quit and the
// window waits, live, until the coordinator has stopped every slot and says
// so; then it closes. The objects are released, and config.ini written,
// after the event loop ends (Finish).
#include <QMainWindow>
#include <QPointer>
#include <array>
#include <memory>

#include "app/frame_objects.h"
#include "app/ui/pictures.h"

class QAction;
class QSplitter;
class QTimer;
class CAppContext;
class CConfigDlg;

namespace kiv::ui {

class CTbStatic;
class HubTreeWidget;
class StatusIndicators;
class ToolbarManager;
class ResultPaneWidget;
class SlotPaneWidget;

class CMainFrame : public QMainWindow {
  Q_OBJECT
 public:
  explicit CMainFrame(CAppContext& context, QWidget* parent = nullptr);
  ~CMainFrame() override;

  // The start once the window shows: each problem the start-up reported
  // before the window existed (a damaged or refused config.ini) in a box of
  // its own over the window, then InitFlows; its result.
  bool Start();
  // The frame's objects and the coordinator; false when the hub library did
  // not load (the box was shown; the window stays, with empty panes).
  bool InitFlows();
  // After the event loop: the objects released in their order and the
  // settings written back; false when that save failed.
  bool Finish();

  CFrameObjects& Objects() { return m_objects; }
  SlotPaneWidget* Pane(int slot) const { return m_panes.at(static_cast<size_t>(slot)); }
  HubTreeWidget* Tree() const { return m_tree; }
  ResultPaneWidget* ResultPane() const { return m_result; }
  CTbStatic* TitleLine() const { return m_wndTitle; }
  ToolbarManager* Toolbars() const { return m_toolbars; }
  StatusIndicators* Indicators() const { return m_indicators; }
  QAction* RestartAction() const { return m_actRestart; }
  QAction* StopAction() const { return m_actStop; }
  QAction* ConfigAction() const { return m_actConfig; }
  QAction* AboutAction() const { return m_actAbout; }
  QSplitter* SlotSplitter() const { return m_wndSplitterSlots; }
  QSplitter* RightSplitter() const { return m_wndSplitterRight; }
  // True once the coordinator has ended and the window may close.
  bool CanClose() const { return m_canClose; }

  // The Action menu's commands and their enabled states.
  void OnReStart();
  void OnStop();
  void OnConfig();
  void OnAppAbout();
  void UpdateCommandStates();
  // Rows and panes for the current "View Num", then the title line.
  void Relayout();
  // The frame's context menu (the toolbars' pane menu).
  QMenu* createPopupMenu() override;

 protected:
  void closeEvent(QCloseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void BuildMenus();
  void BuildPanes();
  void UpdateTitle();
  void OnRestarted();
  void OnThreadClose();

  CAppContext& m_context;
  CFrameObjects m_objects;
  PictureStore m_pictures;
  std::array<SlotPaneWidget*, 8> m_panes{};
  HubTreeWidget* m_tree = nullptr;
  ResultPaneWidget* m_result = nullptr;
  QSplitter* m_wndSplitter = nullptr;
  QSplitter* m_wndSplitterRight = nullptr;
  QSplitter* m_wndSplitterSlots = nullptr;
  CTbStatic* m_wndTitle = nullptr;
  ToolbarManager* m_toolbars = nullptr;
  StatusIndicators* m_indicators = nullptr;
  QAction* m_actRestart = nullptr;
  QAction* m_actStop = nullptr;
  QAction* m_actConfig = nullptr;
  QAction* m_actAbout = nullptr;
  QTimer* m_updateTimer = nullptr;
  std::unique_ptr<CConfigDlg> m_configDlg;
  bool m_initDone = false;
  bool m_running = false;  // the coordinator was started
  bool m_quitRequested = false;
  bool m_canClose = false;
  bool m_finished = false;
  int m_lastViewNum = 0;
};

}  // namespace kiv::ui
