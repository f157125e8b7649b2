// The ListView of the window: a QTreeWidget in report style, reached from any thread through the
// UI bridge, so every call is carried out on the UI thread while the caller waits.
//
// Rows carry their image index in column 0's Qt::UserRole (kImageNone for none) and show the
// matching icon of the image list given at construction.
//
// Threading: construct on the UI thread. Every operation may be called from any thread; once the
// bridge is closing or the tree is gone, writes do nothing and reads give 0, empty or -1.
#pragma once

#include <QIcon>
#include <QPointer>
#include <QTreeWidget>
#include <memory>
#include <vector>

#include "app/ui_bridge.h"
#include "trace/list_view.h"

namespace korvelin {

// The item data role that holds a row's image index.
inline constexpr int kImageRole = Qt::UserRole + 1;

class QtListView : public ListView {
 public:
  // `images` are the icons for image indices 0, 1, 2, ...; the list copies them.
  QtListView(QTreeWidget* tree, std::shared_ptr<UiBridge> bridge, std::vector<QIcon> images = {});

  int RowCount() override;
  int AppendRow(const std::u16string& text) override;
  int InsertRow(int index, const std::u16string& text, int image) override;
  void SetCellText(int row, int column, const std::u16string& text) override;
  std::u16string CellText(int row, int column) override;
  void DeleteAllRows() override;
  void SetVisible(bool visible) override;
  bool IsVisible() override;

  QTreeWidget* tree() const { return tree_; }

 private:
  // Runs `fn` with the tree on the UI thread; false when it did not run.
  bool WithTree(const std::function<void(QTreeWidget*)>& fn);

  QPointer<QTreeWidget> tree_;
  std::shared_ptr<UiBridge> bridge_;
  std::vector<QIcon> images_;
};

}  // namespace korvelin
