// korvelin-trace as a user runs it, through the namespace chain of testing/chain_fixture.h: its
// rows and reports, exit statuses, names, signals, look-up bounds, odd targets and privileges.
#include <algorithm>
#include <regex>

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

// korvelin-trace's monitor shows the marker in its table and the kind in JSON and CSV.
TEST_F(ChainTest, ConsoleMonitorShowsWhereThePathIsUnreachable) {
  const auto run = [&](std::vector<std::string> args) {
    args.insert(args.begin(), {"--monitor", "2", "--interval", "100", "-w", "300", "-n"});
    return testing::RunTraceProgram(args, [&] { return EnterClient(); });
  };
  const testing::ProgramRun table = run({"10.77.99.1"});
  EXPECT_EQ(table.status, 1) << table.err;  // never reached
  const std::vector<std::string> lines = Lines(table.out);
  ASSERT_EQ(lines.size(), 2u) << table.out;
  EXPECT_TRUE(lines[1].ends_with("10.77.0.2  !N")) << table.out;
  const testing::ProgramRun json = run({"--json", "fd00:77:9::9"});
  EXPECT_EQ(json.status, 1) << json.err;
  EXPECT_NE(json.out.find("{\"hop\":4,\"address\":\"fd00:77:2::2\""), std::string::npos)
      << json.out;
  // The unreachable hop's answers, all from the one router.
  EXPECT_NE(json.out.find(",\"unreachable\":\"host\",\"asn\":null,\"as_name\":null,"
                          "\"prefix\":null,\"country\":null,\"city\":null,"
                          "\"loss_kind\":null,\"addresses\":[{\"address\":\"fd00:77:2::2\","
                          "\"received\":"),
            std::string::npos)
      << json.out;
  EXPECT_TRUE(json.out.ends_with("}]}]}\n")) << json.out;
  const testing::ProgramRun csv = run({"--csv", "10.77.9.9"});
  EXPECT_EQ(csv.status, 1) << csv.err;
  const std::vector<std::string> rows = Lines(csv.out);
  ASSERT_EQ(rows.size(), 5u) << csv.out;
  EXPECT_TRUE(rows[4].starts_with("4,10.77.2.2,")) << csv.out;
  EXPECT_NE(rows[4].find(",host,,,,,,,10.77.9.9,"), std::string::npos) << csv.out;
}

