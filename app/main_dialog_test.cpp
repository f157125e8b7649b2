#include "app/main_dialog.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QAbstractItemView>
#include <QAccessible>
#include <QApplication>
#include <QCompleter>
#include <QGroupBox>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QStatusBar>
#include <QStringListModel>
#include <QStyledItemDelegate>
#include <QTest>
#include <QTextLayout>
#include <QTimer>
#include <QToolBar>
#include <QTreeWidget>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/html_export.h"
#include "app/qt_list_view.h"
#include "app/trace_run.h"
#include "lang/language_table.h"
#include "lang/string_lookup.h"
#include "lang/translate_tools.h"
#include "platform/utf.h"
#include "settings/host_history.h"
#include "settings/settings_store.h"
#include "settings/time_stamp.h"
#include "testing/recording_desktop_opener.h"
#include "testing/utf16_file.h"
#include "testing/window_test_env.h"
#include "ui/desktop_open.h"

namespace korvelin {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

void PressEnter(QWidget* target, bool ctrl) {
  QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, ctrl ? Qt::ControlModifier : Qt::NoModifier);
  QApplication::sendEvent(target, &press);
}

class MainDialogTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { WindowTestEnv::SetUpProcess(); }
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(env_.SetUp("dlg", "[Edit]\nhost=127.0.0.1\n")); }
  void TearDown() override {
    dialog_.reset();
    env_.TearDown();
  }
  CMainDialog& Dialog() {
    if (!dialog_) {
      dialog_ = std::make_unique<CMainDialog>();
      dialog_->CreateMainDialog()->show();
    }
    return *dialog_;
  }
  static std::vector<QString> Column(QTreeWidget* tree, int column) {
    std::vector<QString> texts;
    for (int i = 0; i < tree->topLevelItemCount(); ++i)
      texts.push_back(tree->topLevelItem(i)->text(column));
    return texts;
  }

  WindowTestEnv env_;
  RecordingDesktopOpener& opener_ = env_.opener;
  std::string& folder_ = env_.folder;
  std::unique_ptr<CMainDialog> dialog_;
};

