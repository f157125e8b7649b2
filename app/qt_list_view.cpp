#include "app/qt_list_view.h"

namespace korvelin {

QtListView::QtListView(QTreeWidget* tree, std::shared_ptr<UiBridge> bridge,
                       std::vector<QIcon> images)
    : tree_(tree), bridge_(std::move(bridge)), images_(std::move(images)) {}

bool QtListView::WithTree(const std::function<void(QTreeWidget*)>& fn) {
  bool ran = false;
  bridge_->Call([&] {
    if (tree_ == nullptr) return;
    fn(tree_);
    ran = true;
  });
  return ran;
}

int QtListView::RowCount() {
  int count = 0;
  WithTree([&](QTreeWidget* tree) { count = tree->topLevelItemCount(); });
  return count;
}

int QtListView::AppendRow(const std::u16string& text) {
  int index = -1;
  WithTree([&](QTreeWidget* tree) {
    auto* item = new QTreeWidgetItem(QStringList{QString::fromStdU16String(text)});
    item->setData(0, kImageRole, kImageNone);
    tree->addTopLevelItem(item);
    index = tree->indexOfTopLevelItem(item);
  });
  return index;
}

int QtListView::InsertRow(int index, const std::u16string& text, int image) {
  int result = -1;
  WithTree([&](QTreeWidget* tree) {
    int at = std::clamp(index, 0, tree->topLevelItemCount());
    auto* item = new QTreeWidgetItem(QStringList{QString::fromStdU16String(text)});
    item->setData(0, kImageRole, image);
    if (image >= 0 && image < static_cast<int>(images_.size())) item->setIcon(0, images_[image]);
    tree->insertTopLevelItem(at, item);
    result = at;
  });
  return result;
}

void QtListView::SetCellText(int row, int column, const std::u16string& text) {
  WithTree([&](QTreeWidget* tree) {
    if (column < 0 || column >= tree->columnCount()) return;
    QTreeWidgetItem* item = tree->topLevelItem(row);
    if (item != nullptr) item->setText(column, QString::fromStdU16String(text));
  });
}

std::u16string QtListView::CellText(int row, int column) {
  std::u16string text;
  WithTree([&](QTreeWidget* tree) {
    if (column < 0 || column >= tree->columnCount()) return;
    QTreeWidgetItem* item = tree->topLevelItem(row);
    if (item != nullptr) text = item->text(column).toStdU16String();
  });
  return text;
}

void QtListView::DeleteAllRows() {
  WithTree([](QTreeWidget* tree) { tree->clear(); });
}

void QtListView::SetVisible(bool visible) {
  WithTree([&](QTreeWidget* tree) { tree->setVisible(visible); });
}

bool QtListView::IsVisible() {
  bool visible = false;
  WithTree([&](QTreeWidget* tree) { visible = !tree->isHidden(); });
  return visible;
}

}  // namespace korvelin
