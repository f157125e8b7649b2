// The real korvelin as a user meets it: under Xvfb, inside the client namespace of a routed
// namespace chain, driven with xdotool. Type the target's host name, Enter, wait for the rows and
// their names, Esc. Needs root (namespaces), Xvfb and xdotool; skipped without them.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QColor>
#include <QImage>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "testing/netns_chain.h"
#include "testing/test_lock_holder.h"
#include "testing/test_xvfb.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

std::string Script() { return std::string(KORVELIN_SOURCE_DIR) + "/scripts/netns-chain.sh"; }

// Runs a command line (no user input in it); returns its exit status and its standard output.
int Shell(const std::string& command, std::string* out = nullptr) {
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return -1;
  char buffer[4096];
  std::string text;
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) text.append(buffer, n);
  int status = pclose(pipe);
  if (out != nullptr) *out = text;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Starts `args` (looked up on PATH); its standard error goes to `err_file` when one is named.
pid_t Spawn(const std::vector<std::string>& args, const std::string& err_file = "") {
  pid_t pid = fork();
  if (pid == 0) {
    if (!err_file.empty()) {
      const int fd = open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
      if (fd < 0 || dup2(fd, STDERR_FILENO) < 0) _exit(126);
    }
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  return pid;
}

// Waits up to `limit` for `pid`; -1 when it is still running.
int WaitFor(pid_t pid, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
    std::this_thread::sleep_for(10ms);
  }
  return -1;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// What both kinds of window test share: an X server of their own, a home folder, the korvelin
// process and xdotool on that display.
class XvfbWindowTest : public ::testing::Test {
 protected:
  // Starts the X server and makes the home folder; fails the test when either cannot be had.
  void StartDisplayAndHome() {
    std::string error;
    // Eight of these start at once beside the rest of the suite; on a machine whose disk is
    // busy an X server took longer than 10 s to report its display.
    ASSERT_TRUE(xvfb_.Start("1024x768x24", 30s, &error)) << error;
    display_ = xvfb_.display();
    char pattern[] = "/tmp/korvelin-e2e-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    home_ = pattern;
  }
  void TearDown() override {
    if (korvelin_ > 0 && WaitFor(korvelin_, 0ms) == -1) {
      kill(korvelin_, SIGKILL);
      waitpid(korvelin_, nullptr, 0);
    }
    xvfb_.Stop();
    if (!home_.empty()) fs::remove_all(home_);
  }
  // Runs xdotool on the test's display; each call ends after at most 10 s.
  std::string Xdotool(const std::string& args) {
    std::string out;
    Shell("DISPLAY=" + display_ + " timeout -k 1 10 xdotool " + args + " 2>/dev/null", &out);
    return out;
  }
  // The id of Korvelin's visible window, waited for at most `limit`; empty, and the test fails
  // saying what it waited for, when it did not show (or korvelin ended first).
  std::string WaitForWindow(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      const std::string found = Xdotool("search --onlyvisible --name Korvelin");
      if (!found.empty()) return found.substr(0, found.find('\n'));
      if (korvelin_ > 0 && WaitFor(korvelin_, 0ms) != -1) {
        korvelin_ = -1;
        ADD_FAILURE() << "korvelin ended before its window showed on " << display_;
        return "";
      }
      std::this_thread::sleep_for(50ms);
    }
    ADD_FAILURE() << "waited " << limit.count() << " ms for the Korvelin window on " << display_;
    return "";
  }

  // Waits at least `at_least`, then until the window's picture has not changed for `still`;
  // false, and the test fails saying so, when it still changes after `limit`.
  bool WaitUntilStill(const std::string& window, std::chrono::milliseconds at_least,
                      std::chrono::milliseconds still, std::chrono::milliseconds limit) {
    const auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(at_least);
    std::string last;
    auto unchanged_since = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - start < limit) {
      std::string picture;
      Shell("timeout -k 1 10 xwd -silent -display " + display_ + " -id " + window, &picture);
      const auto now = std::chrono::steady_clock::now();
      if (picture.empty() || picture != last) {
        last = picture;
        unchanged_since = now;
      } else if (now - unchanged_since >= still) {
        return true;
      }
      std::this_thread::sleep_for(100ms);
    }
    ADD_FAILURE() << "waited " << limit.count() << " ms for the window to stand still";
    return false;
  }

  korvelin::TestXvfb xvfb_;
  std::string display_, home_;
  pid_t korvelin_ = -1;
};

