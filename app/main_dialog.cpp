#include "app/main_dialog.h"

#include <QAbstractItemView>
#include <QAction>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QFileDialog>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QGroupBox>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QResizeEvent>
#include <QScreen>
#include <QShortcut>
#include <QStatusBar>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QToolBar>
#include <QTreeWidget>
#include <algorithm>
#include <functional>

#include "app/list_actions.h"
#include "app/main_dialog_parts.h"
#include "app/monitor_list.h"
#include "app/monitor_run.h"
#include "app/qt_list_view.h"
#include "app/static_text.h"
#include "app/trace_run.h"
#include "app/ui_bridge.h"
#include "hopinfo/geoip_database.h"
#include "lang/apply_texts.h"
#include "lang/string_lookup.h"
#include "lang/text_format.h"
#include "platform/utf.h"
#include "settings/hop_info_settings.h"
#include "settings/host_history.h"
#include "settings/menu_model.h"
#include "settings/monitor_settings.h"
#include "settings/setting_table.h"
#include "settings/settings_store.h"
#include "settings/window_placement.h"
#include "trace/list_view.h"
#include "trace/trace_route.h"
#include "ui/cmd_bar.h"
#include "ui/desktop_open.h"
#include "ui/latency_chart_view.h"
#include "ui/lng_menu.h"
#include "ui/sys_icons.h"

namespace korvelin {

using namespace main_dialog_parts;

namespace {

// Template 145 in dialog units.
constexpr int kDialogWidthDu = 324;
constexpr int kDialogHeightDu = 312;
constexpr int kLinkBarHeight = 24;
constexpr int kIconSize = 32;
constexpr size_t kLinkBufferLength = 254;  // a 255-unit buffer with its terminator
constexpr int kStrValueAxis = 158;
constexpr int kStrTimeAxis = 159;

// Shows a cell without its line feeds (the IP text and the time-out texts end in one, some
// before a closing parenthesis), so every row keeps one line and "(IP:10.0.0.2\n)" reads
// "(IP:10.0.0.2)"; the cell's text itself keeps them for the name query and the export.
class OneLineDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  QString displayText(const QVariant& value, const QLocale& locale) const override {
    // The base turns line feeds into line separators.
    QString text = QStyledItemDelegate::displayText(value, locale);
    text.remove(QLatin1Char('\n'));
    text.remove(QChar::LineSeparator);
    text.remove(QLatin1Char('\r'));
    return text;
  }
};

// The IP column's width is set for dotted IPv4 texts; an IPv6 address (up to 39 characters)
// widens it to fit the row's text, so no address is cut. IPv4 rows never change the width.
void FitIpv6Address(QTreeWidget* tree, QTreeWidgetItem* item) {
  constexpr int kIpColumn = 1;
  const QString text = item->text(kIpColumn).trimmed();
  if (!text.contains(QLatin1Char(':'))) return;
  // The text, the cell's margins on both sides and a little room, as the delegate draws it.
  const int margin =
      2 * (tree->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, tree) + 1);
  const int needed = tree->fontMetrics().horizontalAdvance(text) + margin + 8;
  if (tree->columnWidth(kIpColumn) < needed) tree->setColumnWidth(kIpColumn, needed);
}

void FitIpv6Addresses(QTreeWidget* tree) {
  for (int row = 0; row < tree->topLevelItemCount(); ++row) {
    FitIpv6Address(tree, tree->topLevelItem(row));
  }
}

// The hop list's AS and country columns (texts 173, 174) after its three, while hop information
// is on; their headers follow the language. The list is announced by all its headers.
constexpr int kStrAsColumn = 173;
constexpr int kStrCountryColumn = 174;
constexpr int kAsColumnWidth = 200;
constexpr int kCountryColumnWidth = 60;

