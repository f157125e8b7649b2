// The menus, the command bar and the language tools on the real main window (offscreen).
#include <gtest/gtest.h>
#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QFileDialog>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QTest>
#include <QTimer>
#include <QToolBar>
#include <QTreeWidget>
#include <chrono>
#include <functional>

#include "app/main_dialog.h"
#include "lang/language_table.h"
#include "lang/string_lookup.h"
#include "lang/translate_tools.h"
#include "platform/utf.h"
#include "settings/host_history.h"
#include "settings/menu_model.h"
#include "settings/settings_store.h"
#include "settings/time_stamp.h"
#include "testing/recording_desktop_opener.h"
#include "testing/test_app.h"
#include "testing/test_folder.h"
#include "testing/test_lock_holder.h"
#include "ui/cmd_bar.h"
#include "ui/desktop_open.h"
#include "ui/menu_item_style.h"

namespace korvelin {
namespace {

void Settle() {
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
}

// Each test runs in its own process (CTest), so changing the environment here is harmless.
class MenusWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    EnsureTestApp();
    QApplication::setQuitOnLastWindowClosed(false);
    LoadLngTable();
    InitTimeStampFormats();
    SetOverrideTable(nullptr);
    SetOverrideActive(false);
    SetCurrentLng(1);
    setenv("TMPDIR", folder_.path().c_str(), 1);
    unsetenv("XDG_RUNTIME_DIR");
    ini_ = folder_.File("Korvelin.ini");
    WriteFileBytes(ini_, "[Edit]\nhost=127.0.0.1\n");
    SetIniPathForTest(FromUtf8(ini_));
    ResetHostHistoryForTest();
    GetSuggestionList().ClearForTest();
    ResetSettingsForTest();
    SetDesktopOpenerForTest(&opener_);
    dialog_ = std::make_unique<CMainDialog>();
    QDialog* window = dialog_->CreateMainDialog();
    window->move(0, 0);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window)) << "waited 5 s for the window to show";
  }
  void TearDown() override {
    EndPendingSteps();
    dialog_.reset();
    SetDesktopOpenerForTest(nullptr);
  }

  CWinCmdBar2& Bar() { return *dialog_->m_cmd_bar; }
  QString LinkText() {
    for (QAction* action : dialog_->m_link_bar->actions()) {
      if (action->data().toInt() == 1024) return action->text();
    }
    return QString();
  }
  // Opens the language menu through the "# Lng" button and picks the entry with `command`.
  void ChooseFromLngMenu(int command) {
    Whenever("the language menu", [command] {
      auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
      if (menu == nullptr || !menu->isVisible()) return false;
      for (QAction* action : menu->actions()) {
        if (action->data().toInt() == command) menu->setActiveAction(action);
      }
      QTest::keyClick(menu, Qt::Key_Return);
      return true;
    });
    CmdToolbar* strip = Bar().ExtraStrip();
    QTest::mouseClick(strip, Qt::LeftButton, Qt::NoModifier,
                      strip->ButtonRect(strip->CommandToIndex(32776)).center());
    for (int i = 0; i < 50 && QApplication::activePopupWidget() == nullptr; ++i) Settle();
    Settle();
  }

  TestFolder folder_;
  std::string ini_;
  RecordingDesktopOpener opener_;
  std::unique_ptr<CMainDialog> dialog_;
};

TEST_F(MenusWindowTest, CommandBarAtTheTopWithMenusAndExtraButtons) {
  CmdToolbar* toolbar = Bar().Toolbar();
  EXPECT_EQ(toolbar->mapTo(dialog_->m_dlg, QPoint(0, 0)), QPoint(0, 0));
  EXPECT_EQ(toolbar->width(), dialog_->m_dlg->width());
  EXPECT_EQ(toolbar->height(), 20);
  ASSERT_EQ(toolbar->ButtonCount(), 2);
  EXPECT_EQ(toolbar->TextAt(0), "Settings");
  EXPECT_EQ(toolbar->TextAt(1), "Info");
  CmdToolbar* strip = Bar().ExtraStrip();
  ASSERT_EQ(strip->ButtonCount(), 2);
  EXPECT_EQ(strip->TextAt(0), "# Donate");
  EXPECT_EQ(strip->TextAt(1), "# Lng");
  EXPECT_EQ(strip->geometry().right(), dialog_->m_dlg->width() - 1);
  EXPECT_EQ(Bar().ImageCount(), 12);
  EXPECT_EQ(CurrentMenuBar(), Bar().AttachedMenu());
}

