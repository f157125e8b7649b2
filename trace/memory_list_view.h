// A thread-safe in-memory ListView: rows of up to kColumns cells with an image index each.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "trace/list_view.h"

namespace korvelin {

class MemoryListView : public ListView {
 public:
  // The hop list's widest: the trace's columns and the two of the hop information.
  static constexpr int kColumns = 5;

  struct Row {
    std::u16string cells[kColumns];
    int image = kImageNone;
  };

  int RowCount() override;
  int AppendRow(const std::u16string& text) override;
  int InsertRow(int index, const std::u16string& text, int image) override;
  void SetCellText(int row, int column, const std::u16string& text) override;
  std::u16string CellText(int row, int column) override;
  void DeleteAllRows() override;
  void SetVisible(bool visible) override;
  bool IsVisible() override;

  // A copy of every row, top first.
  std::vector<Row> Rows();

 private:
  std::mutex mutex_;
  std::vector<Row> rows_;
  bool visible_ = true;
};

}  // namespace korvelin
