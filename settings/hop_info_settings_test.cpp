// The hop-information settings: off by default, entries at the end, stored at once, read back.
#include "settings/hop_info_settings.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "settings/menu_model.h"
#include "settings/monitor_settings.h"
#include "settings/settings_store.h"
#include "testing/settings_file_test.h"

namespace korvelin {
namespace {

class HopInfoSettingsTest : public testing::SettingsFileTest {
 protected:
  // The menu bar as the window builds it.
  static std::unique_ptr<Menu> Bar() { return BarWith({AppendMonitorMenus, AppendHopInfoMenus}); }
};

TEST_F(HopInfoSettingsTest, OffByDefaultWithThePublicZones) {
  ReadHopInfoSettings();
  const HopInfoConfig config = GetHopInfoConfig();
  EXPECT_FALSE(config.asn_lookups);
  EXPECT_EQ(config.origin_zone, "origin.asn.cymru.com");
  EXPECT_EQ(config.origin6_zone, "origin6.asn.cymru.com");
  EXPECT_EQ(config.names_zone, "asn.cymru.com");
  EXPECT_TRUE(config.geoip_file.empty());
  EXPECT_FALSE(config.own_zones());
}

TEST_F(HopInfoSettingsTest, EntriesAtTheEndOfTheSettingsMenu) {
  const auto bar = Bar();
  const Menu& settings = *bar->items[0].submenu;
  const size_t n = settings.items.size();
  ASSERT_GE(n, 4u);
  EXPECT_TRUE(settings.items[n - 4].separator);
  EXPECT_EQ(settings.items[n - 3].id, kCmdAsnLookups);
  EXPECT_EQ(settings.items[n - 3].text, u"Look up AS numbers");
  EXPECT_FALSE(settings.items[n - 3].checked);
  EXPECT_EQ(settings.items[n - 2].id, kCmdPickGeoIpFile);
  EXPECT_EQ(settings.items[n - 2].text, u"GeoIP database ...");
  EXPECT_EQ(settings.items[n - 1].id, kCmdClearGeoIpFile);
  EXPECT_TRUE(settings.items[n - 1].disabled);
}

TEST_F(HopInfoSettingsTest, ChoicesAreWrittenAtOnceAndReadBack) {
  auto owned = Bar();
  Menu* bar_menu = owned.get();
  SetMenuBarProvider([bar_menu] { return bar_menu; });
  auto& bar = owned;
  EXPECT_EQ(OnHopInfoMenuCommand(kCmdAsnLookups, bar.get()), HopInfoMenuResult::kNotMine);
  EXPECT_TRUE(OnSettingsMenuCommand(kCmdAsnLookups));
  EXPECT_TRUE(FindMenuItem(bar.get(), kCmdAsnLookups)->checked);
  EXPECT_EQ(ReadIniInt(kSettingsSection, u"m_asn_lookups", -1), 1);
  EXPECT_EQ(OnHopInfoMenuCommand(kCmdPickGeoIpFile, bar.get()), HopInfoMenuResult::kPickGeoIpFile);
  SetGeoIpFile("/data/Städte.mmdb", bar.get());
  EXPECT_FALSE(FindMenuItem(bar.get(), kCmdClearGeoIpFile)->disabled);
  std::u16string stored;
  ReadIniString(kSettingsSection, u"m_geoip_file", &stored);
  EXPECT_EQ(stored, u"/data/Städte.mmdb");
  ReadHopInfoSettings();
  EXPECT_TRUE(GetHopInfoConfig().asn_lookups);
  EXPECT_EQ(GetHopInfoConfig().geoip_file, "/data/Städte.mmdb");
  EXPECT_EQ(OnHopInfoMenuCommand(kCmdClearGeoIpFile, bar.get()), HopInfoMenuResult::kChanged);
  EXPECT_TRUE(FindMenuItem(bar.get(), kCmdClearGeoIpFile)->disabled);
  EXPECT_TRUE(GetHopInfoConfig().geoip_file.empty());
  EXPECT_EQ(OnHopInfoMenuCommand(kCmdMonitorNames, bar.get()), HopInfoMenuResult::kNotMine);
}

TEST_F(HopInfoSettingsTest, ZonesOfTheUsersOwnAndBadOnesIgnored) {
  WriteIniString(kSettingsSection, u"m_asn_origin", u"origin.asn.corp.example");
  WriteIniString(kSettingsSection, u"m_asn_origin6", u"bad zone; rm");
  WriteIniString(kSettingsSection, u"m_asn_names", u"");
  ReadHopInfoSettings();
  const HopInfoConfig config = GetHopInfoConfig();
  EXPECT_EQ(config.origin_zone, "origin.asn.corp.example");
  EXPECT_EQ(config.origin6_zone, "origin6.asn.cymru.com");
  EXPECT_EQ(config.names_zone, "asn.cymru.com");
  EXPECT_TRUE(config.own_zones());
}

}  // namespace
}  // namespace korvelin
