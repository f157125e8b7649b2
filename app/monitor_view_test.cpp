// The monitor view on a scripted snapshot (offscreen): the host in view in every language, the
// headers not cut, the loss colours and markers, the destination, the recent probes' chart in its
// column and the chart of the chosen hop below the list.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QHeaderView>
#include <QImage>
#include <QTreeView>
#include <QTreeWidget>

#include "app/main_dialog.h"
#include "app/monitor_list.h"
#include "app/monitor_table_model.h"
#include "lang/language_table.h"
#include "report/loss_severity.h"
#include "report/monitor_columns.h"
#include "testing/window_test_env.h"
#include "ui/latency_chart_view.h"
#include "ui/loss_colors.h"
#include "ui/menu_item_style.h"

namespace korvelin {
namespace {

// A hop answering from `address` after `ms`, every `lose_every`-th probe lost (0: none), for
// `rounds` rounds; address null: a silent hop.
MonitorHop Hop(int number, const char* address, double ms, int lose_every, int rounds,
               const char* name = "") {
  MonitorHop hop;
  hop.hop = number;
  hop.name = name;
  if (name[0] != '\0') hop.address_names = {name};
  const IpAddress from = address != nullptr ? IpAddress::V4(inet_addr(address)) : IpAddress();
  for (int round = 1; round <= rounds; ++round) {
    MonitorSample sample;
    sample.round = static_cast<uint32_t>(round);
    hop.stats.AddSent();
    const bool lost = address == nullptr || (lose_every > 0 && round % lose_every == 0);
    if (lost) {
      hop.stats.AddLost();
      sample.rtt_us = MonitorSample::kLost;
    } else {
      const int64_t us = static_cast<int64_t>(ms * 1000) + (round % 3) * 100;
      hop.stats.AddAnswer(from, us);
      sample.rtt_us = static_cast<int32_t>(us);
      sample.address = 0;
    }
    hop.samples.push_back(sample);
  }
  return hop;
}

MonitorSnapshotPtr ChainSnapshot() {
  auto snapshot = std::make_shared<MonitorSnapshot>();
  snapshot->destination = IpAddress::V4(inet_addr("10.77.3.2"));
  snapshot->interval_ms = 1000;
  snapshot->rounds = 40;
  snapshot->hops.push_back(Hop(1, "10.77.0.2", 0.5, 0, 40, "router1.chain.test"));
  snapshot->hops.push_back(Hop(2, nullptr, 0, 0, 40));
  snapshot->hops.push_back(Hop(3, "10.77.2.2", 3, 2, 40));                        // half lost
  snapshot->hops.push_back(Hop(4, "10.77.3.2", 5, 25, 40, "target.chain.test"));  // 1 of 40
  return snapshot;
}

int ColumnOf(const char* id) {
  const auto& columns = MonitorWindowColumns();
  for (size_t c = 0; c < columns.size(); ++c) {
    if (std::string_view(columns[c]->id) == id) return static_cast<int>(c);
  }
  return -1;
}

class MonitorViewTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { WindowTestEnv::SetUpProcess(); }
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(env_.SetUp("view", "[Edit]\nhost=10.77.3.2\n"));
    dialog_ = std::make_unique<CMainDialog>();
    dialog_->CreateMainDialog()->show();
    // The monitor's place as Shift+Enter makes it, with a scripted snapshot instead of a run.
    list_ = dialog_->m_monitor_list;
    ShowSnapshot(ChainSnapshot());
  }
  void TearDown() override {
    dialog_.reset();
    env_.TearDown();
  }
  void ShowSnapshot(MonitorSnapshotPtr snapshot) {
    if (!dialog_->MonitorListShown()) dialog_->ShowMonitorPlace();
    ShowMonitorSnapshot(list_, std::move(snapshot));
    dialog_->ShowChosenHopChart();
    QCoreApplication::processEvents();
  }
  QImage CellImage(int row, int column) {
    const QRect cell = list_->visualRect(list_->model()->index(row, column));
    return list_->viewport()->grab(cell).toImage();
  }
  // How many pixels of `image` are close to `color`.
  static int PixelsNear(const QImage& image, const QColor& color) {
    int count = 0;
    for (int y = 0; y < image.height(); ++y) {
      for (int x = 0; x < image.width(); ++x) {
        const QColor pixel = image.pixelColor(x, y);
        if (std::abs(pixel.red() - color.red()) + std::abs(pixel.green() - color.green()) +
                std::abs(pixel.blue() - color.blue()) <
            40) {
          ++count;
        }
      }
    }
    return count;
  }