TEST_F(MainDialogTest, StartStateAndLayoutFromDialogUnits) {
  CMainDialog& d = Dialog();
  QDialog* dlg = d.m_dlg;
  EXPECT_EQ(d.m_host_edit->text(), "127.0.0.1");  // LastHost from the settings file
  EXPECT_EQ(d.m_host_edit->objectName(), "1003");
  EXPECT_TRUE(d.m_hop_list->isVisible());
  EXPECT_EQ(d.m_hop_list->topLevelItemCount(), 0);
  EXPECT_FALSE(d.m_ping_list->isVisible());
  EXPECT_EQ(Column(d.m_msg_list, 0), (std::vector<QString>{"Warning", "Error", "Info"}));
  EXPECT_EQ(d.m_msg_list->topLevelItem(0)->data(0, kImageRole).toInt(), kImageWarning);
  EXPECT_EQ(d.m_msg_list->topLevelItem(2)->data(0, kImageRole).toInt(), kImageInfo);
  EXPECT_FALSE(d.m_msg_list->topLevelItem(1)->icon(0).isNull());

  // The template's size, also the smallest, and the template's rectangles.
  EXPECT_EQ(dlg->size(), d.DialogUnitsToPixels(0, 0, 324, 312).size());
  EXPECT_EQ(dlg->minimumSize(), dlg->size());
  EXPECT_EQ(d.m_hop_list->geometry(), d.DialogUnitsToPixels(7, 69, 310, 150));
  EXPECT_EQ(d.m_msg_list->geometry(), d.DialogUnitsToPixels(7, 220, 310, 55));
  EXPECT_EQ(d.m_host_edit->geometry(), d.DialogUnitsToPixels(75, 26, 199, 12));
  for (const char* id : {"1001", "1004", "1005", "1021", "1023", "1024", "1046", "107"}) {
    EXPECT_NE(dlg->findChild<QWidget*>(id), nullptr) << id;
  }
  EXPECT_FALSE(dlg->findChild<QWidget*>("1024")->isVisible());
  QRect place = d.DialogUnitsToPixels(7, 277, 147, 8);
  EXPECT_EQ(d.m_link_bar->geometry(), QRect(place.left(), place.top(), place.width(), 24));
  EXPECT_EQ(d.m_status_bar->geometry().bottom(), dlg->height() - 1);
  EXPECT_EQ(d.CommandBarPlace()->geometry(), QRect(0, 0, dlg->width(), 20));
  EXPECT_EQ(d.m_hop_list->selectionBehavior(), QAbstractItemView::SelectRows);

  // Texts.
  EXPECT_EQ(dlg->windowTitle().toStdU16String(), GetBaseString(19));
  EXPECT_EQ(d.m_status_text->text(), "Ready");
  EXPECT_EQ(d.m_group->title(), "Trace the Route");
  EXPECT_EQ(d.m_link_action->text().toStdU16String(), GetBaseString(21));
  EXPECT_EQ(d.m_hop_list->headerItem()->text(0), "Nr./Duration");
  EXPECT_EQ(d.m_hop_list->headerItem()->text(1), "IP");
  EXPECT_EQ(d.m_hop_list->columnWidth(0), 160);
  EXPECT_EQ(d.m_hop_list->columnWidth(1), 100);
  EXPECT_EQ(d.m_hop_list->columnWidth(2), 180);
  EXPECT_EQ(d.m_msg_list->columnWidth(0), 380);
  EXPECT_EQ(d.m_ping_list->headerItem()->text(0), "Ping-Result");
  EXPECT_FALSE(dlg->windowIcon().isNull());

  // A language switch puts the German texts and the German link on.
  SetCurrentLng(0);
  d.m_hop_list->setColumnWidth(0, 20);
  d.ApplyLngTexts();
  EXPECT_EQ(d.m_hop_list->headerItem()->text(0), "Nr./Dauer");
  EXPECT_EQ(d.m_hop_list->columnWidth(0), 160);
  EXPECT_EQ(d.m_link_action->text().toStdU16String(), GetBaseString(20));
  EXPECT_EQ(d.m_msg_list->topLevelItemCount(), 3);
}

TEST_F(MainDialogTest, IpColumnWidensForAFullLengthIpv6AddressOnly) {
  CMainDialog& d = Dialog();
  QtListView hops(d.m_hop_list, UiBridge::Create());
  const QString full = QStringLiteral("fefe:fefe:fefe:fefe:fefe:fefe:fefe:fefe");
  struct Case {
    const char16_t* ip;
    bool widens;
  } cases[] = {{u"255.255.255.255\n", false},
               {u"::1\n", false},
               {u"", false},
               {u"fefe:fefe:fefe:fefe:fefe:fefe:fefe:fefe\n", true}};
  for (const Case& c : cases) {
    d.m_hop_list->setColumnWidth(1, 100);
    const int row = hops.AppendRow(u"Please Wait ...");
    hops.SetCellText(row, 1, c.ip);
    const int width = d.m_hop_list->columnWidth(1);
    if (c.widens) {
      EXPECT_GT(width, d.m_hop_list->fontMetrics().horizontalAdvance(full)) << ToUtf8(c.ip);
    } else {
      EXPECT_EQ(width, 100) << ToUtf8(c.ip);
    }
  }
  // Applying the texts again (a language switch) keeps the IPv6 row whole.
  d.ApplyLngTexts();
  EXPECT_GT(d.m_hop_list->columnWidth(1), d.m_hop_list->fontMetrics().horizontalAdvance(full));
  hops.DeleteAllRows();
  d.ApplyLngTexts();
  EXPECT_EQ(d.m_hop_list->columnWidth(1), 100);
}

