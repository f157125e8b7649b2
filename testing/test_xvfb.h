// An X server of its own for one test or benchmark: Xvfb picks a free display number itself
// (-displayfd), so runs side by side never meet on one display.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>

namespace korvelin {

class TestXvfb {
 public:
  TestXvfb() = default;
  ~TestXvfb() { Stop(); }
  TestXvfb(const TestXvfb&) = delete;
  TestXvfb& operator=(const TestXvfb&) = delete;

  // Starts Xvfb with one screen of `screen` (for example "1024x768x24") and waits up to `limit`
  // for it to report its display. On failure returns false with *error saying what went wrong;
  // no server is left running then.
  bool Start(const std::string& screen, std::chrono::milliseconds limit, std::string* error) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
      *error = "cannot make a pipe for Xvfb";
      return false;
    }
    pid_ = fork();
    if (pid_ == 0) {
      // Only the write end reaches Xvfb, without close-on-exec.
      const int report = dup(fds[1]);
      const std::string fd = std::to_string(report);
      execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen.c_str(), "-nolisten",
             "tcp", "-noreset", static_cast<char*>(nullptr));
      _exit(127);
    }
    close(fds[1]);
    if (pid_ < 0) {
      close(fds[0]);
      *error = "cannot fork for Xvfb";
      return false;
    }
    std::string number;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      pollfd p{fds[0], POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
      char c;
      if (read(fds[0], &c, 1) != 1) break;  // Xvfb ended without a display
      if (c == '\n') break;
      number.push_back(c);
    }
    close(fds[0]);
    if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos) {
      Stop();
      *error = "waited " + std::to_string(limit.count()) +
               " ms for Xvfb to report its display number, got \"" + number + "\"";
      return false;
    }
    display_ = ":" + number;
    return true;
  }

  // The display, for example ":3"; empty before a successful Start.
  const std::string& display() const { return display_; }

  // Ends the server (SIGTERM, SIGKILL after 2 s) and reaps it.
  void Stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (waitpid(pid_, nullptr, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        break;
      }
      usleep(10000);
    }
    pid_ = -1;
    display_.clear();
  }

 private:
  pid_t pid_ = -1;
  std::string display_;
};

}  // namespace korvelin
