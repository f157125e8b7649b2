// The settings store: one INI file, IniPath, holds every persistent value. Each operation is one
// complete read or write of the file; nothing is cached between operations. Failures are not
// reported: a read that finds nothing gives its default, a write that fails is lost.
//
// Sections and keys: "Korvelin" holds the four numeric settings, "Edit" the last host ("host"),
// "Program" the language index ("lng"), "Last-Host-List" the host history (host_history.h).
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
// sets CurrentLng to ReadProgramInt("lng", DefaultLanguageIndex()).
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
// Batches are written off the window's thread, so a commit waits up to kIniBackgroundLockWaitMs
// for another writer's lock.
class IniWriteBatch {
 public:
  void WriteInt(const std::u16string& section, const std::u16string& key, int value);
  void WriteSection(const std::u16string& section, const std::u16string& text);
  // Writes everything collected so far and starts an empty batch.
  void Commit();

 private:
  std::vector<IniEdit> edits_;
};

// ReadIniInt / WriteIniInt on section "Program".
int ReadProgramInt(const std::u16string& key, int default_value);
void WriteProgramInt(const std::u16string& key, int value);

// The language index for the user's interface language: the language code of the first of
// LC_ALL, LC_MESSAGES and LANG that is set and not empty (de 0, en 1, el 2, sv 3, da 4, es 5,
// zh 6, ar 7, it 8); 1 (English) for any other code, for "C", "POSIX" and when none is set.
int DefaultLanguageIndex();

// The four numeric settings, with their defaults; stored values are used without range checks.
struct Settings {
  std::atomic<int32_t> m_hostname_time_out{1000};
  std::atomic<int32_t> m_ping_time_out{2000};
  std::atomic<int32_t> m_ping_cnt{3};
  std::atomic<int32_t> m_host_cnt{30};
  // "prefer IPv6" (key m_prefer_ipv6, 0 or 1): a host with addresses of both families is traced
  // and pinged over IPv6. Not one of the four numeric settings; never clamped.
  std::atomic<int32_t> m_prefer_ipv6{0};
};

// The process-wide record.
Settings& GetSettings();

// Puts the process-wide record back to its built-in defaults. Tests only.
void ResetSettingsForTest();

}  // namespace korvelin
