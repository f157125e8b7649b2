#include "settings/setting_table.h"

namespace korvelin {

Settings::Settings() {
  for (const SettingRow* row : kSettingTable) (this->*row->field).store(row->range.default_value);
}

}  // namespace korvelin
