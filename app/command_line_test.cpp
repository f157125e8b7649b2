#include "app/command_line.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <string>
#include <vector>

namespace korvelin {
namespace {

TEST(CommandLineTest, OnlyHelpAndVersionKeepTheWindowShut) {
  struct Case {
    std::vector<const char*> args;
    StartAction action;
  };
  const Case cases[] = {
      {{"korvelin"}, StartAction::kOpenWindow},
      {{"korvelin", "--version"}, StartAction::kPrintVersion},
      {{"korvelin", "--help"}, StartAction::kPrintHelp},
      {{"korvelin", "-platform", "offscreen", "--version"}, StartAction::kPrintVersion},
      {{"korvelin", "--help", "--version"}, StartAction::kPrintHelp},
      {{"korvelin", "--version", "--help"}, StartAction::kPrintVersion},
      {{"korvelin", "-v"}, StartAction::kOpenWindow},
      {{"korvelin", "-h"}, StartAction::kOpenWindow},
      {{"korvelin", "--versions"}, StartAction::kOpenWindow},
      {{"korvelin", "--version=1"}, StartAction::kOpenWindow},
      {{"korvelin", "example.test"}, StartAction::kOpenWindow},
  };
  for (const Case& c : cases) {
    std::string line;
    for (const char* a : c.args) line += std::string(a) + " ";
    SCOPED_TRACE(line);
    EXPECT_EQ(ClassifyArguments(static_cast<int>(c.args.size()), c.args.data()), c.action);
  }
}

// Runs `command` and returns its exit status and standard output.
int RunCommand(const std::string& command, std::string* out) {
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return -1;
  char buffer[4096];
  size_t n;
  out->clear();
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out->append(buffer, n);
  const int status = pclose(pipe);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The built program, with no display of any kind: the toolkit would abort if it were started.
TEST(CommandLineTest, TheProgramAnswersWithoutADisplay) {
  const std::string program = std::string(KORVELIN_BINARY_DIR) + "/app/korvelin";
  const std::string env = "timeout -k 1 20 env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=xcb ";
  std::string out;
  EXPECT_EQ(RunCommand(env + program + " --version", &out), 0);
  EXPECT_EQ(out, "Korvelin 1.33\n");
  EXPECT_EQ(RunCommand(env + program + " --help", &out), 0);
  EXPECT_EQ(out, UsageText());
  EXPECT_EQ(out.rfind("Usage: korvelin", 0), 0u) << out;
  // The keys, in one block: each of them on a line of its own, with what it does.
  const size_t keys = out.find("\nKeys:\n");
  ASSERT_NE(keys, std::string::npos) << out;
  const std::string block = out.substr(keys, out.find("\n\n", keys + 1) - keys);
  for (const char* key : {"  Enter ", "  Ctrl+Enter ", "  Shift+Enter ", "  Up/Down ", "  Esc "}) {
    EXPECT_NE(block.find(std::string("\n") + key), std::string::npos) << key << " in\n" << block;
  }
  // Any other argument starts the toolkit, which finds no display and fails.
  EXPECT_NE(RunCommand(env + program + " --frobnicate 2>/dev/null", &out), 0);
}

}  // namespace
}  // namespace korvelin
