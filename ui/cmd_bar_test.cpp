#include "ui/cmd_bar.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QAction>
#include <QLineEdit>
#include <QMenu>
#include <QTest>
#include <QWheelEvent>
#include <QWidget>
#include <functional>

#include "testing/test_app.h"

namespace korvelin {
namespace {

// A bar of three popups: "File" (a plain item, an item with a submenu, a checked item), "Edit"
// (two items) and "Help" (one item).
std::unique_ptr<Menu> ThreePopups() {
  auto bar = std::make_unique<Menu>();
  auto file = std::make_unique<Menu>();
  file->AppendText(101, u"Open");
  auto sub = std::make_unique<Menu>();
  sub->AppendText(201, u"250 ms", true);
  sub->AppendText(202, u"500 ms");
  MenuItem& with_sub = file->AppendText(11, u"Timeouts");
  with_sub.submenu = std::move(sub);
  file->AppendSeparator();
  file->AppendText(102, u"Quit");
  bar->AppendPopup(std::move(file), u"File");
  auto edit = std::make_unique<Menu>();
  edit->AppendText(301, u"Copy");
  edit->AppendText(302, u"Paste");
  bar->AppendPopup(std::move(edit), u"Edit");
  auto help = std::make_unique<Menu>();
  help->AppendText(401, u"About");
  bar->AppendPopup(std::move(help), u"Help");
  return bar;
}

class CmdBarTest : public ::testing::Test {
 protected:
  void SetUp() override {
    EnsureTestApp();
    dialog_ = std::make_unique<QWidget>();
    dialog_->resize(480, 300);
    ASSERT_TRUE(bar_.Create(dialog_.get()));
    bar_.SetCommandHandler([this](int command, QObject* sender) {
      commands_.push_back(command);
      senders_.push_back(sender);
    });
    bar_.AttachMenu(ThreePopups());
    dialog_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog_.get())) << "waited 5 s for the window to show";
  }
  void TearDown() override {
    bar_.CancelPopup();
    Settle();
  }

  static void Settle() {
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
  }
  QPoint ButtonCenter(int index) const { return bar_.Toolbar()->ButtonRect(index).center(); }
  // Clicks go through the window system path, so an open popup sees them as it would for real.
  void ClickButton(int index) {
    QTest::mouseClick(dialog_->windowHandle(), Qt::LeftButton, Qt::NoModifier,
                      bar_.Toolbar()->mapTo(dialog_.get(), ButtonCenter(index)));
    Settle();
  }
  void MoveTo(QPoint toolbar_pos) {
    QTest::mouseMove(dialog_->windowHandle(), bar_.Toolbar()->mapTo(dialog_.get(), toolbar_pos));
    Settle();
  }
  void Key(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QWidget* target = QApplication::activePopupWidget();
    if (target == nullptr) target = dialog_.get();
    QTest::keyClick(target, key, modifiers);
    Settle();
  }
  bool PopupOpen() const { return bar_.OpenPopup() && bar_.OpenPopup()->isVisible(); }
  QString FirstActionText(QMenu* menu) const { return menu->actions().value(0)->text(); }

  std::unique_ptr<QWidget> dialog_;
  CWinCmdBar2 bar_;
  std::vector<int> commands_;
  std::vector<QObject*> senders_;
};

TEST_F(CmdBarTest, ButtonsAreTheTopLevelItems) {
  CmdToolbar* toolbar = bar_.Toolbar();
  ASSERT_EQ(toolbar->ButtonCount(), 3);
  EXPECT_EQ(toolbar->TextAt(0), "File");
  EXPECT_EQ(toolbar->TextAt(2), "Help");
  EXPECT_EQ(toolbar->CommandAt(0), 40000);
  EXPECT_EQ(toolbar->CommandAt(2), 40002);
  EXPECT_EQ(toolbar->geometry(), QRect(0, 0, 480, 20));

  auto single = std::make_unique<Menu>();
  single->AppendPopup(std::make_unique<Menu>(), u"Only");
  bar_.AttachMenu(std::move(single));
  ASSERT_EQ(toolbar->ButtonCount(), 1);
  EXPECT_EQ(toolbar->TextAt(0), "Only");
}

TEST_F(CmdBarTest, BarsAreNamedAfterTheirButtons) {
  auto name = [](QObject* object) {
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(object);
    return accessible ? accessible->text(QAccessible::Name) : QStringLiteral("(none)");
  };
  EXPECT_EQ(name(bar_.Toolbar()), "File, Edit, Help");
  bar_.AddExtraButton(u"# Donate", 32792);
  bar_.AddExtraButton(u"# L&ng", 32776);
  EXPECT_EQ(name(bar_.ExtraStrip()), "# Donate, # Lng");
  bar_.ClearExtraButtons();
  EXPECT_EQ(name(bar_.ExtraStrip()), "");
  auto other = std::make_unique<Menu>();
  other->AppendPopup(std::make_unique<Menu>(), u"Only");
  bar_.AttachMenu(std::move(other));
  EXPECT_EQ(name(bar_.Toolbar()), "Only");
}