// A host name with a non-ASCII letter resolves through the locale's character set, also when one
// locale category names a locale that is not installed.
TEST_F(ChainTest, ConsoleProgramResolvesANonAsciiName) {
  const std::vector<std::vector<std::pair<const char*, const char*>>> environments = {
      {{"LC_ALL", "C.UTF-8"}},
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

// The console monitor through the chain, in each report format: the silent router lost in
// every round, the others answering, the names from the client's hosts file.
TEST_F(ChainTest, ConsoleMonitorReportsInEachFormat) {
  const auto enter = [this] { return EnterClient(); };
  const std::vector<std::string> common = {"--monitor", "5", "--interval", "100", "-w", "400"};
  auto run = [&](const std::vector<std::string>& extra) {
    std::vector<std::string> args = common;
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back("target.chain.test");
    return testing::RunTraceProgram(args, enter);
  };
  {
    const testing::ProgramRun table = run({});
    ASSERT_EQ(table.status, 0) << table.err;
    const std::vector<std::string> lines = Lines(table.out);
    ASSERT_EQ(lines.size(), 5u) << table.out;
    EXPECT_EQ(lines[0].rfind("Nr.  Loss %  Sent", 0), 0u) << table.out;
    EXPECT_EQ(lines[1].rfind("  1     0.0     5", 0), 0u) << table.out;
    // An empty unreachable marker column between the address and the name.
    EXPECT_TRUE(lines[1].ends_with("10.77.0.2     router1.chain.test")) << table.out;
    EXPECT_EQ(lines[2].rfind("  2   100.0     5", 0), 0u) << table.out;
    EXPECT_TRUE(lines[4].ends_with("10.77.3.2     target.chain.test")) << table.out;
    EXPECT_NE(
        table.err.find("info: Monitoring target.chain.test [10.77.3.2], a round every 100 ms"),
        std::string::npos)
        << table.err;
  }
  {
    const testing::ProgramRun json = run({"--json"});
    ASSERT_EQ(json.status, 0) << json.err;
    EXPECT_EQ(
        json.out.rfind("{\"host\":\"target.chain.test\",\"target\":\"10.77.3.2\",\"rounds\":5,"
                       "\"interval_ms\":100,\"started\":\"",
                       0),
        0u)
        << json.out;
    // The start in ISO 8601 with the offset, then the version, the probes and the hops.
    EXPECT_NE(
        json.out.find(
            "\",\"version\":\"" + ProgramVersion() +
            "\",\"protocol\":\"icmp\",\"port\":null,\"hops\":[{\"hop\":1,\"address\":\"10.77.0.2\","
            "\"name\":\"router1.chain.test\",\"sent\":5,\"received\":5,"),
        std::string::npos)
        << json.out;
    EXPECT_NE(json.out.find("{\"hop\":2,\"address\":null,\"name\":null,\"sent\":5,\"received\":0,"
                            "\"loss_percent\":100.0,\"last_ms\":null,\"avg_ms\":null,"
                            "\"best_ms\":null,\"worst_ms\":null,\"stdev_ms\":null,"
                            "\"jitter_ms\":null,\"unreachable\":null,\"asn\":null,"
                            "\"as_name\":null,\"prefix\":null,\"country\":null,"
                            "\"city\":null,\"loss_kind\":null,\"addresses\":[]}"),
              std::string::npos)
        << json.out;
    EXPECT_TRUE(json.out.ends_with("}]}\n")) << json.out;
  }
  {
    const testing::ProgramRun csv = run({"--csv"});
    ASSERT_EQ(csv.status, 0) << csv.err;
    const std::vector<std::string> lines = Lines(csv.out);
    ASSERT_EQ(lines.size(), 5u) << csv.out;
    EXPECT_EQ(lines[0],
              "hop,address,name,sent,received,loss_percent,last_ms,avg_ms,best_ms,worst_ms,"
              "stdev_ms,jitter_ms,unreachable,asn,as_name,prefix,country,city,loss_kind,host,"
              "started,version,protocol,port,addresses");
    EXPECT_EQ(lines[1].rfind("1,10.77.0.2,router1.chain.test,5,5,0.0,", 0), 0u) << csv.out;
    EXPECT_EQ(lines[2].rfind("2,,,5,0,100.0,,,,,,,,,,,,,,target.chain.test,", 0), 0u) << csv.out;
    EXPECT_EQ(lines[4].rfind("4,10.77.3.2,target.chain.test,5,5,0.0,", 0), 0u) << csv.out;
    // Every address with its answers, after the run's fields; none for the silent hop.
    EXPECT_TRUE(lines[1].ends_with(",icmp,,10.77.0.2:5")) << csv.out;
    EXPECT_TRUE(lines[2].ends_with(",icmp,,")) << csv.out;
    EXPECT_TRUE(lines[4].ends_with(",icmp,,10.77.3.2:5")) << csv.out;
  }
}

// The console monitor over IPv6 when asked: the addresses in their standard text, the silent
// router lost, the path ending at the target's hop.
TEST_F(ChainTest, ConsoleMonitorOverIpv6WhenAsked) {
  const testing::ProgramRun json = testing::RunTraceProgram(
      {"--monitor", "5", "-6", "--json", "--interval", "100", "-w", "400", "target.chain.test"},
      [this] { return EnterClient(); });
  ASSERT_EQ(json.status, 0) << json.err;
  EXPECT_EQ(
      json.out.rfind("{\"host\":\"target.chain.test\",\"target\":\"fd00:77:3::2\",\"rounds\":5,"
                     "\"interval_ms\":100,\"started\":\"",
                     0),
      0u)
      << json.out;
  EXPECT_NE(json.out.find("null,\"hops\":[{\"hop\":1,\"address\":\"fd00:77::2\","
                          "\"name\":\"router1.chain.test\",\"sent\":5,\"received\":5,"),
            std::string::npos)
      << json.out;
  EXPECT_NE(json.out.find("{\"hop\":2,\"address\":null,\"name\":null,\"sent\":5,\"received\":0,"),
            std::string::npos)
      << json.out;
  EXPECT_NE(
      json.out.find("{\"hop\":3,\"address\":\"fd00:77:2::2\",\"name\":\"router3.chain.test\","),
      std::string::npos)
      << json.out;
  EXPECT_NE(
      json.out.find("{\"hop\":4,\"address\":\"fd00:77:3::2\",\"name\":\"target.chain.test\","),
      std::string::npos)
      << json.out;
  EXPECT_EQ(json.out.find("{\"hop\":5,"), std::string::npos) << json.out;
  EXPECT_TRUE(json.out.ends_with("}]}\n")) << json.out;
  EXPECT_NE(
      json.err.find("info: Monitoring target.chain.test [fd00:77:3::2], a round every 100 ms"),
      std::string::npos)
      << json.err;
}

// Without a number of rounds the monitor runs until SIGINT, which prints the report so far.
// What a console monitor run that was ended by signals left.
struct SignalledRun {
  bool ended = false;  // within the deadline after the last signal
  int status = -1;     // waitpid's status
  int64_t end_ms = 0;  // from the first signal to the end
  int most_threads = 0;
  std::string out, err;
};

// The threads of process `pid` (/proc/PID/status); 0 when it cannot be read.
int ThreadsOf(const std::string& pid) {
  std::string status;
  if (FILE* file = std::fopen(("/proc/" + pid + "/status").c_str(), "r")) {
    char buffer[4096];
    status.assign(buffer, std::fread(buffer, 1, sizeof buffer, file));
    std::fclose(file);
  }
  const size_t at = status.find("\nThreads:");
  return at == std::string::npos ? 0 : std::atoi(status.c_str() + at + 9);
}

// The open descriptors of process `pid`.
int DescriptorsOf(const std::string& pid) {
  std::error_code error;
  int count = 0;
  for (auto it = std::filesystem::directory_iterator("/proc/" + pid + "/fd", error);
       !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
    ++count;
  }
  return count;
}

// For a child in the client: /etc/resolv.conf names a name server on the client's loopback that
// never answers (a bound socket nobody reads, left open in the process for its lifetime), so
// every reverse look-up of an address the hosts file does not know waits for it. Returns the
// socket, -1 on failure.
int SilentNameServer(const std::string& resolv_conf) {
  if (!testing::BringLoopbackUp()) return -1;
  {
    FILE* file = std::fopen(resolv_conf.c_str(), "w");
    if (file == nullptr) return -1;
    std::fputs("nameserver 127.0.0.1\n", file);
    std::fclose(file);
  }
  if (mount(resolv_conf.c_str(), "/etc/resolv.conf", nullptr, MS_BIND, nullptr) != 0) return -1;
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);  // inherited by a program the child runs
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(53);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    return -1;
  }
  return fd;
}