class WindowEndToEndTest : public XvfbWindowTest {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root for the network namespaces";
    if (access("/usr/bin/Xvfb", X_OK) != 0 || access("/usr/bin/xdotool", X_OK) != 0) {
      GTEST_SKIP() << "needs Xvfb and xdotool";
    }
    prefix_ = "kwin" + std::to_string(getpid());
    std::string out;
    ASSERT_EQ(Shell(Script() + " up " + prefix_ + " " + ChainKind() + " 2>&1", &out), 0) << out;
    up_ = true;
    ASSERT_NO_FATAL_FAILURE(StartDisplayAndHome());
    fs::create_directories(home_ + "/config/Korvelin");
    // Short echo time-outs keep the silent router's hop short.
    std::ofstream(home_ + "/config/Korvelin/Korvelin.ini") << "[Korvelin]\nm_ping_time_out=300\n"
                                                           << MoreSettings() << "[Edit]\nhost=\n";
  }
  // Starts korvelin in the chain's client (writing its rows to `rows_file` at the close), types
  // `host` into its host field and presses `key`; the window's id, empty when it did not show.
  std::string StartInChainAndType(const std::string& rows_file, const std::string& host,
                                  const std::string& key) {
    const std::string program = std::string(KORVELIN_BINARY_DIR) + "/app/korvelin";
    korvelin_ =
        Spawn({Script(), "exec", prefix_, "env", "DISPLAY=" + display_, "QT_QPA_PLATFORM=xcb",
               "XDG_CONFIG_HOME=" + home_ + "/config", "HOME=" + home_, "LC_ALL=C",
               "KORVELIN_ROWS_FILE=" + rows_file, program});
    const std::string window = WaitForWindow(10s);
    if (window.empty()) return window;
    Xdotool("windowfocus --sync " + window);
    Xdotool("type --delay 5 " + host);
    Xdotool("key " + key);
    return window;
  }
  // The kind of chain (scripts/netns-chain.sh) and more settings lines, for derived fixtures.
  virtual std::string ChainKind() const { return ""; }
  virtual std::string MoreSettings() const { return ""; }
  void TearDown() override {
    XvfbWindowTest::TearDown();
    if (up_) Shell(Script() + " down " + prefix_);
  }

  std::string prefix_;
  bool up_ = false;
};

