#include "ui/lng_menu.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QCursor>
#include <QFileDialog>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QRegularExpression>
#include <QTest>
#include <QTextLayout>
#include <QTimer>
#include <QToolBar>
#include <functional>

#include "lang/apply_texts.h"
#include "lang/language_table.h"
#include "lang/string_lookup.h"
#include "lang/translate_tools.h"
#include "platform/utf.h"
#include "settings/settings_store.h"
#include "testing/recording_desktop_opener.h"
#include "testing/test_app.h"
#include "testing/test_folder.h"
#include "ui/cmd_bar.h"
#include "ui/desktop_open.h"

namespace korvelin {
namespace {

QMenu* OpenMenu() { return qobject_cast<QMenu*>(QApplication::activePopupWidget()); }

template <typename T>
T* Modal() {
  return qobject_cast<T*>(QApplication::activeModalWidget());
}

// Each test runs in its own process (CTest), so changing the environment here is harmless.
class LngMenuTest : public ::testing::Test {
 protected:
  void SetUp() override {
    EnsureTestApp();
    LoadLngTable();
    SetOverrideTable(nullptr);
    SetOverrideActive(false);
    SetCurrentLng(1);
    setenv("TMPDIR", folder_.path().c_str(), 1);
    unsetenv("XDG_RUNTIME_DIR");
    SetIniPathForTest(FromUtf8(folder_.File("Korvelin.ini")));
    SetDesktopOpenerForTest(&opener_);
    dialog_ = std::make_unique<QWidget>();
    dialog_->setGeometry(0, 0, 300, 200);  // leaves room for the menu on the screen
    bar_.Create(dialog_.get());
    bar_.AddExtraButton(u"# Donate", kDonateCommand);
    bar_.AddExtraButton(kLngButtonText, kLngMenuCommand);
    dialog_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog_.get())) << "waited 5 s for the window to show";
  }
  void TearDown() override {
    EndPendingSteps();
    SetDesktopOpenerForTest(nullptr);
  }

  // Shows the menu; `choose` picks the entry with that command (0: Escape).
  int Track(QObject* sender, int choose, QPoint* where = nullptr, QStringList* texts = nullptr,
            bool* pressed = nullptr) {
    Whenever("the language menu", [=, this] {
      QMenu* menu = OpenMenu();
      if (menu == nullptr || !menu->isVisible()) return false;
      if (where) *where = menu->pos();
      if (pressed) *pressed = bar_.ExtraStrip()->IsPressed(1);
      for (QAction* action : menu->actions()) {
        if (texts) {
          *texts << (action->isSeparator()
                         ? QStringLiteral("-")
                         : action->text() + (action->isChecked() ? QStringLiteral(" [x]") : ""));
        }
        if (choose != 0 && action->data().toInt() == choose) {
          menu->setActiveAction(action);
        }
      }
      QTest::keyClick(menu, choose != 0 ? Qt::Key_Return : Qt::Key_Escape);
      return true;
    });
    return TrackLanguageMenu(dialog_.get(), sender);
  }

  TestFolder folder_;
  RecordingDesktopOpener opener_;
  std::unique_ptr<QWidget> dialog_;
  CWinCmdBar2 bar_;
};

TEST_F(LngMenuTest, OpensUnderTheLngButtonWithTheLanguages) {
  SetCurrentLng(0);
  QPoint where;
  QStringList texts;
  bool pressed = false;
  EXPECT_EQ(Track(bar_.ExtraStrip(), 0, &where, &texts, &pressed), 0);
  const QRect button = GetToolbarButtonRect(bar_.ExtraStrip(), kLngMenuCommand);
  EXPECT_EQ(where, bar_.ExtraStrip()->mapToGlobal(QPoint(button.left(), button.bottom() + 1)));
  EXPECT_TRUE(pressed);
  EXPECT_FALSE(bar_.ExtraStrip()->IsPressed(1));
  ASSERT_EQ(texts.size(), 14);
  EXPECT_EQ(texts[0], "German\tDeutsch / 100 % [x]");
  EXPECT_EQ(texts[1], "English\tEnglisch / 100 %");
  EXPECT_EQ(texts[7], QString::fromUtf8("Arabic\tالعربية\u200E / 100 %"));
  EXPECT_EQ(texts[11], "-");
  EXPECT_EQ(texts[12], "Translate");
  EXPECT_EQ(texts[13], "Load from File (Unicode)");
}