TEST_F(MenusWindowTest, GermanAndBackSwitchesEveryText) {
  QHeaderView* header = dialog_->m_hop_list->header();
  header->resizeSection(0, 33);
  header->resizeSection(2, 400);
  ChooseFromLngMenu(10);  // German
  EXPECT_EQ(CurrentLng(), 0);
  EXPECT_EQ(ReadProgramInt(u"lng", -1), 0);
  EXPECT_EQ(LinkText(), QString::fromStdU16String(GetBaseString(20)));
  EXPECT_EQ(dialog_->m_dlg->windowTitle(), "Korvelin 1.33");
  EXPECT_EQ(Bar().Toolbar()->TextAt(0), "Einstellungen");
  EXPECT_EQ(Bar().ExtraStrip()->TextAt(0), "# Spenden ");
  EXPECT_EQ(Bar().ExtraStrip()->TextAt(1), "# Lng");
  EXPECT_EQ(dialog_->m_hop_list->headerItem()->text(0), "Nr./Dauer");
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(dialog_->m_hop_list->columnWidth(i), (std::array<int, 3>{160, 100, 180})[i]);
  }
  EXPECT_EQ(dialog_->m_msg_list->topLevelItemCount(), 3);
  EXPECT_EQ(dialog_->m_msg_list->topLevelItem(0)->text(0), "Warnung");

  header->resizeSection(1, 7);
  ChooseFromLngMenu(11);  // English
  EXPECT_EQ(CurrentLng(), 1);
  EXPECT_EQ(ReadProgramInt(u"lng", -1), 1);
  EXPECT_EQ(LinkText(), QString::fromStdU16String(GetBaseString(21)));
  EXPECT_EQ(dialog_->m_dlg->windowTitle(), "Korvelin 1.33");
  EXPECT_EQ(Bar().ExtraStrip()->TextAt(0), "# Donate");
  EXPECT_EQ(dialog_->m_hop_list->columnWidth(1), 100);
  EXPECT_EQ(dialog_->m_msg_list->topLevelItem(2)->text(0), "Info");
}

TEST_F(MenusWindowTest, SettingsMenuThroughTheBar) {
  // Open "Settings", go down to the ping time-out submenu, open it and choose its third item.
  QTest::mouseClick(
      dialog_->m_dlg->windowHandle(), Qt::LeftButton, Qt::NoModifier,
      Bar().Toolbar()->mapTo(dialog_->m_dlg, Bar().Toolbar()->ButtonRect(0).center()));
  Settle();
  ASSERT_NE(Bar().OpenPopup(), nullptr);
  auto key = [](Qt::Key k) {
    QTest::keyClick(QApplication::activePopupWidget(), k);
    Settle();
  };
  key(Qt::Key_Down);
  key(Qt::Key_Down);   // "Ping requests time out "
  key(Qt::Key_Right);  // opens the submenu on its first item, 250
  key(Qt::Key_Down);
  key(Qt::Key_Down);  // 750
  key(Qt::Key_Return);
  Settle();
  EXPECT_EQ(GetSettings().m_ping_time_out, 750);
  EXPECT_EQ(ReadIniInt(kSettingsSection, u"m_ping_time_out", 0), 750);
  EXPECT_TRUE(FindMenuItem(Bar().AttachedMenu(), 33003)->checked);
  EXPECT_FALSE(FindMenuItem(Bar().AttachedMenu(), 33008)->checked);
}

