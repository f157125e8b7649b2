// Tests only: another process that holds the exclusive lock on a file.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>

namespace korvelin {

// Forks a child that takes the lock on `lock_path` (creating the file when missing) and holds it
// for at most `hold`, then lets go, so that a writer waiting without bound ends as well. The
// destructor ends the child by its pid. The child calls only plain system calls, so it is safe
// to fork from a process with threads.
class TestLockHolder {
 public:
  TestLockHolder(const std::string& lock_path, std::chrono::milliseconds hold) {
    int ready[2];
    if (pipe(ready) != 0) return;
    const char* path = lock_path.c_str();
    const useconds_t hold_us = static_cast<useconds_t>(hold.count() * 1000);
    pid_ = fork();
    if (pid_ == 0) {
      close(ready[0]);
      const int fd = open(path, O_RDONLY | O_CREAT | O_CLOEXEC, 0644);
      if (fd < 0 || flock(fd, LOCK_EX) != 0) _exit(1);
      if (write(ready[1], "r", 1) != 1) _exit(1);
      usleep(hold_us);
      _exit(0);
    }
    close(ready[1]);
    char byte = 0;
    // The child's end, should it fail, ends this read as well.
    held_ = pid_ > 0 && read(ready[0], &byte, 1) == 1;
    close(ready[0]);
  }
  ~TestLockHolder() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  TestLockHolder(const TestLockHolder&) = delete;
  TestLockHolder& operator=(const TestLockHolder&) = delete;

  // True once the child holds the lock.
  bool held() const { return held_; }

 private:
  pid_t pid_ = -1;
  bool held_ = false;
};

}  // namespace korvelin
