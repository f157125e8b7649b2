// The settings store: one INI file, IniPath, holds every persistent value. Each operation is one
// complete read or write of the file; nothing is cached between operations. Failures are not
// reported: a read that finds nothing gives its default, a write that fails is lost.
//
// Sections and keys: "Korvelin" holds the numeric settings (setting_table.h), "Edit" the last host
// ("host"), "Program" the language index ("lng"), "Last-Host-List" the host history
// (host_history.h).
//
// Threading: every function may be called from any thread. IniPath is fixed by LocateIniFile at
// start-up before any other thread exists and only read afterwards (SetIniPathForTest likewise
// must not race with other calls). The Settings fields are atomic.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ini_file.h"
#include "settings/setting_table.h"

namespace korvelin {

// "Korvelin": the base name of the settings file and of its folder, and the settings section.
extern const std::u16string kProductName;

inline constexpr char16_t kSettingsSection[] = u"Korvelin";
inline constexpr char16_t kEditSection[] = u"Edit";
inline constexpr char16_t kProgramSection[] = u"Program";

// The full path of the settings file; empty before LocateIniFile.
const std::u16string& IniPath();

// Tests only: sets IniPath directly and takes the file into use.
void SetIniPathForTest(std::u16string path);

// Fixes IniPath: the file Korvelin.ini next to the program (ProgramFolder) when it is a regular
// file that IniFileIsOwn accepts (the user's own, in a folder of the user's own); otherwise
// ConfigFolder()/Korvelin/Korvelin.ini, with the folder created when missing and FolderChainIsSafe
// allows it; when there is no configuration folder at all, the candidate next to the program.
// When IniFileIsOwn refuses IniPath (a file, link target or folder of another user), the file is
// not in use: it is neither created, read nor written, and every value keeps its default.
// Otherwise creates the file empty when nothing of its name exists (a failure is ignored). Then
// sets CurrentLng to ReadProgramInt("lng", DefaultLanguageIndex()) (lang/default_language.h).
void LocateIniFile();

// False when LocateIniFile found the settings file not to be the user's own.
bool IniFileInUse();

// The stored value converted as a signed decimal number (leading white space skipped, one optional
// sign, digits up to the first non-digit, no digits give 0, saturated at the 32-bit limits), or
// `default_value` when the key or file is missing or the value is empty.
int ReadIniInt(const std::u16string& section, const std::u16string& key, int default_value);

// The conversion ReadIniInt applies to a stored text that is not empty.
int32_t ConvertIniNumber(std::u16string_view text);

// Reads like ReadIniInt with the field's current value as the default and stores the result back.
void ReadIniIntInto(const std::u16string& section, const std::u16string& key,
                    std::atomic<int32_t>* field);

// Writes `value` as "%d" text.
void WriteIniInt(const std::u16string& section, const std::u16string& key, int value);

// `buffer`'s content (cut at 1023 units) is the default: afterwards it holds the stored value or
// that default, cut at 1023 units. Returns its length.
int ReadIniString(const std::u16string& section, const std::u16string& key, std::u16string* buffer);

void WriteIniString(const std::u16string& section, const std::u16string& key,
                    const std::u16string& text);

// The section's entries ("key=value"), each followed by "\r\n"; empty when the section is missing
// or empty. At most the entries that fit in the 30000-unit section limit.
std::u16string ReadIniSectionText(const std::u16string& section);

// Replaces all entries of the section by the "\0"-separated entries in `text`; an empty text
// empties the section.
void WriteIniSection(const std::u16string& section, const std::u16string& text);

// Several writes that reach the settings file together, in one replacement of the file: after a
// crash or for another process reading meanwhile, the file holds all of them or none. The result
// equals that of the single writes made one after the other; failures are ignored as theirs are.
// A commit waits up to `lock_wait_ms` for another writer's lock: kIniBackgroundLockWaitMs for
// batches written off the window's thread (the host history), kIniLockWaitMs on the window's.
class IniWriteBatch {
 public:
  void WriteInt(const std::u16string& section, const std::u16string& key, int value);
  void WriteSection(const std::u16string& section, const std::u16string& text);
  // Writes everything collected so far and starts an empty batch.
  void Commit(int lock_wait_ms = kIniBackgroundLockWaitMs);

 private:
  std::vector<IniEdit> edits_;
};

// ReadIniInt / WriteIniInt on section "Program".
int ReadProgramInt(const std::u16string& key, int default_value);
void WriteProgramInt(const std::u16string& key, int value);

// The field of `row` in the process-wide record.
std::atomic<int32_t>& SettingValue(const SettingRow& row);

// ReadIniIntInto on the row's key in section "Korvelin" and its field.
void ReadSetting(const SettingRow& row);

// Stores `value` in the row's field and writes it under the row's key at once.
void WriteSetting(const SettingRow& row, int32_t value);

// Brings the row's field into the row's range in memory (the file keeps what it holds); returns
// the value now in force.
int32_t ClampSetting(const SettingRow& row);

// The row's field brought into its range, leaving the field as it is.
int32_t SettingInRange(const SettingRow& row);

// The process-wide record of the settings (setting_table.h), created with every default.
Settings& GetSettings();

// Puts the process-wide record back to its built-in defaults. Tests only.
void ResetSettingsForTest();

}  // namespace korvelin
