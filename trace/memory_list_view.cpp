#include "trace/memory_list_view.h"

namespace korvelin {

int MemoryListView::RowCount() {
  std::lock_guard lock(mutex_);
  return static_cast<int>(rows_.size());
}

int MemoryListView::AppendRow(const std::u16string& text) {
  return InsertRow(RowCount(), text, kImageNone);
}

int MemoryListView::InsertRow(int index, const std::u16string& text, int image) {
  std::lock_guard lock(mutex_);
  if (index < 0) index = 0;
  if (index > static_cast<int>(rows_.size())) index = static_cast<int>(rows_.size());
  Row row;
  row.cells[0] = text;
  row.image = image;
  rows_.insert(rows_.begin() + index, std::move(row));
  return index;
}

void MemoryListView::SetCellText(int row, int column, const std::u16string& text) {
  std::lock_guard lock(mutex_);
  if (row < 0 || row >= static_cast<int>(rows_.size()) || column < 0 || column >= kColumns) return;
  rows_[row].cells[column] = text;
}

std::u16string MemoryListView::CellText(int row, int column) {
  std::lock_guard lock(mutex_);
  if (row < 0 || row >= static_cast<int>(rows_.size()) || column < 0 || column >= kColumns) {
    return std::u16string();
  }
  return rows_[row].cells[column];
}

void MemoryListView::DeleteAllRows() {
  std::lock_guard lock(mutex_);
  rows_.clear();
}

void MemoryListView::SetVisible(bool visible) {
  std::lock_guard lock(mutex_);
  visible_ = visible;
}

bool MemoryListView::IsVisible() {
  std::lock_guard lock(mutex_);
  return visible_;
}

std::vector<MemoryListView::Row> MemoryListView::Rows() {
  std::lock_guard lock(mutex_);
  return rows_;
}

}  // namespace korvelin