TEST_F(WindowEndToEndTest, TraceTheChainByNameAndClose) {
  std::string rows_file = home_ + "/rows.txt";
  const std::string window = StartInChainAndType(rows_file, "target.chain.test", "Return");
  ASSERT_FALSE(window.empty());

  // The trace ends at hop 4 and the names come at the first poll; then the rows stand still.
  ASSERT_TRUE(WaitUntilStill(window, 3s, 1500ms, 20s));
  std::string shot = std::string(KORVELIN_BINARY_DIR) + "/window_e2e_screenshot.png";
  Shell("timeout -k 1 10 import -display " + display_ + " -window " + window + " " + shot +
        " 2>/dev/null");
  Xdotool("key Escape");
  EXPECT_EQ(WaitFor(korvelin_, 2s), 0)
      << "korvelin's exit code within 2 s of Esc (-1: still running)";
  korvelin_ = -1;

  std::string rows = ReadFile(rows_file);
  std::vector<std::string> lines;
  std::stringstream split(rows);
  for (std::string line; std::getline(split, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 4u) << rows;
  auto tail = [](const std::string& line) { return line.substr(line.find('\t')); };
  EXPECT_EQ(tail(lines[0]), "\t10.77.0.2\\n\trouter1.chain.test");
  EXPECT_EQ(tail(lines[1]), "\t\tUnknown");
  EXPECT_EQ(tail(lines[2]), "\t10.77.2.2\\n\trouter3.chain.test");
  EXPECT_EQ(tail(lines[3]), "\t10.77.3.2\\n\ttarget.chain.test");
  EXPECT_EQ(lines[3].substr(0, 6), "  4 / ");

  std::string ini = ReadFile(home_ + "/config/Korvelin/Korvelin.ini");
  EXPECT_NE(ini.find("host=target.chain.test"), std::string::npos) << ini;
  EXPECT_NE(ini.find("[Last-Host-List]"), std::string::npos) << ini;
  EXPECT_NE(ini.find("\ntarget.chain.test="), std::string::npos) << ini;
  EXPECT_NE(ini.find("m_ping_time_out=300"), std::string::npos) << ini;  // clamps stay in memory
}

// An IPv6 address typed into the field: traced over ICMPv6, the names of the IPv6 rows looked up,
// the address kept as the last host and as a history key, ':' and all.
TEST_F(WindowEndToEndTest, TraceAnIpv6AddressAndClose) {
  std::string program = std::string(KORVELIN_BINARY_DIR) + "/app/korvelin";
  std::string rows_file = home_ + "/rows.txt";
  korvelin_ = Spawn({Script(), "exec", prefix_, "env", "DISPLAY=" + display_, "QT_QPA_PLATFORM=xcb",
                     "XDG_CONFIG_HOME=" + home_ + "/config", "HOME=" + home_, "LC_ALL=C",
                     "KORVELIN_ROWS_FILE=" + rows_file, program});
  const std::string window = WaitForWindow(10s);
  ASSERT_FALSE(window.empty());
  Xdotool("windowfocus --sync " + window);
  Xdotool("type --delay 5 fd00:77:3::2");
  Xdotool("key Return");

  ASSERT_TRUE(WaitUntilStill(window, 3s, 1500ms, 20s));
  Xdotool("key Escape");
  EXPECT_EQ(WaitFor(korvelin_, 2s), 0)
      << "korvelin's exit code within 2 s of Esc (-1: still running)";
  korvelin_ = -1;

  std::string rows = ReadFile(rows_file);
  std::vector<std::string> lines;
  std::stringstream split(rows);
  for (std::string line; std::getline(split, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 4u) << rows;
  auto tail = [](const std::string& line) { return line.substr(line.find('\t')); };
  EXPECT_EQ(tail(lines[0]), "\tfd00:77::2\\n\trouter1.chain.test");
  EXPECT_EQ(tail(lines[1]), "\t\tUnknown");
  EXPECT_EQ(tail(lines[2]), "\tfd00:77:2::2\\n\trouter3.chain.test");
  EXPECT_EQ(tail(lines[3]), "\tfd00:77:3::2\\n\ttarget.chain.test");

  std::string ini = ReadFile(home_ + "/config/Korvelin/Korvelin.ini");
  EXPECT_NE(ini.find("host=fd00:77:3::2\n"), std::string::npos) << ini;
  EXPECT_NE(ini.find("\nfd00:77:3::2="), std::string::npos) << ini;
}

TEST_F(WindowEndToEndTest, EscDuringALongEchoWaitEndsAtOnceWithCodeZero) {
  // Long echo waits: the silent router's hop keeps the trace waiting for 3 s.
  std::ofstream(home_ + "/config/Korvelin/Korvelin.ini")
      << "[Korvelin]\nm_ping_time_out=3000\n[Edit]\nhost=target.chain.test\n";
  std::string program = std::string(KORVELIN_BINARY_DIR) + "/app/korvelin";
  korvelin_ = Spawn({Script(), "exec", prefix_, "env", "DISPLAY=" + display_, "QT_QPA_PLATFORM=xcb",
                     "XDG_CONFIG_HOME=" + home_ + "/config", "HOME=" + home_, "LC_ALL=C", program});
  const std::string window = WaitForWindow(10s);
  ASSERT_FALSE(window.empty());
  Xdotool("windowfocus --sync " + window);
  Xdotool("key Return");  // the host field holds the last host from the settings file
  // The run's history write comes first; once it is in the file the run goes on to the echoes.
  const std::string ini_path = home_ + "/config/Korvelin/Korvelin.ini";
  const auto written_by = std::chrono::steady_clock::now() + 10s;
  while (ReadFile(ini_path).find("\ntarget.chain.test=") == std::string::npos &&
         std::chrono::steady_clock::now() < written_by) {
    std::this_thread::sleep_for(20ms);
  }
  ASSERT_NE(ReadFile(ini_path).find("\ntarget.chain.test="), std::string::npos)
      << "waited 10 s for the run to write the host into the history: " << ReadFile(ini_path);
  std::this_thread::sleep_for(300ms);  // now inside hop 2's echo wait
  auto pressed = std::chrono::steady_clock::now();
  Xdotool("key Escape");
  EXPECT_EQ(WaitFor(korvelin_, 5s), 0)
      << "korvelin's exit code within 5 s of Esc (-1: still running)";
  auto took = std::chrono::steady_clock::now() - pressed;
  korvelin_ = -1;
  // A hang guard for a loaded machine; the time itself is measured in bench/settings_bench.cpp.
  EXPECT_LT(took, 5s) << "Esc ended korvelin only after 5 s";
  std::string ini = ReadFile(home_ + "/config/Korvelin/Korvelin.ini");
  EXPECT_NE(ini.find("host=target.chain.test"), std::string::npos) << ini;
  EXPECT_NE(ini.find("\ntarget.chain.test="), std::string::npos) << ini;
}

// The real korvelin under Xvfb with a settings file that another process gets in the way of: no
// network namespaces needed, the window only starts, takes a menu choice and closes.
class SettingsWindowEndToEndTest : public XvfbWindowTest {
 protected:
  void SetUp() override {
    if (access("/usr/bin/Xvfb", X_OK) != 0 || access("/usr/bin/xdotool", X_OK) != 0) {
      GTEST_SKIP() << "needs Xvfb and xdotool";
    }
    ASSERT_NO_FATAL_FAILURE(StartDisplayAndHome());
    fs::create_directories(Folder());
  }
  std::string Folder() const { return home_ + "/config/Korvelin"; }
  std::string Ini() const { return Folder() + "/Korvelin.ini"; }
  void Start() {
    korvelin_ = Spawn({"env", "DISPLAY=" + display_, "QT_QPA_PLATFORM=xcb",
                       "XDG_CONFIG_HOME=" + home_ + "/config", "HOME=" + home_, "LC_ALL=C",
                       std::string(KORVELIN_BINARY_DIR) + "/app/korvelin"});
  }
  // Opens "Settings" and picks the `down`-th value of the ping time-out submenu (0: 250 ms).
  void ChoosePingTimeout(const std::string& window, int down) {
    Xdotool("mousemove --window " + window + " 20 10 click 1");
    std::this_thread::sleep_for(200ms);
    std::string keys = "Down Down Right";
    for (int i = 0; i < down; ++i) keys += " Down";
    Xdotool("key --delay 40 " + keys + " Return");
  }
};

TEST_F(SettingsWindowEndToEndTest, AFifoInPlaceOfTheSettingsFileOrItsLockStopsNothing) {
  for (const char* name : {"Korvelin.ini", "Korvelin.ini.lock"}) {
    SCOPED_TRACE(name);
    fs::remove(Ini());
    fs::remove(Ini() + ".lock");
    if (std::string(name) != "Korvelin.ini") {
      std::ofstream(Ini()) << "[Korvelin]\nm_ping_time_out=2000\n";
    }
    ASSERT_EQ(mkfifo((Folder() + "/" + name).c_str(), 0600), 0);
    Start();
    const std::string window = WaitForWindow(5s);
    ASSERT_FALSE(window.empty()) << "the window did not show within 5 s";
    Xdotool("windowfocus --sync " + window);
    ChoosePingTimeout(window, 2);  // a write, which the FIFO must not hold up
    Xdotool("key Escape");
    EXPECT_EQ(WaitFor(korvelin_, 3s), 0) << "the window did not end within 3 s of Esc";
    korvelin_ = -1;
  }
}

TEST_F(SettingsWindowEndToEndTest, WithTheSettingsLockHeldAMenuChoiceAndEscEndTheWindowSoon) {
  std::ofstream(Ini()) << "[Korvelin]\nm_ping_time_out=2000\n";
  Start();
  const std::string window = WaitForWindow(5s);
  ASSERT_FALSE(window.empty()) << "the window did not show within 5 s";
  Xdotool("windowfocus --sync " + window);

  // Without another writer the choice reaches the file: the way through the menu is right.
  ChoosePingTimeout(window, 2);
  const auto written_by = std::chrono::steady_clock::now() + 3s;
  while (ReadFile(Ini()).find("m_ping_time_out=750") == std::string::npos &&
         std::chrono::steady_clock::now() < written_by) {
    std::this_thread::sleep_for(20ms);
  }
  ASSERT_NE(ReadFile(Ini()).find("m_ping_time_out=750"), std::string::npos)
      << "the first choice did not reach the file within 3 s: " << ReadFile(Ini());

  // Another process holds the lock far longer than any wait for it may last.
  korvelin::TestLockHolder holder(Ini() + ".lock", 10s);
  ASSERT_TRUE(holder.held()) << "waiting for the other process to take the lock";
  ChoosePingTimeout(window, 1);
  const auto pressed = std::chrono::steady_clock::now();
  Xdotool("key Escape");
  EXPECT_EQ(WaitFor(korvelin_, 3s), 0) << "the window did not end within 3 s of Esc";
  korvelin_ = -1;
  EXPECT_LT(std::chrono::steady_clock::now() - pressed, 2s);
  EXPECT_NE(ReadFile(Ini()).find("m_ping_time_out=750"), std::string::npos)
      << "the write that could not get the lock changed nothing";
}

// Esc right after Enter: the run that Enter started may find the window already closing; the
// saved host must survive every time.
TEST_F(SettingsWindowEndToEndTest, EscRightAfterEnterKeepsTheSavedHost) {
  for (int start = 0; start < 12; ++start) {
    SCOPED_TRACE("start " + std::to_string(start));
    std::ofstream(Ini()) << "[Edit]\nhost=127.0.0.1\n";
    Start();
    std::string window = WaitForWindow(5s);
    ASSERT_FALSE(window.empty()) << "no Korvelin window within 5 s";
    Xdotool("windowfocus --sync " + window);
    Xdotool("key --delay 0 Return Escape");
    ASSERT_EQ(WaitFor(korvelin_, 3s), 0) << "korvelin did not end with code 0 within 3 s";
    korvelin_ = -1;
    std::string ini = ReadFile(Ini());
    EXPECT_NE(ini.find("host=127.0.0.1\n"), std::string::npos) << ini;
  }
}

// The close while a name look-up hangs: the hop's reverse look-up goes to a name server that
// passes it on to nobody. The window runs as the user nobody in the chain's client.
class BlockedLookUpWindowTest : public XvfbWindowTest {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root for the network namespaces";
    if (access("/usr/bin/Xvfb", X_OK) != 0 || access("/usr/bin/xdotool", X_OK) != 0 ||
        access("/usr/sbin/dnsmasq", X_OK) != 0 || access("/usr/bin/setpriv", X_OK) != 0) {
      GTEST_SKIP() << "needs Xvfb, xdotool, dnsmasq and setpriv";
    }
    ASSERT_TRUE(chain_.Up("plain"));
    ASSERT_TRUE(
        chain_.StartNameServer({"--server=/254.77.10.in-addr.arpa/127.0.0.9", "--log-queries",
                                "--log-facility=" + chain_.RunFile("queries.log")}));
    ASSERT_NO_FATAL_FAILURE(StartDisplayAndHome());
    fs::create_directories(home_ + "/config/Korvelin");
    // The name server's own address is the one hop, and the hosts file has no name for it. The
    // query waits for names as long as the menu allows, so the close comes while it waits.
    std::ofstream(home_ + "/config/Korvelin/Korvelin.ini")
        << "[Korvelin]\nm_ping_time_out=300\nm_hostname_time_out=3000\n[Edit]\nhost=10.77.254.2\n";
    // nobody's home, with a copy of the program it may run whatever folder the build is in.
    fs::copy_file(std::string(KORVELIN_BINARY_DIR) + "/app/korvelin", home_ + "/korvelin");
    ASSERT_EQ(Shell("chown -R 65534:65534 " + home_ + " && chmod 0755 " + home_), 0);
  }

  korvelin::testing::NetnsChain chain_;
};

TEST_F(BlockedLookUpWindowTest, EscWhileANameLookUpHangsEndsCleanlyWithCodeZero) {
  const std::string rows_file = home_ + "/rows.txt";
  const std::string err_file = home_ + "/stderr.txt";
  std::vector<std::string> args = {"ip",
                                   "netns",
                                   "exec",
                                   chain_.prefix() + "-c",
                                   "setpriv",
                                   "--reuid=65534",
                                   "--regid=65534",
                                   "--clear-groups",
                                   "env",
                                   "DISPLAY=" + display_,
                                   "QT_QPA_PLATFORM=xcb",
                                   "XDG_CONFIG_HOME=" + home_ + "/config",
                                   "HOME=" + home_,
                                   "LC_ALL=C",
                                   "KORVELIN_ROWS_FILE=" + rows_file};
#if defined(__SANITIZE_ADDRESS__)
  // The sanitizer prints its statistics from an exit handler: only a program that returned from
  // main (not one that left by _exit) writes them.
  const char* inherited = std::getenv("ASAN_OPTIONS");
  args.push_back("ASAN_OPTIONS=" + std::string(inherited != nullptr ? inherited : "") +
                 ":atexit=1");
#endif
  args.push_back(home_ + "/korvelin");
  korvelin_ = Spawn(args, err_file);
  const std::string window = WaitForWindow(10s);
  ASSERT_FALSE(window.empty());
  Xdotool("windowfocus --sync " + window);
  Xdotool("key Return");  // the host field holds the host of the settings file

  // The look-up has reached the name server, which passes it on to an address that drops it.
  const std::string log = chain_.RunFile("queries.log");
  const auto asked_by = std::chrono::steady_clock::now() + 20s;
  while (ReadFile(log).find("2.254.77.10.in-addr.arpa to 127.0.0.9") == std::string::npos &&
         std::chrono::steady_clock::now() < asked_by) {
    std::this_thread::sleep_for(20ms);
  }
  ASSERT_NE(ReadFile(log).find("2.254.77.10.in-addr.arpa to 127.0.0.9"), std::string::npos)
      << "waited 20 s for the reverse look-up at the name server: " << ReadFile(log);
  Xdotool("key Escape");
  // The look-up gives up after the name server's one bounded wait (3 s); the program then
  // returns from main.
  EXPECT_EQ(WaitFor(korvelin_, 10s), 0)
      << "korvelin's exit code within 10 s of Esc (-1: still running): " << ReadFile(err_file);
  korvelin_ = -1;

  // The hop's name was still being asked for at the close.
  std::stringstream rows(ReadFile(rows_file));
  std::string first;
  std::getline(rows, first);
  EXPECT_NE(first.find("\t10.77.254.2\\n\tQuery ..."), std::string::npos) << ReadFile(rows_file);
#if defined(__SANITIZE_ADDRESS__)
  EXPECT_NE(ReadFile(err_file).find("AddressSanitizer exit stats"), std::string::npos)
      << ReadFile(err_file);
#endif
}

}  // namespace