  WindowTestEnv env_;
  std::unique_ptr<CMainDialog> dialog_;
  QTreeView* list_ = nullptr;
};

TEST_F(MonitorViewTest, HostInViewAndHeadersWholeInEveryLanguage) {
  const int host = ColumnOf("host");
  ASSERT_EQ(host, 1);
  QHeaderView* header = list_->header();
  for (int lng = 0; lng < LanguageCount(); ++lng) {
    SetCurrentLng(lng);
    dialog_->ApplyLngTexts();
    QCoreApplication::processEvents();
    SCOPED_TRACE(testing::Message() << "language " << lng);
    // The host column ends inside the list at the window's default size: no scrolling needed.
    EXPECT_LE(header->sectionViewportPosition(host) + header->sectionSize(host),
              list_->viewport()->width());
    EXPECT_EQ(list_->model()->index(0, host).data().toString(), "router1.chain.test");
    EXPECT_EQ(list_->model()->index(2, host).data().toString(), "10.77.2.2");
    EXPECT_EQ(list_->model()->index(0, host).data(Qt::ToolTipRole).toString().toStdString(),
              "10.77.0.2 (router1.chain.test)");
    // No header is cut: each section holds its text with the style's margins.
    for (int c = 0; c < list_->model()->columnCount(); ++c) {
      const QString text = list_->model()->headerData(c, Qt::Horizontal).toString();
      EXPECT_GE(header->sectionSize(c), header->fontMetrics().horizontalAdvance(text) + 8)
          << text.toStdString();
    }
  }
  SetCurrentLng(1);
}

// A balanced hop that answered from several addresses: its host cell (name, or address) says how
// many more there are, its tooltip lists them all, the latest first; a hop of one address has
// no mark.
TEST_F(MonitorViewTest, AHopOfSeveralAddressesIsMarkedAndItsTooltipListsThem) {
  const int host = ColumnOf("host");
  auto snapshot = std::make_shared<MonitorSnapshot>(*ChainSnapshot());
  const struct {
    int row;
    const char* name;
    const char* cell;
    const char* tooltip;
  } cases[] = {
      {1, "", "10.77.11.2 (+2)", "10.77.11.2\n10.77.1.2\n10.77.12.2"},
      {2, "router3.chain.test", "router3.chain.test (+2)",
       "10.77.11.2 (router3.chain.test)\n10.77.1.2\n10.77.12.2"},
  };
  for (const auto& c : cases) {
    MonitorHop& hop = snapshot->hops[static_cast<size_t>(c.row)];
    hop.stats = MonitorHopStats();
    for (const char* address : {"10.77.1.2", "10.77.11.2", "10.77.12.2", "10.77.11.2"}) {
      hop.stats.AddSent();
      hop.stats.AddAnswer(IpAddress::V4(inet_addr(address)), 1000);
    }
    hop.name = c.name;
    hop.address_names = {"", c.name};
  }
  ShowSnapshot(snapshot);
  const QAbstractItemModel* model = list_->model();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cell);
    EXPECT_EQ(model->index(c.row, host).data().toString().toStdString(), c.cell);
    EXPECT_EQ(model->index(c.row, host).data(Qt::ToolTipRole).toString().toStdString(), c.tooltip);
  }
  EXPECT_EQ(model->index(0, host).data().toString(), "router1.chain.test");
  EXPECT_EQ(model->index(3, host).data().toString(), "target.chain.test");
}

