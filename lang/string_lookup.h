// The string lookup: every shown text is asked for by id (0-255) in the current language, or
// from the language-independent base table.
//
// Threading: the built-in tables are filled once at start-up (LoadLngTable) before any worker
// thread exists and are read-only afterwards. The override table is replaced as a whole on the UI
// thread while workers may read it: readers copy the shared reference under a short lock (only
// the copy is locked, never a lookup), so an old table and the text it points into stay alive
// until its last reader is done. CurrentLng and the override flag are
// atomic integers. Every lookup may be called from any thread.
#pragma once

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace korvelin {

inline constexpr int kStringCount = 256;
// Ids 100-199 hold the texts of features beyond the original table (IPv6, monitor mode, ...).
// Every language of the built-in table gives them, but the completeness figures of the language
// menu count only the other ids, so those figures describe the original table alone.
inline constexpr int kFirstExtensionTextId = 100;
inline constexpr int kLastExtensionTextId = 199;
inline constexpr bool IsExtensionTextId(int id) {
  return id >= kFirstExtensionTextId && id <= kLastExtensionTextId;
}
inline constexpr int kMaxLanguages = 32;
// The language every lookup falls back to (English in the built-in table).
inline constexpr int kReferenceLanguage = 1;

// One entry: absent, or a view of a text owned by the table's text buffer. A present entry may
// be empty; an empty text is a text, not an absent one.
using StringEntry = std::optional<std::u16string_view>;
using StringTable = std::array<StringEntry, kStringCount>;

// The tables decoded from the built-in block. Their views point into the decoded text buffer,
// which lives for the whole process.
struct BuiltInTables {
  StringTable base;
  std::array<StringTable, kMaxLanguages> languages;
  int language_count = 0;
};

// Read access to the built-in tables (any thread, after start-up).
const BuiltInTables& GetBuiltInTables();

// Write access for start-up only (LoadLngTable), before any worker thread exists.
BuiltInTables& MutableBuiltInTables();

// The texts of a loaded language file. `entries` are views into `text`, so a table must not be
// copied or moved once its entries are set: build it in place behind a shared pointer.
struct OverrideTable {
  OverrideTable() = default;
  OverrideTable(const OverrideTable&) = delete;
  OverrideTable& operator=(const OverrideTable&) = delete;

  std::u16string text;
  StringTable entries;
};

// Replaces the override table as a whole; readers see either the old or the new table, complete.
// Does not change the override flag.
void SetOverrideTable(std::shared_ptr<const OverrideTable> table);
std::shared_ptr<const OverrideTable> GetOverrideTable();

// The override flag: while set, GetLngString answers from the override table only.
void SetOverrideActive(bool active);
bool IsOverrideActive();

// The current language index; never range-checked when set.
int CurrentLng();
void SetCurrentLng(int index);

// The text of `id` in force: the override entry (or "str:<id>?" when the override lacks it) while
// the flag is set; else the current language's entry when CurrentLng is a valid index and the
// entry is present; else the reference language's entry, which may be absent.
std::optional<std::u16string> LookupLngString(int id);

// LookupLngString with an absent text shown as empty.
std::u16string GetLngString(int id);

// Base entry `id`, present or absent; no fallback, no override.
std::optional<std::u16string_view> LookupBaseString(int id);
std::u16string GetBaseString(int id);

// Clears every table, the override and its flag, and sets CurrentLng to 0. Tests only: the caller
// guarantees that no other thread is looking up texts.
void ResetStringTablesForTest();

}  // namespace korvelin
