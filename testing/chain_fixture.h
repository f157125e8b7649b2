// The namespace chain for the chain tests of the engines and of korvelin-trace: the fixture that
// builds it (client, three routers, the second silent, target) and the small helpers those tests
// share. Every packet stays inside namespaces made here.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "cli/exit_status.h"
#include "hopinfo/hop_name_cache.h"
#include "hopinfo/lookup_pool.h"
#include "monitor/monitor.h"
#include "monitor/parallel_trace.h"
#include "platform/last_error.h"
#include "platform/resolver.h"
#include "platform/utf.h"
#include "probe/icmp_echo.h"
#include "probe/icmp_status.h"
#include "probe/probe_socket.h"
#include "report/report_text.h"
#include "testing/background_program.h"
#include "testing/netns_chain.h"
#include "testing/netns_test_util.h"
#include "testing/scripted_echo.h"
#include "testing/test_folder.h"
#include "testing/trace_program_run.h"
#include "testing/unprivileged_program.h"
#include "trace/host_name_query.h"
#include "trace/memory_list_view.h"
#include "trace/ping_run.h"
#include "trace/trace_route.h"

namespace korvelin::chain_test {
// ThreadSanitizer runs a background thread of its own in every program it instruments, started
// again in a forked child once the child runs.
#if defined(__SANITIZE_THREAD__)
constexpr int kSanitizerThreads = 1;
#else
constexpr int kSanitizerThreads = 0;
#endif

using testing::BackgroundProgram;
using testing::Ip;
using testing::RunProgram;

using testing::kNobody;
using testing::DropToNobody;
using testing::ProgramCopy;

inline std::string Utf8(const std::u16string& text) { return ToUtf8(text); }

inline void DumpLists(MemoryListView& hops, MemoryListView& messages) {
  for (const auto& r : hops.Rows()) {
    std::fprintf(stderr, "row: [%s] [%s]\n", Utf8(r.cells[0]).c_str(), Utf8(r.cells[1]).c_str());
  }
  for (const auto& r : messages.Rows()) {
    std::fprintf(stderr, "line %d: %s\n", r.image, Utf8(r.cells[0]).c_str());
  }
}

// Runs the engine with `library` in the calling (child) process, from fresh echo instances.
inline bool RunTrace(IcmpLibrary* library, const std::u16string& host, uint8_t max_hops, uint32_t timeout,
              uint32_t pings, MemoryListView* hops, MemoryListView* messages) {
  testing::FillEngineStrings();
  SetIcmpLibraryForTest(library);
  ResetIcmpApiForTest(&EngineIcmpApi());
  CMyTraceRoute trace(hops, messages);
  const bool ok = trace.Trace(host, max_hops, timeout, pings);
  DumpLists(*hops, *messages);
  return ok;
}

// The engine's texts and the ping mode's words of its result lines ("Answer ", "Byte").
inline void FillPingModeStrings() {
  testing::FillEngineStrings();
  MutableBuiltInTables().languages[kReferenceLanguage][46] = u"Answer ";
  MutableBuiltInTables().languages[kReferenceLanguage][47] = u"Byte";
}

inline bool StartsWith(const std::u16string& text, const std::u16string& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

struct Kind {
  const char* name;
  IcmpSocketKinds kinds;
};
inline void PrintTo(const Kind& kind, std::ostream* out) { *out << kind.name; }

// As RunProgram, with the program's standard error (its first 8 kB) in `err` as well, read
// through a file; -2 when the file could not be made.
inline int RunProgramWithStderr(const std::vector<std::string>& argv, std::string* out, std::string* err) {
  char path[] = "/tmp/korvelin-trace-stderr-XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) return -2;
  unlink(path);
  const int saved = dup(STDERR_FILENO);
  dup2(fd, STDERR_FILENO);
  const int rc = RunProgram(argv, out);
  dup2(saved, STDERR_FILENO);
  close(saved);
  err->assign(8192, '\0');
  const ssize_t n = pread(fd, err->data(), err->size(), 0);
  err->resize(n > 0 ? static_cast<size_t>(n) : 0);
  close(fd);
  return rc;
}

// For the child: an unprivileged user's process from here on: no group may open ping sockets,
// no_new_privs is set and the user is nobody. False, with the step named, when one failed.
inline bool BecomeNobodyWithoutPingSockets() {
  if (!testing::WriteProcSys("/proc/sys/net/ipv4/ping_group_range", "1 0")) {
    std::fprintf(stderr, "could not forbid ping sockets\n");
    return false;
  }
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) {
    std::fprintf(stderr, "could not set no_new_privs\n");
    return false;
  }
  return DropToNobody();
}

inline std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    const size_t end = text.find('\n', start);
    lines.push_back(text.substr(start, end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return lines;
}


// The namespace chain: client, three routers (the second silent), target.
class ChainTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testing::IsRoot()) GTEST_SKIP() << "needs root for network namespaces";
    ASSERT_TRUE(chain_.Up(ChainKind())) << "could not build the namespace chain";
    prefix_ = chain_.prefix();
  }
  void TearDown() override { EXPECT_TRUE(chain_.Down()); }
  // The kind of chain the script builds (see scripts/netns-chain.sh).
  virtual std::string ChainKind() const { return "plain"; }
  static std::string Script() { return testing::NetnsChain::Script(); }

 public:
  // For a helper outside the fixture: EnterClient.
  bool EnterClientForMonitor() const { return EnterClient(); }

 protected:
  // For the child: enter the client namespace and see its hosts file, as `ip netns exec` would.
  bool EnterClient() const { return chain_.EnterClient(); }
  // Runs korvelin-trace with `args` in the client namespace as a user would, through the
  // script's `exec` (`ip netns exec`): its exit status, its standard output in `out`.
  int RunTraceInClient(const std::vector<std::string>& args, std::string* out) const {
    std::vector<std::string> argv = {Script(), "exec", prefix_, testing::TraceProgramPath()};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunProgram(argv, out);
  }
  // Takes the client's default routes away (IPv4 and IPv6), in the client's namespace only; once
  // they are gone, further calls change nothing and return true.
  bool RemoveClientRoutes() {
    if (routes_removed_) return true;
    std::string out;
    for (const char* family : {"-4", "-6"}) {
      if (RunProgram({"/usr/sbin/ip", "-n", prefix_ + "-c", family, "route", "del", "default"},
                     &out) != 0) {
        return false;
      }
    }
    routes_removed_ = true;
    return true;
  }
  testing::NetnsChain chain_;
  std::string prefix_;
  bool routes_removed_ = false;
};

class ChainKindTest : public ChainTest, public ::testing::WithParamInterface<Kind> {};


}  // namespace korvelin::chain_test
