// The language menu and the translators' dialogs on Qt.
//
// ShowLngMenu lists the languages (lang/language_menu.h) in a standard popup under the "# Lng"
// button of the command bar's extra strip, or under the mouse pointer when the command came
// without a sending toolbar (Alt and the button's accelerator). A chosen language is applied at
// once and stored as "lng"; "Translate" exports the template and opens it with the desktop's
// default handler; "Load from File (Unicode)" lets the user pick a file, loads it and shows the
// report in a message box captioned "Translate", and the texts are applied again either way.
//
// UI thread only.
#pragma once

#include <QRect>
#include <QString>
#include <functional>
#include <string>

class QObject;
class QToolBar;
class QWidget;

namespace korvelin {

class CmdToolbar;
struct LanguageMenuEntry;

inline constexpr char kTranslateCaption[] = "Translate";

// The text the menu shows for `entry`: its text, with a left-to-right mark after a language's
// name that holds right-to-left letters, so that " / 100 %" follows such a name (Arabic) in
// left-to-right order instead of the figure moving to the name's left. The entry's own text
// stays as built.
QString LanguageMenuDisplayText(const LanguageMenuEntry& entry);

// The rectangle of the button with `command` in the toolbar's coordinates; empty when the toolbar
// has no such button. A QToolBar's button is the one whose action carries the command as data.
QRect GetToolbarButtonRect(const CmdToolbar* toolbar, int command);
QRect GetToolbarButtonRect(const QToolBar* toolbar, int command);

// Sets the text of the QToolBar button whose action carries `command`, keeping the button's
// height (the width follows the text). False when there is no such button.
bool SetToolbarButtonText(QToolBar* toolbar, const QString& text, int command);

// Where the language menu opens: the bottom-left corner of the "# Lng" button in screen
// coordinates when `sender` is a command-bar toolbar holding it, else the mouse pointer.
QPoint LanguageMenuPosition(const QObject* sender);

// Shows the language menu at LanguageMenuPosition(sender) (the button shown pressed meanwhile)
// and returns the chosen command, 0 when dismissed.
int TrackLanguageMenu(QWidget* owner, QObject* sender);

// Acts on a language menu command: 10-31 select the language, run `apply_texts` and store "lng";
// 1000 exports the template and opens it; 1001 runs ChooseLngFile and then `apply_texts`.
void OnLanguageMenuCommand(int command, const std::function<void()>& apply_texts);

// TrackLanguageMenu, then OnLanguageMenuCommand.
void ShowLngMenu(QWidget* owner, QObject* sender, const std::function<void()>& apply_texts);

// Exports the template (lang/translate_tools.h) and asks the desktop to open it, also when the
// file could not be written; nothing is shown either way. Nothing is opened only when the private
// temporary folder is not available.
void ExportLngTemplateAndOpen();

// The open-file dialog (caption "Translate", no filter); on a confirmed choice loads the file and
// shows the report (or that the file cannot be opened) in a message box captioned "Translate".
// Returns whether a file was chosen.
bool ChooseLngFile();

}  // namespace korvelin
