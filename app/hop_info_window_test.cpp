// The window's trace with AS numbers and places, with real parts: the real window (offscreen) and
// its real engine in the client namespace of a namespace chain, as the user nobody; dnsmasq
// beside the chain serving the IP-to-ASN records (one AS name hostile HTML), and a .mmdb file
// written at test time. The window runs in a forked child, so the test program itself never
// holds a toolkit or a namespace; the child's checks are the test's (its exit status says).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTreeWidget>
#include <chrono>
#include <string>
#include <vector>

#include "app/html_export.h"
#include "app/main_dialog.h"
#include "app/trace_run.h"
#include "lang/string_lookup.h"
#include "settings/hop_info_settings.h"
#include "testing/netns_chain.h"
#include "testing/netns_test_util.h"
#include "testing/test_folder.h"
#include "testing/test_mmdb.h"
#include "testing/unprivileged_program.h"
#include "testing/utf16_file.h"
#include "testing/window_test_env.h"

namespace korvelin {
namespace {

using namespace std::chrono_literals;

constexpr char kHostile[] = "<script>alert(1)</script> & <b>Net</b>";

std::vector<std::string> NameServerRecords() {
  return {
      "--local=/asn.test/",
      "--txt-record=2.0.77.10.origin.asn.test,64500 | 10.77.0.0/24 | DE | ripencc | 2001-01-01",
      std::string("--txt-record=AS64500.asn.test,64500 | DE | ripencc | 2001-01-01 | ") + kHostile,
      // Router 3's AS has no names record.
      "--txt-record=2.2.77.10.origin.asn.test,64502 | 10.77.2.0/24 | NL | ripencc | 2001-01-01",
      "--txt-record=2.3.77.10.origin.asn.test,64503 | 10.77.3.0/24 | JP | apnic | 2001-01-01",
      "--txt-record=AS64503.asn.test,64503 | JP | apnic | 2001-01-01 | Target Net",
  };
}

void PressEnter(QWidget* target) {
  QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
  QApplication::sendEvent(target, &press);
}

// A column's cells as UTF-8, so a failure prints them readably.
std::vector<std::string> Column(QTreeWidget* tree, int column) {
  std::vector<std::string> texts;
  for (int i = 0; i < tree->topLevelItemCount(); ++i)
    texts.push_back(tree->topLevelItem(i)->text(column).toStdString());
  return texts;
}

// Enter with `host` and waits for the run's end; false (and a failure) after 30 s.
bool TraceToTheEnd(CMainDialog& d, const QString& host) {
  d.m_host_edit->setText(host);
  PressEnter(d.m_host_edit);
  const bool ended = PumpUntil(
      [&] {
        return d.m_hop_list->topLevelItemCount() == 4 && d.m_trace_thread->WaitIdle(0) &&
               !d.m_hop_list->topLevelItem(3)->text(2).isEmpty();
      },
      30s);
  EXPECT_TRUE(ended) << "waited 30 s for the four rows and the end of the run";
  return ended;
}

// The child's part: the window in the client namespace, as nobody.
void WindowInTheChain(const testing::NetnsChain& chain, const std::string& mmdb) {
  ASSERT_TRUE(chain.EnterClient());
  ASSERT_TRUE(testing::DropToNobody());
  WindowTestEnv::SetUpProcess();
  WindowTestEnv env;
  ASSERT_NO_FATAL_FAILURE(env.SetUp(
      "asview", "[Korvelin]\nm_ping_time_out=300\nm_asn_lookups=1\n"
                "m_asn_origin=origin.asn.test\nm_asn_origin6=origin6.asn.test\n"
                "m_asn_names=asn.test\nm_geoip_file=" + mmdb + "\n[Edit]\nhost=\n"));
  {
    CMainDialog d;
    d.CreateMainDialog()->show();
    // With a source on, the empty list has the columns from the start.
    EXPECT_EQ(d.m_hop_list->columnCount(), 5);
    ASSERT_TRUE(TraceToTheEnd(d, "target.chain.test"));
    // The DNS answers come after the trace; the run ends only once they are written.
    EXPECT_EQ(Column(d.m_hop_list, kHopAsColumn),
              (std::vector<std::string>{std::string("AS64500 ") + kHostile, "", "AS64502",
                                        "AS64503 Target Net"}));
    // The database's country wins over the registration's.
    EXPECT_EQ(Column(d.m_hop_list, kHopCountryColumn),
              (std::vector<std::string>{"DE", "", "FR", "JP"}));
    EXPECT_EQ(Column(d.m_hop_list, 1)[0], "10.77.0.2\n");
    EXPECT_EQ(Column(d.m_hop_list, 2)[0], "router1.chain.test");
    QTreeWidgetItem* header = d.m_hop_list->headerItem();
    EXPECT_EQ(header->text(kHopAsColumn).toStdU16String(), GetLngString(173));
    EXPECT_EQ(header->text(kHopCountryColumn).toStdU16String(), GetLngString(174));

    // The export carries the columns; the hostile name is text in its cell, nothing more.
    d.OnDialogCommand(kCmdExportHtml, nullptr);
    ASSERT_EQ(env.opener.files.size(), 1u);
    const std::u16string page = testing::ReadUtf16File(env.opener.files[0]);
    EXPECT_NE(page.find(u"<td>" + GetLngString(20) + u"</td><td>" + GetLngString(173) +
                        u"</td><td>" + GetLngString(174) + u"</td></tr>"),
              std::u16string::npos);
    EXPECT_NE(page.find(u"<td>AS64500 &lt;script&gt;alert(1)&lt;/script&gt; &amp; "
                        u"&lt;b&gt;Net&lt;/b&gt;</td><td>DE</td></tr>"),
              std::u16string::npos);
    EXPECT_EQ(page.find(u"<script"), std::u16string::npos);
    EXPECT_EQ(page.find(u"<b>Net"), std::u16string::npos);

    // Both sources off: the next trace has the list's three columns only, and so has its page.
    SetHopInfoConfigForTest(HopInfoConfig{});
    ASSERT_TRUE(TraceToTheEnd(d, "target.chain.test"));
    EXPECT_EQ(d.m_hop_list->columnCount(), 3);
    d.OnDialogCommand(kCmdExportHtml, nullptr);
    ASSERT_EQ(env.opener.files.size(), 2u);
    const std::u16string plain = testing::ReadUtf16File(env.opener.files[1]);
    EXPECT_NE(plain.find(u"<td>" + GetLngString(20) + u"</td></tr>"), std::u16string::npos);
    EXPECT_EQ(plain.find(u"AS64500"), std::u16string::npos);
    EXPECT_TRUE(d.StopRuns(5000));
  }
  env.TearDown();
}

TEST(HopInfoWindowTest, TheTraceFillsAsAndCountryAndTheExportKeepsThemInert) {
  if (!testing::IsRoot()) GTEST_SKIP() << "needs root for network namespaces";
  if (access("/usr/sbin/dnsmasq", X_OK) != 0) GTEST_SKIP() << "needs dnsmasq (dnsmasq-base)";
  TestFolder folder;
  const std::string mmdb = folder.File("chain.mmdb");
  if (!testing::MakeTestMmdb(mmdb, testing::ChainMmdbEntries())) {
    GTEST_SKIP() << "perl with MaxMind::DB::Writer (libmaxmind-db-writer-perl) is missing";
  }
  // nobody reads the database.
  ASSERT_EQ(chmod(folder.path().c_str(), 0755), 0);
  ASSERT_EQ(chmod(mmdb.c_str(), 0644), 0);
  testing::NetnsChain chain;
  ASSERT_TRUE(chain.Up("plain"));
  ASSERT_TRUE(chain.StartNameServer(NameServerRecords()));
  const int status = testing::RunInChild(
      [&] {
        WindowInTheChain(chain, mmdb);
        return ::testing::Test::HasFailure() ? 1 : 0;
      },
      /*fresh_netns=*/false, 90s);
  EXPECT_EQ(status, 0) << "the window's checks failed (above) or it did not end in 90 s";
}

}  // namespace
}  // namespace korvelin