// The lines of a monitor table that begin a hop (its number first); the lines of a hop's further
// addresses and the header are not counted.
size_t HopRows(const std::vector<std::string>& lines) {
  return static_cast<size_t>(std::count_if(lines.begin(), lines.end(), [](const std::string& line) {
    return line.size() > 3 && line[2] >= '0' && line[2] <= '9';
  }));
}

// The chain whose hop 2 router 1 balances per flow (see the script's "multipath"), monitored with
// UDP probes whose flow varies per probe: hop 2 answers from both branches. With 24 rounds a run
// sees one branch only with a chance of 2 * 2^-24.
class ConsoleMultipathTest : public ChainTest {
 protected:
  std::string ChainKind() const override { return "multipath"; }
  testing::ProgramRun Monitor(std::vector<std::string> args) {
    args.insert(args.begin(),
                {"--monitor", "24", "--interval", "100", "-w", "300", "-n", "-U", "--flow=vary"});
    return testing::RunTraceProgram(
        args, [this] { return EnterClient(); }, std::chrono::seconds(30));
  }
};

// JSON: both branches with their answers, which add up to the hop's, the latest as "address";
// the table: the branch not on the hop's row on a line of its own below it.
TEST_F(ConsoleMultipathTest, MonitorReportsListBothBranchesOfTheBalancedHop) {
  const testing::ProgramRun json = Monitor({"--json", "10.77.3.2"});
  ASSERT_EQ(json.status, 0) << json.err;
  const size_t hop2 = json.out.find("{\"hop\":2,");
  const size_t hop3 = json.out.find("{\"hop\":3,");
  ASSERT_TRUE(hop2 != std::string::npos && hop3 != std::string::npos) << json.out;
  const std::string object = json.out.substr(hop2, hop3 - hop2);
  std::smatch match;
  ASSERT_TRUE(std::regex_search(object, match,
                                std::regex("\"address\":\"([0-9.]+)\".*?\"received\":([0-9]+),")))
      << object;
  const std::string latest = match[1];
  const int received = std::stoi(match[2]);
  const size_t list = object.find("\"addresses\":[");
  ASSERT_NE(list, std::string::npos) << object;
  const std::string items = object.substr(list);
  const std::regex item("\\{\"address\":\"([0-9.]+)\",\"received\":([0-9]+)\\}");
  std::set<std::string> branches;
  int answers = 0;
  for (auto it = std::sregex_iterator(items.begin(), items.end(), item);
       it != std::sregex_iterator(); ++it) {
    branches.insert((*it)[1]);
    answers += std::stoi((*it)[2]);
  }
  EXPECT_EQ(branches, (std::set<std::string>{"10.77.1.2", "10.77.11.2"})) << object;
  EXPECT_EQ(answers, received) << object;
  EXPECT_EQ(branches.count(latest), 1u) << object;

  const testing::ProgramRun table = Monitor({"-6", "fd00:77:3::2"});
  ASSERT_EQ(table.status, 0) << table.err;
  // "Probes: ...", the header, hop 1, hop 2 and its other branch, then hop 3 (router 3 may answer
  // from the address of either branch's link too).
  const std::vector<std::string> lines = Lines(table.out);
  EXPECT_EQ(HopRows(lines), 4u) << table.out;
  ASSERT_GE(lines.size(), 6u) << table.out;
  ASSERT_EQ(lines[3].rfind("  2 ", 0), 0u) << table.out;
  const bool first_on_row = lines[3].ends_with("  fd00:77:1::2");
  EXPECT_TRUE(first_on_row || lines[3].ends_with("  fd00:77:11::2")) << table.out;
  const size_t column = lines[3].rfind("fd00:");
  EXPECT_EQ(lines[4], std::string(column, ' ') + (first_on_row ? "fd00:77:11::2" : "fd00:77:1::2"))
      << table.out;
  EXPECT_EQ(lines[5].rfind("  3 ", 0), 0u) << table.out;
}