// Every row of the setting table with a menu is offered in the window's menu bar, and each of its
// items, chosen as a command of the window, stores and writes the value it stands for.
TEST_F(MenusWindowTest, EverySettingOfTheTableIsOfferedAndStoredByItsItems) {
  for (const SettingRow* row : kSettingTable) {
    if (row->menu == SettingMenu::kNone) continue;
    SCOPED_TRACE(ToUtf8(row->key));
    const size_t items = row->menu == SettingMenu::kSwitch ? 2 : row->choices.size();
    for (size_t i = 0; i < items; ++i) {
      const int id = SettingItemId(*row, i);
      const MenuItem* item = FindMenuItem(Bar().AttachedMenu(), id);
      ASSERT_NE(item, nullptr) << "no item " << id;
      const int32_t before = SettingValue(*row).load();
      const int32_t expected =
          row->menu == SettingMenu::kSwitch ? (before != 0 ? 0 : 1) : row->choices[i];
      dialog_->OnDialogCommand(id, nullptr);
      EXPECT_EQ(SettingValue(*row).load(), expected) << id;
      EXPECT_EQ(ReadIniInt(kSettingsSection, row->key, -1), expected) << id;
      EXPECT_EQ(FindMenuItem(Bar().AttachedMenu(), id)->checked,
                expected != 0 || row->menu != SettingMenu::kSwitch)
          << id;
    }
  }
}

TEST_F(MenusWindowTest, AChoiceWhileAnotherProcessHoldsTheSettingsLockReturnsSoon) {
  const std::string before = ReadFileBytes(ini_);
  // Held for 5 s: a choice that waited for the lock without bound would freeze that long.
  TestLockHolder holder(ini_ + ".lock", std::chrono::seconds(5));
  ASSERT_TRUE(holder.held()) << "waiting for the other process to take the lock";
  auto key = [](Qt::Key k) {
    QTest::keyClick(QApplication::activePopupWidget(), k);
    Settle();
  };
  struct Case {
    const char* name;
    std::function<void()> choose;
    std::function<bool()> in_force;  // the choice holds in memory
  };
  const Case cases[] = {
      {"ping time-out 750",
       [&] {
         QTest::mouseClick(
             dialog_->m_dlg->windowHandle(), Qt::LeftButton, Qt::NoModifier,
             Bar().Toolbar()->mapTo(dialog_->m_dlg, Bar().Toolbar()->ButtonRect(0).center()));
         Settle();
         ASSERT_NE(Bar().OpenPopup(), nullptr);
         key(Qt::Key_Down);
         key(Qt::Key_Down);
         key(Qt::Key_Right);
         key(Qt::Key_Down);
         key(Qt::Key_Down);
         key(Qt::Key_Return);
       },
       [] { return GetSettings().m_ping_time_out == 750; }},
      {"German", [&] { ChooseFromLngMenu(10); }, [] { return CurrentLng() == 0; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto start = std::chrono::steady_clock::now();
    c.choose();
    Settle();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2))
        << "the choice waited for the lock";
    EXPECT_TRUE(c.in_force());
    EXPECT_EQ(ReadFileBytes(ini_), before) << "the write failed and changed nothing";
  }
}

TEST_F(MenusWindowTest, LoadedFileShowsThroughTheOverride) {
  std::string path, error;
  ASSERT_TRUE(ExportLngTemplate(&path, &error)) << error;
  const std::string partial = folder_.File("partial.txt");
  WriteFileBytes(partial, "22=Nur dieser Text\r\n");
  QString report;
  for (const std::string& file : {path, partial}) {
    SCOPED_TRACE(file);
    Whenever("the open-file dialog", [file, &report] {
      auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
      if (dialog == nullptr) return false;
      // The file name field with the focus in the active dialog: the case in which
      // QFileDialog::selectFile leaves the field empty and accepting does nothing.
      auto* name = dialog->findChild<QLineEdit*>("fileNameEdit");
      if (name == nullptr || !dialog->isActiveWindow()) return false;
      name->setFocus();
      if (!name->hasFocus()) return false;
      ChooseInFileDialog(dialog, QString::fromStdString(file));
      Whenever("the message box with the report", [&report] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr) return false;
        report = box->text();
        box->accept();
        return true;
      });
      return true;
    });
    ChooseFromLngMenu(1001);
    if (file == path) {
      EXPECT_EQ(report, "100 %");
      EXPECT_EQ(Bar().Toolbar()->TextAt(0), "Settings");
      EXPECT_EQ(dialog_->m_status_text->text(), "Ready");
    }
  }
  EXPECT_LE(report.left(report.indexOf(' ')).toInt(), 1) << report.toStdString();
  EXPECT_TRUE(report.contains(" %\n\nmiss:\n")) << report.toStdString();
  EXPECT_TRUE(IsOverrideActive());
  EXPECT_EQ(CurrentLng(), 1);
  EXPECT_EQ(Bar().Toolbar()->TextAt(0), "str:1?");
  EXPECT_EQ(Bar().ExtraStrip()->TextAt(0), "# str:63?");
  EXPECT_EQ(Bar().ExtraStrip()->TextAt(1), "# Lng");
  EXPECT_EQ(dialog_->m_status_text->text(), "str:14?");
  EXPECT_EQ(dialog_->m_hint->text().left(16), "Nur dieser Text\n");

  // Back to a language from the menu clears the override.
  ChooseFromLngMenu(11);
  EXPECT_FALSE(IsOverrideActive());
  EXPECT_EQ(Bar().Toolbar()->TextAt(0), "Settings");
}

