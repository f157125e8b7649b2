// The dialog's monitor view: starting the monitor, its list and chart in the hop list's place, the
// chart of the chosen hop and the status bar while it runs.
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QRect>
#include <QString>
#include <QTimer>
#include <QTreeView>
#include <QTreeWidget>
#include <algorithm>
#include <cstdint>
#include <string>

#include "app/main_dialog.h"
#include "app/main_dialog_parts.h"
#include "app/monitor_list.h"
#include "app/monitor_table_model.h"
#include "app/monitor_run.h"
#include "app/qt_list_view.h"
#include "app/trace_run.h"
#include "hopinfo/hop_as_setup.h"
#include "lang/apply_texts.h"
#include "lang/string_lookup.h"
#include "lang/text_format.h"
#include "monitor/monitor_session.h"
#include "monitor/monitor_snapshot.h"
#include "platform/utf.h"
#include "probe/probe_options.h"
#include "settings/hop_info_settings.h"
#include "settings/monitor_settings.h"
#include "settings/setting_table.h"
#include "settings/settings_store.h"
#include "trace/list_view.h"
#include "trace/trace_route.h"
#include "ui/latency_chart_view.h"

namespace korvelin {

using namespace main_dialog_parts;

int CMainDialog::ChartedHopRow() const {
  const MonitorSnapshotPtr& snapshot = MonitorListModel(m_monitor_list)->snapshot();
  if (!snapshot || snapshot->hops.empty()) return -1;
  const QModelIndex current = m_monitor_list->currentIndex();
  if (current.isValid() && m_monitor_list->selectionModel()->isRowSelected(current.row(), {})) {
    return current.row();
  }
  // None chosen: the destination, which is the path's last hop once it answers.
  return static_cast<int>(snapshot->hops.size()) - 1;
}

void CMainDialog::ShowChosenHopChart() {
  if (m_hop_chart == nullptr || !MonitorListShown()) return;
  const int row = ChartedHopRow();
  const MonitorSnapshotPtr& snapshot = MonitorListModel(m_monitor_list)->snapshot();
  m_hop_chart->SetHop(snapshot, row);
  if (row >= 0) {
    m_hop_chart->setAccessibleName(Q(
        FormatText(GetLngString(kStrChartOfHop), {snapshot->hops[static_cast<size_t>(row)].hop})));
  }
}

void CMainDialog::ShowMonitorStatus() {
  if (!MonitorListShown() || m_monitor == nullptr || !m_monitor->active()) return;
  const MonitorSnapshotPtr& snapshot = MonitorListModel(m_monitor_list)->snapshot();
  const uint64_t rounds = snapshot ? snapshot->rounds : 0;
  const int64_t started =
      snapshot && snapshot->start_unix_us != 0 ? snapshot->start_unix_us : run_started_unix_us_;
  const int64_t seconds = std::max<int64_t>(0, (NowUnixMicros() - started) / 1000000);
  const QString elapsed = QStringLiteral("%1:%2:%3")
                              .arg(seconds / 3600)
                              .arg(seconds / 60 % 60, 2, 10, QLatin1Char('0'))
                              .arg(seconds % 60, 2, 10, QLatin1Char('0'));
  m_status_text->setText(Q(FormatText(GetLngString(kStrMonitorStatus),
                                      {static_cast<int>(rounds), elapsed.toStdU16String()})));
}

void CMainDialog::EndMonitorStatus() {
  if (monitor_status_timer_ != nullptr) monitor_status_timer_->stop();
  m_status_text->setText(Q(CollectWindowTexts().status));
}

void CMainDialog::StartMonitorRun() {
  if (closing_ || !m_monitor) return;
  if (m_trace_thread) m_trace_thread->Stop();
  ReadMonitorSettings();
  const Settings& settings = GetSettings();
  MonitorSessionOptions options;
  options.host = m_host_edit->text().toStdU16String();
  options.max_hops = SettingInRange(kHopCountSetting);
  options.timeout_ms = SettingInRange(kPingTimeoutSetting);
  options.interval_ms = settings.m_monitor_interval.load();
  options.names = settings.m_monitor_names.load() != 0;
  ReadProbeSettings();
  options.probe = SettingsProbeOptions();
  // AS numbers and places as the Settings menu has them; a database that cannot be used says so
  // once per run and the run goes on without it.
  std::string geoip_error;
  options.hop_info =
      MakeHopAsCache(GetHopInfoConfig(), SettingInRange(kHostNameTimeoutSetting), &geoip_error);
  if (!geoip_error.empty()) {
    AddMessage(m_msg_view.get(), kImageError,
               FormatText(GetLngString(kStrGeoIpUnusable), {FromUtf8(geoip_error)}));
  }
  ShowMonitorPlace();
  run_started_unix_us_ = NowUnixMicros();
  monitor_host_ = options.host;
  monitor_hop_info_ = options.hop_info != nullptr;
  m_monitor->Start(options);
  monitor_status_timer_->start();
  ShowMonitorStatus();
}

void CMainDialog::ShowMonitorPlace() {
  ShowMonitorSnapshot(m_monitor_list, nullptr);
  // The list above, the chart of the chosen hop below, together in the hop list's place.
  const QRect place = m_hop_list->geometry();
  const int chart_height =
      std::min(place.height() / 2, DialogUnitsToPixels(0, 0, 0, kChartHeightDu).height());
  m_monitor_list->setGeometry(place.adjusted(0, 0, 0, -chart_height));
  m_hop_chart->setGeometry(place.left(), place.bottom() + 1 - chart_height, place.width(),
                           chart_height);
  m_hop_chart->SetHop(nullptr, -1);
  m_hop_chart->raise();
  m_hop_chart->show();
  m_ping_list->hide();
  m_hop_list->hide();
  m_monitor_list->raise();
  m_monitor_list->show();
}

bool CMainDialog::MonitorListShown() const {
  return m_monitor_list != nullptr && !m_monitor_list->isHidden();
}

}  // namespace korvelin