class ConsoleMonitorChainTest : public ChainTest {
 protected:
  // Runs korvelin-trace `args` in the client, waits for its first rounds and `run_ms` more, then
  // sends `signals` (a second one once the report is out) and waits up to 8 s for its end.
  // `silent_names`: with the silent name server.
  SignalledRun RunUntilSignals(const std::vector<std::string>& args,
                               const std::vector<int>& signals, int run_ms, bool silent_names) {
    SignalledRun run;
    char out_path[] = "/tmp/korvelin-monitor-out-XXXXXX";
    char err_path[] = "/tmp/korvelin-monitor-err-XXXXXX";
    const int out_fd = mkstemp(out_path);
    const int err_fd = mkstemp(err_path);
    if (out_fd < 0 || err_fd < 0) return run;
    unlink(out_path);
    unlink(err_path);
    const std::string resolv_conf = "/tmp/korvelin-resolv-" + prefix_;
    const std::string program = testing::TraceProgramPath();
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid < 0) return run;
    if (pid == 0) {
      if (!EnterClient()) _exit(125);
      if (silent_names && SilentNameServer(resolv_conf) < 0) _exit(125);
      dup2(out_fd, STDOUT_FILENO);
      dup2(err_fd, STDERR_FILENO);
      std::vector<char*> argv = {const_cast<char*>(program.c_str())};
      for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
    const std::string pid_text = std::to_string(pid);
    auto wait_until = [&](auto done, std::chrono::milliseconds limit) {
      const auto deadline = std::chrono::steady_clock::now() + limit;
      while (!done() && std::chrono::steady_clock::now() < deadline) {
        run.most_threads = std::max(run.most_threads, ThreadsOf(pid_text));
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      return done();
    };
    wait_until(
        [&] { return testing::ReadAll(err_fd).find("info: Monitoring") != std::string::npos; },
        std::chrono::seconds(5));
    wait_until([] { return false; }, std::chrono::milliseconds(run_ms));
    const auto signalled = std::chrono::steady_clock::now();
    int status = 0;
    pid_t done = 0;
    for (size_t i = 0; i < signals.size(); ++i) {
      if (i > 0) {
        wait_until([&] { return !testing::ReadAll(out_fd).empty(); }, std::chrono::seconds(5));
      }
      kill(pid, signals[i]);
    }
    run.ended =
        wait_until([&] { return done == pid || (done = waitpid(pid, &status, WNOHANG)) == pid; },
                   std::chrono::seconds(8));
    run.end_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                     std::chrono::steady_clock::now() - signalled)
                     .count();
    if (!run.ended) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
    }
    run.status = status;
    run.out = testing::ReadAll(out_fd);
    run.err = testing::ReadAll(err_fd);
    close(out_fd);
    close(err_fd);
    std::remove(resolv_conf.c_str());
    return run;
  }

  // The target answers no echo; a peer there answers every probe that reaches it with a time
  // exceeded from a new random address.
  bool StartRandomSourceResponder(BackgroundProgram* responder) {
    std::string out;
    return RunProgram({"/usr/bin/env", "ip", "netns", "exec", prefix_ + "-t", "sysctl", "-qw",
                       "net.ipv4.icmp_echo_ignore_all=1"},
                      &out) == 0 &&
           responder->Start(
               {"/usr/bin/env", "ip", "netns", "exec", prefix_ + "-t",
                std::string(KORVELIN_BINARY_DIR) + "/testing/random_source_responder"});
  }
};