TEST_F(CmdBarTest, ForeignButtonsAreRefused) {
  CmdToolbar* toolbar = bar_.Toolbar();
  EXPECT_FALSE(toolbar->AddButton(999, "intruder"));
  EXPECT_FALSE(toolbar->SetButtonText(40000, "renamed"));
  QAction* action = toolbar->addAction("intruder");
  EXPECT_EQ(toolbar->ButtonCount(), 3);
  EXPECT_EQ(toolbar->TextAt(0), "File");
  EXPECT_FALSE(toolbar->actions().contains(action));
  bar_.AddExtraButton(u"# Lng", 32776);
  EXPECT_FALSE(bar_.ExtraStrip()->AddButton(998, "intruder"));
  EXPECT_EQ(bar_.ExtraStrip()->ButtonCount(), 1);
}

TEST_F(CmdBarTest, ClickOpensAndSecondClickCloses) {
  ClickButton(1);
  ASSERT_TRUE(PopupOpen());
  EXPECT_EQ(bar_.HotIndex(), 1);
  EXPECT_TRUE(bar_.Toolbar()->IsPressed(1));
  EXPECT_EQ(FirstActionText(bar_.OpenPopup()), "Copy");
  const QPoint below = bar_.Toolbar()->mapToGlobal(bar_.Toolbar()->ButtonRect(1).bottomLeft());
  EXPECT_EQ(bar_.OpenPopup()->pos(), below + QPoint(0, 1));

  ClickButton(1);
  EXPECT_FALSE(PopupOpen());
  EXPECT_FALSE(bar_.Toolbar()->IsPressed(1));
  EXPECT_FALSE(bar_.IsTracking());
}

TEST_F(CmdBarTest, ArrowKeysWrapAround) {
  ClickButton(0);
  ASSERT_TRUE(PopupOpen());
  Key(Qt::Key_Left);
  ASSERT_TRUE(PopupOpen());
  EXPECT_EQ(bar_.HotIndex(), 2);
  EXPECT_EQ(FirstActionText(bar_.OpenPopup()), "About");
  ASSERT_NE(bar_.OpenPopup()->activeAction(), nullptr);
  EXPECT_EQ(bar_.OpenPopup()->activeAction()->text(), "About");

  Key(Qt::Key_Right);
  ASSERT_TRUE(PopupOpen());
  EXPECT_EQ(bar_.HotIndex(), 0);
  ASSERT_NE(bar_.OpenPopup()->activeAction(), nullptr);
  EXPECT_EQ(bar_.OpenPopup()->activeAction()->text(), "Open");

  Key(Qt::Key_Right);
  EXPECT_EQ(bar_.HotIndex(), 1);
  Key(Qt::Key_Escape);
  EXPECT_FALSE(PopupOpen());
  EXPECT_FALSE(bar_.IsTracking());
}

TEST_F(CmdBarTest, RightOnSubmenuItemOpensTheSubmenu) {
  ClickButton(0);
  ASSERT_TRUE(PopupOpen());
  QMenu* file = bar_.OpenPopup();
  Key(Qt::Key_Down);  // "Open"
  Key(Qt::Key_Down);  // "Timeouts", which has a submenu
  ASSERT_NE(file->activeAction(), nullptr);
  ASSERT_EQ(file->activeAction()->text(), "Timeouts");
  Key(Qt::Key_Right);
  EXPECT_EQ(bar_.HotIndex(), 0);
  EXPECT_EQ(bar_.OpenPopup(), file);
  auto* submenu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
  ASSERT_NE(submenu, nullptr);
  EXPECT_NE(submenu, file);
  EXPECT_EQ(FirstActionText(submenu), "250 ms");

  // Escape closes everything at once.
  Key(Qt::Key_Escape);
  EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
}