void ShowHopInfoColumns(QTreeWidget* tree, bool shown) {
  const int count = shown ? kHopCountryColumn + 1 : kHopTraceColumns;
  const bool added = shown && tree->columnCount() < count;
  if (tree->columnCount() != count) tree->setColumnCount(count);
  if (shown) {
    QTreeWidgetItem* header = tree->headerItem();
    header->setText(kHopAsColumn, Q(GetLngString(kStrAsColumn)));
    header->setText(kHopCountryColumn, Q(GetLngString(kStrCountryColumn)));
    if (added) {
      tree->setColumnWidth(kHopAsColumn, kAsColumnWidth);
      tree->setColumnWidth(kHopCountryColumn, kCountryColumnWidth);
    }
  }
  QStringList headers;
  for (int c = 0; c < tree->columnCount(); ++c) headers << tree->headerItem()->text(c);
  tree->setAccessibleName(headers.join(QStringLiteral(", ")));
}

// The dialog's window: hands keys and closing to the CMainDialog as its commands. Enter anywhere
// in the dialog is command 1, Esc and the close button command 2.
class MainDialogWindow : public QDialog {
 public:
  explicit MainDialogWindow(CMainDialog* owner) : owner_(owner) {}

 protected:
  void keyPressEvent(QKeyEvent* event) override {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
      if (IsMonitorKey(event->modifiers())) {
        owner_->StartMonitorRun();
      } else {
        owner_->OnDialogCommand(kCmdTrace, nullptr,
                                (event->modifiers() & Qt::ControlModifier) != 0);
      }
      event->accept();
      return;
    }
    QDialog::keyPressEvent(event);
  }
  void reject() override { owner_->OnDialogCommand(kCmdClose, nullptr); }
  void changeEvent(QEvent* event) override {
    QDialog::changeEvent(event);
    if (event->type() == QEvent::PaletteChange) owner_->FollowPalette();
    if (event->type() == QEvent::WindowStateChange) owner_->PlacementChanged();
  }
  void closeEvent(QCloseEvent* event) override {
    event->accept();
    owner_->OnDialogCommand(kCmdClose, nullptr);
  }
  void resizeEvent(QResizeEvent* event) override {
    QDialog::resizeEvent(event);
    owner_->LayoutControls();
    owner_->PlacementChanged();
  }

 private:
  CMainDialog* owner_;
};

// The gate of the window's runs: the run number is checked on the UI thread, where new runs
// begin, in the same step as the list or window operation.
class UiRunGate : public RunGate {
 public:
  UiRunGate(std::shared_ptr<UiBridge> bridge, std::shared_ptr<RunCounter> counter)
      : bridge_(std::move(bridge)), counter_(std::move(counter)) {}
  bool IfCurrent(uint64_t run, const std::function<void()>& fn) override {
    bool ran = false;
    bridge_->Call([&] {
      if (!counter_->IsCurrent(run)) return;
      fn();
      ran = true;
    });
    return ran;
  }

 private:
  std::shared_ptr<UiBridge> bridge_;
  std::shared_ptr<RunCounter> counter_;
};

// The run's view of the window; every call arrives on the UI thread through the gate.
class DialogRunWindow : public TraceRunWindow {
 public:
  explicit DialogRunWindow(CMainDialog* dialog)
      : host_(dialog->m_host_edit),
        hop_(dialog->m_hop_list),
        ping_(dialog->m_ping_list),
        status_(dialog->m_status_bar) {}

  std::u16string HostText() override { return host_ ? host_->text().toStdU16String() : u""; }
  void ResetHostText(const std::u16string& text) override {
    if (!host_) return;
    host_->setText(QString());
    host_->setText(Q(text));
    host_->setSelection(0, std::min<int>(1000, host_->text().size()));
  }
  void MoveFocusFromHostField() override {
    if (status_) status_->setFocus(Qt::OtherFocusReason);
  }
  void ShowPingListInHopListPlace() override {
    if (!hop_ || !ping_) return;
    ping_->setGeometry(hop_->geometry());
    ping_->raise();
    ping_->show();
    hop_->hide();
  }
  void ShowHopList() override {
    if (!hop_ || !ping_) return;
    ping_->hide();
    hop_->show();
  }
  void ShowHopInfoColumns(bool shown) override {
    if (hop_) ::korvelin::ShowHopInfoColumns(hop_, shown);
  }

