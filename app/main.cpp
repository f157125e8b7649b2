// korvelin: the window program. Finds the settings file, decodes the string table, shows the main
// dialog and runs the event loop until the dialog is closed, then lets the name look-ups still
// under way end (trace/lookup_end.h) and returns. The exit code is 0, or 1 when the program was
// started with elevated privileges by a user other than root (it then never starts).
#include <fcntl.h>
#include <unistd.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QEvent>
#include <QTimer>
#include <QTreeWidget>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "app/command_line.h"
#include "app/main_dialog.h"
#include "lang/language_table.h"
#include "platform/end_process.h"
#include "platform/privileges.h"
#include "platform/resolver.h"
#include "settings/setting_table.h"
#include "settings/settings_store.h"
#include "settings/time_stamp.h"
#include "trace/lookup_end.h"

// Sanitizer builds only: the font configuration and D-Bus libraries keep caches until the process
// ends, which the leak checker would otherwise report at every exit.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\nleak:libdbus-1.so\n";
}

namespace {

// How long the exit waits for a trace worker that is winding down.
constexpr int kExitWaitMs = 300;
// The longest host-name time-out the Settings menu offers: each name server is given that long,
// once, whatever the setting becomes while the window runs, so that the look-ups still under way
// at the close end within a known time (trace/lookup_end.h).
constexpr int kNameWaitMs = korvelin::kHostNameTimeoutSetting.range.high;
// How long the exit, with the window already gone, lets a history or settings write finish that
// a run began: the file's syncs can take seconds on a busy disk, and a write cut short loses it.
constexpr int kExitFileWorkWaitMs = 5000;

// A memory figure of /proc/self/status in KB ("VmRSS:" now, "VmHWM:" the peak so far).
long StatusKilobytes(const std::string& wanted) {
  std::ifstream status("/proc/self/status");
  std::string key;
  while (status >> key) {
    if (key == wanted) {
      long kb = 0;
      status >> kb;
      return kb;
    }
    std::getline(status, key);
  }
  return -1;
}

// For the end-to-end test only (KORVELIN_ROWS_FILE set): the rows of the result list in view (the
// hop, ping or monitor list) as they stood at the close, one line per row, cells separated by a
// TAB, line feeds inside cells shown as "\\n". Written
// only as a new file (mode 0600): an existing file or a link under that name is left alone, so
// the variable cannot be used to overwrite anything.
void WriteRows(const korvelin::CMainDialog& dialog, const char* path) {
  std::string text;
  const QAbstractItemModel* rows = dialog.ShownResultList()->model();
  for (int r = 0; r < rows->rowCount(); ++r) {
    for (int c = 0; c < rows->columnCount(); ++c) {
      if (c > 0) text += '\t';
      text +=
          rows->index(r, c).data().toString().replace('\n', QStringLiteral("\\n")).toStdString();
    }
    text += '\n';
  }
  int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return;
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  close(fd);
}

// For the start-up benchmark only (KORVELIN_STARTUP_REPORT set): writes "shown" once the window
// has been painted for the first time, then, after a second of idling, "peak_kb N" and "rss_kb N",
// and closes the window.
class StartupReport : public QObject {
 public:
  explicit StartupReport(QWidget* window) : window_(window) {}

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == window_ && event->type() == QEvent::Paint && !shown_) {
      shown_ = true;
      QTimer::singleShot(0, [] {
        std::printf("shown\n");
        std::fflush(stdout);
      });
      QTimer::singleShot(1000, window_, [this] {
        std::printf("peak_kb %ld\n", StatusKilobytes("VmHWM:"));
        std::printf("rss_kb %ld\n", StatusKilobytes("VmRSS:"));
        std::fflush(stdout);
        window_->close();
      });
    }
    return false;
  }

 private:
  QWidget* window_;
  bool shown_ = false;
};

}  // namespace

int main(int argc, char** argv) {
  // Answered before the toolkit exists, so they work without a display.
  switch (korvelin::ClassifyArguments(argc, argv)) {
    case korvelin::StartAction::kPrintVersion:
      std::fputs(korvelin::VersionText().c_str(), stdout);
      return 0;
    case korvelin::StartAction::kPrintHelp:
      std::fputs(korvelin::UsageText().c_str(), stdout);
      return 0;
    case korvelin::StartAction::kOpenWindow:
      break;
  }
  // Before the toolkit exists: it loads plugins that the environment chooses.
  if (!korvelin::WindowPrivilegesAllowStart()) return 1;
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Korvelin"));
  // Links the window to its desktop entry and icon (and names it to Wayland compositors).
  QGuiApplication::setDesktopFileName(QStringLiteral(KORVELIN_APP_ID));
  QApplication::setQuitOnLastWindowClosed(false);  // only the close command ends the loop

  korvelin::LimitReverseLookupWait(kNameWaitMs);
  korvelin::LocateIniFile();
  korvelin::InitTimeStampFormats();
  korvelin::LoadLngTable();

  bool idle = true;
  {
    korvelin::CMainDialog dialog;
    QDialog* window = dialog.CreateMainDialog();
    // Never minimised, whatever state the program was started with; maximised when it was left so.
    window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
    window->show();
    window->activateWindow();
    StartupReport report(window);
    if (std::getenv("KORVELIN_STARTUP_REPORT") != nullptr) window->installEventFilter(&report);
    app.exec();
    idle = dialog.StopRuns(kExitWaitMs);
    if (!idle) dialog.WaitForFileWork(kExitFileWorkWaitMs);
    if (const char* rows_file = std::getenv("KORVELIN_ROWS_FILE")) WriteRows(dialog, rows_file);
  }
  // Name, AS and place look-ups still under way end within their bound. A run worker still busy
  // (inside a host name's resolution, which cannot be interrupted) or a name service that ignores
  // the bound writes nothing any more, but process-wide objects must not be torn down under it.
  if (!idle || !korvelin::EndLookups(kNameWaitMs)) korvelin::EndProcessAtOnce(0);
  return 0;
}
