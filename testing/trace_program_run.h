// For tests: runs the built korvelin-trace in a forked child with a deadline and collects its
// exit status, standard output and standard error.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "testing/netns_test_util.h"

namespace korvelin::testing {

struct ProgramRun {
  int status = -1;  // the exit status; -1 when it did not end in time, 125 when `prepare` failed
  std::string out, err;
};

inline std::string TraceProgramPath() {
  return std::string(KORVELIN_BINARY_DIR) + "/cli/korvelin-trace";
}

// Everything written to `fd` from its start.
inline std::string ReadAll(int fd) {
  std::string text;
  char buffer[4096];
  ssize_t n;
  off_t at = 0;
  while ((n = pread(fd, buffer, sizeof buffer, at)) > 0) {
    text.append(buffer, static_cast<size_t>(n));
    at += n;
  }
  return text;
}

// Runs korvelin-trace with `args`. In the child, `prepare` (when given) runs first, for example
// to enter a namespace or set the environment; its false result ends the child with 125. A run
// that outlasts `limit` is killed and reported on stderr.
inline ProgramRun RunTraceProgram(const std::vector<std::string>& args,
                                  const std::function<bool()>& prepare = {},
                                  std::chrono::milliseconds limit = std::chrono::seconds(15)) {
  ProgramRun run;
  char out_path[] = "/tmp/korvelin-trace-out-XXXXXX";
  char err_path[] = "/tmp/korvelin-trace-err-XXXXXX";
  const int out_fd = mkstemp(out_path);
  const int err_fd = mkstemp(err_path);
  if (out_fd >= 0) unlink(out_path);
  if (err_fd >= 0) unlink(err_path);
  if (out_fd < 0 || err_fd < 0) return run;
  const std::string program = TraceProgramPath();
  run.status = RunInChild(
      [&] {
        if (prepare && !prepare()) return 125;
        std::vector<char*> argv = {const_cast<char*>(program.c_str())};
        for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        dup2(out_fd, STDOUT_FILENO);
        dup2(err_fd, STDERR_FILENO);
        execv(argv[0], argv.data());
        return 127;
      },
      /*fresh_netns=*/false, limit);
  if (run.status == -1) {
    std::fprintf(stderr, "korvelin-trace did not end within %lld ms\n",
                 static_cast<long long>(limit.count()));
  }
  run.out = ReadAll(out_fd);
  run.err = ReadAll(err_fd);
  close(out_fd);
  close(err_fd);
  return run;
}

}  // namespace korvelin::testing