TEST_F(CmdBarTest, MouseMoveSwitchesPopupsOnlyAcrossButtons) {
  ClickButton(0);
  ASSERT_TRUE(PopupOpen());
  QMenu* first = bar_.OpenPopup();
  const QRect button = bar_.Toolbar()->ButtonRect(0);
  MoveTo(button.center() + QPoint(2, 0));
  MoveTo(button.topLeft() + QPoint(1, 1));
  EXPECT_EQ(bar_.OpenPopup(), first);
  EXPECT_EQ(bar_.HotIndex(), 0);

  MoveTo(ButtonCenter(2));
  ASSERT_TRUE(PopupOpen());
  EXPECT_EQ(bar_.HotIndex(), 2);
  EXPECT_EQ(FirstActionText(bar_.OpenPopup()), "About");
  EXPECT_EQ(bar_.OpenPopup()->activeAction(), nullptr);
  EXPECT_TRUE(bar_.Toolbar()->IsPressed(2));
  EXPECT_FALSE(bar_.Toolbar()->IsPressed(0));
}

TEST_F(CmdBarTest, ChosenItemReachesTheHandlerAfterThePopupCloses) {
  ClickButton(2);
  ASSERT_TRUE(PopupOpen());
  Key(Qt::Key_Down);
  Key(Qt::Key_Return);
  EXPECT_FALSE(PopupOpen());
  ASSERT_EQ(commands_.size(), 1u);
  EXPECT_EQ(commands_[0], 401);
  EXPECT_EQ(senders_[0], nullptr);
}

TEST_F(CmdBarTest, AltAcceleratorOpensPopupOrSendsExtraCommand) {
  bar_.AddExtraButton(u"# Donate", 32792);
  bar_.AddExtraButton(u"# Lng", 32776);
  Key(Qt::Key_E, Qt::AltModifier);
  ASSERT_TRUE(PopupOpen());
  EXPECT_EQ(bar_.HotIndex(), 1);
  ASSERT_NE(bar_.OpenPopup()->activeAction(), nullptr);
  EXPECT_EQ(bar_.OpenPopup()->activeAction()->text(), "Copy");
  Key(Qt::Key_Escape);

  Key(Qt::Key_L, Qt::AltModifier);
  EXPECT_FALSE(PopupOpen());
  ASSERT_EQ(commands_.size(), 1u);
  EXPECT_EQ(commands_[0], 32776);
  EXPECT_EQ(senders_[0], nullptr);
}

// Sends one key event to the widget with the focus (or the window), as the keyboard would.
void SendKey(QWidget* target, QEvent::Type type, Qt::Key key, Qt::KeyboardModifiers modifiers) {
  QKeyEvent event(type, key, modifiers);
  QApplication::sendEvent(target, &event);
}

