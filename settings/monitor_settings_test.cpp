// The monitor's settings: appended after the standard entries, stored at once, read back.
#include "settings/monitor_settings.h"

#include <gtest/gtest.h>

#include "lang/language_table.h"
#include "lang/string_lookup.h"
#include "platform/utf.h"
#include "settings/menu_model.h"
#include "settings/settings_store.h"
#include "testing/settings_file_test.h"

namespace korvelin {
namespace {

class MonitorSettingsTest : public testing::SettingsFileTest {
 protected:
  // The menu bar with the monitor's entries.
  static std::unique_ptr<Menu> Bar() { return BarWith({AppendMonitorMenus}); }
  int Stored(const char16_t* key) { return ReadIniInt(kSettingsSection, key, -12345); }
};

TEST_F(MonitorSettingsTest, EntriesFollowTheStandardOnesAtTheEnd) {
  const auto standard = BuildMenuBar();
  const auto bar = Bar();
  const Menu& settings = *bar->items[0].submenu;
  const Menu& before = *standard->items[0].submenu;
  ASSERT_EQ(settings.items.size(), before.items.size() + 3);
  for (size_t i = 0; i < before.items.size(); ++i) {
    EXPECT_EQ(settings.items[i].id, before.items[i].id) << i;
    EXPECT_EQ(settings.items[i].text, before.items[i].text) << i;
  }
  const size_t first = before.items.size();
  EXPECT_TRUE(settings.items[first].separator);
  EXPECT_EQ(settings.items[first + 1].text, u"Monitor interval");
  ASSERT_TRUE(settings.items[first + 1].submenu);
  const Menu& intervals = *settings.items[first + 1].submenu;
  ASSERT_EQ(intervals.items.size(), static_cast<size_t>(kMonitorIntervalCount));
  EXPECT_EQ(intervals.items[0].text, u"100 Millisecond");
  EXPECT_TRUE(intervals.items[3].checked);  // 1000, the default
  EXPECT_EQ(settings.items[first + 2].id, kCmdMonitorNames);
  EXPECT_EQ(settings.items[first + 2].text, u"Host names in the monitor");
  EXPECT_TRUE(settings.items[first + 2].checked);
  // The Info popup is as it was.
  EXPECT_EQ(bar->items[1].submenu->items.size(), standard->items[1].submenu->items.size());
}

TEST_F(MonitorSettingsTest, ChoicesAreStoredAtOnceAndReadBack) {
  auto bar = Bar();
  SetMenuBarProvider([&bar] { return bar.get(); });
  ASSERT_TRUE(OnSettingsMenuCommand(kMonitorIntervalBase + 1));
  EXPECT_EQ(Stored(u"m_monitor_interval"), 100);
  EXPECT_TRUE(FindMenuItem(bar.get(), kMonitorIntervalBase + 1)->checked);
  EXPECT_FALSE(FindMenuItem(bar.get(), kMonitorIntervalBase + 4)->checked);
  ASSERT_TRUE(OnSettingsMenuCommand(kCmdMonitorNames));
  EXPECT_EQ(Stored(u"m_monitor_names"), 0);
  EXPECT_FALSE(FindMenuItem(bar.get(), kCmdMonitorNames)->checked);
  EXPECT_FALSE(OnSettingsMenuCommand(kMonitorIntervalBase + kMonitorIntervalCount + 1));

  // Another start reads them again; an interval outside the range is brought into it.
  GetSettings().m_monitor_interval = 1000;
  GetSettings().m_monitor_names = 1;
  ReadMonitorSettings();
  EXPECT_EQ(GetSettings().m_monitor_interval.load(), 100);
  EXPECT_EQ(GetSettings().m_monitor_names.load(), 0);
  WriteIniInt(kSettingsSection, u"m_monitor_interval", 5);
  ReadMonitorSettings();
  EXPECT_EQ(GetSettings().m_monitor_interval.load(), 100);
}

TEST_F(MonitorSettingsTest, ProbeSubmenuAtTheEndStoresKindAndPortAtOnce) {
  auto bar = BuildMenuBar();
  Menu* settings = bar->items[0].submenu.get();
  AppendMonitorMenus(settings);
  AppendProbeMenu(settings);
  SetMenuBarProvider([&bar] { return bar.get(); });
  EXPECT_TRUE(settings->items[settings->items.size() - 2].separator);
  const MenuItem& probe = settings->items.back();
  EXPECT_EQ(probe.text, u"Probe");
  ASSERT_TRUE(probe.submenu);
  const Menu& kinds = *probe.submenu;
  ASSERT_EQ(kinds.items.size(), 5u);
  EXPECT_EQ(kinds.items[0].text, u"ICMP");
  EXPECT_EQ(kinds.items[2].id, kCmdProbeTcp);
  EXPECT_TRUE(kinds.items[0].checked);  // ICMP, the default
  EXPECT_EQ(kinds.items[4].text, u"Port for UDP and TCP");
  ASSERT_TRUE(kinds.items[4].submenu);
  const Menu& ports = *kinds.items[4].submenu;
  ASSERT_EQ(ports.items.size(), std::size(kProbePortChoices));
  EXPECT_EQ(ports.items[0].text, u"Default port (UDP 33434, TCP 80)");
  EXPECT_TRUE(ports.items[0].checked);
  EXPECT_EQ(ports.items[5].text, u"443");

  ASSERT_TRUE(OnSettingsMenuCommand(kCmdProbeTcp));
  EXPECT_EQ(Stored(u"m_probe_protocol"), 2);
  EXPECT_TRUE(FindMenuItem(bar.get(), kCmdProbeTcp)->checked);
  EXPECT_FALSE(FindMenuItem(bar.get(), kCmdProbeIcmp)->checked);
  ASSERT_TRUE(OnSettingsMenuCommand(kProbePortBase + 6));  // 443
  EXPECT_EQ(Stored(u"m_probe_port"), 443);
  EXPECT_TRUE(FindMenuItem(bar.get(), kProbePortBase + 6)->checked);

  // A port the file holds beyond the common ones is one more item, checked; values out of range
  // are brought into it.
  WriteIniInt(kSettingsSection, u"m_probe_port", 8443);
  WriteIniInt(kSettingsSection, u"m_probe_protocol", 7);
  auto again = BuildMenuBar();
  AppendProbeMenu(again->items[0].submenu.get());
  EXPECT_EQ(GetSettings().m_probe_protocol.load(), 2);
  const Menu& more = *again->items[0].submenu->items.back().submenu->items[4].submenu;
  ASSERT_EQ(more.items.size(), std::size(kProbePortChoices) + 1);
  EXPECT_EQ(more.items.back().id, kCmdProbeOtherPort);
  EXPECT_EQ(more.items.back().text, u"8443");
  EXPECT_TRUE(more.items.back().checked);
}

}  // namespace
}  // namespace korvelin
