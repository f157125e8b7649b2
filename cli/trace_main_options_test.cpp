// korvelin-trace's -W (host-name query after the trace) and -p (ping mode), run as a program on
// loopback.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// Runs the program with `args`; returns standard output's lines and the exit status.
std::vector<std::string> RunTraceProgram(const std::string& args, int* status) {
  std::string command =
      std::string(KORVELIN_BINARY_DIR) + "/cli/korvelin-trace " + args + " 2>/dev/null";
  FILE* out = popen(command.c_str(), "r");
  std::vector<std::string> lines;
  if (out == nullptr) return lines;
  char buffer[4096];
  while (fgets(buffer, sizeof buffer, out) != nullptr) {
    std::string line(buffer);
    if (!line.empty() && line.back() == '\n') line.pop_back();
    lines.push_back(line);
  }
  *status = pclose(out);
  return lines;
}

TEST(TraceMainOptionsTest, NameQueryFillsTheThirdColumn) {
  int status = -1;
  auto lines = RunTraceProgram("-W 250 127.0.0.1", &status);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(status, 0);
  // duration TAB address TAB name: the name column holds the look-up's answer, never "Query ...".
  size_t second_tab = lines[0].find('\t', lines[0].find('\t') + 1);
  ASSERT_NE(second_tab, std::string::npos);
  std::string name = lines[0].substr(second_tab + 1);
  EXPECT_FALSE(name.empty());
  EXPECT_EQ(name.find("Query"), std::string::npos);
}

TEST(TraceMainOptionsTest, PingModePrintsLinesOldestFirst) {
  int status = -1;
  auto lines = RunTraceProgram("-p -q 3 127.0.0.1", &status);
  ASSERT_EQ(lines.size(), 3u) << "ICMP on loopback not available here";
  EXPECT_EQ(status, 0);
  for (int i = 0; i < 3; ++i) {
    std::string prefix = "Answer  " + std::to_string(i + 1) + " : 127.0.0.1  // 32 Byte //  ";
    EXPECT_EQ(lines[i].substr(0, prefix.size()), prefix);
    EXPECT_NE(lines[i].find(" ms // 110 TTL"), std::string::npos);
  }
}

}  // namespace