// Who holds each hop's address and where, in the last four columns: AS, Country, AS name, City,
// names from the network cleaned; empty while unknown.
TEST_F(MonitorViewTest, HopInformationInTheLastFourColumns) {
  const int count = list_->model()->columnCount();
  const std::vector<int> columns = {ColumnOf("asn"), ColumnOf("country"), ColumnOf("as_name"),
                                    ColumnOf("city")};
  EXPECT_EQ(columns, (std::vector<int>{count - 4, count - 3, count - 2, count - 1}));
  auto snapshot = std::make_shared<MonitorSnapshot>(*ChainSnapshot());
  snapshot->hops[0].as_info = {64500, "Chain-Net\x1b[2J One", "10.77.0.0/24", "DE", "Berlin"};
  snapshot->hops[3].as_info.country = "JP";
  ShowSnapshot(snapshot);
  const QAbstractItemModel* model = list_->model();
  const std::vector<std::vector<std::string>> expected = {
      {"64500", "DE", "Chain-Net?[2J One", "Berlin"},
      {"", "", "", ""},
      {"", "", "", ""},
      {"", "JP", "", ""}};
  for (int row = 0; row < 4; ++row) {
    std::vector<std::string> cells;
    for (int column : columns)
      cells.push_back(model->index(row, column).data().toString().toStdString());
    EXPECT_EQ(cells, expected[static_cast<size_t>(row)]) << "row " << row;
  }
  // Numbers to the right, texts to the left.
  EXPECT_EQ(model->index(0, columns[0]).data(Qt::TextAlignmentRole).value<Qt::Alignment>() &
                Qt::AlignHorizontal_Mask,
            Qt::AlignRight);
  EXPECT_EQ(model->index(0, columns[2]).data(Qt::TextAlignmentRole).value<Qt::Alignment>() &
                Qt::AlignHorizontal_Mask,
            Qt::AlignLeft);
}

TEST_F(MonitorViewTest, LossCellsCarryTheirColourAndMarkerAndTheDestinationIsMarked) {
  const int loss = ColumnOf("loss");
  const QAbstractItemModel* model = list_->model();
  struct Case {
    int row;
    LossSeverity severity;
    const char* text;
  };
  for (const Case& c :
       {Case{0, LossSeverity::kNone, "0.0"}, Case{1, LossSeverity::kAll, "100.0 ×"},
        Case{2, LossSeverity::kMuch, "50.0 !!"}, Case{3, LossSeverity::kSome, "2.5 !"}}) {
    SCOPED_TRACE(c.text);
    const QModelIndex index = model->index(c.row, loss);
    EXPECT_EQ(index.data().toString(), QString::fromUtf8(c.text));
    EXPECT_EQ(index.data(MonitorTableModel::kLossSeverityRole).toInt(),
              static_cast<int>(c.severity));
    EXPECT_FALSE(index.data(Qt::ToolTipRole).toString().isEmpty());
    // The cell shows its colour, which stands out from the list's background.
    for (bool dark : {false, true}) {
      QPalette palette = QApplication::palette();
      if (dark) {
        palette.setColor(QPalette::Base, QColor(0x1E, 0x1E, 0x1E));
        palette.setColor(QPalette::Text, QColor(0xE0, 0xE0, 0xE0));
      }
      list_->setPalette(palette);
      const QColor color = LossColor(c.severity, LossKind::kUnknown, palette);
      const QImage image = CellImage(c.row, loss);
      if (c.severity == LossSeverity::kNone) {
        EXPECT_EQ(PixelsNear(image, LossColor(LossSeverity::kSome, LossKind::kUnknown, palette)),
                  0);
      } else {
        EXPECT_GT(PixelsNear(image, color), 3) << "dark " << dark;
        EXPECT_GE(ContrastRatio(color, palette.color(QPalette::Base)), 3.0);
      }
    }
  }
  list_->setPalette(QApplication::palette());
  EXPECT_EQ(model->index(3, loss).data(Qt::ToolTipRole).toString(), "Loss: some");
  for (int row = 0; row < 4; ++row) {
    EXPECT_EQ(model->index(row, 0).data(MonitorTableModel::kDestinationRole).toBool(), row == 3);
  }
  EXPECT_EQ(model->index(3, 0).data(Qt::ToolTipRole).toString(), "Destination");
}

