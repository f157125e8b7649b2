// korvelin-trace as a user runs it, through the namespace chain of testing/chain_fixture.h: its
// rows, exit statuses, names, odd targets and privileges (its monitor:
// console_monitor_chain_test.cpp).
#include "testing/chain_fixture.h"

namespace korvelin {
namespace {

using namespace chain_test;

TEST(UnprivilegedTraceTest, ConsoleProgramSaysWhatToCheck) {
  if (!testing::IsRoot()) GTEST_SKIP() << "needs root to make a namespace and drop to nobody";
  const ProgramCopy copy;
  ASSERT_FALSE(copy.program.empty());
  const std::string& program = copy.program;
  // Both traces, and the monitor over either family, end with the same lines.
  const std::vector<std::vector<std::string>> runs = {
      {program, "127.0.0.1"},
      {program, "--sequential", "127.0.0.1"},
      {program, "--monitor", "1", "127.0.0.1"},
      {program, "--monitor", "1", "::1"},
  };
  EXPECT_EQ(testing::RunInChild(
                [&] {
                  KORVELIN_CHILD_CHECK(
                      testing::WriteProcSys("/proc/sys/net/ipv4/ping_group_range", "1 0"));
                  KORVELIN_CHILD_CHECK(DropToNobody());
                  // English texts from the built-in table; errors go to stderr, which the
                  // program's stdout capture leaves alone, so read them through a file.
                  setenv("LC_ALL", "C", 1);
                  for (const std::vector<std::string>& argv : runs) {
                    std::string out, err;
                    const int rc = RunProgramWithStderr(argv, &out, &err);
                    KORVELIN_CHILD_CHECK(rc != -2);
                    std::fprintf(stderr, "%s:\nstdout:\n%sstderr:\n%s", argv.back().c_str(),
                                 out.c_str(), err.c_str());
                    KORVELIN_CHILD_CHECK(rc == 4);  // no socket
                    // The two message lines, then one line naming both ways to allow ICMP sockets.
                    const std::string lines =
                        "error: ICMP handle Error\n"
                        "info: Check for Admin rights (system permissions)\n"
                        "hint: ";
                    const size_t at = err.find(lines);
                    KORVELIN_CHILD_CHECK(at != std::string::npos);
                    const size_t hint_end = err.find('\n', at + lines.size());
                    KORVELIN_CHILD_CHECK(hint_end != std::string::npos);
                    const std::string hint =
                        err.substr(at + lines.size(), hint_end - at - lines.size());
                    KORVELIN_CHILD_CHECK(hint.find("sysctl -w net.ipv4.ping_group_range=") !=
                                         std::string::npos);
                    KORVELIN_CHILD_CHECK(hint.find("setcap cap_net_raw+ep " + program) !=
                                         std::string::npos);
                    KORVELIN_CHILD_CHECK(err.find("hint: ", hint_end) == std::string::npos);
                    // No row of a hop that was never probed, no report of a run that never started.
                    KORVELIN_CHILD_CHECK(out.empty());
                  }
                  return 0;
                },
                /*fresh_netns=*/true),
            0);
}

// Files of a child's private folder, removed when the child's check ends, also on failure.
struct ChildFolder {
  ChildFolder() {
    char templ[] = "/tmp/korvelin-trace-test-XXXXXX";
    if (mkdtemp(templ) != nullptr) path = templ;
  }
  ~ChildFolder() {
    for (const std::string& file : files) unlink(file.c_str());
    if (!path.empty()) rmdir(path.c_str());
  }
  // Writes `text` to `name` in the folder; its path, or empty on failure.
  std::string Write(const std::string& name, const std::string& text) {
    const std::string file = path + "/" + name;
    FILE* out = std::fopen(file.c_str(), "w");
    if (out == nullptr) return std::string();
    files.push_back(file);
    const bool ok = std::fputs(text.c_str(), out) >= 0;
    return std::fclose(out) == 0 && ok ? file : std::string();
  }
  std::string path;
  std::vector<std::string> files;
};

TEST(ConsoleNameQueryTest, LateNameGivesOneWarningLineAndTheProgramDoesNotWaitForIt) {
  if (!testing::IsRoot()) GTEST_SKIP() << "needs root for a network and mount namespace";
  const std::string program = std::string(KORVELIN_BINARY_DIR) + "/cli/korvelin-trace";
  EXPECT_EQ(
      testing::RunInChild(
          [&] {
            // The reverse look-up of 127.0.0.1 goes to a name server on loopback that takes the
            // question and never answers (no hosts entry), so it outlasts the 250 ms wait.
            ChildFolder folder;
            KORVELIN_CHILD_CHECK(!folder.path.empty());
            const std::string hosts = folder.Write("hosts", "# no entries\n");
            const std::string resolv =
                folder.Write("resolv.conf", "nameserver 127.0.0.1\noptions timeout:5 attempts:1\n");
            KORVELIN_CHILD_CHECK(!hosts.empty() && !resolv.empty());
            KORVELIN_CHILD_CHECK(unshare(CLONE_NEWNS) == 0);
            KORVELIN_CHILD_CHECK(mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0);
            KORVELIN_CHILD_CHECK(mount(hosts.c_str(), "/etc/hosts", nullptr, MS_BIND, nullptr) ==
                                 0);
            KORVELIN_CHILD_CHECK(
                mount(resolv.c_str(), "/etc/resolv.conf", nullptr, MS_BIND, nullptr) == 0);
            const int silent = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            sockaddr_in at;
            std::memset(&at, 0, sizeof at);
            at.sin_family = AF_INET;
            at.sin_port = htons(53);
            at.sin_addr.s_addr = inet_addr("127.0.0.1");
            KORVELIN_CHILD_CHECK(silent >= 0 &&
                                 bind(silent, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0);

            setenv("LC_ALL", "C", 1);
            const std::string err_path = folder.Write("stderr", "");
            const int fd = open(err_path.c_str(), O_WRONLY | O_CLOEXEC);
            KORVELIN_CHILD_CHECK(fd >= 0);
            const int saved = dup(STDERR_FILENO);
            dup2(fd, STDERR_FILENO);
            close(fd);
            std::string out;
            const auto start = std::chrono::steady_clock::now();
            const int rc = RunProgram({program, "-q", "3", "-W", "250", "127.0.0.1"}, &out);
            const auto elapsed = std::chrono::steady_clock::now() - start;
            dup2(saved, STDERR_FILENO);
            close(silent);
            std::string err;
            if (FILE* in = std::fopen(err_path.c_str(), "r")) {
              char buffer[4096];
              size_t n;
              while ((n = std::fread(buffer, 1, sizeof buffer, in)) > 0) err.append(buffer, n);
              std::fclose(in);
            }
            std::fprintf(stderr, "stdout:\n%sstderr:\n%s", out.c_str(), err.c_str());
            KORVELIN_CHILD_CHECK(rc == 0);
            const std::string timeout_text = "Unknown / Timeout 250 Msek. (IP:127.0.0.1)";
            // The row's third cell and the warning line, each on one line of its own.
            const std::vector<std::string> rows = Lines(out);
            KORVELIN_CHILD_CHECK(rows.size() == 1);
            KORVELIN_CHILD_CHECK(rows[0].ends_with("\t127.0.0.1\t" + timeout_text));
            const std::vector<std::string> lines = Lines(err);
            KORVELIN_CHILD_CHECK(!lines.empty() && lines.back() == "warning: " + timeout_text);
            // The process ends after its wait; it does not sit out the look-up.
            KORVELIN_CHILD_CHECK(elapsed < std::chrono::seconds(4));
            return 0;
          },
          /*fresh_netns=*/true),
      0);
}

TEST_F(ChainTest, ConsoleProgramTracesOverIpv6WhenAsked) {
  std::string out;
  const int rc = RunTraceInClient({"-6", "-w", "400", "target.chain.test"}, &out);
  EXPECT_EQ(rc, 0);
  const std::vector<std::string> lines = Lines(out);
  ASSERT_EQ(lines.size(), 4u) << out;
  EXPECT_NE(lines[0].find("\tfd00:77::2\trouter1.chain.test"), std::string::npos) << out;
  EXPECT_EQ(lines[1],
            "  2 / * | * | * Request timed out\t\t" + lines[1].substr(lines[1].rfind('\t') + 1))
      << out;
  EXPECT_NE(lines[3].find("\tfd00:77:3::2\ttarget.chain.test"), std::string::npos) << out;
}

// The console program as a user would run it, through `ip netns exec` (ping sockets are
// allowed in the client).
TEST_F(ChainTest, ConsoleProgramPrintsTheRows) {
  std::string out;
  const int rc = RunTraceInClient({"-w", "400", "target.chain.test"}, &out);
  EXPECT_EQ(rc, 0);
  const std::vector<std::string> lines = Lines(out);
  // Rows with the host names the query after the trace found in the client's hosts file.
  const std::vector<std::string> expected = {
      "  1 / 0 ms | 0 ms | 0 ms\t10.77.0.2\trouter1.chain.test",
      "  2 / * | * | * Request timed out\t\t",
      "  3 / 0 ms | 0 ms | 0 ms\t10.77.2.2\trouter3.chain.test",
      "  4 / 0 ms | 0 ms | 0 ms\t10.77.3.2\ttarget.chain.test",
  };
  ASSERT_EQ(lines.size(), expected.size()) << out;
  for (size_t i = 0; i < lines.size(); ++i) {
    // Times vary; the silent hop's name cell is the query's text for a row without address.
    const std::string& want = expected[i];
    const size_t tab = want.find('\t');
    EXPECT_EQ(lines[i].substr(0, 6), want.substr(0, 6)) << out;
    if (i == 1) {
      EXPECT_EQ(lines[i].substr(0, tab + 2), want) << out;
    } else {
      EXPECT_EQ(lines[i].substr(lines[i].find('\t')), want.substr(tab)) << out;
    }
  }
}

// A host name with a non-ASCII letter, given in UTF-8, resolves whatever the locale: one in
// another character set (the C locale's ASCII), one not installed.
TEST_F(ChainTest, ConsoleProgramResolvesANonAsciiName) {
  const std::vector<std::vector<std::pair<const char*, const char*>>> environments = {
      {{"LC_ALL", "C.UTF-8"}},
      {{"LC_ALL", "C"}},
      {{"LANG", "en_US.UTF-8"}},
      {{"LANG", "de_DE.UTF-8"}, {"LC_CTYPE", "UTF-8"}},
  };
  for (const auto& environment : environments) {
    std::string names;
    for (const auto& [name, value] : environment) names += std::string(" ") + name + "=" + value;
    SCOPED_TRACE(names);
    const testing::ProgramRun run =
        testing::RunTraceProgram({"-w", "400", "-W", "250", "r\xC3\xB6.chain.test"}, [&] {
          for (const char* name :
               {"LC_ALL", "LC_CTYPE", "LC_MESSAGES", "LC_TIME", "LANG", "LANGUAGE"}) {
            unsetenv(name);
          }
          for (const auto& [name, value] : environment) setenv(name, value, 1);
          return EnterClient();
        });
    EXPECT_EQ(run.status, 0) << run.err;
    const std::vector<std::string> lines = Lines(run.out);
    ASSERT_EQ(lines.size(), 4u) << run.out << run.err;
    EXPECT_NE(lines[3].find("\t10.77.3.2\ttarget.chain.test"), std::string::npos) << run.out;
  }
}

// The hexadecimal field `name` ("CapBnd", ...) of a /proc/PID/status text; ~0 when it is missing.
uint64_t StatusBits(const std::string& status, const std::string& name) {
  const size_t at = status.find("\n" + name + ":\t");
  if (at == std::string::npos) return ~uint64_t{0};
  return std::strtoull(status.c_str() + at + name.size() + 3, nullptr, 16);
}

// The rights of a running korvelin-trace, read from /proc/PID/status while its monitor runs in a
// network namespace of its own: as root, and as nobody from a copy given cap_net_raw+ep and
// started with inheritable capabilities. Either way it keeps cap_net_raw alone, nothing
// inheritable or ambient, and no_new_privs; the bounding set shrinks to cap_net_raw where the
// kernel lets it (a process holding cap_setpcap), else it stays as it was started.
TEST(ConsolePrivilegesTest, ARunningCopyHoldsCapNetRawAloneAndNoNewPrivs) {
  if (!testing::IsRoot()) GTEST_SKIP() << "needs root to set a file capability and switch users";
  if (access("/usr/sbin/setcap", X_OK) != 0 || access("/usr/bin/setpriv", X_OK) != 0) {
    GTEST_SKIP() << "needs setcap (libcap2-bin) and setpriv (util-linux)";
  }
  ChildFolder folder;
  ASSERT_FALSE(folder.path.empty());
  ASSERT_EQ(chmod(folder.path.c_str(), 0755), 0);
  const std::string copy = folder.path + "/korvelin-trace";
  std::filesystem::copy_file(testing::TraceProgramPath(), copy);
  folder.files.push_back(copy);
  ASSERT_EQ(chmod(copy.c_str(), 0755), 0);
  std::string out;
  ASSERT_EQ(RunProgram({"/usr/sbin/setcap", "cap_net_raw+ep", copy}, &out), 0) << out;

  const uint64_t own_bounding = StatusBits(ReadFileBytes("/proc/self/status"), "CapBnd");
  constexpr uint64_t kNetRaw = uint64_t{1} << 13;
  const struct {
    const char* name;
    std::vector<std::string> start;  // the words before the program's options
    uint64_t bounding;
  } cases[] = {
      {"root", {copy}, kNetRaw},
      {"nobody with cap_net_raw+ep and inheritable rights",
       {"/usr/bin/setpriv", "--inh-caps=+net_admin,+sys_admin", "--reuid=65534", "--regid=65534",
        "--clear-groups", copy},
       own_bounding},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string err_path = folder.path + "/err-" + std::to_string(&c - cases);
    folder.files.push_back(err_path);
    std::vector<std::string> words = c.start;
    words.insert(words.end(), {"--monitor", "--interval", "100", "-w", "250", "127.0.0.1"});
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      const int null = open("/dev/null", O_RDWR | O_CLOEXEC);
      if (err < 0 || null < 0 || dup2(null, 0) < 0 || dup2(null, 1) < 0 || dup2(err, 2) < 0) {
        _exit(126);
      }
      if (!testing::EnterFreshNetworkNamespace()) _exit(125);
      std::vector<char*> argv;
      for (std::string& word : words) argv.push_back(word.data());
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
    // The monitor's first line comes after the start-up's privilege steps.
    std::string status;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline &&
           ReadFileBytes(err_path).find("Monitoring") == std::string::npos) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    status = ReadFileBytes("/proc/" + std::to_string(child) + "/status");
    kill(child, SIGINT);
    int wait_status = 0;
    for (int i = 0; i < 500 && waitpid(child, &wait_status, WNOHANG) == 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (waitpid(child, &wait_status, WNOHANG) == 0) {
      kill(child, SIGKILL);
      waitpid(child, &wait_status, 0);
    }
    ASSERT_NE(ReadFileBytes(err_path).find("Monitoring"), std::string::npos)
        << "the monitor did not start within 10 s:\n"
        << ReadFileBytes(err_path);
    EXPECT_NE(status.find("Uid:\t" + std::string(c.start.size() > 1 ? "65534" : "0")),
              std::string::npos)
        << status;
    EXPECT_EQ(StatusBits(status, "CapPrm"), kNetRaw) << status;
    EXPECT_EQ(StatusBits(status, "CapEff"), kNetRaw) << status;
    EXPECT_EQ(StatusBits(status, "CapInh"), 0u) << status;
    EXPECT_EQ(StatusBits(status, "CapAmb"), 0u) << status;
    EXPECT_EQ(StatusBits(status, "CapBnd"), c.bounding) << status;
    EXPECT_NE(status.find("\nNoNewPrivs:\t1\n"), std::string::npos) << status;
  }
}

// Destinations that are no single host's address are refused before anything is sent, in every
// mode, with one clear line and the status of a usage error; a zone that names no interface is
// refused as an unknown interface name is. Run in a network namespace of its own with nothing
// in it, so that nothing could leave even if a probe were sent.
TEST(ConsoleTargetTest, AddressesOfNoSingleHostAreRefused) {
  if (!testing::IsRoot()) GTEST_SKIP() << "needs root for a network namespace";
  const struct {
    const char* host;
    int status;
    const char* line;
  } cases[] = {
      {"0.0.0.0", 2, "error: 0.0.0.0 is the unspecified address, not a host: nothing is sent\n"},
      {"::", 2, "error: :: is the unspecified address, not a host: nothing is sent\n"},
      {"224.0.0.1", 2, "error: 224.0.0.1 is a multicast address, not a host: nothing is sent\n"},
      {"ff02::1", 2, "error: ff02::1 is a multicast address, not a host: nothing is sent\n"},
      {"255.255.255.255", 2,
       "error: 255.255.255.255 is the broadcast address, not a host: nothing is sent\n"},
      {"::ffff:224.0.0.1", 2,
       "error: ::ffff:224.0.0.1 [224.0.0.1] is a multicast address, not a host: nothing is "
       "sent\n"},
      {"fe80::1%99999", 1, "error: Couldn't resolve host \"fe80::1%99999\"\n"},
      {"fe80::1%nosuchif", 1, "error: Couldn't resolve host \"fe80::1%nosuchif\"\n"},
  };
  const std::vector<std::vector<std::string>> modes = {
      {}, {"--sequential"}, {"-p"}, {"--monitor", "1"}};
  for (const auto& c : cases) {
    for (const std::vector<std::string>& mode : modes) {
      std::vector<std::string> args = mode;
      args.insert(args.end(), {"-w", "250", c.host});
      SCOPED_TRACE(std::string(c.host) + (mode.empty() ? "" : " " + mode[0]));
      const testing::ProgramRun run = testing::RunTraceProgram(
          args, [] { return unshare(CLONE_NEWNET) == 0; }, std::chrono::seconds(10));
      EXPECT_EQ(run.status, c.status) << run.err;
      EXPECT_EQ(run.out, "");
      if (c.status == 2) {
        EXPECT_EQ(run.err, c.line);  // one line, also in the ping mode
      } else if (mode != std::vector<std::string>{"-p"}) {
        EXPECT_EQ(run.err.substr(0, run.err.find('\n') + 1), c.line);
      } else {
        // The ping mode's own texts for a host that does not resolve.
        EXPECT_NE(run.err.find(c.host), std::string::npos) << run.err;
      }
    }
  }
}

// An IPv4 address written as IPv4-mapped IPv6 is traced, pinged and monitored over IPv4.
TEST_F(ChainTest, ConsoleProgramTracesAMappedAddressOverIpv4) {
  const std::vector<std::vector<std::string>> modes = {
      {"-w", "400", "-W", "250", "::ffff:10.77.3.2"},
      {"-w", "400", "-p", "::ffff:10.77.3.2"},
      {"-w", "400", "--monitor", "2", "--interval", "100", "::ffff:10.77.3.2"},
  };
  for (const std::vector<std::string>& args : modes) {
    SCOPED_TRACE(args[2]);
    const testing::ProgramRun run = testing::RunTraceProgram(args, [&] { return EnterClient(); });
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("10.77.3.2"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("::ffff"), std::string::npos) << run.out;
    // The path's first router answers over IPv4 too (the ping mode shows the target alone).
    if (args[2] != "-p") {
      EXPECT_NE(run.out.find("10.77.0.2"), std::string::npos) << run.out;
    }
  }
}

// A router whose name (here from the client's hosts file; a name server could send the same)
// holds a colour escape, a bell and a backspace: every output of the console program shows them
// as '?', so nothing from the network can drive the terminal.
TEST_F(ChainTest, ConsoleOutputReplacesControlCharactersInNames) {
  const std::string evil = "router1\x1b[31m\x07\x08.chain.test";
  std::string hosts = ReadFileBytes("/etc/netns/" + prefix_ + "-c/hosts");
  for (size_t at; (at = hosts.find("router1.chain.test")) != std::string::npos;) {
    hosts.replace(at, std::strlen("router1.chain.test"), evil);
  }
  ChildFolder folder;
  const std::string evil_hosts = folder.Write("hosts", hosts);
  ASSERT_FALSE(evil_hosts.empty());
  const std::vector<std::string> runs[] = {
      {"-w", "400", "target.chain.test"},
      {"-w", "400", "--sequential", "target.chain.test"},
      {"-w", "400", "--monitor", "2", "--interval", "100", "target.chain.test"},
      {"-w", "400", "--monitor", "2", "--interval", "100", "--csv", "target.chain.test"},
  };
  for (const std::vector<std::string>& args : runs) {
    std::string line;
    for (const std::string& arg : args) line += " " + arg;
    SCOPED_TRACE(line);
    const testing::ProgramRun run = testing::RunTraceProgram(args, [&] {
      return EnterClient() &&
             mount(evil_hosts.c_str(), "/etc/hosts", nullptr, MS_BIND, nullptr) == 0;
    });
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    for (const std::string* stream : {&run.out, &run.err}) {
      for (const char c : {'\x1b', '\x07', '\x08'}) {
        EXPECT_EQ(stream->find(c), std::string::npos) << static_cast<int>(c) << " in\n" << *stream;
      }
    }
    EXPECT_NE(run.out.find("router1?[31m??.chain.test"), std::string::npos) << run.out;
  }
}

// korvelin-trace's exit status for every way a run ends, with what it prints; run in the client
// as root (ping sockets), the no-socket case as nobody with ping sockets refused, the send
// failures once the client's routes are gone or in an empty namespace of its own (no route at
// all), with the system's reason on standard error.
TEST_F(ChainTest, ConsoleProgramExitStatusOfEveryEnd) {
  const ProgramCopy copy;
  ASSERT_FALSE(copy.program.empty());
  const std::string& program = copy.program;
  enum Setup { kAsRoot, kWithoutRoutes, kAsNobodyWithoutPingSockets, kInEmptyNamespace };
  const struct {
    const char* what;
    Setup setup;
    std::vector<std::string> args;
    int status;
    std::string out;            // the last line of standard output; "*" for any
    const char* err = nullptr;  // a line of standard error, when given
  } cases[] = {
      {"trace reached", kAsRoot, {"-n", "-w", "400", "target.chain.test"}, 0, "*"},
      {"net unreachable at hop 1",
       kAsRoot,
       {"-n", "10.77.99.1"},
       1,
       "  1 / * | * | * Network unreachable !N\t10.77.0.2\t"},
      {"host unreachable behind router 3",
       kAsRoot,
       {"-w", "400", "-n", "10.77.9.9"},
       1,
       "  4 / * | * | * Host unreachable !H\t10.77.2.2\t"},
      {"IPv6 address unreachable",
       kAsRoot,
       {"-w", "400", "-n", "fd00:77:9::9"},
       1,
       "  4 / * | * | * Host unreachable !H\tfd00:77:2::2\t"},
      {"IPv6 no route at hop 1",
       kAsRoot,
       {"-n", "fd00:77:99::1"},
       1,
       "  1 / * | * | * Network unreachable !N\tfd00:77::2\t"},
      {"hop by hop, host unreachable",
       kAsRoot,
       {"--sequential", "-w", "400", "-n", "10.77.9.9"},
       1,
       "  4 / * | * | * Host unreachable !H\t10.77.2.2\t"},
      {"hop by hop, reached", kAsRoot, {"--sequential", "-w", "400", "target.chain.test"}, 0, "*"},
      {"usage", kAsRoot, {"-w"}, 2, ""},
      {"ping answered", kAsRoot, {"-p", "target.chain.test"}, 0, "*"},
      {"ping unreachable", kAsRoot, {"-p", "10.77.9.9"}, 1, ""},
      {"monitor reached",
       kAsRoot,
       {"--monitor", "2", "--interval", "100", "-w", "300", "-n", "target.chain.test"},
       0,
       "*"},
      {"monitor unreachable",
       kAsRoot,
       {"--monitor", "2", "--interval", "100", "-w", "300", "-n", "10.77.99.1"},
       1,
       "*"},
      {"no socket", kAsNobodyWithoutPingSockets, {"-n", "target.chain.test"}, 4, ""},
      {"no socket for ping", kAsNobodyWithoutPingSockets, {"-p", "target.chain.test"}, 4, ""},
      {"trace send failed", kWithoutRoutes, {"-n", "target.chain.test"}, 3, ""},
      {"IPv6 send failed", kWithoutRoutes, {"-n", "-6", "target.chain.test"}, 3, ""},
      {"ping send failed",
       kWithoutRoutes,
       {"-p", "target.chain.test"},
       3,
       "",
       "error: Sending to 10.77.3.2 failed: Network is unreachable"},
      {"UDP ping send failed",
       kWithoutRoutes,
       {"-p", "-U", "target.chain.test"},
       3,
       "",
       "error: Sending to 10.77.3.2 failed: Network is unreachable"},
      {"TCP ping send failed",
       kWithoutRoutes,
       {"-p", "-T", "-6", "target.chain.test"},
       3,
       "",
       "error: Sending to fd00:77:3::2 failed: Network is unreachable"},
      {"hop by hop, send failed", kWithoutRoutes, {"--sequential", "target.chain.test"}, 3, ""},
      {"monitor, send failed",
       kWithoutRoutes,
       {"--monitor", "1", "-n", "target.chain.test"},
       3,
       "*",
       "error: Sending to 10.77.3.2 failed: Network is unreachable"},
      {"ping, no route at all",
       kInEmptyNamespace,
       {"-p", "10.77.3.2"},
       3,
       "",
       "error: Sending to 10.77.3.2 failed: Network is unreachable"},
      {"monitor, no route at all",
       kInEmptyNamespace,
       {"--monitor", "2", "--interval", "100", "-n", "10.77.3.2"},
       3,
       "*",
       "error: Sending to 10.77.3.2 failed: Network is unreachable"},
      {"UDP monitor, no route at all",
       kInEmptyNamespace,
       {"--monitor", "2", "--interval", "100", "-U", "-n", "10.77.3.2"},
       3,
       "*",
       "error: Sending to 10.77.3.2 failed: Network is unreachable"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.setup == kWithoutRoutes) {
      ASSERT_TRUE(RemoveClientRoutes());
    }
    std::vector<std::string> argv = {program};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    std::string out;
    const int status = testing::RunInChild(
        [&] {
          KORVELIN_CHILD_CHECK(EnterClient());
          if (c.setup == kAsNobodyWithoutPingSockets) {
            // The namespace's own setting, in a child namespace so that the chain keeps its own.
            KORVELIN_CHILD_CHECK(unshare(CLONE_NEWNET) == 0);
            KORVELIN_CHILD_CHECK(
                testing::WriteProcSys("/proc/sys/net/ipv4/ping_group_range", "1 0"));
            KORVELIN_CHILD_CHECK(DropToNobody());
          }
          // A namespace of its own with nothing in it (its loopback down): no route anywhere.
          if (c.setup == kInEmptyNamespace) KORVELIN_CHILD_CHECK(unshare(CLONE_NEWNET) == 0);
          setenv("LC_ALL", "C", 1);
          std::string err;
          const int rc = RunProgramWithStderr(argv, &out, &err);
          std::fprintf(stderr, "%s: status %d, stdout:\n%sstderr:\n%s", c.what, rc, out.c_str(),
                       err.c_str());
          KORVELIN_CHILD_CHECK(rc == c.status);
          if (c.err != nullptr) {
            KORVELIN_CHILD_CHECK(err.find(std::string(c.err) + "\n") != std::string::npos);
          }
          if (c.out == "*") {
            KORVELIN_CHILD_CHECK(!out.empty());
          } else if (c.out.empty()) {
            KORVELIN_CHILD_CHECK(out.empty());
          } else {
            const std::vector<std::string> lines = Lines(out);
            KORVELIN_CHILD_CHECK(!lines.empty() && lines.back() == c.out);
          }
          return 0;
        },
        /*fresh_netns=*/false);
    EXPECT_EQ(status, 0);
  }
}

}  // namespace
}  // namespace korvelin
