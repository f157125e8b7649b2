#include "settings/host_history.h"

#include <chrono>

#include "settings/settings_store.h"

namespace korvelin {
namespace {

// Serialises the history operations; held for their whole run, file work included.
std::mutex g_history_mutex;
std::vector<HostEntry> g_history;  // guarded by g_history_mutex
std::function<int64_t()> g_clock;  // guarded by g_history_mutex
CCustomAutoCompleteIni* g_enumerator = nullptr;

bool HistoryHolds(const std::u16string& host) {
  for (const HostEntry& e : g_history) {
    if (e.host == host) return true;
  }
  return false;
}

int64_t Now() {
  if (g_clock) return g_clock();
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The operations below expect g_history_mutex to be held.
void LoadLocked() {
  std::u16string text = ReadIniSectionText(kHostHistorySection);
  std::erase(text, u'\r');
  for (auto& [name, value] : ParseNameValueLines(text, u'\n')) {
    if (name.empty() || HistoryHolds(name)) continue;
    g_history.push_back(HostEntry{name, ParseStamp(value)});
    GetSuggestionList().Append(name);
  }
}

// The section is emptied and rewritten in one replacement of the file, so a crash in between
// cannot leave the history half written.
void SaveLocked() {
  LoadLocked();
  IniWriteBatch batch;
  // The merge may bring in the hosts that other processes added meanwhile, so evicting one entry
  // per save would let the history grow with every process: the oldest entries go until the
  // limit holds (or only entries that are never evicted are left).
  bool evicted = false;
  auto it = g_history.begin();
  while (g_history.size() > kMaxHistoryEntries && it != g_history.end()) {
    if (it->stamp < kEvictionStampLimit) {
      it = g_history.erase(it);
      evicted = true;
    } else {
      ++it;
    }
  }
  if (evicted) batch.WriteSection(kHostHistorySection, std::u16string());
  for (const HostEntry& e : g_history) batch.WriteInt(kHostHistorySection, e.host, e.stamp);
  batch.Commit();
}

}  // namespace

void SuggestionList::Append(std::u16string text) {
  std::lock_guard<std::mutex> lock(mutex_);
  texts_.push_back(std::move(text));
}

size_t SuggestionList::Size() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return texts_.size();
}

bool SuggestionList::Get(size_t index, std::u16string* out) const {
  std::lock_guard<std::mutex> lock(mutex_);
  if (index >= texts_.size()) return false;
  *out = texts_[index];
  return true;
}

bool SuggestionList::Contains(const std::u16string& text) const {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const std::u16string& t : texts_) {
    if (t == text) return true;
  }
  return false;
}

std::vector<std::u16string> SuggestionList::Copy() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return texts_;
}

void SuggestionList::ClearForTest() {
  std::lock_guard<std::mutex> lock(mutex_);
  texts_.clear();
}

SuggestionList& GetSuggestionList() {
  static SuggestionList list;
  return list;
}

std::vector<HostEntry> HostHistory() {
  std::lock_guard<std::mutex> lock(g_history_mutex);
  return g_history;
}

std::vector<std::u16string> SuggestionListCopy() { return GetSuggestionList().Copy(); }

std::vector<std::pair<std::u16string, std::u16string>> ParseNameValueLines(
    const std::u16string& text, char16_t separator) {
  std::vector<std::pair<std::u16string, std::u16string>> pairs;
  std::u16string line;
  auto end_line = [&] {
    size_t eq = line.find(u'=');
    if (!line.empty() && eq != std::u16string::npos) {
      pairs.emplace_back(line.substr(0, eq), line.substr(eq + 1));
    }
    line.clear();
  };
  for (char16_t c : text) {
    // The text's own zero, should it hold one, ends a line as its terminator would.
    if (c == separator || c == u'\0') {
      end_line();
    } else {
      line.push_back(c);
    }
  }
  end_line();
  return pairs;
}

