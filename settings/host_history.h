// The host history and the texts its autocomplete offers.
//
// HostHistory: the hosts entered so far, each with the time it first entered the history, in
// order of addition; stored in section "Last-Host-List" of the settings file, one key per host
// with the stamp as value. SuggestionList: every host ever added in this process (plus the seed
// entry), in order, never shrinking; the autocomplete enumerator reads it. Host texts compare
// exactly (code unit by code unit), so letter case counts.
//
// Threading: the history operations (AddHostToHistory, LoadHostHistory, SaveHostHistory) are
// serialised by one process-wide lock held for the whole operation, file work included; they run
// on trace workers. The suggestion list has its own lock, held only for a single append or read,
// so the UI thread enumerating it never waits for file work. Lock order: history, then suggestions.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace korvelin {

inline constexpr char16_t kHostHistorySection[] = u"Last-Host-List";
// The built-in host the drop-down offers even when the history is empty.
inline constexpr char16_t kSeedHost[] = u"www.wikipedia.org";
// A save that finds more entries than this removes the oldest ones until this many are left.
inline constexpr size_t kMaxHistoryEntries = 64;
// Entries stamped at or after this moment are never removed.
inline constexpr int32_t kEvictionStampLimit = 2000000000;

struct HostEntry {
  std::u16string host;  // never empty
  int32_t stamp = 0;    // seconds since 1970-01-01 00:00 UTC, low 32 bits
  bool operator==(const HostEntry&) const = default;
};

// Copies of the process-wide lists, taken under their locks.
std::vector<HostEntry> HostHistory();
std::vector<std::u16string> SuggestionListCopy();

// The suggestion texts, appended by workers and read by the enumerator.
class SuggestionList {
 public:
  void Append(std::u16string text);
  size_t Size() const;
  // Copies the text at `index` into `out`; false when index is not below Size().
  bool Get(size_t index, std::u16string* out) const;
  bool Contains(const std::u16string& text) const;
  std::vector<std::u16string> Copy() const;
  void ClearForTest();

 private:
  mutable std::mutex mutex_;
  std::vector<std::u16string> texts_;
};

// The process-wide suggestion list.
SuggestionList& GetSuggestionList();

// Splits `text` into lines at `separator` (the end of the text ends the last line). Each line that
// holds "=" gives a pair: the text before the first "=" and the text after it (possibly empty or
// holding further "="). Empty lines and lines without "=" are skipped; nothing is trimmed.
std::vector<std::pair<std::u16string, std::u16string>> ParseNameValueLines(
    const std::u16string& text, char16_t separator);

// Converts a stamp text as ReadIniInt converts a number.
int32_t ParseStamp(const std::u16string& text);

// Merges the section into both lists: each pair whose name is not empty and not yet a host of the
// history is appended (with its stamp) to HostHistory and (its name) to SuggestionList.
void LoadHostHistory();

// LoadHostHistory; then, while more than 64 entries are held, removes the first entry from the
// front whose stamp is below 2000000000, and when it removed any, empties the section; then
// writes every entry in order. SuggestionList is not changed by the removal.
void SaveHostHistory();

// An empty text or a host already in the history does nothing. Otherwise appends (host, now) to
// HostHistory and host to SuggestionList, then SaveHostHistory().
void AddHostToHistory(const std::u16string& host);

// Tests only: the clock giving "now" in seconds since 1970 (nullptr restores the real clock), and
// emptying both lists. The caller makes sure no other thread uses the history meanwhile.
void SetHistoryClockForTest(std::function<int64_t()> now);
void ResetHostHistoryForTest();

// Results of the enumerator's operations, with the values of the desktop interface they mimic.
using HResult = int32_t;
inline constexpr HResult S_OK = 0;
inline constexpr HResult S_FALSE = 1;
inline constexpr HResult E_NOINTERFACE = static_cast<HResult>(0x80004002u);
inline constexpr HResult E_POINTER = static_cast<HResult>(0x80004003u);

struct InterfaceId {
  uint32_t data1;
  uint16_t data2;
  uint16_t data3;
  uint8_t data4[8];
  bool operator==(const InterfaceId&) const = default;
};
inline constexpr InterfaceId IID_IUnknown = {
    0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
inline constexpr InterfaceId IID_IEnumString = {
    0x00000101, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

// The desktop drop-down that reads from an enumerator; the enumerator owns it once bound and
// destroys it with itself.
class AutoCompleteObject {
 public:
  virtual ~AutoCompleteObject() = default;
};

// A reference-counted enumerator over a SuggestionList. A new one has position 0, reference count
// 0, no list and no autocomplete object; Release destroys it when the count drops to 0.
// Threading: use one enumerator from one thread (the UI thread); AddRef/Release are atomic; the
// list may be appended to by other threads meanwhile.
class CCustomAutoCompleteIni {
 public:
  CCustomAutoCompleteIni() = default;
  CCustomAutoCompleteIni(const CCustomAutoCompleteIni&) = delete;
  CCustomAutoCompleteIni& operator=(const CCustomAutoCompleteIni&) = delete;

  // E_POINTER for a null `out`; else clears *out, and for IID_IUnknown or IID_IEnumString sets
  // it to this, AddRefs and gives S_OK; E_NOINTERFACE for anything else.
  HResult QueryInterface(const InterfaceId& iid, CCustomAutoCompleteIni** out);
  int32_t AddRef();
  int32_t Release();

  // Delivers up to `count` texts from the position on into strings[0..], advancing the position;
  // the receiver owns each delivered text. `fetched` (optional) gets the number delivered. S_OK
  // when `count` were delivered, else S_FALSE; S_FALSE without a list; E_POINTER when `strings`
  // is null and count is not 0.
  HResult Next(uint32_t count, std::u16string* strings, uint32_t* fetched);
  // Adds count to the position; S_FALSE without a list; past the end wraps the position to 0.
  HResult Skip(uint32_t count);
  HResult Reset();
  // A new enumerator (count 1) with the same list and position, unbound. E_POINTER for null.
  HResult Clone(CCustomAutoCompleteIni** out);

  void AttachList(SuggestionList* list) { list_ = list; }
  SuggestionList* list() const { return list_; }
  int32_t position() const { return position_; }
  bool bound() const { return bound_; }
  bool has_autocomplete_object() const { return autocomplete_ != nullptr; }

  // Binding: false when already bound or already holding an object, or when `object` is null;
  // else keeps the object, sets bound, takes the binding's reference (AddRef) and gives true.
  bool Bind(std::unique_ptr<AutoCompleteObject> object);

 private:
  ~CCustomAutoCompleteIni() = default;

  std::unique_ptr<AutoCompleteObject> autocomplete_;
  int32_t position_ = 0;
  std::atomic<int32_t> ref_count_{0};
  bool bound_ = false;
  SuggestionList* list_ = nullptr;
};

// Creates the process-wide enumerator (no reference taken), loads the history, attaches
// SuggestionList and appends the seed entry unless the list holds it already. Returns the
// enumerator for the window to bind (Bind); the window's binding holds the first reference.
// Call once, on the UI thread.
CCustomAutoCompleteIni* InitHostAutoComplete();

}  // namespace korvelin