TEST_F(CmdBarTest, F10AndAltAloneOpenTheFirstMenu) {
  auto* edit = new QLineEdit(dialog_.get());
  edit->setGeometry(10, 100, 200, 24);
  edit->show();
  edit->setFocus();
  using Steps = std::function<void()>;
  const auto press = [edit](Qt::Key key, Qt::KeyboardModifiers m) {
    SendKey(edit, QEvent::KeyPress, key, m);
  };
  const auto release = [edit](Qt::Key key, Qt::KeyboardModifiers m) {
    SendKey(edit, QEvent::KeyRelease, key, m);
  };
  struct Case {
    const char* name;
    Steps steps;
    bool opens;
  };
  const Case cases[] = {
      {"F10", [&] { press(Qt::Key_F10, Qt::NoModifier); }, true},
      {"Alt alone",
       [&] {
         press(Qt::Key_Alt, Qt::AltModifier);
         release(Qt::Key_Alt, Qt::NoModifier);
       },
       true},
      {"Shift+F10 is not F10", [&] { press(Qt::Key_F10, Qt::ShiftModifier); }, false},
      {"Alt with a key between",
       [&] {
         press(Qt::Key_Alt, Qt::AltModifier);
         press(Qt::Key_X, Qt::AltModifier);
         release(Qt::Key_X, Qt::AltModifier);
         release(Qt::Key_Alt, Qt::NoModifier);
       },
       false},
      {"Alt with a click between",
       [&] {
         press(Qt::Key_Alt, Qt::AltModifier);
         QTest::mouseClick(edit, Qt::LeftButton, Qt::AltModifier);
         release(Qt::Key_Alt, Qt::NoModifier);
       },
       false},
      {"Alt with a turn of the wheel between",
       [&] {
         press(Qt::Key_Alt, Qt::AltModifier);
         QWheelEvent wheel(QPointF(5, 5), edit->mapToGlobal(QPointF(5, 5)), QPoint(),
                           QPoint(0, 120), Qt::NoButton, Qt::AltModifier, Qt::NoScrollPhase, false);
         QApplication::sendEvent(edit, &wheel);
         release(Qt::Key_Alt, Qt::NoModifier);
       },
       false},
      {"Ctrl+Alt",
       [&] {
         press(Qt::Key_Control, Qt::ControlModifier);
         press(Qt::Key_Alt, Qt::ControlModifier | Qt::AltModifier);
         release(Qt::Key_Alt, Qt::ControlModifier);
         release(Qt::Key_Control, Qt::NoModifier);
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.steps();
    Settle();
    ASSERT_EQ(PopupOpen(), c.opens);
    if (!c.opens) continue;
    EXPECT_EQ(bar_.HotIndex(), 0);
    ASSERT_NE(bar_.OpenPopup()->activeAction(), nullptr);
    EXPECT_EQ(bar_.OpenPopup()->activeAction()->text(), "Open");
    // The arrow keys go on from there as from a click, and F10 leaves the menus again.
    Key(Qt::Key_Right);
    EXPECT_EQ(bar_.HotIndex(), 1);
    ASSERT_TRUE(PopupOpen());
    Key(Qt::Key_F10);
    EXPECT_FALSE(PopupOpen());
    EXPECT_FALSE(bar_.IsTracking());
    edit->setFocus();
  }
}

TEST_F(CmdBarTest, AltLetterAgainMovesToTheNextMenuWithThatLetter) {
  // Two menus that begin with I (as in Swedish), one without a letter on the keyboard.
  auto bar = std::make_unique<Menu>();
  for (const char16_t* title : {u"Inställningar", u"设置", u"Info", u"Hjälp"}) {
    auto popup = std::make_unique<Menu>();
    popup->AppendText(500, std::u16string(title) + u" item");
    bar->AppendPopup(std::move(popup), title);
  }
  bar_.AttachMenu(std::move(bar));
  const int expected[] = {0, 2, 0, 2};
  for (int index : expected) {
    Key(Qt::Key_I, Qt::AltModifier);
    ASSERT_TRUE(PopupOpen());
    EXPECT_EQ(bar_.HotIndex(), index);
    ASSERT_NE(bar_.OpenPopup()->activeAction(), nullptr);
  }
  // A letter only one menu has stays there; one that no menu has is left to the popup.
  Key(Qt::Key_H, Qt::AltModifier);
  EXPECT_EQ(bar_.HotIndex(), 3);
  Key(Qt::Key_H, Qt::AltModifier);
  EXPECT_EQ(bar_.HotIndex(), 3);
  ASSERT_TRUE(PopupOpen());
  Key(Qt::Key_Escape);
  // Closed, Alt+I starts again at the first menu with I.
  Key(Qt::Key_I, Qt::AltModifier);
  EXPECT_EQ(bar_.HotIndex(), 0);
}

TEST_F(CmdBarTest, AcceleratorsReachTheBarFromAnyControlOfTheWindow) {
  // A bar that lives in a strip of the window, while the focus is in a sibling control.
  QWidget strip(dialog_.get());
  strip.setGeometry(0, 30, 480, 20);
  auto* edit = new QLineEdit(dialog_.get());
  edit->setGeometry(10, 100, 200, 24);
  edit->show();
  edit->setFocus();
  CWinCmdBar2 inner;
  ASSERT_TRUE(inner.Create(&strip));
  inner.AttachMenu(ThreePopups());
  QTest::keyClick(edit, Qt::Key_H, Qt::AltModifier);
  Settle();
  ASSERT_NE(inner.OpenPopup(), nullptr);
  EXPECT_EQ(inner.HotIndex(), 2);
  inner.CancelPopup();
  Settle();
  // Plain letters stay with the control.
  QTest::keyClick(edit, Qt::Key_H);
  Settle();
  EXPECT_EQ(inner.OpenPopup(), nullptr);
  EXPECT_EQ(edit->text(), "h");
}

TEST_F(CmdBarTest, ExtraStripSitsAtTheRightAndClicksSendItsCommands) {
  bar_.AddExtraButton(u"# Donate", 32792);
  bar_.AddExtraButton(u"# Lng", 32776);
  CmdToolbar* strip = bar_.ExtraStrip();
  ASSERT_NE(strip, nullptr);
  EXPECT_EQ(strip->geometry().right(), 479);
  EXPECT_EQ(strip->width(), strip->ContentWidth());
  EXPECT_EQ(strip->height(), 20);

  QTest::mouseClick(strip, Qt::LeftButton, Qt::NoModifier, strip->ButtonRect(1).center());
  Settle();
  ASSERT_EQ(commands_.size(), 1u);
  EXPECT_EQ(commands_[0], 32776);
  EXPECT_EQ(senders_[0], strip);

  bar_.ClearExtraButtons();
  EXPECT_EQ(strip->ButtonCount(), 0);
}

TEST_F(CmdBarTest, PopupItemsCarryRecordsAndIcons) {
  QPixmap red(16, 16);
  red.fill(Qt::red);
  ASSERT_EQ(bar_.AddMenuIcon(QIcon(red), 102), 102);
  ClickButton(0);
  ASSERT_TRUE(PopupOpen());
  QMenu* file = bar_.OpenPopup();
  EXPECT_EQ(file->style(), bar_.ItemStyle());
  const QList<QAction*> actions = file->actions();
  ASSERT_EQ(actions.size(), 4);
  MenuItemRecord record;
  ASSERT_TRUE(GetMenuItemRecord(actions[3], &record));
  EXPECT_EQ(record.magic, 4883);
  EXPECT_EQ(record.id, 102);
  EXPECT_EQ(record.image, 0);
  EXPECT_FALSE(actions[3]->icon().isNull());
  ASSERT_TRUE(GetMenuItemRecord(actions[1], &record));
  EXPECT_EQ(record.id, 11);
  EXPECT_TRUE(record.has_submenu);
  EXPECT_EQ(record.image, -1);
  ASSERT_TRUE(GetMenuItemRecord(actions[2], &record));
  EXPECT_TRUE(record.separator);
}

// Whether the check glyph stands somewhere in the icon column of `image`, in any two colours.
bool HasCheckGlyph(const QImage& image) {
  for (int y = 0; y + 9 <= image.height(); ++y) {
    for (int x = 0; x + 9 <= 30 && x + 9 <= image.width(); ++x) {
      const QColor set = image.pixelColor(x + 8, y + 1);
      const QColor unset = image.pixelColor(x, y);
      if (set == unset) continue;
      bool all = true;
      for (int r = 0; r < 9 && all; ++r) {
        for (int c = 0; c < 9 && all; ++c) {
          all = image.pixelColor(x + c, y + r) == (kCheckGlyph[r][c] == '#' ? set : unset);
        }
      }
      if (all) return true;
    }
  }
  return false;
}

TEST_F(CmdBarTest, RealPopupsShowIconsAndTheCheckGlyph) {
  QPixmap red(16, 16);
  red.fill(QColor(255, 0, 0));
  ASSERT_EQ(bar_.AddMenuIcon(QIcon(red), 102), 102);
  ClickButton(0);
  ASSERT_TRUE(PopupOpen());
  QMenu* file = bar_.OpenPopup();
  const QImage top = file->grab().toImage();
  const QRect quit = file->actionGeometry(file->actions()[3]);
  EXPECT_EQ(top.pixelColor(quit.left() + 2 + 8, quit.center().y()), QColor(255, 0, 0));
  const QRect open = file->actionGeometry(file->actions()[0]);
  EXPECT_NE(top.pixelColor(open.left() + 2 + 8, open.center().y()), QColor(255, 0, 0));
  EXPECT_FALSE(HasCheckGlyph(top));

  Key(Qt::Key_Down);
  Key(Qt::Key_Down);
  Key(Qt::Key_Right);
  auto* submenu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
  ASSERT_NE(submenu, nullptr);
  ASSERT_NE(submenu, file);
  EXPECT_EQ(submenu->style(), bar_.ItemStyle());
  const QImage sub = submenu->grab().toImage();
  EXPECT_TRUE(HasCheckGlyph(sub));
  EXPECT_EQ(file->actionGeometry(file->actions()[0]).height(),
            MeasureMenuItem("Open", false, false, file->font()).height());
}

TEST_F(CmdBarTest, BarGoesAwayWhileItsPopupIsOpen) {
  auto other = std::make_unique<CWinCmdBar2>();
  ASSERT_TRUE(other->Create(dialog_.get()));
  other->AttachMenu(ThreePopups());
  other->SetHotIndex(0);
  other->OpenMenu();
  Key(Qt::Key_Down);
  Key(Qt::Key_Down);
  Key(Qt::Key_Right);  // a submenu is open too
  QPointer<QMenu> popup = other->OpenPopup();
  ASSERT_TRUE(popup);
  other.reset();
  Settle();
  EXPECT_FALSE(popup);
  EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
}

TEST_F(CmdBarTest, PopupWithoutItemsAtHotIndexOpensNothing) {
  auto bar = std::make_unique<Menu>();
  bar->AppendText(5, u"Plain");
  bar_.AttachMenu(std::move(bar));
  bar_.SetHotIndex(0);
  bar_.OpenMenu();
  EXPECT_EQ(bar_.OpenPopup(), nullptr);
  bar_.SetHotIndex(7);
  bar_.OpenMenu();
  EXPECT_EQ(bar_.OpenPopup(), nullptr);
}

}  // namespace
}  // namespace korvelin
