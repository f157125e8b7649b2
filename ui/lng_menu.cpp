#include "ui/lng_menu.h"

#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QFileDialog>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QToolBar>
#include <algorithm>

#include "lang/apply_texts.h"
#include "lang/language_menu.h"
#include "lang/language_table.h"
#include "lang/string_lookup.h"
#include "lang/translate_tools.h"
#include "settings/settings_store.h"
#include "ui/cmd_toolbar.h"
#include "ui/desktop_open.h"

namespace korvelin {
namespace {

QAction* ActionFor(const QToolBar* toolbar, int command) {
  for (QAction* action : toolbar->actions()) {
    if (action->data().isValid() && action->data().toInt() == command) return action;
  }
  return nullptr;
}

void ShowTranslateMessage(const QString& text) {
  QMessageBox box(QMessageBox::NoIcon, QString::fromLatin1(kTranslateCaption), text,
                  QMessageBox::Ok, QApplication::activeWindow());
  box.exec();
}

}  // namespace

QString LanguageMenuDisplayText(const LanguageMenuEntry& entry) {
  QString text = QString::fromStdU16String(entry.text);
  if (entry.separator || entry.command < kFirstLanguageCommand ||
      entry.command > kLastLanguageCommand) {
    return text;
  }
  const QString name = QString::fromStdU16String(
      std::u16string(LanguageName(entry.command - kFirstLanguageCommand)));
  const bool right_to_left = std::any_of(name.begin(), name.end(), [](QChar c) {
    return c.direction() == QChar::DirR || c.direction() == QChar::DirAL;
  });
  if (!right_to_left || !text.startsWith(name)) return text;
  // A left-to-right mark right after the name: the " / 100 %" that follows no longer joins the
  // run of a right-to-left name, and keeps its left-to-right order after it.
  text.insert(name.size(), QChar(0x200E));
  return text;
}

QRect GetToolbarButtonRect(const CmdToolbar* toolbar, int command) {
  if (toolbar == nullptr) return QRect();
  return toolbar->ButtonRect(toolbar->CommandToIndex(command));
}

QRect GetToolbarButtonRect(const QToolBar* toolbar, int command) {
  if (toolbar == nullptr) return QRect();
  QAction* action = ActionFor(toolbar, command);
  QWidget* button = action ? toolbar->widgetForAction(action) : nullptr;
  return button ? button->geometry() : QRect();
}

bool SetToolbarButtonText(QToolBar* toolbar, const QString& text, int command) {
  QAction* action = toolbar ? ActionFor(toolbar, command) : nullptr;
  if (action == nullptr) return false;
  QWidget* button = toolbar->widgetForAction(action);
  const int height = button ? button->height() : 0;
  action->setText(text);
  if (button && height > 0) button->setFixedHeight(height);
  return true;
}

QPoint LanguageMenuPosition(const QObject* sender) {
  const auto* strip = dynamic_cast<const CmdToolbar*>(sender);
  const QRect button = GetToolbarButtonRect(strip, kLngMenuCommand);
  if (!button.isValid()) return QCursor::pos();
  return strip->mapToGlobal(QPoint(button.left(), button.bottom() + 1));
}

int TrackLanguageMenu(QWidget* owner, QObject* sender) {
  QMenu menu(owner);
  for (const LanguageMenuEntry& entry : BuildLanguageMenuEntries()) {
    if (entry.separator) {
      menu.addSeparator();
      continue;
    }
    QAction* action = menu.addAction(LanguageMenuDisplayText(entry));
    action->setData(entry.command);
    if (entry.checked) {
      action->setCheckable(true);
      action->setChecked(true);
    }
  }
  auto* strip = dynamic_cast<CmdToolbar*>(sender);
  const int index = strip ? strip->CommandToIndex(kLngMenuCommand) : -1;
  const QPoint where = LanguageMenuPosition(sender);
  if (index >= 0) strip->SetPressed(index, true);
  QPointer<CmdToolbar> guard(strip);
  QAction* chosen = menu.exec(where);
  if (guard && index >= 0) guard->SetPressed(index, false);
  return chosen ? chosen->data().toInt() : 0;
}

void OnLanguageMenuCommand(int command, const std::function<void()>& apply_texts) {
  int language = 0;
  switch (ClassifyLanguageMenuCommand(command, &language)) {
    case LanguageMenuChoice::kLanguage:
      SelectLanguage(language);
      if (apply_texts) apply_texts();
      WriteProgramInt(u"lng", CurrentLng());
      break;
    case LanguageMenuChoice::kTranslate:
      ExportLngTemplateAndOpen();
      break;
    case LanguageMenuChoice::kLoadFile:
      ChooseLngFile();
      if (apply_texts) apply_texts();
      break;
    case LanguageMenuChoice::kNothing:
      break;
  }
}

void ShowLngMenu(QWidget* owner, QObject* sender, const std::function<void()>& apply_texts) {
  OnLanguageMenuCommand(TrackLanguageMenu(owner, sender), apply_texts);
}

void ExportLngTemplateAndOpen() {
  std::string path, error;
  // A file that could not be written is opened all the same: the editor then shows the previous
  // template, if there is one. Without a private folder there is no path to open.
  ExportLngTemplate(&path, &error);
  if (!path.empty()) GetDesktopOpener().OpenFile(path);
}

bool ChooseLngFile() {
  const QString path =
      QFileDialog::getOpenFileName(nullptr, QString::fromLatin1(kTranslateCaption), QString(),
                                   QString(), nullptr, QFileDialog::DontUseNativeDialog);
  if (path.isEmpty()) return false;
  std::u16string message;
  LoadLngFile(path.toStdString(), &message);
  ShowTranslateMessage(QString::fromStdU16String(message));
  return true;
}

}  // namespace korvelin