int32_t ParseStamp(const std::u16string& text) { return ConvertIniNumber(text); }

void LoadHostHistory() {
  std::lock_guard<std::mutex> lock(g_history_mutex);
  LoadLocked();
}

void SaveHostHistory() {
  std::lock_guard<std::mutex> lock(g_history_mutex);
  SaveLocked();
}

void AddHostToHistory(const std::u16string& host) {
  if (host.empty()) return;
  std::lock_guard<std::mutex> lock(g_history_mutex);
  if (HistoryHolds(host)) return;
  g_history.push_back(HostEntry{host, static_cast<int32_t>(static_cast<uint32_t>(Now()))});
  GetSuggestionList().Append(host);
  SaveLocked();
}

void SetHistoryClockForTest(std::function<int64_t()> now) {
  std::lock_guard<std::mutex> lock(g_history_mutex);
  g_clock = std::move(now);
}

void ResetHostHistoryForTest() {
  std::lock_guard<std::mutex> lock(g_history_mutex);
  g_history.clear();
  GetSuggestionList().ClearForTest();
}

// ---- The enumerator -----------------------------------------------------------------------

HResult CCustomAutoCompleteIni::QueryInterface(const InterfaceId& iid,
                                               CCustomAutoCompleteIni** out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  if (iid == IID_IUnknown || iid == IID_IEnumString) {
    *out = this;
    AddRef();
    return S_OK;
  }
  return E_NOINTERFACE;
}

int32_t CCustomAutoCompleteIni::AddRef() { return ref_count_.fetch_add(1) + 1; }

int32_t CCustomAutoCompleteIni::Release() {
  const int32_t count = ref_count_.fetch_sub(1) - 1;
  if (count == 0) {
    autocomplete_.reset();
    delete this;
  }
  return count;
}

HResult CCustomAutoCompleteIni::Next(uint32_t count, std::u16string* strings, uint32_t* fetched) {
  if (list_ == nullptr) {
    if (fetched != nullptr) *fetched = 0;
    return S_FALSE;
  }
  if (strings == nullptr && count != 0) return E_POINTER;
  uint32_t delivered = 0;
  while (delivered < count && position_ >= 0 &&
         list_->Get(static_cast<size_t>(position_), &strings[delivered])) {
    ++delivered;
    ++position_;
  }
  if (fetched != nullptr) *fetched = delivered;
  return delivered == count ? S_OK : S_FALSE;
}

HResult CCustomAutoCompleteIni::Skip(uint32_t count) {
  const int64_t moved = static_cast<int64_t>(position_) + count;
  position_ = moved > INT32_MAX ? INT32_MAX : static_cast<int32_t>(moved);
  if (list_ == nullptr) return S_FALSE;
  if (static_cast<size_t>(position_) > list_->Size()) position_ = 0;
  return S_OK;
}

HResult CCustomAutoCompleteIni::Reset() {
  position_ = 0;
  return S_OK;
}

HResult CCustomAutoCompleteIni::Clone(CCustomAutoCompleteIni** out) {
  if (out == nullptr) return E_POINTER;
  auto* copy = new CCustomAutoCompleteIni();
  copy->list_ = list_;
  copy->position_ = position_;
  copy->AddRef();
  *out = copy;
  return S_OK;
}

bool CCustomAutoCompleteIni::Bind(std::unique_ptr<AutoCompleteObject> object) {
  if (bound_ || autocomplete_ != nullptr || object == nullptr) return false;
  autocomplete_ = std::move(object);
  bound_ = true;
  AddRef();
  return true;
}

CCustomAutoCompleteIni* InitHostAutoComplete() {
  if (g_enumerator == nullptr) g_enumerator = new CCustomAutoCompleteIni();
  LoadHostHistory();
  g_enumerator->AttachList(&GetSuggestionList());
  if (!GetSuggestionList().Contains(kSeedHost)) GetSuggestionList().Append(kSeedHost);
  return g_enumerator;
}

}  // namespace korvelin