 private:
  QPointer<QLineEdit> host_;
  QPointer<QTreeWidget> hop_;
  QPointer<QTreeWidget> ping_;
  QPointer<QStatusBar> status_;
};

}  // namespace

std::u16string& LastHost() {
  static std::u16string host;
  return host;
}

const std::vector<QIcon>& MsgImages() {
  static const std::vector<QIcon> images = [] {
    std::vector<QIcon> icons;
    for (int id : {104, 103, 101}) {
      icons.push_back(QIcon(SysIcons().GetUser32SmallIcon(id).pixmap(16, 16)));
    }
    return icons;
  }();
  return images;
}

QIcon ProgramIcon() { return QIcon(QStringLiteral(":/korvelin/icon107.svg")); }

CMainDialog::CMainDialog(std::shared_ptr<TraceRunEngine> engine) : engine_(std::move(engine)) {
  MsgImages();
}

CMainDialog::~CMainDialog() {
  StopRuns(0);
  if (m_bridge) m_bridge->BeginClosing();
  SetMenuBarProvider(nullptr);
  if (m_owns_autocomplete_clone) {
    // The clone's own reference and its binding's, which ends with this window.
    if (m_autocomplete->bound()) m_autocomplete->Release();
    m_autocomplete->Release();
  }
  m_cmd_bar.reset();  // before the window its toolbars live in
  delete m_dlg;
}

QRect CMainDialog::DialogUnitsToPixels(int x, int y, int width, int height) const {
  return QRect(x * base_unit_x_ / 4, y * base_unit_y_ / 8, width * base_unit_x_ / 4,
               height * base_unit_y_ / 8);
}

void CMainDialog::BuildTemplate() {
  auto* dlg = new MainDialogWindow(this);
  m_dlg = dlg;
  // The window may grow beyond the template's size (never shrink below it): the lists take the
  // room, so it can also be maximised.
  dlg->setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                      Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                      Qt::WindowMaximizeButtonHint | Qt::WindowCloseButtonHint);
  dlg->setObjectName(QStringLiteral("145"));
  dlg->setSizeGripEnabled(false);

  // The dialog's base units from its font: the average width of the Latin letters and the
  // character height.
  QFontMetrics metrics(dlg->font());
  const QString letters = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
  base_unit_x_ = std::max(1, (metrics.horizontalAdvance(letters) / 26 + 1) / 2);
  base_unit_y_ = std::max(1, metrics.height());
  QRect size = DialogUnitsToPixels(0, 0, kDialogWidthDu, kDialogHeightDu);
  default_size_ = size.size();
  dlg->setMinimumSize(default_size_);
  dlg->resize(default_size_);

  auto place = [&](QWidget* w, const char* id, int x, int y, int width, int height) {
    w->setObjectName(QString::fromLatin1(id));
    w->setGeometry(DialogUnitsToPixels(x, y, width, height));
  };
  auto make_list = [&](const char* id, int x, int y, int width, int height) {
    auto* tree = new QTreeWidget(dlg);
    place(tree, id, x, y, width, height);
    tree->setRootIsDecorated(false);
    tree->setItemsExpandable(false);
    tree->setUniformRowHeights(true);
    tree->setSortingEnabled(false);
    tree->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Several rows may be selected, for copying them.
    tree->setSelectionMode(QAbstractItemView::ExtendedSelection);
    tree->header()->setStretchLastSection(false);
    tree->header()->setSectionsMovable(false);
    tree->setItemDelegate(new OneLineDelegate(tree));
    return tree;
  };

  // Template order is the tab order.
  auto* host = new QLineEdit(dlg);
  place(host, "1003", 75, 26, 199, 12);
  make_list("1001", 7, 69, 310, 150);
  make_list("1004", 7, 220, 310, 55);
  auto* label = new StaticText(QStringLiteral("Host / IP : "), dlg);
  place(label, "1021", 13, 27, 58, 8);
  label->setAlignment(Qt::AlignRight | Qt::AlignTop);
  label->setBuddy(host);  // screen readers announce the host field by the label's text
  auto make_icon = [&](int x, int y) {
    auto* icon = new QLabel(dlg);
    icon->setObjectName(QStringLiteral("107"));
    icon->setAccessibleName(Q(kProductName));
    QRect r = DialogUnitsToPixels(x, y, 20, 20);
    icon->setGeometry(r.x(), r.y(), kIconSize, kIconSize);
    icon->setPixmap(ProgramIcon().pixmap(kIconSize, kIconSize));
  };
  make_icon(287, 28);
  auto* group = new QGroupBox(dlg);
  place(group, "1023", 7, 15, 310, 49);
  auto* url = new StaticText(QStringLiteral("url"), dlg);
  place(url, "1024", 7, 277, 147, 8);
  auto* hint = new StaticText(QStringLiteral("..."), dlg);
  place(hint, "1046", 75, 42, 199, 17);
  hint->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  make_icon(13, 40);
  make_list("1005", 7, 70, 310, 150);
  // The group box is a frame behind the host field, not a container: keep it at the back.
  group->lower();

  // The command bar's strip along the top.
  m_cmd_bar_place = new QWidget(dlg);
  m_cmd_bar_place->setObjectName(QStringLiteral("cmd_bar_place"));
  m_cmd_bar_place->setGeometry(0, 0, size.width(), kCommandBarHeight);
}

