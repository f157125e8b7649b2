// The exporter's targets file: good lines, garbage with its line numbers, the limits, the file.
#include "cli/exporter_targets.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "testing/test_folder.h"

namespace korvelin {
namespace {

TEST(ExporterTargetsTest, LinesAreReadOrReportedWithTheirNumber) {
  const std::string text =
      "# targets of the lab\n"
      "target.chain.test\n"
      "\n"
      "   10.77.0.2   interval=500   # router 1\n"
      "[fd00:77:3::2] interval=2s\r\n"
      "fd00:77:1::2 protocol=icmp interval=1500ms\n"
      "r\xc3\xb6.chain.test\n"
      "bad host\n"
      "target.chain.test\n"
      "u.test protocol=udp port=53\n"
      "t.test protocol=tcp\n"
      "x.test protocol=carrier-pigeon\n"
      "x.test port=80\n"
      "t.test protocol=icmp\n"
      "x.test interval=50\n"
      "x.test interval=soon\n"
      "x.test colour=blue\n"
      "x.test interval=1s interval=2s\n"
      "--help\n"
      "evil\x1b[2J.test\n"
      "\xff\xfe/etc/passwd\n" +
      std::string(300, 'a') + "\n" + "x.test protocol=udp port=0\n" + "last.test";
  std::vector<ExporterTarget> targets;
  std::vector<std::string> problems;
  ParseTargets(text, "t.conf", &targets, &problems);
  const std::vector<ExporterTarget> expected = {
      {"target.chain.test", "", 0, 0},
      {"10.77.0.2", "", 0, 500},
      {"[fd00:77:3::2]", "", 0, 2000},
      {"fd00:77:1::2", "icmp", 0, 1500},
      {"r\xc3\xb6.chain.test", "", 0, 0},
      {"u.test", "udp", 53, 0},
      {"t.test", "tcp", 0, 0},
      {"last.test", "", 0, 0},
  };
  EXPECT_EQ(targets, expected);
  const std::vector<std::string> said = {
      "t.conf:8: 'host' is not KEY=VALUE (protocol=, port= or interval=)",
      "t.conf:9: 'target.chain.test' is already a target (line 2)",
      "t.conf:12: unknown protocol 'carrier-pigeon' (icmp, udp or tcp)",
      "t.conf:13: a port needs protocol=udp or protocol=tcp",
      "t.conf:14: 't.test' is already a target (line 11)",
      "t.conf:15: interval '50' is not 100 to 60000 ms (as 1000, 1000ms or 1s)",
      "t.conf:16: interval 'soon' is not 100 to 60000 ms (as 1000, 1000ms or 1s)",
      "t.conf:17: unknown key 'colour' (protocol, port or interval)",
      "t.conf:18: 'interval' given twice",
      "t.conf:19: the host '--help' begins with '-'",
      "t.conf:20: the host 'evil?[2J.test' holds a character no host name or address has",
      "t.conf:21: the host '\xff\xfe/etc/passwd' holds a character no host name or address has",
      "t.conf:22: the host is longer than 253 characters",
      "t.conf:23: port '0' is not a number from 1 to 65535",
  };
  EXPECT_EQ(problems, said);
}

TEST(ExporterTargetsTest, CommandLineHostsComeFirstAndTheCountIsBounded) {
  std::vector<ExporterTarget> targets = {{"a.test", "", 0, 0}};
  std::vector<std::string> problems;
  std::string text = "a.test\n";
  for (size_t i = 0; i < kMaxExporterTargets + 5; ++i) text += "h" + std::to_string(i) + ".test\n";
  ParseTargets(text, "big", &targets, &problems);
  EXPECT_EQ(targets.size(), kMaxExporterTargets);
  ASSERT_EQ(problems.size(), 2u);
  EXPECT_EQ(problems[0], "big:1: 'a.test' is already a target");
  EXPECT_EQ(problems[1], "big:1001: more than 1000 targets; this one and the rest are left out");
}

TEST(ExporterTargetsTest, OnlyASmallRegularFileIsRead) {
  TestFolder folder;
  const std::string good = folder.path() + "/targets";
  std::ofstream(good) << "target.chain.test\nnope nope\n";
  std::vector<ExporterTarget> targets;
  std::vector<std::string> problems;
  std::string error;
  ASSERT_TRUE(ReadTargetsFile(good, &targets, &problems, &error)) << error;
  EXPECT_EQ(targets.size(), 1u);
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_EQ(problems[0].rfind(good + ":2: ", 0), 0u) << problems[0];

  const std::string large = folder.path() + "/large";
  std::ofstream(large) << std::string(kMaxTargetsFileBytes + 1, '#');
  const std::string fifo = folder.path() + "/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string& path : {large, fifo, folder.path(), folder.path() + "/missing"}) {
    targets.clear();
    error.clear();
    EXPECT_FALSE(ReadTargetsFile(path, &targets, &problems, &error)) << path;
    EXPECT_NE(error.find(path), std::string::npos) << error;
    EXPECT_TRUE(targets.empty());
  }
}

}  // namespace
}  // namespace korvelin