TEST_F(MainDialogTest, LinkCommandsOpenTheLanguagesAddresses) {
  CMainDialog& d = Dialog();
  struct Case {
    int lng;
    int command;
    std::u16string expected;
  };
  const std::u16string de = GetBaseString(20), en = GetBaseString(21);
  const Case cases[] = {
      {0, kCmdEula, de + u"/?page=apps/Korvelin/Lizenz"},
      {1, kCmdEula, en + u"/?page=apps/Korvelin/Eula"},
      {1, kCmdFaq, en + u"/?page=faq-Korvelin"},
      {0, kCmdHomepage, de + u"/?page=apps/Korvelin"},
      {1, kCmdDonate, en + u"/?page=donate"},
      {0, kCmdLinkButton, GetBaseString(23)},
      {1, kCmdLinkButton, GetBaseString(24)},
  };
  for (const Case& c : cases) {
    SetCurrentLng(c.lng);
    opener_.urls.clear();
    d.OnDialogCommand(c.command, nullptr);
    ASSERT_EQ(opener_.urls.size(), 1u) << c.command;
    EXPECT_EQ(FromUtf8(opener_.urls[0]), c.expected);
  }
  d.OnDialogCommand(kCmdOpenIni, nullptr);
  ASSERT_EQ(opener_.files.size(), 1u);
  EXPECT_EQ(FromUtf8(opener_.files[0]), IniPath());
  d.OnDialogCommand(12345, nullptr);  // nothing
  EXPECT_EQ(opener_.files.size(), 1u);
}

