#include "ui/sys_icons.h"

#include <QApplication>
#include <QMimeDatabase>
#include <QStyle>

#include "ui/cmd_bar.h"

namespace korvelin {
namespace {

QIcon ThemeIcon(const QString& name) {
  if (name.isEmpty()) return QIcon();
  QIcon icon = QIcon::fromTheme(name);
  if (icon.isNull()) icon = QIcon::fromTheme(name + QStringLiteral("-symbolic"));
  return icon;
}

QIcon ThemeOrStandard(const QString& name, QStyle::StandardPixmap fallback) {
  QIcon icon = ThemeIcon(name);
  if (icon.isNull() && qApp) icon = QApplication::style()->standardIcon(fallback);
  return icon;
}

}  // namespace

QIcon CUniSysIco::GetFileTypeIcon(const QString& name, bool /*small*/) {
  const QMimeType type = QMimeDatabase().mimeTypeForFile(name, QMimeDatabase::MatchExtension);
  QIcon icon = ThemeIcon(type.iconName());
  if (icon.isNull()) icon = ThemeIcon(type.genericIconName());
  if (icon.isNull() && qApp) icon = QApplication::style()->standardIcon(QStyle::SP_FileIcon);
  return icon;
}

QIcon CUniSysIco::GetShellIcon(int id) {
  switch (id) {
    case 21:
      return ThemeOrStandard(QStringLiteral("preferences-system-time"), QStyle::SP_BrowserReload);
    case 28:
      return ThemeOrStandard(QStringLiteral("application-exit"), QStyle::SP_DialogCloseButton);
    case 19:
      return ThemeOrStandard(QStringLiteral("network-workgroup"), QStyle::SP_DriveNetIcon);
    case 147:
      return ThemeOrStandard(QStringLiteral("document-save-as"), QStyle::SP_DialogSaveButton);
    case 2:
      return ThemeOrStandard(QStringLiteral("text-x-generic"), QStyle::SP_FileIcon);
    default:
      return QIcon();
  }
}

QIcon CUniSysIco::GetUser32SmallIcon(int id) {
  switch (id) {
    case 104:
      return ThemeOrStandard(QStringLiteral("dialog-information"),
                             QStyle::SP_MessageBoxInformation);
    case 103:
      return ThemeOrStandard(QStringLiteral("dialog-error"), QStyle::SP_MessageBoxCritical);
    case 101:
      return ThemeOrStandard(QStringLiteral("dialog-warning"), QStyle::SP_MessageBoxWarning);
    default:
      return QIcon();
  }
}

CUniSysIco& SysIcons() {
  static CUniSysIco icons;
  return icons;
}

void RegisterCommandIcons(CWinCmdBar2* bar, CUniSysIco& icons) {
  const QIcon web = icons.GetFileTypeIcon(QStringLiteral(".htm"), true);
  for (int command : {32790, 32775, 32791, 32792, 32793}) bar->AddMenuIcon(web, command);
  const QIcon timeouts = icons.GetShellIcon(21);
  bar->AddMenuIcon(timeouts, 11);
  bar->AddMenuIcon(timeouts, 12);
  bar->AddMenuIcon(icons.GetShellIcon(28), 2);
  const QIcon counts = icons.GetShellIcon(19);
  bar->AddMenuIcon(counts, 13);
  bar->AddMenuIcon(counts, 14);
  bar->AddMenuIcon(icons.GetShellIcon(147), 4300);
  bar->AddMenuIcon(icons.GetShellIcon(2), 32794);
}

}  // namespace korvelin
