#include "app/ui/main_frame.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QMenu>
#include <QResizeEvent>
#include <QSplitter>
#include <QStatusBar>
#include <QTimer>
#include <QToolBar>
#include <mutex>
#include <string>
#include <vector>

#include "app/app_context.h"
#include "app/frame_layout.h"
#include "app/hub_allocation.h"
#include "platform/messages.h"
#include "app/ui/about_dlg.h"
#include "app/ui/commands.h"
#include "app/ui/config_dlg.h"
#include "app/ui/gui_thread.h"
#include "app/ui/hub_tree_widget.h"
#include "app/ui/result_pane_widget.h"
#include "app/ui/slot_pane_widget.h"
#include "app/ui/status_indicators.h"
#include "app/ui/toolbar_manager.h"
#include "app/ui/user_images.h"
#include "config/config_ini.h"
#include "config/user_ini.h"
#include "config/version.h"
#include "platform/files.h"
#include "platform/str_format.h"
#include "views/operator_prompt.h"
#include "views/toolbar_layout.h"

namespace kiv::ui {

namespace {

// The enabled states follow the stop flag, which the coordinator changes
// too (a bad layout stops the slots), so they are read again this often.
constexpr int kCommandStatesMs = 250;

int ViewNum() { return alloc::ClampViewNum(GetUserIni()->Get(&CUserIni::iViewNum)); }

}  // namespace

CMainFrame::CMainFrame(CAppContext& context, QWidget* parent) : QMainWindow(parent), m_context(context), m_objects(context) {
  setWindowTitle(QStringLiteral("Corvane  KIV_Tool"));
  resize(1280, 960);
  BuildMenus();
  BuildPanes();
  m_updateTimer = new QTimer(this);
  connect(m_updateTimer, &QTimer::timeout, this, &CMainFrame::UpdateCommandStates);
  m_updateTimer->start(kCommandStatesMs);
  UpdateCommandStates();
  UpdateTitle();
  // Once every bar exists, so their places apply.
  m_toolbars->LoadLayout();
}

CMainFrame::~CMainFrame() {
  Finish();
  // The views go before the models they render, which are members.
  delete takeCentralWidget();
}

void CMainFrame::BuildMenus() {
  m_toolbars = new ToolbarManager(*this, ToolbarLayoutPath());
  // Every command carries its number (toolbars and their layout file name it)
  // and a fly-by text for the status bar.
  auto command = [](QMenu* menu, const char* text, int id, const char* flyBy) {
    QAction* action = menu->addAction(QString::fromLatin1(text));
    SetCommandId(action, id);
    action->setStatusTip(QString::fromLatin1(flyBy));
    return action;
  };
  auto* file = new QMenu(QStringLiteral("&File"), this);
  QAction* exit = command(file, "E&xit", kCmdAppExit, "Close the window once the slots have stopped");
  connect(exit, &QAction::triggered, this, &QWidget::close);

  auto* action = new QMenu(QStringLiteral("&Action"), this);
  m_actRestart = command(action, "ReStart", kCmdReStart, "Start the slots again with the current settings");
  m_actStop = command(action, "Stop", kCmdStop, "Stop the slots");
  m_actConfig = command(action, "Config", kCmdConfig, "Change the settings; the slots start again stopped");
  connect(m_actRestart, &QAction::triggered, this, &CMainFrame::OnReStart);
  connect(m_actStop, &QAction::triggered, this, &CMainFrame::OnStop);
  connect(m_actConfig, &QAction::triggered, this, &CMainFrame::OnConfig);
  connect(action, &QMenu::aboutToShow, this, &CMainFrame::UpdateCommandStates);

  auto* view = new QMenu(QStringLiteral("&View"), this);
  view->addAction(m_toolbars->StandardToggle());
  view->addAction(m_toolbars->StatusBarToggle());
  view->addSeparator();
  view->addAction(m_toolbars->CustomizeAction());

  auto* help = new QMenu(QStringLiteral("&Help"), this);
  m_actAbout = command(help, "&About KIV_Tool...", kCmdAppAbout, "Show the program's version");
  connect(m_actAbout, &QAction::triggered, this, &CMainFrame::OnAppAbout);
  for (QMenu* menu : {file, action, view, help}) m_toolbars->AddMenu(menu);
  m_toolbars->SetStandardButtons({kCmdReStart, kCmdStop, kCmdConfig, kCmdAppAbout});

  // The title line fills the rest of the Standard toolbar's row, in a font as
  // high as that toolbar (measured before the line joins the row, so the two
  // never grow each other). User toolbars join the row before it.
  const int rowHeight = std::max(m_toolbars->Standard()->sizeHint().height(), 24);
  auto* titleBar = new QToolBar(QStringLiteral("Title"), this);
  titleBar->setObjectName(QStringLiteral("Title"));
  titleBar->setMovable(false);
  addToolBar(Qt::TopToolBarArea, titleBar);
  m_toolbars->SetInsertBefore(titleBar);
  m_wndTitle = new CTbStatic(titleBar);
  m_wndTitle->setFixedHeight(rowHeight);
  QFont titleFont(QStringLiteral("Courier New"));
  titleFont.setStyleHint(QFont::TypeWriter);
  titleFont.setBold(true);
  titleFont.setPixelSize(rowHeight - 6);
  m_wndTitle->setFont(titleFont);
  m_wndTitle->setObjectName(QStringLiteral("title"));
  m_wndTitle->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  titleBar->addWidget(m_wndTitle);

  m_indicators = new StatusIndicators(*statusBar(), MakePlatformLockKeyReader());
  m_toolbars->SetUserImages(LoadUserImages(ExeDir() + kUserImagesFileName));
}

QMenu* CMainFrame::createPopupMenu() { return m_toolbars->CreatePaneMenu(this); }

void CMainFrame::BuildPanes() {
  m_wndSplitter = new QSplitter(Qt::Horizontal, this);
  m_wndSplitter->setChildrenCollapsible(false);
  m_tree = new HubTreeWidget(m_objects.Tree(), m_wndSplitter);
  m_tree->setObjectName(QStringLiteral("hubTree"));
  m_wndSplitterRight = new QSplitter(Qt::Vertical, m_wndSplitter);
  m_wndSplitterRight->setChildrenCollapsible(false);
  m_wndSplitterSlots = new QSplitter(Qt::Vertical, m_wndSplitterRight);
  m_wndSplitterSlots->setChildrenCollapsible(false);
  for (int i = 0; i < kFrameSlots; ++i) {
    auto* pane = new SlotPaneWidget(m_objects.Pane(i), m_pictures, m_wndSplitterSlots);
    pane->setObjectName(QStringLiteral("slot%1").arg(i));
    pane->setMinimumHeight(kMinSlotRow);
    m_panes[static_cast<size_t>(i)] = pane;
  }
  m_result = new ResultPaneWidget(m_objects.Results(), m_wndSplitterRight);
  m_result->setObjectName(QStringLiteral("result"));
  m_wndSplitterRight->setStretchFactor(0, 1);
  m_wndSplitterRight->setStretchFactor(1, 0);
  setCentralWidget(m_wndSplitter);
  const int w = width();
  m_wndSplitter->setSizes({w / 4, w - w / 4});
  // The rows follow the right-hand side's own height, known only once the
  // frame's layout has placed it.
  m_wndSplitterRight->installEventFilter(this);
  Relayout();
}

void CMainFrame::Relayout() {
  const int n = ViewNum();
  for (int i = 0; i < kFrameSlots; ++i) m_panes[static_cast<size_t>(i)]->setVisible(i < n);
  // The last visible pane takes what the integer rows leave over.
  for (int i = 0; i < kFrameSlots; ++i) m_wndSplitterSlots->setStretchFactor(i, i == n - 1 ? 1 : 0);
  // The result row as computed for the whole height; the slot rows share
  // what is left once the splitter bars between them have their share, and
  // the last visible row takes the remainder.
  const int h = std::max(0, m_wndSplitterRight->height() - m_wndSplitterRight->handleWidth());
  const FrameRows rows = ComputeFrameRows(h, n);
  m_wndSplitterRight->setSizes({rows.slotArea, rows.resultRow});
  const int room = std::max(0, rows.slotArea - (n - 1) * m_wndSplitterSlots->handleWidth());
  const int even = std::max(kMinSlotRow, room / rows.viewNum);
  QList<int> slotSizes;
  for (int i = 0; i < kFrameSlots; ++i) {
    int row = i < n ? even : 0;
    if (i == n - 1) row = std::max(kMinSlotRow, room - (n - 1) * even);
    slotSizes << row;
  }
  m_wndSplitterSlots->setSizes(slotSizes);
  m_lastViewNum = n;
  UpdateTitle();
}

void CMainFrame::OnRestarted() {
  // A restart may bring a new "View Num"; with the same one the rows the
  // operator dragged stay as they are.
  if (ViewNum() != m_lastViewNum) {
    Relayout();
  } else {
    UpdateTitle();
  }
}

bool CMainFrame::eventFilter(QObject* watched, QEvent* event) {
  if (watched == m_wndSplitterRight && event->type() == QEvent::Resize) Relayout();
  return QMainWindow::eventFilter(watched, event);
}

void CMainFrame::UpdateTitle() {
  if (m_wndTitle == nullptr) return;
  std::string text;
  CUserIni* ini = GetUserIni();
  if (ini->Get(&CUserIni::m_bFT2) != 0) {
    std::lock_guard<std::recursive_mutex> g(ini->SettingsLock());
    int minor = 1;
    if (g_pConfigIni != nullptr) {
      minor = g_pConfigIni->GetInt("KIV FT2", "Minor Version", 1);
      g_pConfigIni->SetInt("KIV FT2", "Minor Version", minor, true);
    }
    text = StrFormat("KIV V%02d", minor);
  } else {
    text = GetVersionText();
  }
  const QString title = QString::fromStdString(text);
  if (m_wndTitle->text() != title) m_wndTitle->setText(title);
}

bool CMainFrame::Start() {
  for (const std::string& text : m_context.TakeStartupProblems()) {
    MessagePrompt box;
    box.text = text;
    box.icon = PromptIcon::kError;
    box.ownedByFrame = true;
    GetOperatorPrompt()->AskMessage(box);
  }
  return InitFlows();
}

bool CMainFrame::InitFlows() {
  if (m_initDone) return m_running;
  m_initDone = true;
  QPointer<CMainFrame> self(this);
  m_objects.SetFrameHooks(
      [self] {
        PostToGui([self] {
          if (self) self->OnRestarted();
        });
      },
      [self] {
        PostToGui([self] {
          if (self) self->OnThreadClose();
        });
      });
  m_running = m_objects.Init();
  if (m_running) m_configDlg = std::make_unique<CConfigDlg>(this);
  UpdateCommandStates();
  return m_running;
}

void CMainFrame::UpdateCommandStates() {
  CKivCoordinator* coordinator = m_objects.Coordinator();
  const bool live = m_running && coordinator != nullptr && !m_quitRequested;
  const bool stopped = live && coordinator->m_bStop != 0;
  m_actRestart->setEnabled(stopped);
  m_actStop->setEnabled(live && coordinator->m_bStop == 0);
  m_actConfig->setEnabled(stopped && m_configDlg != nullptr &&
                          GetUserIni()->Get(&CUserIni::m_iConfigHide) == 0);
}

void CMainFrame::OnReStart() {
  UpdateCommandStates();
  if (!m_actRestart->isEnabled()) return;
  m_objects.ReStart();
  UpdateCommandStates();
}

void CMainFrame::OnStop() {
  UpdateCommandStates();
  if (!m_actStop->isEnabled()) return;
  m_objects.Stop();
  UpdateCommandStates();
}

void CMainFrame::OnConfig() {
  UpdateCommandStates();
  if (!m_actConfig->isEnabled()) return;
  m_configDlg->exec();
  // Whatever the dialog changed, the slots start again from it, stopped.
  CKivCoordinator* coordinator = m_objects.Coordinator();
  if (coordinator != nullptr && !m_quitRequested) {
    coordinator->m_bStop = 1;
    coordinator->Post(WM_KIV_RESTART, 1);
  }
  UpdateCommandStates();
}

void CMainFrame::OnAppAbout() {
  CAboutDlg about(this);
  about.exec();
}

void CMainFrame::closeEvent(QCloseEvent* event) {
  CKivCoordinator* coordinator = m_objects.Coordinator();
  if (m_canClose || !m_running || coordinator == nullptr) {
    event->accept();
    return;
  }
  event->ignore();
  if (m_quitRequested) return;
  m_quitRequested = true;
  // The coordinator stops the slots and then calls back (OnThreadClose).
  coordinator->Quit();
  UpdateCommandStates();
  statusBar()->showMessage(QStringLiteral("Stopping the slots..."));
}

void CMainFrame::OnThreadClose() {
  m_canClose = true;
  close();
}

bool CMainFrame::Finish() {
  if (m_finished) return true;
  m_finished = true;
  m_toolbars->SaveLayout();
  m_configDlg.reset();
  return m_objects.Close();
}

}  // namespace kiv::ui
