// The settings of what is shown about each hop's address, kept in section "Korvelin" of the
// settings file and written at the moment they change:
//   "m_asn_lookups"  1: look up AS numbers by DNS TXT queries, 0 (the default): never. Those
//                    queries tell the zones' name servers every hop address, so they stay off
//                    until the user turns them on. A switch row of the setting table
//                    (kAsnLookupsSetting): its command is a settings command.
//   "m_asn_origin", "m_asn_origin6", "m_asn_names"
//                    the zones asked (defaults: the public service's). A value that is no DNS
//                    name is ignored in favour of the default.
//   "m_geoip_file"   a local MaxMind-format database (country, city, AS); empty: none.
// The window appends their menu entries to the end of the "Settings" popup: a separator, the
// check item "Look up AS numbers" (string 170), "GeoIP database..." (171) and "Clear the GeoIP
// database" (172, disabled while none is set).
//
// Threading: the menus and the setters on the UI thread (or korvelin-trace's main thread);
// HopInfoConfig() may be called from any thread and returns a copy.
#pragma once

#include <string>

#include "settings/menu.h"
#include "settings/setting_table.h"

namespace korvelin {

// The public service's zones, the defaults.
inline constexpr char kDefaultAsnOriginZone[] = "origin.asn.cymru.com";
inline constexpr char kDefaultAsnOrigin6Zone[] = "origin6.asn.cymru.com";
inline constexpr char kDefaultAsnNamesZone[] = "asn.cymru.com";

inline constexpr int kCmdAsnLookups = kAsnLookupsSetting.first_command;
inline constexpr int kCmdPickGeoIpFile = 36101;
inline constexpr int kCmdClearGeoIpFile = 36102;

struct HopInfoConfig {
  bool asn_lookups = false;
  std::string origin_zone;  // ASCII DNS names
  std::string origin6_zone;
  std::string names_zone;
  std::string geoip_file;  // UTF-8 path; empty: none
  // Whether a zone differs from the public default: then the user's own server is asked, and
  // it is told of private addresses too.
  bool own_zones() const;
};

// The process-wide values (the defaults until ReadHopInfoSettings).
HopInfoConfig GetHopInfoConfig();
void SetHopInfoConfigForTest(const HopInfoConfig& config);

// Reads every value from the settings file (the switch into Settings::m_asn_lookups).
void ReadHopInfoSettings();

// Appends the separator and the three entries to `settings`. Reads the settings first.
void AppendHopInfoMenus(Menu* settings);

enum class HopInfoMenuResult {
  kNotMine,       // another id (the switch too: OnSettingsMenuCommand): nothing changed
  kChanged,       // stored, written and the menu marks refreshed
  kPickGeoIpFile  // the window asks the user for a file, then calls SetGeoIpFile
};

// For the database entries: clears the database file, writes at once and refreshes the marks
// in `menu_bar` (may be null), or asks for a file to be picked.
HopInfoMenuResult OnHopInfoMenuCommand(int id, Menu* menu_bar);

// Stores and writes the database file (empty: none) and refreshes the marks in `menu_bar`.
void SetGeoIpFile(const std::string& utf8_path, Menu* menu_bar);

}  // namespace korvelin
