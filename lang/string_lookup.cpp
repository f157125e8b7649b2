#include "lang/string_lookup.h"

#include <atomic>
#include <mutex>
#include <utility>

#include "lang/text_format.h"

namespace korvelin {
namespace {

BuiltInTables g_built_in;
// The override table in force. Readers copy the pointer under the lock, held only for that copy,
// and then read the table without it; the copy keeps the table and its text alive.
std::mutex g_override_mutex;
std::shared_ptr<const OverrideTable> g_override;  // guarded by g_override_mutex
std::atomic<bool> g_override_active{false};
std::atomic<int> g_current_lng{0};

bool ValidId(int id) { return id >= 0 && id < kStringCount; }

}  // namespace

const BuiltInTables& GetBuiltInTables() { return g_built_in; }
BuiltInTables& MutableBuiltInTables() { return g_built_in; }

void SetOverrideTable(std::shared_ptr<const OverrideTable> table) {
  std::shared_ptr<const OverrideTable> old;
  {
    std::lock_guard lock(g_override_mutex);
    old = std::exchange(g_override, std::move(table));
  }
  // `old` may be the last reference: the table is freed here, outside the lock.
}

std::shared_ptr<const OverrideTable> GetOverrideTable() {
  std::lock_guard lock(g_override_mutex);
  return g_override;
}

void SetOverrideActive(bool active) { g_override_active.store(active); }
bool IsOverrideActive() { return g_override_active.load(); }

int CurrentLng() { return g_current_lng.load(std::memory_order_relaxed); }
void SetCurrentLng(int index) { g_current_lng.store(index, std::memory_order_relaxed); }

std::optional<std::u16string> LookupLngString(int id) {
  if (!ValidId(id)) return std::nullopt;
  if (IsOverrideActive()) {
    const std::shared_ptr<const OverrideTable> table = GetOverrideTable();
    if (table && table->entries[id]) return std::u16string(*table->entries[id]);
    return FormatText(u"str:%d?", {id});
  }
  const int lng = CurrentLng();
  if (lng >= 0 && lng < kMaxLanguages && lng < g_built_in.language_count &&
      g_built_in.languages[lng][id]) {
    return std::u16string(*g_built_in.languages[lng][id]);
  }
  const StringEntry& reference = g_built_in.languages[kReferenceLanguage][id];
  if (reference) return std::u16string(*reference);
  return std::nullopt;
}

std::u16string GetLngString(int id) { return LookupLngString(id).value_or(std::u16string()); }

std::optional<std::u16string_view> LookupBaseString(int id) {
  if (!ValidId(id)) return std::nullopt;
  return g_built_in.base[id];
}

std::u16string GetBaseString(int id) {
  return std::u16string(LookupBaseString(id).value_or(std::u16string_view()));
}

void ResetStringTablesForTest() {
  g_built_in = BuiltInTables();
  SetOverrideTable(nullptr);
  g_override_active.store(false);
  g_current_lng.store(0);
}

}  // namespace korvelin
