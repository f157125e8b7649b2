#include "trace/forwarding_list_view.h"

namespace korvelin {

void ForwardingListView::Forward(const std::function<void()>& call) { call(); }

int ForwardingListView::RowCount() {
  int count = 0;
  Forward([&] { count = inner_->RowCount(); });
  return count;
}

int ForwardingListView::AppendRow(const std::u16string& text) {
  int index = -1;
  Forward([&] { index = inner_->AppendRow(text); });
  return index;
}

int ForwardingListView::InsertRow(int index, const std::u16string& text, int image) {
  int result = -1;
  Forward([&] { result = inner_->InsertRow(index, text, image); });
  return result;
}

void ForwardingListView::SetCellText(int row, int column, const std::u16string& text) {
  Forward([&] { inner_->SetCellText(row, column, text); });
}

std::u16string ForwardingListView::CellText(int row, int column) {
  std::u16string text;
  Forward([&] { text = inner_->CellText(row, column); });
  return text;
}

void ForwardingListView::DeleteAllRows() {
  Forward([&] { inner_->DeleteAllRows(); });
}

void ForwardingListView::SetVisible(bool visible) {
  Forward([&] { inner_->SetVisible(visible); });
}

bool ForwardingListView::IsVisible() {
  bool visible = false;
  Forward([&] { visible = inner_->IsVisible(); });
  return visible;
}

}  // namespace korvelin
