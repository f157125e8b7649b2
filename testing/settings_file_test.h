// The fixture of the settings tests: the string tables loaded with English current, the settings
// back at their defaults and a settings file of the test's own, in a folder removed after it; no
// menu bar provider is left behind. Tests only.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <string>

#include "lang/language_table.h"
#include "lang/string_lookup.h"
#include "platform/utf.h"
#include "settings/menu_model.h"
#include "settings/settings_store.h"
#include "testing/test_folder.h"

namespace korvelin::testing {

class SettingsFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    LoadLngTable();
    SetOverrideActive(false);
    SetCurrentLng(1);
    ResetSettingsForTest();
    SetIniPathForTest(FromUtf8(ini_));
  }
  void TearDown() override { SetMenuBarProvider(nullptr); }

  // The menu bar with the entries that `appends` add to the Settings menu after the standard ones.
  static std::unique_ptr<Menu> BarWith(std::initializer_list<void (*)(Menu*)> appends) {
    std::unique_ptr<Menu> bar = BuildMenuBar();
    for (void (*append)(Menu*) : appends) append(bar->items[0].submenu.get());
    return bar;
  }

  TestFolder folder_;
  const std::string ini_ = folder_.File("Korvelin.ini");  // the settings file, not made yet
};

}  // namespace korvelin::testing
