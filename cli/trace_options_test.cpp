// korvelin-trace's command line: the parser on its own, then the program's answers (exit status,
// standard output, standard error) on loopback.
#include "cli/trace_options.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "testing/trace_program_run.h"

namespace korvelin {
namespace {

struct Parsed {
  TraceCommand command;
  TraceOptions options;
  std::vector<std::string> warnings;
  std::string error;
};

Parsed Parse(std::vector<std::string> args) {
  args.insert(args.begin(), "korvelin-trace");
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  Parsed parsed;
  parsed.command = ParseTraceOptions(static_cast<int>(args.size()), argv.data(), &parsed.options,
                                     &parsed.warnings, &parsed.error);
  return parsed;
}

// The arguments as the shell would show them: " 'a' 'b'".
std::string Quoted(const std::vector<std::string>& args) {
  std::string line;
  for (const std::string& arg : args) line += " '" + arg + "'";
  return line;
}

// The options as one line: "-q 3 -m 30 -w 2000 -W 1000 [-p] HOST".
std::string Describe(const TraceOptions& options) {
  return "-q " + std::to_string(options.pings) + " -m " + std::to_string(options.max_hops) +
         " -w " + std::to_string(options.timeout_ms) + " -W " +
         std::to_string(options.name_timeout_ms) + (options.ping_mode ? " -p " : " ") +
         options.host;
}

// Each case's `args` parse; the warnings are the case's (when it names any), and `check` sees the
// options.
template <typename Case, size_t N, typename Check>
void ExpectParsed(const Case (&cases)[N], Check check) {
  for (const Case& c : cases) {
    SCOPED_TRACE(Quoted(c.args));
    const Parsed parsed = Parse(c.args);
    ASSERT_EQ(parsed.command, TraceCommand::kRun) << parsed.error;
    if constexpr (requires { c.warnings; }) {
      EXPECT_EQ(parsed.warnings, c.warnings);
    }
    check(parsed.options, c);
  }
}

struct Refusal {
  std::vector<std::string> args;
  std::string error;
};

// Each command line is refused with exactly its message.
void ExpectRefused(const std::vector<Refusal>& cases) {
  for (const Refusal& c : cases) {
    SCOPED_TRACE(Quoted(c.args));
    const Parsed parsed = Parse(c.args);
    EXPECT_EQ(parsed.command, TraceCommand::kError);
    EXPECT_EQ(parsed.error, c.error);
  }
}

TEST(TraceOptionsTest, OptionsInEveryFormAndOutOfRangeValuesTakenAsTheWindowTakesThem) {
  const struct {
    std::vector<std::string> args;
    std::string options;
    std::vector<std::string> warnings;
  } cases[] = {
      {{"h"}, "-q 3 -m 30 -w 2000 -W 1000 h", {}},
      {{"-q", "5", "-m", "40", "-w", "500", "-W", "750", "-p", "h"},
       "-q 5 -m 40 -w 500 -W 750 -p h",
       {}},
      {{"--pings", "5", "--max-hops=40", "--timeout=500", "--name-timeout", "750", "--ping", "h"},
       "-q 5 -m 40 -w 500 -W 750 -p h",
       {}},
      {{"-pq5", "-m40", "h"}, "-q 5 -m 40 -w 2000 -W 1000 -p h", {}},
      // Options after the host, as GNU tools take them; "--" ends the options.
      {{"h", "-m", "40"}, "-q 3 -m 40 -w 2000 -W 1000 h", {}},
      {{"-m", "40", "--", "-h"}, "-q 3 -m 40 -w 2000 -W 1000 -h", {}},
      {{"--", "--ping"}, "-q 3 -m 30 -w 2000 -W 1000 --ping", {}},
      // Prefixes of long names that name one option.
      {{"--max=40", "--name=500", "h"}, "-q 3 -m 40 -w 2000 -W 500 h", {}},
      // The last of repeated values counts, and only it is checked.
      {{"-q", "20", "-q", "4", "h"}, "-q 4 -m 30 -w 2000 -W 1000 h", {}},
      {{"-m", "5", "h"},
       "-q 3 -m 30 -w 2000 -W 1000 h",
       {"-m/--max-hops 5 is outside 30-100, using 30"}},
      {{"-q", "1", "-m", "999", "-w", "99999999999", "-W", "-7", "h"},
       "-q 3 -m 100 -w 3000 -W 250 h",
       {"-q/--pings 1 is outside 3-10, using 3", "-m/--max-hops 999 is outside 30-100, using 100",
        "-w/--timeout 99999999999 is outside 250-3000, using 3000",
        "-W/--name-timeout -7 is outside 250-3000, using 250"}},
  };
  ExpectParsed(cases, [](const TraceOptions& options, const auto& c) {
    EXPECT_EQ(Describe(options), c.options);
  });
}

TEST(TraceOptionsTest, FamilyOptions) {
  const struct {
    std::vector<std::string> args;
    bool ipv4_only, ipv6_only;
  } cases[] = {
      {{"h"}, false, false},
      {{"-4", "h"}, true, false},
      {{"--ipv4", "h"}, true, false},
      {{"-6", "h"}, false, true},
      {{"h", "--ipv6"}, false, true},
      {{"-p6q", "4", "h"}, false, true},
      {{"-6", "-6", "::1"}, false, true},
  };
  ExpectParsed(cases, [](const TraceOptions& options, const auto& c) {
    EXPECT_EQ(options.ipv4_only, c.ipv4_only);
    EXPECT_EQ(options.ipv6_only, c.ipv6_only);
  });
}

TEST(TraceOptionsTest, NumericSkipsTheNames) {
  const struct {
    std::vector<std::string> args;
    bool numeric;
  } cases[] = {
      {{"h"}, false},
      {{"-n", "h"}, true},
      {{"--numeric", "h"}, true},
      {{"-4nq", "5", "h"}, true},
      {{"--monitor", "3", "-n", "h"}, true},
  };
  ExpectParsed(cases, [](const TraceOptions& options, const auto& c) {
    EXPECT_EQ(options.numeric, c.numeric);
  });
  // "--n" could be --numeric or --name-timeout.
  EXPECT_EQ(Parse({"--n", "h"}).error, "ambiguous option '--n' (--name-timeout, --numeric)");
}

TEST(TraceOptionsTest, BadCommandLinesAreRefusedSayingWhy) {
  ExpectRefused({
      {{"--bogus", "h"}, "unknown option '--bogus'"},
      {{"--bogus=1", "h"}, "unknown option '--bogus'"},
      {{"-x", "h"}, "unknown option '-x'"},
      {{"-px", "h"}, "unknown option '-x'"},
      {{"--pin", "h"}, "ambiguous option '--pin' (--pings, --ping)"},
      {{"--ping=1", "h"}, "option '--ping' takes no value"},
      {{"-m", "abc", "h"}, "option '-m/--max-hops' needs a number, not 'abc'"},
      {{"--timeout=2s", "h"}, "option '-w/--timeout' needs a number, not '2s'"},
      {{"-q", "", "h"}, "option '-q/--pings' needs a number, not ''"},
      {{"-W", " 5", "h"}, "option '-W/--name-timeout' needs a number, not ' 5'"},
      {{"-q", "+5", "h"}, "option '-q/--pings' needs a number, not '+5'"},
      {{"h", "-m"}, "option '-m/--max-hops' needs a value"},
      {{"h", "--name-timeout"}, "option '-W/--name-timeout' needs a value"},
      {{}, "no host given"},
      {{"-p", "--"}, "no host given"},
      {{"a", "b"}, "more than one host given ('a', 'b')"},
      {{"-4", "-6", "h"}, "options '-4/--ipv4' and '-6/--ipv6' exclude each other"},
      {{"--ipv6", "--ipv4", "h"}, "options '-4/--ipv4' and '-6/--ipv6' exclude each other"},
      {{"--ipv6=1", "h"}, "option '--ipv6' takes no value"},
      {{"--", ""}, "the host is empty"},
      {{"--monitor", "--json", "--csv", "h"}, "options '--json' and '--csv' exclude each other"},
      {{"--json", "h"}, "option '--json' needs '--monitor'"},
      {{"--interval", "200", "h"}, "option '--interval' needs '--monitor'"},
      {{"--monitor", "5", "-p", "h"}, "options '-p/--ping' and '--monitor' exclude each other"},
      {{"--monitor=five", "h"}, "option '--monitor' needs a number, not 'five'"},
      {{"--monitor", "5", "6", "h"}, "more than one host given ('6', 'h')"},
      {{"-w", "500,x", "h"},
       "option '-w/--timeout' needs MS[,HERE[,NEAR]] with HERE a number such as 3 or 2.5, not "
       "'x'"},
      {{"-w", "500,3,", "h"},
       "option '-w/--timeout' needs MS[,HERE[,NEAR]] with NEAR a number such as 3 or 2.5, not "
       "''"},
      {{"-w", "500,3,1,2", "h"},
       "option '-w/--timeout' needs MS[,HERE[,NEAR]] with NEAR a number such as 3 or 2.5, not "
       "'1,2'"},
      {{"-w", "500,-1", "h"},
       "option '-w/--timeout' needs MS[,HERE[,NEAR]] with HERE a number such as 3 or 2.5, not "
       "'-1'"},
      {{"-w", ",3,10", "h"}, "option '-w/--timeout' needs a number, not ',3,10'"},
      {{"-w", "500,3,10", "--monitor", "h"},
       "the HERE and NEAR parts of '-w/--timeout' are for the trace, not for '--monitor'"},
      {{"-w", "500,3", "-p", "h"},
       "the HERE and NEAR parts of '-w/--timeout' are for the trace, not for '-p/--ping'"},
      {{"-w", "500,3", "--sequential", "h"},
       "the HERE and NEAR parts of '-w/--timeout' are for the trace, not for '--sequential'"},
      {{"--sequential", "-p", "h"}, "option '--sequential' is for the trace, not for '-p/--ping'"},
      {{"--sequential", "--monitor", "h"},
       "option '--sequential' is for the trace, not for '--monitor'"},
      {{"--serve"}, "no host given (nor --targets)"},
      {{"--serve=localhost:9842", "h"},
       "option '--serve': 'localhost' is not a numeric IPv4 address or a bracketed IPv6 address"},
      {{"--serve=9842", "h"},
       "option '--serve': '9842' is not ADDRESS:PORT (for example 127.0.0.1:9842 or [::1]:9842)"},
      {{"--serve", "--monitor", "h"}, "options '--serve' and '--monitor' exclude each other"},
      {{"--serve", "-p", "h"}, "options '--serve' and '-p/--ping' exclude each other"},
      {{"--serve", "--json", "h"}, "options '--serve' and '--json' exclude each other"},
      {{"--targets=t.conf", "h"}, "option '--targets' needs '--serve'"},
      {{"--window", "10", "h"}, "option '--window' needs '--serve'"},
      {{"--serve", "--targets="}, "option '--targets' needs a value"},
      {{"--serve", "--window=all", "h"}, "option '--window' needs a number, not 'all'"},
  });
}

TEST(TraceOptionsTest, TheTimeOutWithTheFastTracesFactorsAndTheSequentialTrace) {
  const struct {
    std::vector<std::string> args;
    int timeout_ms;
    double here, near;
    bool sequential;
    std::vector<std::string> warnings;
  } cases[] = {
      {{"h"}, 2000, 3, 10, false, {}},
      {{"-w", "500,2", "h"}, 500, 2, 10, false, {}},
      {{"-w", "500,2.5,0", "h"}, 500, 2.5, 0, false, {}},
      {{"--timeout=1000,0,7.", "h"}, 1000, 0, 7, false, {}},
      {{"-w", "9000,200,1", "h"},
       3000,
       100,
       1,
       false,
       {"-w/--timeout 9000 is outside 250-3000, using 3000",
        "-w/--timeout HERE 200 is outside 0-100, using 100"}},
      // The last -w counts, factors and all.
      {{"-w", "500,2,5", "-w", "700", "h"}, 700, 3, 10, false, {}},
      {{"-w", "500,2,5", "-w", "700,1", "h"}, 700, 1, 10, false, {}},
      {{"--sequential", "-w", "600", "h"}, 600, 3, 10, true, {}},
  };
  ExpectParsed(cases, [](const TraceOptions& options, const auto& c) {
    EXPECT_EQ(options.timeout_ms, c.timeout_ms);
    EXPECT_EQ(options.wait_here, c.here);
    EXPECT_EQ(options.wait_near, c.near);
    EXPECT_EQ(options.sequential, c.sequential);
  });
}

TEST(TraceOptionsTest, ProbeOptionsAndTheirErrors) {
  const struct {
    std::vector<std::string> args;
    ProbeKind kind;
    int port, size;
    FlowMode flow;
    int first_hop;
  } cases[] = {
      {{"h"}, ProbeKind::kIcmp, 0, 0, FlowMode::kFixed, 1},
      {{"-U", "h"}, ProbeKind::kUdp, 0, 0, FlowMode::kFixed, 1},
      {{"-T", "--port", "443", "h"}, ProbeKind::kTcp, 443, 0, FlowMode::kFixed, 1},
      {{"-P", "UDP", "--port=53", "--size", "100", "--flow=vary", "h"},
       ProbeKind::kUdp,
       53,
       100,
       FlowMode::kVary,
       1},
      {{"--protocol=tcp", "-U", "h"}, ProbeKind::kUdp, 0, 0, FlowMode::kFixed, 1},
      {{"-T", "-I", "h"}, ProbeKind::kIcmp, 0, 0, FlowMode::kFixed, 1},
      {{"-f", "5", "h"}, ProbeKind::kIcmp, 0, 0, FlowMode::kFixed, 5},
      {{"--size", "28", "h"}, ProbeKind::kIcmp, 0, 28, FlowMode::kFixed, 1},
      // A ping is one probe of the protocol and port chosen, of its own size and flow.
      {{"-U", "-p", "h"}, ProbeKind::kUdp, 0, 0, FlowMode::kFixed, 1},
      {{"-p", "-T", "--port=443", "h"}, ProbeKind::kTcp, 443, 0, FlowMode::kFixed, 1},
  };
  ExpectParsed(cases, [](const TraceOptions& options, const auto& c) {
    EXPECT_EQ(options.probe.kind, c.kind);
    EXPECT_EQ(options.probe.port, c.port);
    EXPECT_EQ(options.probe.packet_size, c.size);
    EXPECT_EQ(options.probe.flow, c.flow);
    EXPECT_EQ(options.first_hop, c.first_hop);
  });
  ExpectRefused({
      {{"-P", "sctp", "h"}, "option '-P/--protocol' needs icmp, udp or tcp, not 'sctp'"},
      {{"-U", "--port", "0", "h"}, "option '--port' needs a port from 1 to 65535, not '0'"},
      {{"-U", "--port", "65536", "h"}, "option '--port' needs a port from 1 to 65535, not '65536'"},
      {{"--port", "80", "h"}, "option '--port' is for UDP and TCP probes (-U, -T)"},
      {{"--size", "65001", "h"},
       "option '--size' needs a packet size in bytes up to 65000, not '65001'"},
      {{"-U", "--size", "29", "h"},
       "option '--size' 29 is too small for the IPv4 and UDP headers (at least 30)"},
      {{"-6", "--size", "40", "h"},
       "option '--size' 40 is too small for the IPv6 and ICMP headers (at least 48)"},
      {{"-T", "--size", "100", "h"}, "option '--size' is not for TCP probes, which carry no data"},
      {{"--flow", "random", "h"}, "option '--flow' needs fixed or vary, not 'random'"},
      {{"-f", "40", "h"}, "option '-f/--first-hop' 40 is beyond the hop limit 30"},
      {{"-f", "2", "--monitor", "h"},
       "option '-f/--first-hop' is for the trace, not for '--monitor'"},
      {{"-p", "--port", "53", "h"}, "option '--port' is for UDP and TCP probes (-U, -T)"},
      {{"-U", "-p", "--size", "100", "h"},
       "the probe options --size, --flow and -f are for the trace and the monitor, not for "
       "'-p/--ping'"},
      {{"-p", "-T", "--flow=fixed", "h"},
       "the probe options --size, --flow and -f are for the trace and the monitor, not for "
       "'-p/--ping'"},
      {{"-p", "-f", "2", "h"},
       "the probe options --size, --flow and -f are for the trace and the monitor, not for "
       "'-p/--ping'"},
      {{"-T", "--sequential", "h"},
       "the probe options (-P, -I, -U, -T, --port, --size, --flow, -f) are for the trace and the "
       "monitor, not for '--sequential'"},
  });
}

TEST(TraceOptionsTest, MonitorOptionsWithAndWithoutTheirNumber) {
  const struct {
    std::vector<std::string> args;
    int rounds, interval;
    bool json, csv;
    std::string host;
    std::vector<std::string> warnings;
  } cases[] = {
      {{"h"}, -1, 1000, false, false, "h", {}},
      {{"--monitor", "20", "--interval", "100", "h"}, 20, 100, false, false, "h", {}},
      {{"--monitor=20", "--json", "h"}, 20, 1000, true, false, "h", {}},
      {{"h", "--monitor", "7", "--csv"}, 7, 1000, false, true, "h", {}},
      // The monitor probes over the family the trace would choose, -6 included.
      {{"--monitor", "3", "-6", "--json", "h"}, 3, 1000, true, false, "h", {}},
      // Without a number: until interrupted; the word after it is then the host.
      {{"--monitor", "h"}, 0, 1000, false, false, "h", {}},
      {{"--monitor", "--interval=250", "h"}, 0, 250, false, false, "h", {}},
      // "--" ends the options, so a number after it is the host.
      {{"--monitor", "--", "10"}, 0, 1000, false, false, "10", {}},
      {{"--monitor", "0", "--interval", "50", "h"},
       1,
       100,
       false,
       false,
       "h",
       {"--monitor 0 is outside 1-1000000, using 1",
        "--interval 50 is outside 100-60000, using 100"}},
  };
  ExpectParsed(cases, [](const TraceOptions& options, const auto& c) {
    EXPECT_EQ(options.monitor_rounds, c.rounds);
    EXPECT_EQ(options.interval_ms, c.interval);
    EXPECT_EQ(options.json, c.json);
    EXPECT_EQ(options.csv, c.csv);
    EXPECT_EQ(options.host, c.host);
  });
}

TEST(TraceOptionsTest, ServeTakesAnAddressAndAnyNumberOfHosts) {
  const struct {
    std::vector<std::string> args;
    std::string serve, targets;
    std::vector<std::string> hosts;
    int window, interval;
    std::vector<std::string> warnings;
  } cases[] = {
      {{"--serve", "h"}, "127.0.0.1:9842", "", {"h"}, 60, 1000, {}},
      {{"--serve=[::1]:9100", "a", "b", "c"}, "[::1]:9100", "", {"a", "b", "c"}, 60, 1000, {}},
      // The next word is the address when it is one, else a host.
      {{"--serve", "0.0.0.0:9842", "h"}, "0.0.0.0:9842", "", {"h"}, 60, 1000, {}},
      {{"--serve", "[::1]:1", "h"}, "[::1]:1", "", {"h"}, 60, 1000, {}},
      {{"--serve", "10.0.0.1", "h"}, "127.0.0.1:9842", "", {"10.0.0.1", "h"}, 60, 1000, {}},
      {{"--serve", "--targets", "/etc/korvelin/targets"},
       "127.0.0.1:9842",
       "/etc/korvelin/targets",
       {},
       60,
       1000,
       {}},
      {{"--serve", "--window=10", "--interval", "500", "-6", "h"},
       "127.0.0.1:9842",
       "",
       {"h"},
       10,
       500,
       {}},
      {{"--serve", "--window=0", "h"},
       "127.0.0.1:9842",
       "",
       {"h"},
       1,
       1000,
       {"--window 0 is outside 1-3600, using 1"}},
  };
  ExpectParsed(cases, [](const TraceOptions& options, const auto& c) {
    EXPECT_EQ(options.serve, c.serve);
    EXPECT_EQ(options.targets_file, c.targets);
    EXPECT_EQ(options.hosts, c.hosts);
    EXPECT_EQ(options.window_rounds, c.window);
    EXPECT_EQ(options.interval_ms, c.interval);
  });
}

TEST(TraceOptionsTest, HelpAndVersionWinOverTheRest) {
  EXPECT_EQ(Parse({"--help"}).command, TraceCommand::kHelp);
  EXPECT_EQ(Parse({"-m", "40", "-h", "--bogus"}).command, TraceCommand::kHelp);
  EXPECT_EQ(Parse({"--version"}).command, TraceCommand::kVersion);
  EXPECT_EQ(Parse({"--vers", "h"}).command, TraceCommand::kVersion);
  EXPECT_EQ(TraceVersionText(), "Korvelin 1.33");
  // Every option of the table is in the help, with the range of the numbers.
  const std::string help = TraceUsageText();
  for (const char* part : {"-q, --pings=N",
                           "(3-10, default 3)",
                           "-m, --max-hops=N",
                           "(30-100, default 30)",
                           "-w, --timeout=MS",
                           "(250-3000, default 2000)",
                           "-W, --name-timeout=MS",
                           "(250-3000, default 1000)",
                           "-p, --ping",
                           "-4, --ipv4",
                           "-6, --ipv6",
                           "-h, --help",
                           "--version",
                           "\n  --  ",
                           "--monitor[=N]",
                           "(1-1000000)",
                           "--interval=MS",
                           "(100-60000, default 1000)",
                           "--json",
                           "--csv"}) {
    EXPECT_NE(help.find(part), std::string::npos) << part << "\n" << help;
  }
}

// The manual page describes every option the help lists, under the same names.
TEST(TraceOptionsTest, TheManualPageNamesEveryOptionOfTheHelp) {
  std::ifstream in(std::string(KORVELIN_SOURCE_DIR) + "/man/korvelin-trace.1");
  ASSERT_TRUE(in.is_open()) << "man/korvelin-trace.1";
  std::stringstream page;
  page << in.rdbuf();
  // roff writes a minus as "\-".
  const auto roff = [](const std::string& name) {
    std::string text;
    for (char c : name) text += c == '-' ? std::string("\\-") : std::string(1, c);
    return text;
  };
  // The option names of the help: the words starting with '-' before each explanation.
  std::vector<std::string> names;
  std::istringstream help(TraceUsageText());
  std::string line;
  const std::regex option_name("-{1,2}[0-9A-Za-z][0-9A-Za-z-]*");
  while (std::getline(help, line)) {
    if (!line.starts_with("  ")) continue;
    const size_t start = line.find_first_not_of(' ');
    const std::string column = line.substr(start, line.find("  ", start) - start);
    for (std::sregex_iterator it(column.begin(), column.end(), option_name), end; it != end; ++it) {
      names.push_back(it->str());
    }
  }
  EXPECT_NE(std::find(names.begin(), names.end(), "--pings"), names.end()) << TraceUsageText();
  for (const std::string& name : names) {
    EXPECT_NE(page.str().find(roff(name)), std::string::npos) << name << " is not in the page";
  }
}

// The program: what goes to which stream, and the exit status.
TEST(TraceProgramTest, AnswersOnTheRightStreamWithTheRightStatus) {
  const struct {
    std::vector<std::string> args;
    int status;
    std::string out;  // exact, or the start of it when it ends in "..."
    std::string err;
  } cases[] = {
      {{"--version"}, 0, "Korvelin 1.33\n", ""},
      {{"--help"}, 0, "usage: korvelin-trace [OPTION]... [--] HOST\n...", ""},
      {{"--bogus", "127.0.0.1"},
       2,
       "",
       "error: unknown option '--bogus'\nTry 'korvelin-trace --help' for the options.\n"},
      {{"-w", "fast", "127.0.0.1"},
       2,
       "",
       "error: option '-w/--timeout' needs a number, not 'fast'\n"
       "Try 'korvelin-trace --help' for the options.\n"},
      {{}, 2, "", "error: no host given\nTry 'korvelin-trace --help' for the options.\n"},
      // The exporter: a host that cannot be a target, a targets file that cannot be read.
      {{"--serve=127.0.0.1:0", "bad/host"},
       2,
       "",
       "error: the host 'bad/host' holds a character no host name or address has\n"},
      {{"--serve=127.0.0.1:0", "--targets=/nonexistent/korvelin-targets"},
       1,
       "",
       "error: cannot open the targets file /nonexistent/korvelin-targets: No such file or "
       "directory\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Quoted(c.args));
    const testing::ProgramRun run = testing::RunTraceProgram(c.args);
    EXPECT_EQ(run.status, c.status);
    if (c.out.ends_with("...")) {
      EXPECT_EQ(run.out.substr(0, c.out.size() - 3), c.out.substr(0, c.out.size() - 3));
    } else {
      EXPECT_EQ(run.out, c.out);
    }
    EXPECT_EQ(run.err, c.err);
  }
}

TEST(TraceProgramTest, OutOfRangeValuesWarnOnceEachAndTheTraceRuns) {
  const testing::ProgramRun run =
      testing::RunTraceProgram({"-m", "5", "--pings=1", "-W", "250", "-w", "250", "127.0.0.1"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err.rfind("warning: -q/--pings 1 is outside 3-10, using 3\n"
                          "warning: -m/--max-hops 5 is outside 30-100, using 30\n"
                          "info: ",
                          0),
            0u)
      << run.err;
  // Three pings, as the warning said, and one answered row for loopback.
  EXPECT_NE(run.err.find("info: Ping-Result: 3, "), std::string::npos) << run.err;
  EXPECT_EQ(run.err.find("info: Ping-Result: 4, "), std::string::npos) << run.err;
  EXPECT_EQ(run.out.rfind("  1 / ", 0), 0u) << run.out;
  EXPECT_NE(run.out.find("\t127.0.0.1\t"), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find('\n'), run.out.size() - 1) << run.out;
}

}  // namespace
}  // namespace korvelin
