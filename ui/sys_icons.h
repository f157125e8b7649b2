// Icons from the desktop: the icon of a file type from the MIME database, stand-ins for the
// shell's icons by number, and the small information, error and warning icons. Each comes from
// the freedesktop icon theme and, when the theme lacks it, from the widget style's standard
// icons, so there is a picture on any desktop and offscreen.
//
// Theme names used (the style's standard icon after the arrow, used when the theme has none):
//   file type ".htm"  the MIME database's icon name for it ("text-html"), then its generic icon
//                     name ("text-x-generic")             -> SP_FileIcon
//   shell icon 21     "preferences-system-time"           -> SP_BrowserReload
//   shell icon 28     "application-exit"                  -> SP_DialogCloseButton
//   shell icon 19     "network-workgroup"                 -> SP_DriveNetIcon
//   shell icon 147    "document-save-as"                  -> SP_DialogSaveButton
//   shell icon 2      "text-x-generic"                    -> SP_FileIcon
//   small icon 104    "dialog-information"                -> SP_MessageBoxInformation
//   small icon 103    "dialog-error"                      -> SP_MessageBoxCritical
//   small icon 101    "dialog-warning"                    -> SP_MessageBoxWarning
// Each theme name is also tried with "-symbolic" appended. Any other number gives no icon.
//
// UI thread only (QIcon and QStyle need the application object).
#pragma once

#include <QIcon>
#include <QString>

namespace korvelin {

class CWinCmdBar2;

class CUniSysIco {
 public:
  virtual ~CUniSysIco() = default;

  // The icon of the file type of `name` (only its extension counts; the file need not exist).
  virtual QIcon GetFileTypeIcon(const QString& name, bool small);
  // The stand-in for the shell's icon `id`; null for an id without one.
  virtual QIcon GetShellIcon(int id);
  // The small information (104), error (103) or warning (101) icon; null for any other id.
  virtual QIcon GetUser32SmallIcon(int id);
};

// The process's provider.
CUniSysIco& SysIcons();

// Registers the icons of the menu commands with `bar`, one image each, in this order: 32790,
// 32775, 32791, 32792, 32793 (the ".htm" icon), 11, 12 (shell 21), 2 (shell 28), 13, 14
// (shell 19), 4300 (shell 147), 32794 (shell 2). An icon that is null registers nothing.
void RegisterCommandIcons(CWinCmdBar2* bar, CUniSysIco& icons = SysIcons());

}  // namespace korvelin
