#include "app/hop_as_columns.h"

#include <algorithm>

#include "hopinfo/hop_as_setup.h"
#include "platform/utf.h"

namespace korvelin {
namespace {

// A trace writes at most a few hundred rows; a row number beyond this gets no cells.
constexpr int kMaxRows = 1024;

}  // namespace

std::u16string HopAsCellText(const HopAsInfo& info) {
  if (info.as_number == 0) return std::u16string();
  std::string text = "AS" + std::to_string(info.as_number);
  if (!info.as_name.empty()) text += " " + info.as_name;
  return FromUtf8(text);
}

HopAsColumns::HopAsColumns(std::shared_ptr<HopAsCache> cache, std::shared_ptr<ListView> hop_list)
    : cache_(std::move(cache)), hop_list_(std::move(hop_list)) {}

void HopAsColumns::NoteAddress(int row, const IpAddress& address) {
  if (row < 0 || row >= kMaxRows) return;
  // The database is read here, on the trace's thread; DNS queries only queue.
  cache_->Request(address);
  std::lock_guard lock(mutex_);
  if (static_cast<size_t>(row) >= rows_.size()) rows_.resize(static_cast<size_t>(row) + 1);
  rows_[static_cast<size_t>(row)].address = address;
  WriteRowLocked(row);
}

void HopAsColumns::WriteRowLocked(int index) {
  Row& row = rows_[static_cast<size_t>(index)];
  HopAsInfo info;
  if (row.address.family != IpFamily::kNone) cache_->Info(row.address, &info);
  std::u16string as_text = HopAsCellText(info);
  std::u16string country_text = FromUtf8(info.country);
  if (as_text != row.as_text) {
    hop_list_->SetCellText(index, kHopAsColumn, as_text);
    row.as_text = std::move(as_text);
  }
  if (country_text != row.country_text) {
    hop_list_->SetCellText(index, kHopCountryColumn, country_text);
    row.country_text = std::move(country_text);
  }
}

void HopAsColumns::WriteArrived() {
  std::lock_guard lock(mutex_);
  for (size_t i = 0; i < rows_.size(); ++i) WriteRowLocked(static_cast<int>(i));
}

void HopAsColumns::WriteUntilAnswered(int timeout_ms, const std::function<bool()>& stopped) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    const bool answered =
        cache_->WaitPending(static_cast<int>(std::clamp<int64_t>(left, 0, kStepMs)));
    WriteArrived();
    if (answered || (stopped && stopped()) || Clock::now() >= deadline) return;
  }
}

void HopAsColumns::RequestingList::SetCellText(int row, int column, const std::u16string& text) {
  ForwardingListView::SetCellText(row, column, text);
  if (column == 1) owner_->NoteAddress(row, HopRowAddress(text));
}

void HopAsColumns::RequestingList::DeleteAllRows() {
  ForwardingListView::DeleteAllRows();
  std::lock_guard lock(owner_->mutex_);
  owner_->rows_.clear();
}

}  // namespace korvelin