// SIGINT (Ctrl+C), SIGTERM (timeout, kill, service managers) and SIGHUP (a closed terminal) each
// end the monitor with the report of the rounds so far and status 0.
TEST_F(ConsoleMonitorChainTest, EachEndSignalPrintsTheReportSoFar) {
  for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(strsignal(signal_number));
    const SignalledRun run =
        RunUntilSignals({"--monitor", "--csv", "--interval", "100", "-w", "400", "10.77.3.2"},
                        {signal_number}, 550, /*silent_names=*/false);
    ASSERT_TRUE(run.ended) << "waited 8 s for korvelin-trace to end after the signal\n" << run.err;
    ASSERT_TRUE(WIFEXITED(run.status)) << run.err;
    EXPECT_EQ(WEXITSTATUS(run.status), 0) << run.err;
    const std::vector<std::string> lines = Lines(run.out);
    ASSERT_EQ(lines.size(), 5u) << run.out;
    // Some rounds ran: hop 1 has sent and answered at least a few.
    const std::string& first = lines[1];
    ASSERT_EQ(first.rfind("1,10.77.0.2,", 0), 0u) << run.out;
    const int sent = std::atoi(first.substr(first.find(',', first.find(',', 2) + 1) + 1).c_str());
    EXPECT_GE(sent, 3) << run.out;
  }
}

// Every probe beyond the last router answered from a new random address, and a name server that
// never answers: the look-ups stay on the pool (the program's threads stay within the main
// thread and the pool's), the end after SIGTERM waits only for the bounded look-ups under way,
// and a second signal ends the program at once, after the report.
TEST_F(ConsoleMonitorChainTest,
       BoundedLookUpsAndASecondSignalWhenEveryProbeAnswersFromANewAddress) {
  BackgroundProgram responder;
  ASSERT_TRUE(StartRandomSourceResponder(&responder));
  const std::vector<std::string> args = {"--monitor", "--interval", "100",
                                         "-w",        "1000",       "10.77.3.2"};
  // Look-ups start in step with the rounds and each takes the name server's second: half way
  // through one, some are under way at the signal.
  const SignalledRun once = RunUntilSignals(args, {SIGTERM}, 2500, /*silent_names=*/true);
  std::fprintf(stderr, "threads at most %d, ended %lld ms after SIGTERM\n", once.most_threads,
               static_cast<long long>(once.end_ms));
  ASSERT_TRUE(once.ended) << once.err;
  ASSERT_TRUE(WIFEXITED(once.status)) << once.err;
  // The report is out; the destination itself never answered.
  EXPECT_EQ(WEXITSTATUS(once.status), kExitNotReached) << once.err;
  EXPECT_GT(once.most_threads, 1);  // the pool was busy
  EXPECT_LE(once.most_threads, 1 + LookupPool::kMaxThreads + kSanitizerThreads);
  // One name server, asked once for a second: the look-ups under way end within about that.
  EXPECT_LT(once.end_ms, 3000);
  const std::vector<std::string> lines = Lines(once.out);
  // The header and the hop limit's 30 hops, the hops with their further addresses below them.
  ASSERT_FALSE(lines.empty()) << once.out;
  EXPECT_EQ(lines[0].rfind("Nr.", 0), 0u) << once.out;
  EXPECT_EQ(HopRows(lines), 30u) << once.out;
  EXPECT_NE(lines[4].find("10.77."), std::string::npos) << once.out;
  EXPECT_LE(lines.size(), 31u + 30u * (MonitorHopStats::kMaxAddresses - 1)) << once.out;

  const SignalledRun twice = RunUntilSignals(args, {SIGTERM, SIGTERM}, 1500, true);
  ASSERT_TRUE(twice.ended) << twice.err;
  ASSERT_TRUE(WIFSIGNALED(twice.status)) << twice.err;
  EXPECT_EQ(WTERMSIG(twice.status), SIGTERM);
  EXPECT_EQ(HopRows(Lines(twice.out)), 30u) << twice.out;  // the report was out before
}