TEST_F(MonitorViewTest, RecentColumnAndTheChartBelowFollowTheSamplesAndTheSelection) {
  const int recent = ColumnOf("recent");
  const QColor loss = LossColor(LossSeverity::kAll, LossKind::kUnknown, list_->palette());
  // The lossy hop's sparkline has loss ticks; the clean hop's has none.
  EXPECT_GT(PixelsNear(CellImage(2, recent), loss), 10);
  EXPECT_EQ(PixelsNear(CellImage(0, recent), loss), 0);

  // None selected: the destination's chart, with one gap for its one lost probe.
  LatencyChartView* chart = dialog_->m_hop_chart;
  ASSERT_NE(chart->hop(), nullptr);
  EXPECT_EQ(chart->hop()->hop, 4);
  LatencyChartLayout layout = chart->CurrentLayout();
  EXPECT_EQ(layout.loss_x.size(), 1u);
  EXPECT_EQ(layout.lines.size(), 2u);
  EXPECT_EQ(layout.max_ms, 10);
  EXPECT_FALSE(layout.time_ticks.empty());
  // The lossy hop once chosen: 20 gaps, and its loss ticks painted in the chart.
  list_->setCurrentIndex(list_->model()->index(2, 0));
  QCoreApplication::processEvents();
  EXPECT_EQ(chart->hop()->hop, 3);
  layout = chart->CurrentLayout();
  EXPECT_EQ(layout.loss_x.size(), 20u);
  const QImage picture = chart->grab().toImage();
  EXPECT_GT(PixelsNear(picture, loss), 100);
  EXPECT_EQ(chart->accessibleName(), "Chart of hop 3");
  // A new snapshot keeps the chosen hop.
  ShowSnapshot(ChainSnapshot());
  EXPECT_EQ(chart->hop()->hop, 3);
  list_->clearSelection();
  QCoreApplication::processEvents();
  EXPECT_EQ(chart->hop()->hop, 4);
}

TEST_F(MonitorViewTest, LimitedLossTakesItsOwnColourOnceThePathAnalysisSaysSo) {
  const int loss = ColumnOf("loss");
  // The analysis' verdict: hop 3 only limits its answers (the hops behind it lose nothing).
  SetLossKindSource([](const MonitorSnapshot&, const MonitorHop& hop) {
    return hop.hop == 3 ? LossKind::kLimited : LossKind::kReal;
  });
  ShowSnapshot(ChainSnapshot());
  const QModelIndex index = list_->model()->index(2, loss);
  EXPECT_EQ(index.data(MonitorTableModel::kLossKindRole).toInt(),
            static_cast<int>(LossKind::kLimited));
  EXPECT_EQ(index.data(Qt::ToolTipRole).toString().toStdString(),
            "Loss: much\nLimited by the router, not real loss");
  const QImage image = CellImage(2, loss);
  EXPECT_GT(PixelsNear(image, LossColor(LossSeverity::kMuch, LossKind::kLimited, list_->palette())),
            3);
  EXPECT_EQ(PixelsNear(image, LossColor(LossSeverity::kMuch, LossKind::kReal, list_->palette())),
            0);
  SetLossKindSource(nullptr);
}

TEST_F(MonitorViewTest, TheLossTooltipSaysWhyTheSnapshotsVerdictIsWhatItIs) {
  const int loss = ColumnOf("loss");
  auto snapshot = std::make_shared<MonitorSnapshot>(*ChainSnapshot());
  LossVerdict& limited = snapshot->hops[2].loss;
  limited.kind = LossKind::kLimited;
  limited.behind_hop = 4;
  limited.compared_rounds = 20;
  limited.lost_here = 10;
  limited.lost_behind = 0;
  snapshot->hops[3].loss.kind = LossKind::kReal;
  ShowSnapshot(snapshot);
  EXPECT_EQ(list_->model()->index(2, loss).data(Qt::ToolTipRole).toString().toStdString(),
            "Loss: much\nLimited by the router, not real loss\nLimited loss: hop 4 behind it lost "
            "0 of the same 20 rounds (here: 10). This router limits its own answers; packets "
            "through it are not lost.");
  EXPECT_TRUE(list_->model()
                  ->index(3, loss)
                  .data(Qt::ToolTipRole)
                  .toString()
                  .endsWith("\nReal loss: it carries on to the hops behind."));
}

}  // namespace
}  // namespace korvelin
