// For tests: the namespace chain of scripts/netns-chain.sh, made for one test and removed after
// it, and programs run to their end with their standard output. Header-only; tests only; needs
// root.
#pragma once

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace korvelin::testing {

// Runs `argv` to its end; its standard output goes to `out`. The exit status, -1 when it did not
// run or was killed.
inline int RunProgram(const std::vector<std::string>& argv, std::string* out) {
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return -1;
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    dup2(pipe_fds[1], STDOUT_FILENO);
    close(pipe_fds[0]);
    close(pipe_fds[1]);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  close(pipe_fds[1]);
  char buffer[4096];
  ssize_t n;
  while ((n = read(pipe_fds[0], buffer, sizeof buffer)) > 0) out->append(buffer, n);
  close(pipe_fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class NetnsChain {
 public:
  // Builds a chain of `kind` (see the script) with a prefix unique to this process and call.
  bool Up(const std::string& kind) {
    static std::atomic<int> counter{0};
    prefix_ = "kvt" + std::to_string(getpid()) + "-" + std::to_string(counter++);
    std::string out;
    up_ = RunProgram({Script(), "up", prefix_, kind}, &out) == 0;
    return up_;
  }
  // Removes the chain; true when there was none or it is gone.
  bool Down() {
    if (!up_) return true;
    up_ = false;
    std::string out;
    return RunProgram({Script(), "down", prefix_}, &out) == 0;
  }
  ~NetnsChain() { Down(); }

  // Starts dnsmasq beside the chain with these options (see the script's "dns"); from then on
  // the client's resolv.conf names it.
  bool StartNameServer(const std::vector<std::string>& dnsmasq_options) {
    std::vector<std::string> argv = {Script(), "dns", prefix_};
    argv.insert(argv.end(), dnsmasq_options.begin(), dnsmasq_options.end());
    std::string out;
    return RunProgram(argv, &out) == 0;
  }
  // A file of the chain's run folder (dnsmasq's log, for one).
  std::string RunFile(const std::string& name) const {
    return "/run/korvelin-chain-" + prefix_ + "/" + name;
  }

  // For a child process: enter the client namespace and see its hosts file and, once a name
  // server runs, its resolv.conf, as `ip netns exec` would.
  bool EnterClient() const {
    const int fd = open(ClientNamespacePath().c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 || setns(fd, CLONE_NEWNET) != 0) return false;
    close(fd);
    if (unshare(CLONE_NEWNS) != 0 ||
        mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
      return false;
    for (const char* file : {"hosts", "resolv.conf"}) {
      const std::string source = "/etc/netns/" + prefix_ + "-c/" + file;
      if (std::string(file) != "hosts" && access(source.c_str(), F_OK) != 0) continue;
      const std::string target = std::string("/etc/") + file;
      if (mount(source.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) != 0) return false;
    }
    return true;
  }
  std::string ClientNamespacePath() const { return "/run/netns/" + prefix_ + "-c"; }
  const std::string& prefix() const { return prefix_; }

  static std::string Script() {
    const char* env = std::getenv("KORVELIN_NETNS_SCRIPT");
    return env != nullptr ? env : std::string(KORVELIN_SOURCE_DIR) + "/scripts/netns-chain.sh";
  }

 private:
  std::string prefix_;
  bool up_ = false;
};

}  // namespace korvelin::testing
