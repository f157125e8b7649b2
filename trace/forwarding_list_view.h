// A ListView that passes every call on to a wrapped ListView, the base of the decorators that
// change only some calls (they override those and call the base) or that wrap every call alike
// (they override Forward).
//
// Ownership: the wrapped list is shared for the object's life. Threading: as the wrapped list;
// this object keeps no state of its own.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "trace/list_view.h"

namespace korvelin {

class ForwardingListView : public ListView {
 public:
  // `inner` must be non-null.
  explicit ForwardingListView(std::shared_ptr<ListView> inner) : inner_(std::move(inner)) {}

  int RowCount() override;
  int AppendRow(const std::u16string& text) override;
  int InsertRow(int index, const std::u16string& text, int image) override;
  void SetCellText(int row, int column, const std::u16string& text) override;
  std::u16string CellText(int row, int column) override;
  void DeleteAllRows() override;
  void SetVisible(bool visible) override;
  bool IsVisible() override;

 protected:
  // Every call above reaches the wrapped list as `call`, run here at once. An override may run
  // it under a condition or drop it: a dropped read answers 0 rows, -1 (no row), an empty text
  // or not visible.
  virtual void Forward(const std::function<void()>& call);

 private:
  std::shared_ptr<ListView> inner_;
};

}  // namespace korvelin
