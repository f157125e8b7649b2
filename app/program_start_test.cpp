// The built korvelin started as a separate process, offscreen: it refuses to run with elevated
// privileges for an ordinary user, and its test-only rows file is written only as a new file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "testing/test_folder.h"

namespace korvelin {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr uid_t kNobody = 65534;

std::string Program() { return std::string(KORVELIN_BINARY_DIR) + "/app/korvelin"; }

struct Outcome {
  int code = -1;       // the exit code; -1 when the program did not end before the deadline
  std::string output;  // standard output and standard error together
};

// Runs `args` with exactly `env` as its environment, up to `limit`; a program still running
// then is killed.
Outcome RunProgram(const std::vector<std::string>& args, const std::vector<std::string>& env,
                   std::chrono::milliseconds limit = 5s) {
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) return {};
  pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], 1);
    dup2(out[1], 2);
    std::vector<char*> argv, envp;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    argv.push_back(nullptr);
    envp.push_back(nullptr);
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  close(out[1]);
  Outcome outcome;
  auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left <= 0ms) break;
    pollfd p{out[0], POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    char buffer[4096];
    ssize_t n = read(out[0], buffer, sizeof buffer);
    if (n <= 0) break;  // the program closed its output: it has ended
    outcome.output.append(buffer, static_cast<size_t>(n));
  }
  close(out[0]);
  int status = 0;
  while (std::chrono::steady_clock::now() < deadline) {
    if (waitpid(pid, &status, WNOHANG) == pid) {
      outcome.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      return outcome;
    }
    std::this_thread::sleep_for(5ms);
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  outcome.output += "\n[did not end within " + std::to_string(limit.count()) + " ms]";
  return outcome;
}

// The environment of an offscreen start that closes itself a second after the first paint.
std::vector<std::string> OffscreenEnv(const std::string& home) {
  return {"QT_QPA_PLATFORM=offscreen",           "HOME=" + home,
          "XDG_CONFIG_HOME=" + home + "/config", "LC_ALL=C",
          "KORVELIN_STARTUP_REPORT=1",           "PATH=/usr/bin:/bin"};
}

class ProgramStartTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(folder_.path().empty());
    ASSERT_TRUE(fs::exists(Program())) << Program();
  }
  TestFolder folder_;
};

TEST_F(ProgramStartTest, AnOrdinaryUserWithAFileCapabilityIsRefusedBeforeTheWindow) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to set a file capability and switch users";
  if (access("/usr/sbin/setcap", X_OK) != 0 || access("/usr/bin/setpriv", X_OK) != 0) {
    GTEST_SKIP() << "needs setcap (libcap2-bin) and setpriv (util-linux)";
  }
  // A copy the unprivileged user can reach and run, first with cap_net_raw+ep, then without.
  chmod(folder_.path().c_str(), 0755);
  const std::string home = folder_.File("home");
  fs::create_directories(home);
  ASSERT_EQ(chown(home.c_str(), kNobody, kNobody), 0);
  const std::string copy = folder_.File("korvelin");
  fs::copy_file(Program(), copy);
  chmod(copy.c_str(), 0755);
  Outcome setcap = RunProgram({"/usr/sbin/setcap", "cap_net_raw+ep", copy}, {"PATH=/usr/bin:/bin"});
  ASSERT_EQ(setcap.code, 0) << setcap.output;

  const std::vector<std::string> as_nobody = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534",
                                              "--clear-groups"};
  std::vector<std::string> args = as_nobody;
  args.push_back(copy);
  Outcome refused = RunProgram(args, OffscreenEnv(home));
  EXPECT_EQ(refused.code, 1) << refused.output;
  EXPECT_NE(refused.output.find("refusing to run with elevated privileges"), std::string::npos)
      << refused.output;
  EXPECT_NE(refused.output.find("net.ipv4.ping_group_range"), std::string::npos) << refused.output;
  EXPECT_NE(refused.output.find("only korvelin-trace may be given cap_net_raw"), std::string::npos)
      << refused.output;
  EXPECT_EQ(refused.output.find("shown"), std::string::npos) << "the window came up";

  Outcome removed = RunProgram({"/usr/sbin/setcap", "-r", copy}, {"PATH=/usr/bin:/bin"});
  ASSERT_EQ(removed.code, 0) << removed.output;
  args = as_nobody;
  args.push_back(copy);
  Outcome started = RunProgram(args, OffscreenEnv(home));
  EXPECT_EQ(started.code, 0) << started.output;
  EXPECT_NE(started.output.find("shown"), std::string::npos) << started.output;
  EXPECT_EQ(started.output.find("refusing"), std::string::npos) << started.output;
}

TEST_F(ProgramStartTest, RowsFileIsWrittenOnlyAsANewFile) {
  const std::string home = folder_.File("home");
  fs::create_directories(home);
  const std::string target = folder_.File("precious.txt");
  WriteFileBytes(target, "keep me\n");
  const std::string link = folder_.File("rows-link.txt");
  fs::create_symlink(target, link);
  const std::string existing = folder_.File("rows-existing.txt");
  WriteFileBytes(existing, "old rows\n");
  const std::string fresh = folder_.File("rows-new.txt");

  struct Case {
    const char* name;
    std::string rows_file;
  };
  for (const Case& c : {Case{"a link to another file", link},
                        Case{"a file already there", existing}, Case{"a new file", fresh}}) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> env = OffscreenEnv(home);
    env.push_back("KORVELIN_ROWS_FILE=" + c.rows_file);
    Outcome outcome = RunProgram({Program()}, env);
    EXPECT_EQ(outcome.code, 0) << outcome.output;
  }
  EXPECT_EQ(ReadFileBytes(target), "keep me\n");
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(ReadFileBytes(existing), "old rows\n");
  struct stat st;
  ASSERT_EQ(lstat(fresh.c_str(), &st), 0) << "the new rows file was not written";
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(ReadFileBytes(fresh), "");  // no trace ran: no rows
}

}  // namespace
}  // namespace korvelin