TEST_F(MainDialogTest, EnterTracesLoopbackAndNamesTheRow) {
  CMainDialog& d = Dialog();
  d.m_host_edit->setText("127.0.0.1");
  PressEnter(d.m_host_edit, false);
  ASSERT_TRUE(PumpUntil([&] {
    return d.m_hop_list->topLevelItemCount() == 1 &&
           !d.m_hop_list->topLevelItem(0)->text(2).isEmpty() &&
           d.m_hop_list->topLevelItem(0)->text(2) != QString::fromStdU16String(GetLngString(30)) &&
           d.m_trace_thread->WaitIdle(0);
  })) << "waited 10 s for the named loopback row and the end of the run";
  EXPECT_EQ(d.m_hop_list->topLevelItem(0)->text(1), "127.0.0.1\n");
  EXPECT_TRUE(d.m_hop_list->topLevelItem(0)->text(0).startsWith("  1 / "));
  EXPECT_EQ(d.m_msg_list->topLevelItem(0)->text(0).toStdU16String(), GetLngString(27));
  // The history and the "host" value were written.
  std::u16string host;
  ReadIniString(kEditSection, u"host", &host);
  EXPECT_EQ(host, u"127.0.0.1");
  ASSERT_EQ(HostHistory().size(), 1u);
  EXPECT_EQ(HostHistory()[0].host, u"127.0.0.1");
  EXPECT_NE(d.m_trace_thread_id, 0u);

  // Export: the page lists the row, in a file of the private folder, opened afterwards.
  d.OnDialogCommand(kCmdExportHtml, nullptr);
  ASSERT_EQ(opener_.files.size(), 1u);
  std::ifstream in(opener_.files[0], std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  std::string raw = bytes.str();
  ASSERT_GE(raw.size(), 4u);
  EXPECT_EQ(raw.substr(0, 2), "\xFF\xFE");
  std::u16string page;
  for (size_t i = 2; i + 1 < raw.size(); i += 2)
    page += static_cast<char16_t>(static_cast<uint8_t>(raw[i]) |
                                  (static_cast<uint8_t>(raw[i + 1]) << 8));
  EXPECT_NE(page.find(u"<td>127.0.0.1\n</td>"), std::u16string::npos);
  EXPECT_TRUE(opener_.files[0].ends_with(kHtmlExportFileName));
}

// The unspecified address is no host: Enter and Ctrl+Enter give one clear error line and no row
// (0.0.0.0 is this machine for the kernel, so nothing could leave it even if a probe were sent).
TEST_F(MainDialogTest, AnAddressOfNoHostGivesOneErrorLineAndNoTrace) {
  CMainDialog& d = Dialog();
  const std::u16string line = u"0.0.0.0 is the unspecified address, not a host: nothing is sent";
  for (const bool ctrl : {false, true}) {
    SCOPED_TRACE(ctrl ? "Ctrl+Enter" : "Enter");
    d.m_host_edit->setText("0.0.0.0");
    PressEnter(d.m_host_edit, ctrl);
    ASSERT_TRUE(PumpUntil([&] {
      return d.m_msg_list->topLevelItemCount() > 0 &&
             d.m_msg_list->topLevelItem(0)->text(0).toStdU16String() == line &&
             d.m_trace_thread->WaitIdle(0);
    })) << "waited 10 s for the error line and the end of the run";
    EXPECT_EQ(d.m_hop_list->topLevelItemCount(), 0);
    EXPECT_EQ(d.m_ping_list->topLevelItemCount(), 0);
    // One line for the run, not one per ping.
    int lines = 0;
    for (const QString& text : Column(d.m_msg_list, 0)) lines += text.toStdU16String() == line;
    EXPECT_EQ(lines, ctrl ? 2 : 1);
  }
}

TEST_F(MainDialogTest, ExportInGermanWithEscapedHostAndEmptyList) {
  CMainDialog& d = Dialog();
  SetCurrentLng(0);
  d.ApplyLngTexts();
  d.m_host_edit->setText("a<b&c");
  d.OnDialogCommand(kCmdExportHtml, nullptr);
  d.OnDialogCommand(kCmdExportHtml, nullptr);
  ASSERT_EQ(opener_.files.size(), 2u);
  const std::u16string page = testing::ReadUtf16File(opener_.files[1]);
  EXPECT_NE(page.find(GetLngString(20) + u": a&lt;b&amp;c</b>"), std::u16string::npos);
  EXPECT_NE(page.find(u"<table border=1><tr><td>Nr./Dauer</td><td>IP</td><td>" + GetLngString(20) +
                      u"</td></tr></table>"),
            std::u16string::npos);
  EXPECT_NE(page.find(u"<a href=" + GetBaseString(20) + u"?page=apps/Korvelin>" +
                      GetBaseString(20) + u"</a>"),
            std::u16string::npos);
  int files = 0;
  for (auto& e : fs::directory_iterator(fs::path(opener_.files[1]).parent_path()))
    files += e.path().filename() == kHtmlExportFileName;
  EXPECT_EQ(files, 1);
}

// A loaded language file is outside input like the host text: its texts are escaped in the page.
TEST_F(MainDialogTest, ExportEscapesTheTextsOfALoadedLanguageFile) {
  const std::string hostile = "<script>alert(\"x\")</script> & 'co'";
  const std::string lng_file = folder_ + "/hostile.txt";
  std::ofstream(lng_file) << "20=" << hostile << "\r\n22=" << hostile << "\r\n";
  std::u16string message;
  ASSERT_TRUE(LoadLngFile(lng_file, &message)) << ToUtf8(message);
  CMainDialog& d = Dialog();
  d.ApplyLngTexts();
  d.m_host_edit->setText("h");
  d.OnDialogCommand(kCmdExportHtml, nullptr);
  SetOverrideActive(false);
  ASSERT_EQ(opener_.files.size(), 1u);
  const std::u16string page = testing::ReadUtf16File(opener_.files[0]);
  const std::u16string escaped = u"&lt;script&gt;alert(&quot;x&quot;)&lt;/script&gt; &amp; 'co'";
  EXPECT_EQ(page.find(u"<script>"), std::u16string::npos) << ToUtf8(page);
  EXPECT_NE(page.find(u"<body><b>" + escaped + u": h</b>"), std::u16string::npos) << ToUtf8(page);
  EXPECT_NE(page.find(u"<td>" + escaped + u"</td></tr></table>"), std::u16string::npos)
      << ToUtf8(page);
}

// Another user made the private folder's fixed name first: the export and the translator
// template go to a fresh private folder instead of nowhere.
TEST_F(MainDialogTest, ExportAndTemplateUseAFreshFolderWhenAnotherUserTookTheFixedOne) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give a folder to another user";
  const std::string fixed = folder_ + "/korvelin-" + std::to_string(geteuid());
  ASSERT_EQ(mkdir(fixed.c_str(), 0700), 0);
  ASSERT_EQ(chown(fixed.c_str(), 65534, 65534), 0);
  CMainDialog& d = Dialog();
  d.OnDialogCommand(kCmdExportHtml, nullptr);
  ASSERT_EQ(opener_.files.size(), 1u);
  const fs::path page = opener_.files[0];
  EXPECT_EQ(page.filename(), kHtmlExportFileName);
  EXPECT_NE(page.parent_path(), fs::path(fixed));
  EXPECT_TRUE(fs::is_regular_file(page)) << page;
  std::string template_path, error;
  ASSERT_TRUE(ExportLngTemplate(&template_path, &error)) << error;
  EXPECT_EQ(fs::path(template_path).parent_path(), page.parent_path());
  EXPECT_TRUE(fs::is_regular_file(template_path)) << template_path;
  EXPECT_TRUE(fs::is_empty(fixed));
}

