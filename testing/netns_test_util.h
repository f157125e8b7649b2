// Test helpers: run a piece of a test in a forked child, optionally inside a fresh, anonymous
// network namespace that has only its own loopback device (so nothing it sends can leave, and
// the namespace vanishes with the child). Header-only; tests only.
#pragma once

#include <net/if.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

namespace korvelin::testing {

inline bool IsRoot() { return geteuid() == 0; }

// Writes `value` to a /proc/sys file of the calling process's namespace.
inline bool WriteProcSys(const std::string& path, const std::string& value) {
  std::ofstream out(path);
  out << value << "\n";
  out.close();
  return static_cast<bool>(out);
}

inline bool BringLoopbackUp() {
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  ifreq request;
  std::memset(&request, 0, sizeof request);
  std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
  bool ok = ioctl(fd, SIOCGIFFLAGS, &request) == 0;
  if (ok) {
    request.ifr_flags |= IFF_UP | IFF_RUNNING;
    ok = ioctl(fd, SIOCSIFFLAGS, &request) == 0;
  }
  close(fd);
  return ok;
}

// Enters a fresh network namespace with loopback up. Call in a child process only.
inline bool EnterFreshNetworkNamespace() { return unshare(CLONE_NEWNET) == 0 && BringLoopbackUp(); }

// Runs `body` in a forked child (in a fresh network namespace when `fresh_netns`) and returns
// its result (the child's exit status), 125 when the namespace could not be made, or -1 when the
// child did not end within `limit` (it is then killed). `body` reports what went wrong on
// stderr. Fork before the test starts any thread of its own.
inline int RunInChild(const std::function<int()>& body, bool fresh_netns,
                      std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    if (fresh_netns && !EnterFreshNetworkNamespace()) _exit(125);
    const int rc = body();
    std::fflush(nullptr);
    _exit(rc);
  }
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    int status = 0;
    const pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (done < 0) return -1;
    if (std::chrono::steady_clock::now() >= deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// For bodies: prints a failure and gives the exit code 1.
#define KORVELIN_CHILD_CHECK(condition)                                                  \
  do {                                                                                   \
    if (!(condition)) {                                                                  \
      std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
      return 1;                                                                          \
    }                                                                                    \
  } while (0)

}  // namespace korvelin::testing
