// For tests: a program started in the background, its standard output and error collected in
// one file, waited for until it says a text, and ended by its pid (SIGTERM, then SIGKILL after a
// deadline) when the test is done. Header-only; tests only.
#pragma once

#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "testing/trace_program_run.h"

namespace korvelin::testing {

class BackgroundProgram {
 public:
  BackgroundProgram() = default;
  BackgroundProgram(const BackgroundProgram&) = delete;
  BackgroundProgram& operator=(const BackgroundProgram&) = delete;
  ~BackgroundProgram() {
    Stop();
    if (output_fd_ >= 0) close(output_fd_);
  }

  // Starts `argv` (in the child, `prepare` first: false ends it with 125) and waits up to `limit`
  // for `ready_text` in its output; false (with the reason on stderr) when it did not come.
  bool Start(const std::vector<std::string>& argv, const std::string& ready_text = "ready\n",
             const std::function<bool()>& prepare = {},
             std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    char path[] = "/tmp/korvelin-background-XXXXXX";
    output_fd_ = mkstemp(path);
    if (output_fd_ < 0) return false;
    unlink(path);
    std::fflush(nullptr);
    pid_ = fork();
    if (pid_ < 0) return false;
    if (pid_ == 0) {
      if (prepare && !prepare()) _exit(125);
      dup2(output_fd_, STDOUT_FILENO);
      dup2(output_fd_, STDERR_FILENO);
      std::vector<char*> args;
      for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
      args.push_back(nullptr);
      execv(args[0], args.data());
      _exit(127);
    }
    if (WaitForOutput(ready_text, limit)) return true;
    std::fprintf(stderr, "%s did not say \"%s\" within %lld ms; it said:\n%s\n", argv[0].c_str(),
                 ready_text.c_str(), static_cast<long long>(limit.count()), Output().c_str());
    return false;
  }

  // Waits up to `limit` until the output holds `text` after its first `from` bytes.
  bool WaitForOutput(const std::string& text, std::chrono::milliseconds limit, size_t from = 0) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      const std::string output = Output();
      if (output.size() >= from && output.find(text, from) != std::string::npos) return true;
      if (std::chrono::steady_clock::now() >= deadline || !Running()) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

  std::string Output() const { return output_fd_ >= 0 ? ReadAll(output_fd_) : std::string(); }
  pid_t pid() const { return pid_; }

  bool Running() {
    if (pid_ <= 0) return false;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == 0) return true;
    exit_status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    pid_ = -1;
    return false;
  }

  // Sends `signal` to the program (by its pid).
  void Signal(int signal) {
    if (pid_ > 0) kill(pid_, signal);
  }

  // Ends the program: SIGTERM, and SIGKILL when it is still there after `limit`. Its exit status
  // (128 + the signal when killed), or the status it ended with before.
  int Stop(std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    if (Running()) {
      kill(pid_, SIGTERM);
      const auto deadline = std::chrono::steady_clock::now() + limit;
      while (Running() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      if (Running()) {
        kill(pid_, SIGKILL);
        int status = 0;
        waitpid(pid_, &status, 0);
        exit_status_ = 128 + SIGKILL;
        pid_ = -1;
      }
    }
    return exit_status_;
  }

 private:
  pid_t pid_ = -1;
  int output_fd_ = -1;
  int exit_status_ = -1;
};

}  // namespace korvelin::testing