TEST_F(MainDialogTest, CtrlEnterShowsPingListWhereTheHopListWas) {
  CMainDialog& d = Dialog();
  QRect hop_place = d.m_hop_list->geometry();
  d.m_host_edit->setText("127.0.0.1");
  PressEnter(d.m_host_edit, true);
  ASSERT_TRUE(PumpUntil([&] {
    return d.m_ping_list->topLevelItemCount() == 3 && d.m_trace_thread->WaitIdle(0);
  })) << "waited 10 s for three ping rows and the end of the run";
  EXPECT_TRUE(d.m_ping_list->isVisible());
  EXPECT_FALSE(d.m_hop_list->isVisible());
  EXPECT_EQ(d.m_ping_list->geometry(), hop_place);
  EXPECT_EQ(d.m_hop_list->topLevelItemCount(), 0);
  EXPECT_TRUE(d.m_ping_list->topLevelItem(0)->text(0).startsWith("Answer  3 : 127.0.0.1  // 32"));
  for (const QString& line : Column(d.m_msg_list, 0)) {
    EXPECT_NE(line.toStdU16String(), GetLngString(27));
  }
}

TEST_F(MainDialogTest, AutocompleteOffersHistoryAndSeed) {
  std::ofstream(folder_ + "/Korvelin.ini")
      << "[Edit]\nhost=\n[Last-Host-List]\nalpha.test=1000\nbeta.test=1001\n";
  CMainDialog& d = Dialog();
  ASSERT_NE(d.m_host_edit->completer(), nullptr);
  QStringList offered;
  for (int i = 0; i < d.m_completer_model->rowCount(); ++i)
    offered << d.m_completer_model->index(i).data().toString();
  EXPECT_EQ(offered,
            (QStringList{"alpha.test", "beta.test", QString::fromStdU16String(kSeedHost)}));
  d.m_host_edit->setFocus();
  QKeyEvent down(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier);
  QApplication::sendEvent(d.m_host_edit, &down);
  EXPECT_TRUE(d.m_host_edit->completer()->popup()->isVisible());
}

TEST_F(MainDialogTest, EscEndsTheLoopWithExitCodeZeroWhileATraceRuns) {
  CMainDialog& d = Dialog();
  // A trace that keeps waiting: a ping to a black-holed loopback port does not exist, so use
  // the longest local work there is, a trace with name queries, and close right away.
  d.m_host_edit->setText("127.0.0.1");
  PressEnter(d.m_host_edit, false);
  QTimer::singleShot(20, [&] {
    QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(d.m_host_edit, &esc);
  });
  auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(ExecWithDeadline("Esc to end the event loop"), 0);
  const auto loop_ended = std::chrono::steady_clock::now();
  EXPECT_FALSE(d.m_dlg->isVisible());
  // The run may still be inside its history write, whose disk syncs a busy machine stretches to
  // seconds; the loop does not wait for it, the worker ends once it is done.
  EXPECT_TRUE(d.StopRuns(10000)) << "waited 10 s for the run's worker to end after the loop";
  EXPECT_LT(loop_ended - started, 5s) << "the loop ended only after 5 s";
}

}  // namespace
}  // namespace korvelin

