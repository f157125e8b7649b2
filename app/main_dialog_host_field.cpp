// The dialog's host field: its suggestions from the host history (the enumerator behind the
// completer), the drop-down opened with Up and Down, and Enter in the open list.
#include <QAbstractItemView>
#include <QCompleter>
#include <QKeyEvent>
#include <QLineEdit>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QStringListModel>
#include <QTimer>
#include <memory>
#include <string>

#include "app/main_dialog.h"
#include "app/main_dialog_parts.h"
#include "settings/host_history.h"

namespace korvelin {

using namespace main_dialog_parts;

namespace {

// The binding of the host field's completer to the enumerator: the enumerator owns it.
class QtAutoCompleteObject : public AutoCompleteObject {
 public:
  explicit QtAutoCompleteObject(QCompleter* completer) : completer_(completer) {}

 private:
  QPointer<QCompleter> completer_;
};

// Shows the drop-down on Up or Down when it is closed (the list opens with the arrow keys).
class UpDownOpensList : public QObject {
 public:
  UpDownOpensList(CMainDialog* dialog, QObject* parent) : QObject(parent), dialog_(dialog) {}

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::KeyPress) {
      auto* key = static_cast<QKeyEvent*>(event);
      QCompleter* completer = dialog_->m_completer;
      if ((key->key() == Qt::Key_Down || key->key() == Qt::Key_Up) && completer != nullptr &&
          !completer->popup()->isVisible()) {
        dialog_->RefreshSuggestions();
        completer->setCompletionPrefix(dialog_->m_host_edit->text());
        completer->complete();
        return true;
      }
    }
    return QObject::eventFilter(watched, event);
  }

 private:
  CMainDialog* dialog_;
};

// Enter while the suggestion list is open: the list takes the key (it closes and puts the chosen
// suggestion into the field) and the dialog never sees it. Enter in the host field is still
// command 1, so it is sent once the list has done its part, with Ctrl as it was held.
class EnterInSuggestionList : public QObject {
 public:
  EnterInSuggestionList(CMainDialog* dialog, QObject* parent) : QObject(parent), dialog_(dialog) {}

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::KeyPress) {
      auto* key = static_cast<QKeyEvent*>(event);
      if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
        const bool ctrl = (key->modifiers() & Qt::ControlModifier) != 0;
        const bool monitor = IsMonitorKey(key->modifiers());
        CMainDialog* dialog = dialog_;
        QTimer::singleShot(0, dialog->m_dlg, [dialog, ctrl, monitor] {
          if (monitor) {
            dialog->StartMonitorRun();
          } else {
            dialog->OnDialogCommand(kCmdTrace, nullptr, ctrl);
          }
        });
      }
    }
    return QObject::eventFilter(watched, event);  // the list goes on with the key
  }

 private:
  CMainDialog* dialog_;
};

}  // namespace

void CMainDialog::BindAutoComplete() {
  m_autocomplete = InitHostAutoComplete();
  if (m_autocomplete != nullptr && m_autocomplete->bound()) {
    // An earlier window of this process holds the process-wide enumerator (tests make several):
    // this window reads through a clone of it, released with the window.
    CCustomAutoCompleteIni* clone = nullptr;
    m_autocomplete = m_autocomplete->Clone(&clone) == S_OK ? clone : nullptr;
    m_owns_autocomplete_clone = m_autocomplete != nullptr;
  }
  m_completer_model = new QStringListModel(m_dlg);
  m_completer = new QCompleter(m_completer_model, m_dlg);
  m_completer->setCaseSensitivity(Qt::CaseInsensitive);
  m_completer->setCompletionMode(QCompleter::PopupCompletion);
  m_completer->setFilterMode(Qt::MatchStartsWith);
  m_completer->setModelSorting(QCompleter::UnsortedModel);
  // Autosuggest and Up/Down opening the list, but no quick-complete ("www.%s.com" on Ctrl+Enter):
  // Ctrl+Enter starts the ping mode, and silently turning "foo" into "www.foo.com" there would
  // ping a host the user never typed.
  if (m_autocomplete == nullptr ||
      !m_autocomplete->Bind(std::make_unique<QtAutoCompleteObject>(m_completer))) {
    return;  // no suggestions; everything else works
  }
  m_host_edit->setCompleter(m_completer);
  RefreshSuggestions();
  // The list is read again as the user types, so hosts added by runs show up.
  QObject::connect(m_host_edit, &QLineEdit::textEdited, m_dlg, [this] { RefreshSuggestions(); });
  m_host_edit->installEventFilter(new UpDownOpensList(this, m_dlg));
  // popup() makes the list and installs the completer's own filter on it; a filter installed
  // later sees each key first.
  m_completer->popup()->installEventFilter(new EnterInSuggestionList(this, m_dlg));
}

void CMainDialog::RefreshSuggestions() {
  if (m_autocomplete == nullptr || m_completer_model == nullptr) return;
  QStringList texts;
  m_autocomplete->Reset();
  std::u16string batch[16];
  for (;;) {
    uint32_t fetched = 0;
    HResult hr = m_autocomplete->Next(16, batch, &fetched);
    for (uint32_t i = 0; i < fetched; ++i) {
      QString text = Q(batch[i]);
      if (!texts.contains(text)) texts.append(text);  // the drop-down shows a text once
    }
    if (hr != S_OK || fetched == 0) break;
  }
  if (m_completer_model->stringList() != texts) m_completer_model->setStringList(texts);
}

}  // namespace korvelin
