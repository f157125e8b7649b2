// The dialog's reports of the list in view: the page that is shown, Save report and the HTML
// export.
#include <QAbstractItemModel>
#include <QAbstractItemView>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QMessageBox>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <QTreeView>
#include <QTreeWidget>
#include <algorithm>
#include <string>
#include <vector>

#include "app/html_export.h"
#include "app/main_dialog.h"
#include "app/main_dialog_parts.h"
#include "app/monitor_list.h"
#include "app/monitor_table_model.h"
#include "lang/string_lookup.h"
#include "lang/text_format.h"
#include "monitor/monitor_snapshot.h"
#include "platform/ip_address.h"
#include "platform/utf.h"
#include "settings/settings_store.h"
#include "settings/time_stamp.h"
#include "ui/desktop_open.h"

namespace korvelin {

using namespace main_dialog_parts;

HopListPage CMainDialog::PageOfList(const QAbstractItemView* list) const {
  HopListPage page;
  page.time_stamp = FormatTimeStamp(NowLocalTime());
  page.host_name_label = GetLngString(20);
  page.host = m_host_edit->text().toStdU16String();
  const QAbstractItemModel* model = list->model();
  const int columns = model->columnCount();
  for (int c = 0; c < columns; ++c)
    page.columns.push_back(model->headerData(c, Qt::Horizontal).toString().toStdU16String());
  for (int r = 0; r < model->rowCount(); ++r) {
    std::vector<std::u16string> cells;
    for (int c = 0; c < columns; ++c)
      cells.push_back(model->index(r, c).data().toString().toStdU16String());
    page.rows.push_back(std::move(cells));
  }
  page.product_name = kProductName;
  page.web_address = WebAddress();
  return page;
}

QAbstractItemView* CMainDialog::ShownResultList() const {
  if (MonitorListShown()) return m_monitor_list;
  if (m_ping_list != nullptr && !m_ping_list->isHidden()) return m_ping_list;
  return m_hop_list;
}

bool CMainDialog::SaveShownList(const std::string& path, ReportFormat format,
                                std::string* error) const {
  ShownListReport report;
  report.page = MonitorListShown() ? PageOfShownMonitor() : PageOfList(ShownResultList());
  report.started_unix_us = run_started_unix_us_;
  if (MonitorListShown()) {
    report.monitor = MonitorListModel(m_monitor_list)->snapshot();
    if (report.monitor) {
      report.monitor_info.host = ToUtf8(monitor_host_);
      report.monitor_info.target = IpAddressText(report.monitor->destination);
      report.monitor_info.interval_ms = report.monitor->interval_ms;
    }
  }
  return SaveReport(path, report, format, error);
}

void CMainDialog::SaveReportWithDialog() {
  QFileDialog dialog(m_dlg, Q(GetLngString(kStrSaveReport)).remove(QStringLiteral("...")));
  dialog.setObjectName(QStringLiteral("save_report_dialog"));
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setFileMode(QFileDialog::AnyFile);
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  QStringList filters;
  for (int id = kStrFirstFormatFilter; id < kStrFirstFormatFilter + 4; ++id) {
    filters << Q(GetLngString(id));
  }
  dialog.setNameFilters(filters);
  QString base = m_host_edit->text().trimmed();
  base.replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9._-]")), QStringLiteral("_"));
  dialog.selectFile(QStringLiteral("korvelin-") +
                    (base.isEmpty() ? QStringLiteral("report") : base) + QStringLiteral(".txt"));
  QObject::connect(&dialog, &QFileDialog::filterSelected, &dialog, [&](const QString& filter) {
    // The name's extension follows the chosen format.
    const int index = static_cast<int>(filters.indexOf(filter));
    if (index < 0) return;
    QString name = QFileInfo(dialog.selectedFiles().value(0)).completeBaseName();
    if (name.isEmpty()) return;
    dialog.selectFile(name + QLatin1Char('.') +
                      QString::fromLatin1(ReportExtension(kReportFormats[index])));
  });
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
  const int filter_index = static_cast<int>(filters.indexOf(dialog.selectedNameFilter()));
  const ReportFormat chosen = kReportFormats[std::clamp(filter_index, 0, 3)];
  std::string path = dialog.selectedFiles().first().toStdString();
  // A name without an extension gets the chosen format's; a known extension decides the format.
  if (QFileInfo(QString::fromStdString(path)).suffix().isEmpty()) {
    path += std::string(".") + ReportExtension(chosen);
  }
  const ReportFormat format = ReportFormatOfPath(path, chosen);
  std::string error;
  if (SaveShownList(path, format, &error)) return;
  QMessageBox box(QMessageBox::Warning, Q(kProductName),
                  Q(FormatText(GetLngString(kStrSaveFailed), {FromUtf8(path + ": " + error)})),
                  QMessageBox::Ok, m_dlg);
  box.setObjectName(QStringLiteral("save_report_error"));
  box.exec();
}

HopListPage CMainDialog::PageOfShownMonitor() const {
  const MonitorSnapshotPtr snapshot = MonitorListModel(m_monitor_list)->snapshot();
  HopListPage page = PageOfList(m_hop_list);
  PutMonitorTable(snapshot.get(), &page, monitor_hop_info_);
  return page;
}

void CMainDialog::ExportHopListHtml() {
  // The list in view: the monitor's report with its charts while it is shown, else the hop list.
  const HopListPage page = MonitorListShown() ? PageOfShownMonitor() : PageOfList(m_hop_list);
  std::string path;
  // Without a private folder there is no safe place for the file, and nothing to open.
  if (!HtmlExportPath(&path)) return;
  WriteUtf16File(path, BuildHopListHtml(page));
  GetDesktopOpener().OpenFile(path);
}

}  // namespace korvelin