namespace korvelin {
namespace {

TEST_F(MainDialogTest, EnterWhileTheSuggestionListIsOpenStillTraces) {
  std::ofstream(folder_ + "/Korvelin.ini") << "[Edit]\nhost=\n[Last-Host-List]\n127.0.0.1=1000\n";
  CMainDialog& d = Dialog();
  d.m_dlg->activateWindow();
  d.m_host_edit->setFocus();
  QCompleter* completer = d.m_host_edit->completer();
  ASSERT_NE(completer, nullptr);
  for (bool ctrl : {false, true}) {
    SCOPED_TRACE(ctrl ? "Ctrl+Enter" : "Enter");
    d.m_host_edit->clear();
    QTest::keyClicks(d.m_host_edit, "127.0.0.1");
    ASSERT_TRUE(PumpUntil([&] { return completer->popup()->isVisible(); }, 2s))
        << "waited 2 s for the suggestion list";
    const uint32_t runs_before = d.m_trace_thread_id;
    // With the list open the key reaches the list, not the host field.
    QTest::keyClick(completer->popup(), Qt::Key_Return,
                    ctrl ? Qt::ControlModifier : Qt::NoModifier);
    EXPECT_FALSE(completer->popup()->isVisible());
    ASSERT_TRUE(PumpUntil([&] {
      return d.m_trace_thread_id != runs_before && d.m_trace_thread->WaitIdle(0);
    })) << "waited 10 s for a new run to start and end";
    // One run, with the field's text, in the mode of the key as it was pressed.
    std::u16string host;
    ReadIniString(kEditSection, u"host", &host);
    EXPECT_EQ(host, u"127.0.0.1");
    EXPECT_EQ(d.m_ping_list->isVisible(), ctrl);
    EXPECT_EQ(d.m_trace_thread_id, runs_before + 1);
  }
}

TEST_F(MainDialogTest, LineFeedsInCellsKeepRowsOnOneLine) {
  CMainDialog& d = Dialog();
  auto* fed = new QTreeWidgetItem(QStringList{"  2 / 0 ms", "10.0.0.2\n", "b"});
  d.m_hop_list->addTopLevelItem(fed);
  auto* plain = new QTreeWidgetItem(QStringList{"  1 / 0 ms", "10.0.0.1", "a"});
  d.m_hop_list->addTopLevelItem(plain);
  d.m_hop_list->setUniformRowHeights(false);
  EXPECT_EQ(d.m_hop_list->visualItemRect(fed).height(),
            d.m_hop_list->visualItemRect(plain).height());
  EXPECT_LT(d.m_hop_list->visualItemRect(fed).height(),
            2 * QFontMetrics(d.m_hop_list->font()).height());
  EXPECT_EQ(fed->text(1), "10.0.0.2\n");  // the cell keeps its text

  // The line feeds are not shown at all: the list paints what its delegate's display text says.
  struct Case {
    QString cell;
    QString shown;
  };
  const Case cases[] = {
      {"10.0.0.2\n", "10.0.0.2"},
      {"Unknown / Timeout 250 Msek. (IP:10.77.1.2\n)",
       "Unknown / Timeout 250 Msek. (IP:10.77.1.2)"},
      {"a\r\nb", "ab"},
      {"plain", "plain"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cell.toStdString());
    fed->setText(2, c.cell);
    QAbstractItemDelegate* delegate =
        d.m_hop_list->itemDelegateForIndex(d.m_hop_list->model()->index(0, 2));
    auto* styled = dynamic_cast<QStyledItemDelegate*>(delegate);
    ASSERT_NE(styled, nullptr);
    EXPECT_EQ(styled->displayText(fed->data(2, Qt::DisplayRole), QLocale()), c.shown);
    EXPECT_EQ(fed->text(2), c.cell);
  }
}

TEST_F(MainDialogTest, HintWrapsInsideItsRectangleInEveryLanguage) {
  CMainDialog& d = Dialog();
  const QRect rect = d.DialogUnitsToPixels(75, 42, 199, 17);
  for (int lng = 0; lng < LanguageCount(); ++lng) {
    if (LanguageName(lng).empty()) continue;
    SCOPED_TRACE(lng);
    SetCurrentLng(lng);
    d.ApplyLngTexts();
    EXPECT_EQ(d.m_hint->geometry(), rect);
    EXPECT_TRUE(d.m_hint->wordWrap());
    // Wrapped at word boundaries, no line runs past the rectangle's right edge.
    const QRect needed = d.m_hint->fontMetrics().boundingRect(
        QRect(0, 0, rect.width(), 10000), Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop,
        d.m_hint->text());
    EXPECT_LE(needed.width(), rect.width()) << d.m_hint->text().toStdString();
    EXPECT_GT(needed.height(), 0);
    if (lng == 1) {  // the reference language shows wholly in the rectangle
      EXPECT_LE(d.m_hint->heightForWidth(rect.width()), rect.height());
    }

    // The whole hint fits below as well: in the dialog font where it fits so, else in a smaller
    // size of that font, with the font's own line spacing or with tight lines.
    const QFont dialog_font = d.m_dlg->font();
    const bool fits_as_is =
        QFontMetrics(dialog_font)
            .boundingRect(QRect(0, 0, rect.width(), 10000),
                          Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop, d.m_hint->text())
            .height() <= rect.height();
    const QFont shown = d.m_hint->font();
    const int step = d.m_hint->LineStep();
    if (fits_as_is) {
      EXPECT_EQ(shown, dialog_font);
      EXPECT_EQ(step, 0);
    } else {
      EXPECT_LT(shown.pointSizeF(), dialog_font.pointSizeF());
      EXPECT_GE(shown.pointSizeF(), StaticText::kSmallestPointSize);
      EXPECT_EQ(shown.family(), dialog_font.family());
    }
    if (step == 0) {
      EXPECT_LE(needed.height(), rect.height()) << d.m_hint->text().toStdString();
    } else {
      // Tight lines: every line as wide as the rectangle at most, all steps inside its height.
      EXPECT_LT(step, d.m_hint->fontMetrics().lineSpacing());
      QString text = d.m_hint->text();
      text.replace(QLatin1Char('\n'), QChar::LineSeparator);
      QTextLayout layout(text, shown, d.m_hint);
      QTextOption option;
      option.setWrapMode(QTextOption::WordWrap);
      layout.setTextOption(option);
      layout.beginLayout();
      int lines = 0;
      for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(rect.width());
        EXPECT_LE(line.naturalTextWidth(), rect.width());
        ++lines;
      }
      layout.endLayout();
      EXPECT_LE(lines * step, rect.height()) << d.m_hint->text().toStdString();
    }
  }
}

TEST_F(MainDialogTest, ControlsCarryAccessibleNamesInTheLanguageShown) {
  CMainDialog& d = Dialog();
  auto name = [](QObject* object) {
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(object);
    return accessible ? accessible->text(QAccessible::Name) : QStringLiteral("(none)");
  };
  auto* label = d.m_dlg->findChild<QLabel*>(QStringLiteral("1021"));
  ASSERT_NE(label, nullptr);
  EXPECT_EQ(label->buddy(), d.m_host_edit);
  QWidget* link = d.m_link_bar->widgetForAction(d.m_link_action);
  ASSERT_NE(link, nullptr);
  struct Case {
    int lng;
    const char* hop_list;
    const char* messages;
    const char* pings;
    const char* group;
  };
  const Case cases[] = {
      {1, "Nr./Duration, IP, Host-Name", "Messages", "Ping-Result", "Trace the Route"},
      {0, "Nr./Dauer, IP, Host-Name", "Meldungen", "Ping-Ergebnis", "Verfolgen der Route"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lng);
    SetCurrentLng(c.lng);
    d.ApplyLngTexts();
    // The host field is announced by its label, the fixed text "Host / IP : ".
    EXPECT_EQ(name(d.m_host_edit).trimmed(), "Host / IP :");
    EXPECT_EQ(name(d.m_hop_list), c.hop_list);
    EXPECT_EQ(name(d.m_msg_list), c.messages);
    EXPECT_EQ(name(d.m_ping_list), c.pings);
    EXPECT_EQ(name(d.m_group), c.group);
    EXPECT_EQ(name(d.m_hint), d.m_hint->text());
    EXPECT_EQ(name(link), d.m_link_action->text());
    EXPECT_EQ(name(d.m_status_text), d.m_status_text->text());
    for (QLabel* icon : d.m_dlg->findChildren<QLabel*>(QStringLiteral("107"))) {
      EXPECT_EQ(name(icon), "Korvelin");
    }
  }
}

}  // namespace
}  // namespace korvelin