TEST_F(MenusWindowTest, TranslateOpensTheTemplate) {
  ChooseFromLngMenu(1000);
  ASSERT_EQ(opener_.files.size(), 1u);
  EXPECT_EQ(ReadFileBytes(opener_.files[0]), BuildLngTemplateBytes());
}

TEST_F(MenusWindowTest, DonateButtonAndMenuEntryOpenTheSameAddress) {
  CmdToolbar* strip = Bar().ExtraStrip();
  QTest::mouseClick(strip, Qt::LeftButton, Qt::NoModifier, strip->ButtonRect(0).center());
  Settle();
  ASSERT_EQ(opener_.urls.size(), 1u);
  EXPECT_EQ(opener_.urls[0], ToUtf8(CMainDialog::LinkForCommand(32792)));
}

TEST_F(MenusWindowTest, EscCloseButtonAndExitEntryEachEndTheLoopWithCodeZero) {
  // The bar button whose popup holds "Exit" (command 2).
  auto exit_button = [this] {
    const Menu* menu = Bar().AttachedMenu();
    for (size_t i = 0; menu != nullptr && i < menu->items.size(); ++i) {
      if (!menu->items[i].submenu) continue;
      for (const MenuItem& item : menu->items[i].submenu->items) {
        if (item.id == 2) return static_cast<int>(i);
      }
    }
    return -1;
  };
  const std::vector<std::pair<const char*, std::function<void()>>> ways = {
      {"Esc", [this] { QTest::keyClick(dialog_->m_host_edit, Qt::Key_Escape); }},
      {"close button", [this] { dialog_->m_dlg->close(); }},
      {"Exit entry",
       [&, this] {
         ASSERT_GE(exit_button(), 0);
         Bar().SetHotIndex(exit_button());
         Bar().OpenMenu();
         QMenu* popup = Bar().OpenPopup();
         ASSERT_NE(popup, nullptr);
         for (QAction* action : popup->actions()) {
           if (action->property(kCommandProperty).toInt() == 2) popup->setActiveAction(action);
         }
         ASSERT_NE(popup->activeAction(), nullptr);
         QTest::keyClick(popup, Qt::Key_Return);
       }},
  };
  for (const auto& [name, close] : ways) {
    SCOPED_TRACE(name);
    if (dialog_->m_dlg->isHidden()) {  // a fresh window for each way
      dialog_ = std::make_unique<CMainDialog>();
      dialog_->CreateMainDialog()->show();
      ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog_->m_dlg))
          << "waited 5 s for the window to show";
    }
    QTimer::singleShot(0, close);
    EXPECT_EQ(ExecWithDeadline("the window to end the event loop"), 0);
    EXPECT_TRUE(dialog_->m_dlg->isHidden());
  }
}

// The greatest contrast against `background` of any pixel of `image` inside `rect`.
double MostContrast(const QImage& image, const QRect& rect, const QColor& background) {
  double most = 1.0;
  for (int y = rect.top(); y <= rect.bottom(); ++y) {
    for (int x = rect.left(); x <= rect.right(); ++x) {
      most = std::max(most, ContrastRatio(image.pixelColor(x, y), background));
    }
  }
  return most;
}

// Grabs the language menu as it shows under the "# Lng" button, then closes it.
QImage GrabLanguageMenu(CWinCmdBar2& bar) {
  QImage shot;
  Whenever("the language menu", [&shot] {
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    if (menu == nullptr || !menu->isVisible()) return false;
    shot = menu->grab().toImage();
    QTest::keyClick(menu, Qt::Key_Escape);
    return true;
  });
  CmdToolbar* strip = bar.ExtraStrip();
  QTest::mouseClick(strip, Qt::LeftButton, Qt::NoModifier,
                    strip->ButtonRect(strip->CommandToIndex(32776)).center());
  for (int i = 0; i < 50 && shot.isNull(); ++i) Settle();
  return shot;
}