QDialog* CMainDialog::CreateMainDialog() {
  BuildTemplate();
  // Initialisation, in order.
  m_dlg->setWindowIcon(ProgramIcon());
  ReadSetting(kHostNameTimeoutSetting);
  std::u16string host;
  ReadIniString(kEditSection, u"host", &host);
  LastHost() = host;
  InitControls();
  ClampSetting(kHostNameTimeoutSetting);
  RestorePlacement();

  // Centred on the screen.
  if (QScreen* screen = m_dlg->screen()) {
    QRect area = screen->availableGeometry();
    m_dlg->move(area.center() - QPoint(m_dlg->width() / 2, m_dlg->height() / 2));
  }
  return m_dlg;
}

void CMainDialog::InitControls() {
  m_bridge = UiBridge::Create();
  m_hop_list = m_dlg->findChild<QTreeWidget*>(QStringLiteral("1001"));
  m_msg_list = m_dlg->findChild<QTreeWidget*>(QStringLiteral("1004"));
  m_ping_list = m_dlg->findChild<QTreeWidget*>(QStringLiteral("1005"));
  m_ping_list->hide();
  QObject::connect(m_hop_list, &QTreeWidget::itemChanged, m_hop_list,
                   [tree = m_hop_list](QTreeWidgetItem* item, int column) {
                     if (column == 1) FitIpv6Address(tree, item);
                   });
  m_host_edit = m_dlg->findChild<QLineEdit*>(QStringLiteral("1003"));
  m_host_edit->setText(Q(LastHost()));
  m_group = m_dlg->findChild<QGroupBox*>(QStringLiteral("1023"));
  m_hint = dynamic_cast<StaticText*>(m_dlg->findChild<QLabel*>(QStringLiteral("1046")));

  // The message list's images.
  m_hop_view = std::make_shared<QtListView>(m_hop_list, m_bridge);
  m_msg_view = std::make_shared<QtListView>(m_msg_list, m_bridge, MsgImages());
  m_ping_view = std::make_shared<QtListView>(m_ping_list, m_bridge);
  m_msg_list->setIconSize(QSize(16, 16));

  BindAutoComplete();

  // Full-row selection in the hop list.
  m_hop_list->setSelectionBehavior(QAbstractItemView::SelectRows);
  m_hop_list->setAllColumnsShowFocus(true);

  // Status bar along the bottom edge.
  m_status_bar = new QStatusBar(m_dlg);
  m_status_bar->setObjectName(QStringLiteral("status_bar"));
  m_status_bar->setSizeGripEnabled(false);
  m_status_text = new QLabel(m_status_bar);
  m_status_text->setObjectName(QStringLiteral("status_text"));
  m_status_bar->addWidget(m_status_text, 1);
  status_height_ = std::max(kCommandBarHeight, m_status_bar->sizeHint().height());
  m_status_bar->setGeometry(0, m_dlg->height() - status_height_, m_dlg->width(), status_height_);

  // The link toolbar with its one button, command 1024.
  m_link_bar = new QToolBar(m_dlg);
  m_link_bar->setObjectName(QStringLiteral("link_bar"));
  m_link_bar->setMovable(false);
  m_link_bar->setFloatable(false);
  m_link_bar->setToolButtonStyle(Qt::ToolButtonTextOnly);
  m_link_bar->setStyleSheet(QStringLiteral("QToolBar { border: 0px; background: transparent; }"));

  // The command bar (menus) goes into m_cmd_bar_place; its icons are registered with it.
  m_cmd_bar = std::make_unique<CWinCmdBar2>();
  m_cmd_bar->Create(m_cmd_bar_place);
  m_cmd_bar->SetCommandHandler(
      [this](int command, QObject* sender) { OnDialogCommand(command, sender); });
  SetMenuBarProvider([bar = m_cmd_bar.get()] { return bar->AttachedMenu(); });
  RegisterCommandIcons(m_cmd_bar.get());

  // The fonts: the default GUI font, upright, on the status bar, the link bar and the controls;
  // the hint and the ping list keep the dialog's font (the hint a smaller size of it where its text
  // would not fit its rectangle otherwise).
  QFont gui_font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
  gui_font.setItalic(false);
  m_status_bar->setFont(gui_font);
  m_link_bar->setFont(gui_font);
  for (QWidget* w :
       std::initializer_list<QWidget*>{m_group, m_dlg->findChild<QLabel*>(QStringLiteral("1021")),
                                       m_hop_list, m_msg_list, m_host_edit}) {
    if (w != nullptr) w->setFont(gui_font);
  }

  // The link bar takes the place of control 1024.
  QLabel* place_holder = m_dlg->findChild<QLabel*>(QStringLiteral("1024"));
  place_holder->hide();
  QRect link_rect = place_holder->geometry();
  m_link_action = m_link_bar->addAction(QStringLiteral("?"));
  m_link_action->setData(kCmdLinkButton);
  QObject::connect(m_link_action, &QAction::triggered, m_dlg,
                   [this] { OnDialogCommand(kCmdLinkButton, m_link_bar); });
  m_link_bar->setGeometry(link_rect.left(), link_rect.top(), link_rect.width(), kLinkBarHeight);

  m_hop_list->setColumnCount(3);
  m_msg_list->setColumnCount(1);
  m_ping_list->setColumnCount(1);
  m_monitor_list = CreateMonitorList(m_dlg, m_hop_list->geometry());
  m_monitor_list->setFont(gui_font);
  m_hop_chart = new LatencyChartView(m_dlg);
  m_hop_chart->setFont(gui_font);
  m_hop_chart->hide();
  QObject::connect(m_monitor_list->selectionModel(), &QItemSelectionModel::selectionChanged, m_dlg,
                   [this] { ShowChosenHopChart(); });
  QObject::connect(m_monitor_list->selectionModel(), &QItemSelectionModel::currentChanged, m_dlg,
                   [this] { ShowChosenHopChart(); });

  ApplyLngTexts();
  // With hop information on (the menus have read its settings), the hop list has its columns
  // from the start; each trace then sets them as its run found the settings.
  const HopInfoConfig hop_info = GetHopInfoConfig();
  ShowHopInfoColumns(m_hop_list, hop_info.asn_lookups || !hop_info.geoip_file.empty());

  auto* save = new QShortcut(QKeySequence::Save, m_dlg);
  QObject::connect(save, &QShortcut::activated, m_dlg,
                   [this] { OnCommand(kCmdSaveReport, nullptr); });

  // Copy and the context menu on every list; its address entries trace or monitor the address.
  ListActionHandlers handlers;
  handlers.trace = [this](const QString& address) {
    m_host_edit->setText(address);
    StartTraceRun(false);
  };
  handlers.monitor = [this](const QString& address) {
    m_host_edit->setText(address);
    StartMonitorRun();
  };
  for (QAbstractItemView* list : std::initializer_list<QAbstractItemView*>{
           m_hop_list, m_msg_list, m_ping_list, m_monitor_list}) {
    InstallListActions(list, handlers);
  }

  TraceRunParts parts;
  parts.hop_list = m_hop_view;
  parts.msg_list = m_msg_view;
  parts.ping_list = m_ping_view;
  parts.window = std::make_shared<DialogRunWindow>(this);
  parts.engine = engine_ ? engine_ : MakeRealTraceRunEngine();
  parts.hop_info = RealTraceRunHopInfo();
  parts.counter = std::make_shared<RunCounter>();
  parts.ui_gate = std::make_shared<UiRunGate>(m_bridge, parts.counter);
  m_trace_thread = std::make_unique<TraceRunner>(std::move(parts));

  QPointer<QTreeView> monitor_list = m_monitor_list;
  m_monitor = std::make_unique<MonitorRunner>(
      m_bridge, m_msg_view, [this, monitor_list](const MonitorSnapshotPtr& snapshot) {
        if (!monitor_list) return;
        ShowMonitorSnapshot(monitor_list, snapshot);
        ShowMonitorStatus();
        ShowChosenHopChart();
      });
  // The running time moves on between rounds too (rounds may be a minute apart).
  monitor_status_timer_ = new QTimer(m_dlg);
  monitor_status_timer_->setInterval(1000);
  QObject::connect(monitor_status_timer_, &QTimer::timeout, m_dlg, [this] { ShowMonitorStatus(); });
  // A monitored host goes into the history and stays in the host field, as a traced one does;
  // under the runs' lock, so it comes after a write that a trace run began before it.
  std::shared_ptr<RunCounter> counter = m_trace_thread->counter();
  m_monitor->SetHostKeeper([counter](const std::u16string& host) {
    counter->Locked([&] {
      AddHostToHistory(host);
      WriteIniString(kEditSection, u"host", host);
    });
  });
}