// The left edges, from left to right on the screen, of the characters of `text` laid out on one
// line in a left-to-right widget, as the menu lays out its column.
std::vector<qreal> VisualLeftEdges(const QString& text, const QFont& font) {
  QTextLayout layout(text, font);
  QTextOption option;
  option.setTextDirection(Qt::LeftToRight);
  layout.setTextOption(option);
  layout.beginLayout();
  QTextLine line = layout.createLine();
  layout.endLayout();
  std::vector<qreal> edges;
  for (int i = 0; i < text.size(); ++i) {
    edges.push_back(std::min(line.cursorToX(i), line.cursorToX(i + 1)));
  }
  return edges;
}

TEST_F(LngMenuTest, FigureAndPercentFollowEveryNameLeftToRight) {
  QStringList texts;
  Track(bar_.ExtraStrip(), 0, nullptr, &texts);
  ASSERT_GE(texts.size(), 11);
  const QFont font = QApplication::font("QMenu");
  for (int i = 0; i < 11; ++i) {
    SCOPED_TRACE(texts[i].toStdString());
    // The column after the TAB, as the menu shows it: native name, " / ", figure, " %".
    const QString shown = texts[i].section(u'\t', 1).remove(QStringLiteral(" [x]"));
    const QString native =
        QString::fromStdU16String(std::u16string(LanguageName(i))).section(u'\t', 1);
    ASSERT_TRUE(shown.startsWith(native));
    const qsizetype digit = shown.indexOf(QRegularExpression(QStringLiteral("[0-9]")));
    const qsizetype percent = shown.lastIndexOf(u'%');
    ASSERT_GT(digit, 0);
    const std::vector<qreal> x = VisualLeftEdges(shown, font);
    for (qsizetype k = 0; k < native.size(); ++k) EXPECT_LT(x[k], x[digit]) << k;
    EXPECT_LT(x[digit], x[percent]);
    EXPECT_LT(x[shown.indexOf(u'/')], x[digit]);
  }
}

TEST_F(LngMenuTest, WithoutSenderOpensAtThePointer) {
  QCursor::setPos(QPoint(120, 90));
  const QPoint pointer = QCursor::pos();
  QPoint where;
  EXPECT_EQ(Track(nullptr, 0, &where), 0);
  EXPECT_EQ(where, pointer);
  EXPECT_EQ(LanguageMenuPosition(dialog_.get()), pointer);
}

TEST_F(LngMenuTest, ChoosingALanguageAppliesAndStoresIt) {
  SetOverrideActive(true);
  int applied = 0;
  int lng_when_applied = -1;
  Whenever("the language menu", [&] {
    QMenu* menu = OpenMenu();
    if (menu == nullptr || !menu->isVisible()) return false;
    for (QAction* action : menu->actions()) {
      if (action->data().toInt() == 10) menu->setActiveAction(action);
    }
    QTest::keyClick(menu, Qt::Key_Return);
    return true;
  });
  ShowLngMenu(dialog_.get(), bar_.ExtraStrip(), [&] {
    ++applied;
    lng_when_applied = CurrentLng();
  });
  EXPECT_EQ(applied, 1);
  EXPECT_EQ(lng_when_applied, 0);
  EXPECT_FALSE(IsOverrideActive());
  EXPECT_EQ(ReadProgramInt(u"lng", -1), 0);

  // Choosing the checked language again still applies and stores.
  OnLanguageMenuCommand(10, [&] { ++applied; });
  EXPECT_EQ(applied, 2);
  // Nothing for a dismissed menu or a listed index above 21.
  OnLanguageMenuCommand(0, [&] { ++applied; });
  OnLanguageMenuCommand(32, [&] { ++applied; });
  EXPECT_EQ(applied, 2);
}

TEST_F(LngMenuTest, TranslateExportsAndOpensTheTemplate) {
  OnLanguageMenuCommand(1000, nullptr);
  ASSERT_EQ(opener_.files.size(), 1u);
  EXPECT_EQ(opener_.files[0],
            folder_.File("korvelin-" + std::to_string(getuid()) + "/translate_Korvelin_1.33.txt"));
  EXPECT_EQ(ReadFileBytes(opener_.files[0]), BuildLngTemplateBytes());
}