TEST_F(MenusWindowTest, BarPopupsHaveAOnePixelFrameAsTheLanguageMenu) {
  const QImage language = GrabLanguageMenu(Bar());
  ASSERT_FALSE(language.isNull()) << "the language menu did not open";
  const QRgb language_frame = language.pixel(0, language.height() / 2);

  Bar().SetHotIndex(0);
  Bar().OpenMenu();
  QMenu* popup = Bar().OpenPopup();
  ASSERT_NE(popup, nullptr);
  Settle();
  const QImage image = popup->grab().toImage();
  const QRgb frame = MenuFrameColor(popup->palette()).rgb();
  const int w = image.width();
  const int h = image.height();
  for (QPoint edge : {QPoint(0, h / 2), QPoint(w - 1, h / 2), QPoint(w / 2, 0),
                      QPoint(w / 2, h - 1), QPoint(0, 0), QPoint(w - 1, h - 1)}) {
    SCOPED_TRACE(edge.x());
    SCOPED_TRACE(edge.y());
    EXPECT_EQ(image.pixel(edge), frame);
  }
  // One pixel wide: inside it the items' own background.
  EXPECT_NE(image.pixel(1, h / 2), frame);
  EXPECT_NE(image.pixel(w / 2, 1), frame);
  // The language menu's frame under the same style has that colour too.
  EXPECT_EQ(language_frame, frame);
  EXPECT_NE(frame, popup->palette().color(QPalette::Window).rgb());
}

TEST_F(MenusWindowTest, DarkPaletteKeepsDisabledItemsAndIconsReadable) {
  QPalette dark;
  dark.setColor(QPalette::Window, QColor(0x35, 0x35, 0x35));
  dark.setColor(QPalette::WindowText, Qt::white);
  dark.setColor(QPalette::Base, QColor(0x2a, 0x2a, 0x2a));
  dark.setColor(QPalette::Text, Qt::white);
  dark.setColor(QPalette::Button, QColor(0x35, 0x35, 0x35));
  dark.setColor(QPalette::ButtonText, Qt::white);
  dark.setColor(QPalette::Dark, QColor(0x23, 0x23, 0x23));
  dark.setColor(QPalette::Highlight, QColor(0x2a, 0x82, 0xda));
  dark.setColor(QPalette::HighlightedText, Qt::white);
  dark.setColor(QPalette::Disabled, QPalette::Text, QColor(0x7f, 0x7f, 0x7f));
  dark.setColor(QPalette::Disabled, QPalette::WindowText, QColor(0x7f, 0x7f, 0x7f));
  QApplication::setPalette(dark);
  Settle();

  // "Settings": the Exit entry's icon stands out from the menu.
  Bar().SetHotIndex(0);
  Bar().OpenMenu();
  QMenu* popup = Bar().OpenPopup();
  ASSERT_NE(popup, nullptr);
  Settle();
  QAction* exit_action = nullptr;
  for (QAction* action : popup->actions()) {
    if (action->property(kCommandProperty).toInt() == 2) exit_action = action;
  }
  ASSERT_NE(exit_action, nullptr);
  const QImage settings = popup->grab().toImage();
  const QRect exit_item = popup->actionGeometry(exit_action);
  const QRect icon_cell(exit_item.left() + 2, exit_item.top() + 1, 16, 16);
  const QColor window = dark.color(QPalette::Window);
  EXPECT_GE(MostContrast(settings, icon_cell, window), 3.0);

  // Its maximum-hops submenu starts with a disabled item whose text stays readable.
  auto key = [](Qt::Key k) {
    QTest::keyClick(QApplication::activePopupWidget(), k);
    Settle();
  };
  for (int i = 0; i < 4; ++i) key(Qt::Key_Down);
  key(Qt::Key_Right);
  auto* submenu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
  ASSERT_NE(submenu, nullptr);
  ASSERT_NE(submenu, popup);
  QAction* disabled = submenu->actions().value(0);
  ASSERT_NE(disabled, nullptr);
  ASSERT_FALSE(disabled->isEnabled());
  const QImage hops = submenu->grab().toImage();
  const QRect text_area = submenu->actionGeometry(disabled).adjusted(24, 0, -21, 0);
  EXPECT_GE(MostContrast(hops, text_area, window), 3.0);
  Bar().CancelPopup();
  Settle();

  // The link button's text took the new palette's text colour.
  QWidget* link = dialog_->m_link_bar->widgetForAction(dialog_->m_link_action);
  ASSERT_NE(link, nullptr);
  // As the window shows it, on the window's background.
  const QRect on_window(link->mapTo(dialog_->m_dlg, QPoint(0, 0)), link->size());
  const QImage button = dialog_->m_dlg->grab(on_window).toImage();
  EXPECT_GE(MostContrast(button, button.rect(), window), 3.0);
  EXPECT_EQ(link->palette().color(QPalette::ButtonText), QColor(Qt::white));
}

