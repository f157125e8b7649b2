#include "settings/hop_info_settings.h"

#include <mutex>

#include "lang/string_lookup.h"
#include "platform/utf.h"
#include "settings/settings_store.h"

namespace korvelin {
namespace {

constexpr char16_t kOriginKey[] = u"m_asn_origin";
constexpr char16_t kOrigin6Key[] = u"m_asn_origin6";
constexpr char16_t kNamesKey[] = u"m_asn_names";
constexpr char16_t kGeoIpKey[] = u"m_geoip_file";
constexpr int kStrAsnLookups = 170;
constexpr int kStrPickGeoIp = 171;
constexpr int kStrClearGeoIp = 172;

constexpr const char* kDefaultOrigin = kDefaultAsnOriginZone;
constexpr const char* kDefaultOrigin6 = kDefaultAsnOrigin6Zone;
constexpr const char* kDefaultNames = kDefaultAsnNamesZone;

std::mutex g_mutex;

HopInfoConfig& Config() {
  static HopInfoConfig config = [] {
    HopInfoConfig c;
    c.origin_zone = kDefaultOrigin;
    c.origin6_zone = kDefaultOrigin6;
    c.names_zone = kDefaultNames;
    return c;
  }();
  return config;
}

// A zone as the look-ups take it: letters, digits, '-', '_' and '.', at most 253; else empty.
std::string ZoneOrEmpty(const std::u16string& text) {
  if (text.empty() || text.size() > 253) return {};
  std::string zone;
  for (char16_t c : text) {
    const bool ok = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') ||
                    (c >= u'0' && c <= u'9') || c == u'-' || c == u'_' || c == u'.';
    if (!ok) return {};
    zone += static_cast<char>(c);
  }
  return zone;
}

std::string ReadZone(const char16_t* key, const char* fallback) {
  std::u16string text;
  ReadIniString(kSettingsSection, key, &text);
  const std::string zone = ZoneOrEmpty(text);
  return zone.empty() ? fallback : zone;
}

void RefreshMarks(Menu* menu_bar) {
  if (menu_bar == nullptr) return;
  const HopInfoConfig config = GetHopInfoConfig();
  if (MenuItem* clear = FindMenuItem(menu_bar, kCmdClearGeoIpFile)) {
    clear->disabled = config.geoip_file.empty();
  }
}

}  // namespace

bool HopInfoConfig::own_zones() const {
  return origin_zone != kDefaultOrigin || origin6_zone != kDefaultOrigin6 ||
         names_zone != kDefaultNames;
}

HopInfoConfig GetHopInfoConfig() {
  std::lock_guard<std::mutex> lock(g_mutex);
  HopInfoConfig config = Config();
  config.asn_lookups = GetSettings().m_asn_lookups.load() != 0;
  return config;
}

void SetHopInfoConfigForTest(const HopInfoConfig& config) {
  std::lock_guard<std::mutex> lock(g_mutex);
  Config() = config;
  GetSettings().m_asn_lookups.store(config.asn_lookups ? 1 : 0);
}

void ReadHopInfoSettings() {
  ReadIniIntInto(kSettingsSection, kAsnLookupsSetting.key, &GetSettings().m_asn_lookups);
  HopInfoConfig read;
  read.origin_zone = ReadZone(kOriginKey, kDefaultOrigin);
  read.origin6_zone = ReadZone(kOrigin6Key, kDefaultOrigin6);
  read.names_zone = ReadZone(kNamesKey, kDefaultNames);
  std::u16string file;
  ReadIniString(kSettingsSection, kGeoIpKey, &file);
  read.geoip_file = ToUtf8(file);
  std::lock_guard<std::mutex> lock(g_mutex);
  Config() = read;
}

void AppendHopInfoMenus(Menu* settings) {
  ReadHopInfoSettings();
  const HopInfoConfig config = GetHopInfoConfig();
  settings->AppendSeparator();
  settings->AppendText(kCmdAsnLookups, GetLngString(kStrAsnLookups), config.asn_lookups);
  settings->AppendText(kCmdPickGeoIpFile, GetLngString(kStrPickGeoIp));
  settings->AppendText(kCmdClearGeoIpFile, GetLngString(kStrClearGeoIp), false,
                       config.geoip_file.empty());
}

HopInfoMenuResult OnHopInfoMenuCommand(int id, Menu* menu_bar) {
  if (id == kCmdPickGeoIpFile) return HopInfoMenuResult::kPickGeoIpFile;
  if (id == kCmdClearGeoIpFile) {
    SetGeoIpFile(std::string(), menu_bar);
    return HopInfoMenuResult::kChanged;
  }
  return HopInfoMenuResult::kNotMine;
}

void SetGeoIpFile(const std::string& utf8_path, Menu* menu_bar) {
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    Config().geoip_file = utf8_path;
  }
  WriteIniString(kSettingsSection, kGeoIpKey, FromUtf8(utf8_path));
  RefreshMarks(menu_bar);
}

}  // namespace korvelin