// The same in the monitor's own process: threads and descriptors stay flat round after round
// while new addresses keep coming, and the cache keeps to its bound.
TEST_F(ConsoleMonitorChainTest, LookUpsKeepThreadsAndDescriptorsFlat) {
  BackgroundProgram responder;
  ASSERT_TRUE(StartRandomSourceResponder(&responder));
  const std::string resolv_conf = "/tmp/korvelin-resolv-" + prefix_;
  EXPECT_EQ(testing::RunInChild(
                [&] {
                  KORVELIN_CHILD_CHECK(EnterClient());
                  const int name_server = SilentNameServer(resolv_conf);
                  KORVELIN_CHILD_CHECK(name_server >= 0);
                  LimitReverseLookupWait(1000);
                  const int threads_before = ThreadsOf("self");
                  const int fds_before = DescriptorsOf("self");
                  int most_threads = 0, most_fds = 0;
                  size_t addresses = 0;
                  {
                    LinuxProbeSocket socket;
                    HopNameCache names(nullptr, 1000);
                    MonitorOptions options;
                    options.destination = IpAddress::V4(Ip("10.77.3.2"));
                    options.interval_ms = 100;
                    options.timeout_ms = 300;
                    options.rounds = 40;
                    Monitor monitor(&socket, options, &names);
                    uint32_t error = 0;
                    KORVELIN_CHILD_CHECK(monitor.Run(
                        [&](const MonitorSnapshotPtr& snapshot) {
                          most_threads = std::max(most_threads, ThreadsOf("self"));
                          most_fds = std::max(most_fds, DescriptorsOf("self"));
                          for (const MonitorHop& hop : snapshot->hops)
                            addresses += hop.stats.addresses().size();
                        },
                        &error));
                    KORVELIN_CHILD_CHECK(names.size() <= HopNameCache::kMaxEntries);
                  }
                  const auto join_start = std::chrono::steady_clock::now();
                  LookupPool::Shared().Shutdown();
                  const auto join_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                                           std::chrono::steady_clock::now() - join_start)
                                           .count();
                  std::fprintf(stderr,
                               "threads %d -> at most %d, descriptors %d -> at most %d, "
                               "addresses seen in reports %zu, pool joined in %lld ms\n",
                               threads_before, most_threads, fds_before, most_fds, addresses,
                               static_cast<long long>(join_ms));
                  KORVELIN_CHILD_CHECK(addresses > 1000);  // new addresses kept coming
                  KORVELIN_CHILD_CHECK(most_threads <= threads_before + LookupPool::kMaxThreads +
                                                           kSanitizerThreads);
                  // The probe socket, and one name server socket per look-up at most.
                  KORVELIN_CHILD_CHECK(most_fds <= fds_before + 2 + LookupPool::kMaxThreads);
                  KORVELIN_CHILD_CHECK(join_ms < 3000);
                  KORVELIN_CHILD_CHECK(ThreadsOf("self") <= threads_before + kSanitizerThreads);
                  close(name_server);
                  return 0;
                },
                /*fresh_netns=*/false, std::chrono::seconds(30)),
            0);
  std::remove(resolv_conf.c_str());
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
