#include "platform/privileges.h"

#include <gtest/gtest.h>
#include <linux/capability.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace korvelin {
namespace {

using namespace std::chrono_literals;

constexpr uint64_t kNetRaw = uint64_t{1} << CAP_NET_RAW;

TEST(PrivilegesTest, WindowRefusesEveryRightOfAnOrdinaryUserButNotRoot) {
  struct Case {
    const char* name;
    ProcessPrivileges privileges;
    bool refuse;
  };
  const Case cases[] = {
      {"ordinary user without rights", {0, 0, false, false, 1000}, false},
      {"file capability cap_net_raw+ep", {kNetRaw, kNetRaw, true, false, 1000}, true},
      {"permitted only (not raised)", {kNetRaw, 0, false, false, 1000}, true},
      {"another capability in the effective set",
       {0, uint64_t{1} << CAP_SYS_ADMIN, false, false, 1000},
       true},
      {"set-user-id root", {~uint64_t{0}, ~uint64_t{0}, true, true, 1000}, true},
      {"set-group-id without capabilities", {0, 0, true, true, 1000}, true},
      {"ids differ without a secure start", {0, 0, false, true, 1000}, true},
      {"root with every capability", {~uint64_t{0}, ~uint64_t{0}, false, false, 0}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(WindowMustRefuse(c.privileges), c.refuse);
  }
}

TEST(PrivilegesTest, MessageNamesPingSocketsAndTheTraceProgram) {
  const std::string message = WindowRefusalMessage("/opt/k/korvelin");
  EXPECT_NE(message.find("net.ipv4.ping_group_range"), std::string::npos) << message;
  EXPECT_NE(message.find("setcap -r /opt/k/korvelin"), std::string::npos) << message;
  EXPECT_NE(message.find("only korvelin-trace may be given cap_net_raw"), std::string::npos)
      << message;
}

TEST(PrivilegesTest, ReadsTheRealSets) {
  ProcessPrivileges p;
  std::string error;
  ASSERT_TRUE(ReadProcessPrivileges(&p, &error)) << error;
  EXPECT_EQ(p.real_uid, getuid());
  EXPECT_FALSE(p.secure_exec);
  if (geteuid() == 0) {
    EXPECT_NE(p.permitted & kNetRaw, 0u);
  }
}

// Waits up to a few seconds for `child`; its exit code, or -1 when it did not end in time.
int WaitForChild(pid_t child) {
  auto deadline = std::chrono::steady_clock::now() + 5s;
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    if (waitpid(child, &status, WNOHANG) == child)
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
    std::this_thread::sleep_for(5ms);
  }
  return -1;
}

TEST(PrivilegesTest, TraceProgramKeepsOnlyNetRaw) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to start with capabilities beyond cap_net_raw";
  // In a child, so this test process keeps its rights.
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    std::string error;
    if (!KeepOnlyNetRawCapability(&error)) _exit(10);
    ProcessPrivileges p;
    if (!ReadProcessPrivileges(&p, &error)) _exit(11);
    if (p.permitted != kNetRaw) _exit(12);
    if (p.effective != kNetRaw) _exit(13);
    // A second call finds nothing more to drop.
    if (!KeepOnlyNetRawCapability(&error)) _exit(14);
    _exit(0);
  }
  int code = WaitForChild(child);
  if (code == -1) {
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
  }
  EXPECT_EQ(code, 0) << "child did not end within 5 s (-1) or failed a step (10-14)";
}

}  // namespace
}  // namespace korvelin
