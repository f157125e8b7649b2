#include "ui/sys_icons.h"

#include <gtest/gtest.h>

#include <QWidget>

#include "ui/cmd_bar.h"
#include "testing/test_app.h"

namespace korvelin {
namespace {

class SysIconsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    EnsureTestApp();
    dialog_ = std::make_unique<QWidget>();
    ASSERT_TRUE(bar_.Create(dialog_.get()));
  }
  std::unique_ptr<QWidget> dialog_;
  CWinCmdBar2 bar_;
};

TEST_F(SysIconsTest, EveryStandInHasAPicture) {
  CUniSysIco& icons = SysIcons();
  EXPECT_FALSE(icons.GetFileTypeIcon(".htm", true).isNull());
  for (int id : {21, 28, 19, 147, 2}) EXPECT_FALSE(icons.GetShellIcon(id).isNull()) << id;
  for (int id : {104, 103, 101}) EXPECT_FALSE(icons.GetUser32SmallIcon(id).isNull()) << id;
  EXPECT_TRUE(icons.GetShellIcon(9999).isNull());
  EXPECT_TRUE(icons.GetUser32SmallIcon(105).isNull());
}

TEST_F(SysIconsTest, TwelveImagesInRegistrationOrder) {
  RegisterCommandIcons(&bar_);
  ASSERT_EQ(bar_.ImageCount(), 12);
  const int order[] = {32790, 32775, 32791, 32792, 32793, 11, 12, 2, 13, 14, 4300, 32794};
  for (int i = 0; i < 12; ++i) EXPECT_EQ(bar_.ImageIndexOf(order[i]), i) << order[i];
  EXPECT_EQ(bar_.ImageIndexOf(33001), -1);
}

// A provider whose shell icon 28 cannot be loaded.
class WithoutExitIcon : public CUniSysIco {
 public:
  QIcon GetShellIcon(int id) override { return id == 28 ? QIcon() : CUniSysIco::GetShellIcon(id); }
};

TEST_F(SysIconsTest, AMissingIconLeavesTheOthersInPlace) {
  WithoutExitIcon icons;
  RegisterCommandIcons(&bar_, icons);
  ASSERT_EQ(bar_.ImageCount(), 11);
  EXPECT_EQ(bar_.ImageIndexOf(2), -1);
  EXPECT_EQ(bar_.ImageIndexOf(12), 6);
  EXPECT_EQ(bar_.ImageIndexOf(13), 7);
  EXPECT_EQ(bar_.ImageIndexOf(4300), 9);
  EXPECT_EQ(bar_.ImageIndexOf(32794), 10);
}

TEST_F(SysIconsTest, AtMost256Icons) {
  QPixmap pixmap(16, 16);
  pixmap.fill(Qt::blue);
  const QIcon icon(pixmap);
  for (int i = 0; i < 256; ++i) ASSERT_EQ(bar_.AddMenuIcon(icon, 1000 + i), 1000 + i);
  EXPECT_EQ(bar_.AddMenuIcon(icon, 5000), 0);
  EXPECT_EQ(bar_.ImageCount(), 256);
  EXPECT_EQ(bar_.AddMenuIcon(QIcon(), 6000), 0);
}

}  // namespace
}  // namespace korvelin