TEST_F(LngMenuTest, TemplateThatCannotBeWrittenIsOpenedAllTheSameWithoutAMessage) {
  // A folder under the template's name: it can be neither removed nor written.
  const std::string folder = folder_.File("korvelin-" + std::to_string(getuid()));
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  const std::string path = folder + "/translate_Korvelin_1.33.txt";
  ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
  int boxes = 0;
  auto* watchdog = new QTimer();
  QObject::connect(watchdog, &QTimer::timeout, [&boxes] {
    if (auto* box = Modal<QMessageBox>()) {
      ++boxes;
      box->accept();
    }
  });
  watchdog->start(10);
  OnLanguageMenuCommand(1000, nullptr);
  delete watchdog;
  EXPECT_EQ(boxes, 0);
  EXPECT_EQ(opener_.files, std::vector<std::string>{path});
}

TEST_F(LngMenuTest, LoadingAFileReportsInAMessageBoxAndAppliesTexts) {
  const std::string path = folder_.File("de.txt");
  WriteFileBytes(path, "22=Bitte Host eingeben\r\n");
  QString caption, report;
  Whenever("the open-file dialog", [&] {
    auto* dialog = Modal<QFileDialog>();
    if (dialog == nullptr) return false;
    EXPECT_EQ(dialog->windowTitle(), "Translate");
    ChooseInFileDialog(dialog, QString::fromStdString(path));
    Whenever("the message box with the report", [&] {
      auto* box = Modal<QMessageBox>();
      if (box == nullptr) return false;
      caption = box->windowTitle();
      report = box->text();
      box->accept();
      return true;
    });
    return true;
  });
  int applied = 0;
  OnLanguageMenuCommand(1001, [&] { ++applied; });
  EXPECT_EQ(applied, 1);
  EXPECT_EQ(caption, "Translate");
  // A file with a few texts: a figure of a per cent or less (the table's texts beyond the
  // standard ones count in the tool's figure), then the missing ones.
  EXPECT_LE(report.left(report.indexOf(' ')).toInt(), 1) << report.toStdString();
  EXPECT_TRUE(report.contains(" %\n\nmiss:\n0=")) << report.toStdString();
  EXPECT_TRUE(IsOverrideActive());
  EXPECT_EQ(GetLngString(22), u"Bitte Host eingeben");
}

TEST_F(LngMenuTest, CancellingTheFileDialogKeepsTheOverrideFlag) {
  for (bool flag : {false, true}) {
    SetOverrideActive(flag);
    Whenever("the open-file dialog", [&] {
      auto* dialog = Modal<QFileDialog>();
      if (dialog == nullptr) return false;
      dialog->reject();
      return true;
    });
    int applied = 0;
    OnLanguageMenuCommand(1001, [&] { ++applied; });
    EXPECT_EQ(applied, 1);
    EXPECT_EQ(IsOverrideActive(), flag);
  }
}

TEST_F(LngMenuTest, UnreadableFileIsNamedAndChangesNothing) {
  const std::string path = folder_.File("locked.txt");
  WriteFileBytes(path, "22=x\r\n");
  chmod(path.c_str(), 0);
  if (access(path.c_str(), R_OK) == 0) GTEST_SKIP() << "running as root: every file is readable";
  QString report;
  Whenever("the open-file dialog", [&] {
    auto* dialog = Modal<QFileDialog>();
    if (dialog == nullptr) return false;
    ChooseInFileDialog(dialog, QString::fromStdString(path));
    Whenever("the message box with the report", [&] {
      auto* box = Modal<QMessageBox>();
      if (box == nullptr) return false;
      report = box->text();
      box->accept();
      return true;
    });
    return true;
  });
  OnLanguageMenuCommand(1001, nullptr);
  EXPECT_TRUE(report.contains(QString::fromStdString(path))) << report.toStdString();
  EXPECT_FALSE(IsOverrideActive());
  EXPECT_EQ(GetOverrideTable(), nullptr);
}

TEST_F(LngMenuTest, ToolbarButtonRectAndText) {
  QToolBar toolbar;
  QAction* link = toolbar.addAction("?");
  link->setData(1024);
  toolbar.show();
  QWidget* button = toolbar.widgetForAction(link);
  button->setFixedHeight(24);
  EXPECT_EQ(GetToolbarButtonRect(&toolbar, 1024), button->geometry());
  EXPECT_TRUE(GetToolbarButtonRect(&toolbar, 7).isNull());
  ASSERT_TRUE(SetToolbarButtonText(&toolbar, "https://example.invalid/a/long/address", 1024));
  EXPECT_EQ(link->text(), "https://example.invalid/a/long/address");
  EXPECT_EQ(button->height(), 24);
  EXPECT_FALSE(SetToolbarButtonText(&toolbar, "x", 7));
}

}  // namespace
}  // namespace korvelin
