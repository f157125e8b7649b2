// The settings file's figures: the real program under Xvfb started with a settings file far above
// the size limit (time to the window shown, peak and idle memory, against a small file), Esc after
// a menu choice while another process holds the settings lock and Esc during a trace run (time to
// the process's end), and a write that waits for a held lock.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/ini_file.h"
#include "testing/test_lock_holder.h"

namespace korvelin {
namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

double MsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

std::string TempFolder() {
  char pattern[] = "/tmp/korvelin-bench-XXXXXX";
  return mkdtemp(pattern) ? pattern : "/tmp";
}

std::string Program() { return std::string(KORVELIN_BINARY_DIR) + "/app/korvelin"; }

// One X server for the benchmarks that need a screen; ended by its pid at exit.
class Xvfb {
 public:
  Xvfb() {
    if (access("/usr/bin/Xvfb", X_OK) != 0) return;
    display_ = ":" + std::to_string(300 + (getpid() + 300) % 600);
    pid_ = fork();
    if (pid_ == 0) {
      execl("/usr/bin/Xvfb", "Xvfb", display_.c_str(), "-screen", "0", "1024x768x24", "-nolisten",
            "tcp", static_cast<char*>(nullptr));
      _exit(127);
    }
    const std::string socket = "/tmp/.X11-unix/X" + display_.substr(1);
    for (int i = 0; i < 100 && !fs::exists(socket); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  ~Xvfb() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  bool ok() const { return pid_ > 0 && access(Program().c_str(), X_OK) == 0; }
  const std::string& display() const { return display_; }

 private:
  std::string display_;
  pid_t pid_ = -1;
};

Xvfb& Screen() {
  static Xvfb screen;
  return screen;
}

// Start-up with a settings file of state.range(0) bytes (a real file's keys, then filler lines).
void BM_StartupWithSettingsFileOfSize(benchmark::State& state) {
  if (!Screen().ok()) {
    state.SkipWithError("Xvfb or the korvelin program is missing");
    return;
  }
  const std::string folder = TempFolder();
  fs::create_directories(folder + "/Korvelin");
  {
    std::ofstream ini(folder + "/Korvelin/Korvelin.ini", std::ios::binary);
    std::string text = "[Korvelin]\nm_ping_cnt=4\n[Edit]\nhost=example.org\n[Last-Host-List]\n";
    for (int i = 0; text.size() < static_cast<size_t>(state.range(0)); ++i) {
      text += "host" + std::to_string(i) + ".bench.example=1797000000\n";
    }
    ini << text;
  }
  double worst_ms = 0;
  long peak_kb = 0, rss_kb = 0;
  for (auto _ : state) {
    const std::string command =
        "env DISPLAY=" + Screen().display() + " XDG_CONFIG_HOME=" + folder + " HOME=" + folder +
        " QT_QPA_PLATFORM=xcb KORVELIN_STARTUP_REPORT=1 " + Program() + " 2>/dev/null";
    const auto start = Clock::now();
    FILE* out = popen(command.c_str(), "r");
    char line[256];
    double shown_ms = -1;
    while (out != nullptr && fgets(line, sizeof line, out) != nullptr) {
      const std::string text(line);
      if (text.rfind("shown", 0) == 0) shown_ms = MsSince(start);
      if (text.rfind("peak_kb ", 0) == 0) peak_kb = std::max(peak_kb, std::stol(text.substr(8)));
      if (text.rfind("rss_kb ", 0) == 0) rss_kb = std::max(rss_kb, std::stol(text.substr(7)));
    }
    if (out != nullptr) pclose(out);
    if (shown_ms < 0) {
      state.SkipWithError("the window did not report being shown");
      break;
    }
    worst_ms = std::max(worst_ms, shown_ms);
    state.SetIterationTime(shown_ms / 1000);
  }
  fs::remove_all(folder);
  state.counters["file_mb"] = state.range(0) / 1048576.0;
  state.counters["shown_ms_worst"] = worst_ms;
  state.counters["peak_mb"] = peak_kb / 1024.0;
  state.counters["idle_rss_mb"] = rss_kb / 1024.0;
}
BENCHMARK(BM_StartupWithSettingsFileOfSize)
    ->Arg(4096)
    ->Arg(10 << 20)
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

std::string Xdotool(const std::string& args) {
  std::string out;
  FILE* pipe =
      popen(("DISPLAY=" + Screen().display() + " xdotool " + args + " 2>/dev/null").c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[256];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  pclose(pipe);
  return out;
}

// Esc right after a settings menu choice whose write finds the lock held by another process:
// the time from the Esc key to the end of the process.
void BM_EscAfterAChoiceWhileTheLockIsHeld(benchmark::State& state) {
  if (!Screen().ok() || access("/usr/bin/xdotool", X_OK) != 0) {
    state.SkipWithError("Xvfb, xdotool or the korvelin program is missing");
    return;
  }
  const std::string folder = TempFolder();
  fs::create_directories(folder + "/Korvelin");
  const std::string ini = folder + "/Korvelin/Korvelin.ini";
  std::ofstream(ini) << "[Korvelin]\nm_ping_time_out=2000\n";
  double worst_ms = 0;
  for (auto _ : state) {
    const pid_t pid = fork();
    if (pid == 0) {
      const std::string display = "DISPLAY=" + Screen().display();
      const std::string config = "XDG_CONFIG_HOME=" + folder;
      const std::string home = "HOME=" + folder;
      execl("/usr/bin/env", "env", display.c_str(), config.c_str(), home.c_str(),
            "QT_QPA_PLATFORM=xcb", "LC_ALL=C", Program().c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    std::string window;
    for (auto until = Clock::now() + std::chrono::seconds(5);
         window.empty() && Clock::now() < until;) {
      window = Xdotool("search --onlyvisible --name Korvelin");
      if (window.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    window = window.substr(0, window.find('\n'));
    double took_ms = -1;
    if (!window.empty()) {
      Xdotool("windowfocus --sync " + window);
      TestLockHolder holder(ini + ".lock", std::chrono::seconds(10));
      Xdotool("mousemove --window " + window + " 20 10 click 1");
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      Xdotool("key --delay 40 Down Down Right Down Return");
      const auto pressed = Clock::now();
      Xdotool("key Escape");
      for (auto until = Clock::now() + std::chrono::seconds(5); Clock::now() < until;) {
        if (waitpid(pid, nullptr, WNOHANG) == pid) {
          took_ms = MsSince(pressed);
          break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    }
    if (took_ms < 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
      state.SkipWithError("the window did not show or did not end within 5 s");
      break;
    }
    worst_ms = std::max(worst_ms, took_ms);
    state.SetIterationTime(took_ms / 1000);
  }
  fs::remove_all(folder);
  state.counters["esc_to_exit_ms_worst"] = worst_ms;
}
BENCHMARK(BM_EscAfterAChoiceWhileTheLockIsHeld)
    ->Iterations(5)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// Esc state.range(0) ms after Enter started a trace of 127.0.0.1 (at 0 the run is inside its
// history write, with its disk syncs): the time from the Esc key to the end of the process.
void BM_EscDuringATraceRun(benchmark::State& state) {
  if (!Screen().ok() || access("/usr/bin/xdotool", X_OK) != 0) {
    state.SkipWithError("Xvfb, xdotool or the korvelin program is missing");
    return;
  }
  const std::string folder = TempFolder();
  fs::create_directories(folder + "/Korvelin");
  const std::string ini = folder + "/Korvelin/Korvelin.ini";
  double worst_ms = 0;
  for (auto _ : state) {
    std::ofstream(ini) << "[Edit]\nhost=127.0.0.1\n";
    const pid_t pid = fork();
    if (pid == 0) {
      const std::string display = "DISPLAY=" + Screen().display();
      const std::string config = "XDG_CONFIG_HOME=" + folder;
      const std::string home = "HOME=" + folder;
      execl("/usr/bin/env", "env", display.c_str(), config.c_str(), home.c_str(),
            "QT_QPA_PLATFORM=xcb", "LC_ALL=C", Program().c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    std::string window;
    for (auto until = Clock::now() + std::chrono::seconds(5);
         window.empty() && Clock::now() < until;) {
      window = Xdotool("search --onlyvisible --name Korvelin");
      if (window.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    window = window.substr(0, window.find('\n'));
    double took_ms = -1;
    if (!window.empty()) {
      Xdotool("windowfocus --sync " + window);
      Xdotool("key Return");
      std::this_thread::sleep_for(std::chrono::milliseconds(state.range(0)));
      const auto pressed = Clock::now();
      Xdotool("key Escape");
      for (auto until = Clock::now() + std::chrono::seconds(5); Clock::now() < until;) {
        if (waitpid(pid, nullptr, WNOHANG) == pid) {
          took_ms = MsSince(pressed);
          break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    }
    if (took_ms < 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
      state.SkipWithError("the window did not show or did not end within 5 s");
      break;
    }
    worst_ms = std::max(worst_ms, took_ms);
    state.SetIterationTime(took_ms / 1000);
  }
  fs::remove_all(folder);
  state.counters["esc_to_exit_ms_worst"] = worst_ms;
}
BENCHMARK(BM_EscDuringATraceRun)
    ->Arg(0)
    ->Arg(300)
    ->Iterations(10)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// One settings write while another process holds the lock: how long it waits before it fails.
void BM_WriteWhileTheLockIsHeld(benchmark::State& state) {
  const std::string folder = TempFolder();
  const std::string ini = folder + "/Korvelin.ini";
  std::ofstream(ini) << "[Korvelin]\nm_ping_cnt=3\n";
  TestLockHolder holder(ini + ".lock", std::chrono::seconds(30));
  double worst_ms = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    const bool written = IniWriteString(ini, u"Korvelin", u"m_ping_cnt", u"4", nullptr);
    const double ms = MsSince(start);
    if (written) state.SkipWithError("the write got the held lock");
    worst_ms = std::max(worst_ms, ms);
    state.SetIterationTime(ms / 1000);
  }
  fs::remove_all(folder);
  state.counters["lock_wait_ms_worst"] = worst_ms;
}
BENCHMARK(BM_WriteWhileTheLockIsHeld)
    ->Iterations(5)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace korvelin

BENCHMARK_MAIN();