void CMainDialog::FollowPalette() {
  // The link bar's style sheet fixed the palette of its button when it was polished; polished
  // again, the button takes the window's new palette.
  if (m_link_bar == nullptr) return;
  m_link_bar->setStyleSheet(m_link_bar->styleSheet());
}

void CMainDialog::ApplyLngTexts() {
  const WindowTexts texts = CollectWindowTexts();
  if (m_cmd_bar) {
    std::unique_ptr<Menu> bar = BuildMenuBar();
    // The monitor's entries follow the standard ones at the end of the "Settings" popup.
    if (!bar->items.empty() && bar->items[0].submenu) {
      Menu* settings_popup = bar->items[0].submenu.get();
      AppendMonitorMenus(settings_popup);
      AppendHopInfoMenus(settings_popup);
      // Saving the list in view.
      settings_popup->AppendSeparator();
      settings_popup->AppendText(kCmdSaveReport, GetLngString(kStrSaveReport));
      // The monitor's probes, added after it.
      AppendProbeMenu(settings_popup);
    }
    m_cmd_bar->AttachMenu(std::move(bar));
    m_cmd_bar->ClearExtraButtons();
    m_cmd_bar->AddExtraButton(texts.donate_button, kCmdDonate);
    m_cmd_bar->AddExtraButton(kLngButtonText, kCmdLngMenu);
  }
  // A label breaks lines at LF; the CR of the CR LF pair would show as a blank.
  m_hint->SetText(Q(texts.hint).replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
  m_dlg->setWindowTitle(Q(texts.title));
  m_status_text->setText(Q(texts.status));
  m_group->setTitle(Q(texts.group));
  SetToolbarButtonText(m_link_bar, Q(texts.link), kCmdLinkButton);

  m_hop_list->setHeaderLabels(
      {Q(texts.hop_columns[0]), Q(texts.hop_columns[1]), Q(texts.hop_columns[2])});
  for (int i = 0; i < 3; ++i) m_hop_list->setColumnWidth(i, kHopColumnWidths[i]);
  FitIpv6Addresses(m_hop_list);
  m_msg_list->setHeaderLabels({Q(texts.message_column)});
  m_msg_list->setColumnWidth(0, kMessageColumnWidth);
  m_ping_list->setHeaderLabels({Q(texts.ping_column)});
  if (m_monitor_list) ApplyMonitorListTexts(m_monitor_list);
  if (m_hop_chart)
    m_hop_chart->SetTitles(Q(GetLngString(kStrValueAxis)), Q(GetLngString(kStrTimeAxis)));
  m_ping_list->setColumnWidth(0, kPingColumnWidth);
  // Each list is announced by its column headers.
  for (QTreeView* list :
       std::initializer_list<QTreeView*>{m_hop_list, m_msg_list, m_ping_list, m_monitor_list}) {
    if (list == nullptr) continue;
    QStringList headers;
    const QAbstractItemModel* model = list->model();
    for (int c = 0; c < model->columnCount(); ++c)
      headers << model->headerData(c, Qt::Horizontal).toString();
    list->setAccessibleName(headers.join(QStringLiteral(", ")));
  }
  ShowHopInfoColumns(m_hop_list, m_hop_list->columnCount() > kHopTraceColumns);

  m_msg_view->DeleteAllRows();
  InsertListItem(m_msg_view.get(), 0, texts.legend[0], kImageInfo);
  InsertListItem(m_msg_view.get(), 0, texts.legend[1], kImageError);
  InsertListItem(m_msg_view.get(), 0, texts.legend[2], kImageWarning);
}

std::u16string CMainDialog::WebAddress() { return GetBaseString(CurrentLng() == 0 ? 20 : 21); }

std::u16string CMainDialog::LinkForCommand(int command) {
  const bool german = CurrentLng() == 0;
  std::u16string link;
  switch (command) {
    case kCmdLinkButton:
      return GetBaseString(german ? 23 : 24);
    case kCmdFaq:
      link = WebAddress() + u"/?page=faq-" + kProductName;
      break;
    case kCmdHomepage:
      link = WebAddress() + u"/?page=apps/" + kProductName;
      break;
    case kCmdDonate:
      link = WebAddress() + u"/?page=donate";
      break;
    case kCmdEula:
      link = WebAddress() + u"/?page=apps/" + kProductName + (german ? u"/Lizenz" : u"/Eula");
      break;
    default:
      return u"";
  }
  if (link.size() > kLinkBufferLength) link.resize(kLinkBufferLength);
  return link;
}

void CMainDialog::OnDialogCommand(int command, QObject* sender, bool ctrl_down) {
  switch (command) {
    case kCmdTrace:
      StartTraceRun(ctrl_down);
      return;
    case kCmdClose:
      CloseDialog();
      return;
    case kCmdFaq:
    case kCmdHomepage:
    case kCmdDonate:
    case kCmdEula:
      GetDesktopOpener().OpenUrl(ToUtf8(LinkForCommand(command)));
      return;
    case kCmdOpenIni:
      GetDesktopOpener().OpenFile(ToUtf8(IniPath()));
      return;
    default:
      OnCommand(command, sender);
  }
}

void CMainDialog::OnCommand(int command, QObject* sender) {
  if (command == kCmdLinkButton) {
    GetDesktopOpener().OpenUrl(ToUtf8(LinkForCommand(command)));
  } else if (command == kCmdExportHtml) {
    ExportHopListHtml();
  } else if (command == kCmdSaveReport) {
    SaveReportWithDialog();
  } else if (command == kCmdLngMenu) {
    ShowLngMenu(sender);
  } else {
    // Every other command goes to the settings menus, which know their own command ids and
    // say whether the command was theirs; no other command shares their ids.
    Menu* bar = m_cmd_bar ? m_cmd_bar->AttachedMenu() : nullptr;
    switch (OnHopInfoMenuCommand(command, bar)) {
      case HopInfoMenuResult::kPickGeoIpFile:
        PickGeoIpFile();
        break;
      case HopInfoMenuResult::kChanged:
        break;
      case HopInfoMenuResult::kNotMine:
        OnSettingsMenuCommand(command);
        break;
    }
  }
}

namespace {
constexpr int kStrPickGeoIpFile = 171;
}  // namespace

void CMainDialog::PickGeoIpFile() {
  const QString path = QFileDialog::getOpenFileName(
      m_dlg, Q(GetLngString(kStrPickGeoIpFile)), QString(),
      QStringLiteral("MaxMind DB (*.mmdb);;* (*)"), nullptr, QFileDialog::DontUseNativeDialog);
  if (path.isEmpty()) return;
  // Only a file that opens is kept; otherwise one message says why and nothing changes.
  GeoIpDatabase database;
  std::string error;
  if (!database.Open(path.toStdString(), &error)) {
    AddMessage(m_msg_view.get(), kImageError,
               FormatText(GetLngString(kStrGeoIpUnusable), {FromUtf8(error)}));
    return;
  }
  SetGeoIpFile(path.toStdString(), m_cmd_bar ? m_cmd_bar->AttachedMenu() : nullptr);
}

void CMainDialog::ShowLngMenu(QObject* sender) {
  ::korvelin::ShowLngMenu(m_dlg, sender, [this] { ApplyLngTexts(); });
}

void CMainDialog::StartTraceRun(bool ctrl_down) {
  if (closing_ || !m_trace_thread) return;
  if (m_monitor && m_monitor->active()) {
    // The monitor ends and the hop list comes back; the run shows the ping list if it pings.
    m_monitor->Stop();
    EndMonitorStatus();
    m_monitor_list->hide();
    m_hop_chart->hide();
    m_hop_list->show();
  }
  m_trace_thread_id = 0;
  run_started_unix_us_ = NowUnixMicros();
  m_trace_thread->Start(ctrl_down);
  m_trace_thread_id = m_trace_thread->worker_id();
}

void CMainDialog::CloseDialog() {
  if (closing_) return;
  SavePlacement();
  closing_ = true;
  m_dlg->hide();
  if (m_bridge) m_bridge->BeginClosing();
  if (m_trace_thread) m_trace_thread->Stop();
  if (m_monitor) m_monitor->Stop();
  QCoreApplication::quit();
}

bool CMainDialog::StopRuns(int timeout_ms) {
  if (m_bridge) m_bridge->BeginClosing();
  bool idle = true;
  if (m_monitor) {
    m_monitor->Stop();
    idle = m_monitor->WaitIdle(timeout_ms);
  }
  if (!m_trace_thread) return idle;
  m_trace_thread->Stop();
  return m_trace_thread->WaitIdle(timeout_ms) && idle;
}

bool CMainDialog::WaitForFileWork(int timeout_ms) {
  return !m_trace_thread || m_trace_thread->WaitForFileWork(timeout_ms);
}

}  // namespace korvelin
