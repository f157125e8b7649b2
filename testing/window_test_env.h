// The surroundings of a test of the real window (offscreen): one QApplication, the built-in
// texts, a fresh folder that serves as TMPDIR and holds the settings file, English, a desktop
// opener that only records, an empty host history and the built-in settings.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <QApplication>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "lang/language_table.h"
#include "lang/string_lookup.h"
#include "platform/utf.h"
#include "settings/host_history.h"
#include "settings/settings_store.h"
#include "settings/time_stamp.h"
#include "testing/recording_desktop_opener.h"
#include "testing/test_app.h"
#include "ui/desktop_open.h"

namespace korvelin {

// Pumps the event loop until `done` returns true (true) or `limit` has passed (false).
template <typename F>
bool PumpUntil(F done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  return true;
}

class WindowTestEnv {
 public:
  // Once per test program, before the first window.
  static void SetUpProcess() {
    EnsureTestApp();
    QApplication::setQuitOnLastWindowClosed(false);
    LoadLngTable();
    InitTimeStampFormats();
  }
  // A folder named after `prefix` with a settings file holding `ini_text`. Call through
  // ASSERT_NO_FATAL_FAILURE.
  void SetUp(const std::string& prefix, const std::string& ini_text) {
    SetCurrentLng(1);
    SetDesktopOpenerForTest(&opener);
    std::string pattern = "/tmp/korvelin-" + prefix + "-XXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    folder = pattern;
    setenv("TMPDIR", folder.c_str(), 1);
    unsetenv("XDG_RUNTIME_DIR");
    SetIniPathForTest(FromUtf8(Ini()));
    std::ofstream(Ini()) << ini_text;
    ResetHostHistoryForTest();
    GetSuggestionList().ClearForTest();
    ResetSettingsForTest();
  }
  void TearDown() {
    SetDesktopOpenerForTest(nullptr);
    if (!folder.empty()) std::filesystem::remove_all(folder);
  }
  std::string Ini() const { return folder + "/Korvelin.ini"; }

  RecordingDesktopOpener opener;
  std::string folder;
};

}  // namespace korvelin
