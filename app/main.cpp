// korvelin: the window program. Finds the settings file, decodes the string table, shows the main
// dialog and runs the event loop until the dialog is closed. The exit code is always 0.
#include <unistd.h>

#include <QApplication>
#include <cstdio>

#include "app/main_dialog.h"
#include "lang/language_table.h"
#include "settings/settings_store.h"
#include "settings/time_stamp.h"

namespace {

// How long the exit waits for a trace worker that is winding down.
constexpr int kExitWaitMs = 300;

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Korvelin"));
  QApplication::setQuitOnLastWindowClosed(false);  // only the close command ends the loop

  korvelin::LocateIniFile();
  korvelin::InitTimeStampFormats();
  korvelin::LoadLngTable();

  bool idle = true;
  {
    korvelin::CMainDialog dialog;
    QDialog* window = dialog.CreateMainDialog();
    // Shown normally, whatever state the program was started with.
    window->setWindowState(Qt::WindowNoState);
    window->show();
    window->activateWindow();
    app.exec();
    idle = dialog.StopRuns(kExitWaitMs);
  }
  if (!idle) {
    // A worker is still inside an echo or a name look-up that cannot be interrupted; it writes
    // nothing any more, but process-wide objects must not be torn down under it.
    std::fflush(nullptr);
    _exit(0);
  }
  return 0;
}