TEST_F(MenusWindowTest, KeyboardReachesTheMenusInEveryLanguage) {
  auto popup_open = [this] { return Bar().OpenPopup() && Bar().OpenPopup()->isVisible(); };
  auto close = [&] {
    Bar().CancelPopup();
    Settle();
    dialog_->m_host_edit->setFocus();
  };
  auto key = [](Qt::Key k, Qt::KeyboardModifiers m = Qt::NoModifier) {
    QWidget* target = QApplication::activePopupWidget();
    if (target == nullptr) target = QApplication::focusWidget();
    QTest::keyClick(target, k, m);
    Settle();
  };
  for (int lng = 0; lng < LanguageCount(); ++lng) {
    if (LanguageName(lng).empty()) continue;
    SCOPED_TRACE(lng);
    SetCurrentLng(lng);
    dialog_->ApplyLngTexts();
    dialog_->m_host_edit->setFocus();
    Settle();

    // F10 from the host field opens the first menu; Left goes round to the last one (Right on
    // the first item opens its submenu).
    key(Qt::Key_F10);
    ASSERT_TRUE(popup_open());
    EXPECT_EQ(Bar().HotIndex(), 0);
    key(Qt::Key_Left);
    ASSERT_TRUE(popup_open());
    EXPECT_EQ(Bar().HotIndex(), 1);
    close();

    // Alt pressed and released alone does the same.
    QTest::keyPress(dialog_->m_host_edit, Qt::Key_Alt);
    QTest::keyRelease(dialog_->m_host_edit, Qt::Key_Alt);
    Settle();
    ASSERT_TRUE(popup_open());
    EXPECT_EQ(Bar().HotIndex(), 0);
    close();

    // Alt and the first letter of each menu reaches that menu, also when two menus share it:
    // pressed again, the same letter goes on to the next menu with it.
    CmdToolbar* toolbar = Bar().Toolbar();
    for (int button = 0; button < toolbar->ButtonCount(); ++button) {
      const QString text = toolbar->TextAt(button);
      const QChar first = text.isEmpty() ? QChar() : text[0].toLower();
      if (first < u'a' || first > u'z') continue;  // no Latin letter: F10 and Alt serve
      const Qt::Key letter = static_cast<Qt::Key>(Qt::Key_A + (first.unicode() - u'a'));
      int presses = 0;
      do {
        key(letter, Qt::AltModifier);
        ASSERT_TRUE(popup_open());
      } while (Bar().HotIndex() != button && ++presses < toolbar->ButtonCount());
      EXPECT_EQ(Bar().HotIndex(), button) << text.toStdString();
      close();
    }
  }
  // Swedish, Danish and Italian have two menus that begin with I.
  for (int lng : {3, 4, 8}) {
    SCOPED_TRACE(lng);
    SetCurrentLng(lng);
    dialog_->ApplyLngTexts();
    dialog_->m_host_edit->setFocus();
    ASSERT_EQ(Bar().Toolbar()->TextAt(0).left(1), "I");
    ASSERT_EQ(Bar().Toolbar()->TextAt(1).left(1), "I");
    key(Qt::Key_I, Qt::AltModifier);
    EXPECT_EQ(Bar().HotIndex(), 0);
    key(Qt::Key_I, Qt::AltModifier);
    EXPECT_EQ(Bar().HotIndex(), 1);
    ASSERT_TRUE(popup_open());
    close();
  }
}

}  // namespace
}  // namespace korvelin
