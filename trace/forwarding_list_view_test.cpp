#include "trace/forwarding_list_view.h"

#include <gtest/gtest.h>

#include <memory>

#include "trace/memory_list_view.h"

namespace korvelin {
namespace {

// Drops every call while `open` is false.
class DoorListView : public ForwardingListView {
 public:
  using ForwardingListView::ForwardingListView;
  bool open = true;

 protected:
  void Forward(const std::function<void()>& call) override {
    if (open) call();
  }
};

TEST(ForwardingListViewTest, EveryCallReachesTheWrappedList) {
  auto inner = std::make_shared<MemoryListView>();
  ForwardingListView list(inner);
  EXPECT_EQ(list.AppendRow(u"second"), 0);
  EXPECT_EQ(list.InsertRow(0, u"first", kImageError), 0);
  list.SetCellText(1, 2, u"name");
  EXPECT_EQ(list.RowCount(), 2);
  EXPECT_EQ(list.CellText(1, 2), u"name");
  const auto rows = inner->Rows();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].cells[0], u"first");
  EXPECT_EQ(rows[0].image, kImageError);
  EXPECT_EQ(rows[1].cells[0], u"second");
  EXPECT_EQ(rows[1].cells[2], u"name");
  list.SetVisible(false);
  EXPECT_FALSE(inner->IsVisible());
  inner->SetVisible(true);
  EXPECT_TRUE(list.IsVisible());
  list.DeleteAllRows();
  EXPECT_EQ(inner->RowCount(), 0);
}

TEST(ForwardingListViewTest, DroppedCallsChangeNothingAndReadAsNothing) {
  auto inner = std::make_shared<MemoryListView>();
  inner->AppendRow(u"kept");
  DoorListView list(inner);
  list.open = false;
  EXPECT_EQ(list.AppendRow(u"x"), -1);
  EXPECT_EQ(list.InsertRow(0, u"x", kImageInfo), -1);
  list.SetCellText(0, 0, u"x");
  list.SetVisible(false);
  list.DeleteAllRows();
  EXPECT_EQ(list.RowCount(), 0);
  EXPECT_EQ(list.CellText(0, 0), u"");
  EXPECT_FALSE(list.IsVisible());
  ASSERT_EQ(inner->RowCount(), 1);
  EXPECT_EQ(inner->CellText(0, 0), u"kept");
  EXPECT_TRUE(inner->IsVisible());
  list.open = true;
  EXPECT_EQ(list.CellText(0, 0), u"kept");
}

}  // namespace
}  // namespace korvelin