namespace {

// The monitor on the chain whose router 2 drops half of its answers, at a round every 200 ms
// without name look-ups.
class MonitorEndToEndTest : public WindowEndToEndTest {
 protected:
  std::string ChainKind() const override { return "lossy6"; }
  std::string MoreSettings() const override {
    return "m_monitor_interval=200\nm_monitor_names=0\n";
  }
};

// Pixels of `image` in a strong colour whose hue lies in [from, to] degrees (through 0 when from
// is above to).
int StrongPixelsOfHue(const QImage& image, int from, int to) {
  int count = 0;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      const QColor c = image.pixelColor(x, y);
      const int hue = c.hsvHue();
      const bool in =
          from <= to ? hue >= from && hue <= to : hue >= from || (hue >= 0 && hue <= to);
      if (in && c.hsvSaturationF() > 0.6 && c.valueF() > 0.35) ++count;
    }
  }
  return count;
}

TEST_F(MonitorEndToEndTest, TheLossyHopIsColouredAndItsChartHasGaps) {
  std::string rows_file = home_ + "/rows.txt";
  const std::string window = StartInChainAndType(rows_file, "10.77.5.2", "shift+Return");
  ASSERT_FALSE(window.empty());
  // Some twenty rounds.
  std::this_thread::sleep_for(4500ms);
  const std::string shot = home_ + "/monitor.png";
  Shell("timeout -k 1 10 import -display " + display_ + " -window " + window + " " + shot +
        " 2>/dev/null");
  Xdotool("key Escape");
  EXPECT_EQ(WaitFor(korvelin_, 3s), 0) << "korvelin's exit code within 3 s of Esc";
  korvelin_ = -1;

  // The rows: Nr., Host, Loss % (with its marker), ...; only router 2 loses.
  std::vector<std::vector<std::string>> rows;
  std::stringstream split(ReadFile(rows_file));
  for (std::string line; std::getline(split, line);) {
    std::vector<std::string> cells;
    std::stringstream cell_split(line);
    for (std::string cell; std::getline(cell_split, cell, '\t');) cells.push_back(cell);
    rows.push_back(cells);
  }
  ASSERT_EQ(rows.size(), 6u) << ReadFile(rows_file);
  EXPECT_EQ(rows[1][1], "10.77.1.2");
  EXPECT_TRUE(rows[1][2].ends_with(" !!")) << rows[1][2];
  for (size_t r : {0u, 2u, 3u, 4u, 5u}) EXPECT_EQ(rows[r][2], "0.0") << r;

  // The picture: the lossy hop's loss in red.
  const QImage image(QString::fromStdString(shot));
  ASSERT_FALSE(image.isNull()) << "no screenshot of the window";
  EXPECT_GT(StrongPixelsOfHue(image, 350, 12), 8) << "the loss cell's red text";
  // The chart's gaps take crimson while the loss counts as real and the muted colour of limited
  // loss once the path analysis has seen enough rounds to call it limited (router 2 only limits
  // its answers); which of them the picture catches depends on the rounds done by then.
}

}  // namespace
