#include "settings/settings_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <string_view>

#include "lang/default_language.h"
#include "lang/string_lookup.h"
#include "lang/text_format.h"
#include "platform/debug_log.h"
#include "platform/folders.h"
#include "platform/ini_file.h"
#include "platform/utf.h"

namespace korvelin {

const std::u16string kProductName = u"Korvelin";

namespace {

std::u16string g_ini_path;
// False when the settings file is not the user's own: every read then gives its default and
// every write is dropped.
bool g_ini_in_use = true;

std::string IniPathUtf8() { return ToUtf8(g_ini_path); }

// The file next to the program counts only when it is a regular file of the user's own in a
// folder of the user's own; someone else's copy of the program must not decide where settings go.
bool IsOwnSettingsFile(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && IniFileIsOwn(path, nullptr);
}

// Creates the file empty when nothing of that name exists: never truncates, never follows a link
// (a dangling link stays dangling) and never waits for a FIFO.
void EnsureFileExists(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) == 0) return;
  int fd =
      open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
  if (fd >= 0) close(fd);
}

bool IsSpace(char16_t c) {
  return c == u' ' || c == u'\t' || c == u'\n' || c == u'\v' || c == u'\f' || c == u'\r';
}

// Base-10 conversion: leading white space, one optional sign, digits up to the first non-digit;
// no digits give 0; beyond the 32-bit range the nearest limit.
int32_t ConvertNumber(std::u16string_view text) {
  size_t i = 0;
  while (i < text.size() && IsSpace(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) {
    negative = text[i] == u'-';
    ++i;
  }
  int64_t magnitude = 0;
  for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i) {
    magnitude = magnitude * 10 + (text[i] - u'0');
    if (magnitude > int64_t{1} << 32) magnitude = int64_t{1} << 32;  // saturate, no overflow
  }
  const int64_t value = negative ? -magnitude : magnitude;
  if (value > INT32_MAX) return INT32_MAX;
  if (value < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(value);
}

}  // namespace

int32_t ConvertIniNumber(std::u16string_view text) { return ConvertNumber(text); }

const std::u16string& IniPath() { return g_ini_path; }

void SetIniPathForTest(std::u16string path) {
  g_ini_path = std::move(path);
  g_ini_in_use = true;
}

bool IniFileInUse() { return g_ini_in_use; }

void LocateIniFile() {
  const std::u16string file_name = kProductName + u".ini";
  std::string program_folder = ProgramFolder();
  if (program_folder.empty() || program_folder.back() != '/') program_folder += "/";
  const std::string program_candidate = program_folder + ToUtf8(file_name);
  std::string path = program_candidate;
  if (!IsOwnSettingsFile(program_candidate)) {
    std::string config;
    if (ConfigFolder(&config)) {
      const std::string folder = config + "/" + ToUtf8(kProductName);
      // Nothing is created in a folder that is not the user's own (root with another user's
      // HOME, say); a failure shows later as lost writes.
      if (FolderChainIsSafe(folder)) MakeFolders(folder);
      path = folder + "/" + ToUtf8(file_name);
    } else {
      // Without any configuration folder the candidate next to the program stays.
      DebugLog("settings: no configuration folder, using the file next to the program");
    }
  }
  g_ini_path = FromUtf8(path);
  std::string why;
  g_ini_in_use = IniFileIsOwn(path, &why);
  if (g_ini_in_use) {
    EnsureFileExists(path);
  } else {
    DebugLog("settings: " + why + ", running with the defaults");
  }
  SetCurrentLng(DefaultLanguageIndex());
  SetCurrentLng(ReadProgramInt(u"lng", CurrentLng()));
}

int ReadIniInt(const std::u16string& section, const std::u16string& key, int default_value) {
  std::u16string text;
  if (!g_ini_in_use || IniReadString(IniPathUtf8(), section, key, u"", &text) == 0) {
    return default_value;
  }
  return ConvertNumber(text);
}

void ReadIniIntInto(const std::u16string& section, const std::u16string& key,
                    std::atomic<int32_t>* field) {
  field->store(ReadIniInt(section, key, field->load()));
}

void WriteIniInt(const std::u16string& section, const std::u16string& key, int value) {
  WriteIniString(section, key, FormatText(u"%d", {value}));
}

int ReadIniString(const std::u16string& section, const std::u16string& key,
                  std::u16string* buffer) {
  const std::u16string default_text = buffer->substr(0, kIniMaxValueLength);
  if (!g_ini_in_use) {
    *buffer = default_text;
    return static_cast<int>(buffer->size());
  }
  return static_cast<int>(IniReadString(IniPathUtf8(), section, key, default_text, buffer));
}

void WriteIniString(const std::u16string& section, const std::u16string& key,
                    const std::u16string& text) {
  if (!g_ini_in_use) return;
  IniWriteString(IniPathUtf8(), section, key, text, nullptr);
}

std::u16string ReadIniSectionText(const std::u16string& section) {
  std::u16string list;
  if (!g_ini_in_use) return std::u16string();
  const size_t count = IniReadSection(IniPathUtf8(), section, &list, kIniSectionLimit);
  std::u16string result;
  std::u16string entry;
  for (size_t i = 0; i < count; ++i) {
    if (list[i] == u'\0') {
      if (!entry.empty()) result += entry + u"\r\n";
      entry.clear();
    } else {
      entry.push_back(list[i]);
    }
  }
  return result;
}

void WriteIniSection(const std::u16string& section, const std::u16string& text) {
  if (!g_ini_in_use) return;
  IniWriteSection(IniPathUtf8(), section, text, nullptr);
}

void IniWriteBatch::WriteInt(const std::u16string& section, const std::u16string& key, int value) {
  edits_.push_back(IniEdit{IniEdit::Kind::kWriteString, section, key, FormatText(u"%d", {value})});
}

void IniWriteBatch::WriteSection(const std::u16string& section, const std::u16string& text) {
  edits_.push_back(IniEdit{IniEdit::Kind::kWriteSection, section, std::u16string(), text});
}

void IniWriteBatch::Commit(int lock_wait_ms) {
  if (g_ini_in_use) IniApplyEdits(IniPathUtf8(), edits_, nullptr, lock_wait_ms);
  edits_.clear();
}

int ReadProgramInt(const std::u16string& key, int default_value) {
  return ReadIniInt(kProgramSection, key, default_value);
}

void WriteProgramInt(const std::u16string& key, int value) {
  WriteIniInt(kProgramSection, key, value);
}

Settings& GetSettings() {
  static Settings settings;
  return settings;
}

void ResetSettingsForTest() {
  for (const SettingRow* row : kSettingTable) SettingValue(*row).store(row->range.default_value);
}

std::atomic<int32_t>& SettingValue(const SettingRow& row) { return GetSettings().*row.field; }

void ReadSetting(const SettingRow& row) {
  ReadIniIntInto(kSettingsSection, row.key, &SettingValue(row));
}

void WriteSetting(const SettingRow& row, int32_t value) {
  SettingValue(row).store(value);
  WriteIniInt(kSettingsSection, row.key, value);
}

int32_t ClampSetting(const SettingRow& row) {
  std::atomic<int32_t>& value = SettingValue(row);
  const int32_t clamped = row.range.Clamp(value.load());
  value.store(clamped);
  return clamped;
}

int32_t SettingInRange(const SettingRow& row) { return row.range.Clamp(SettingValue(row).load()); }

}  // namespace korvelin
