#include "cli/trace_options.h"

#include <getopt.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string_view>

#include "cli/http_server.h"
#include "hopinfo/as_txt.h"

namespace korvelin {
namespace {

// Keys of options that have no short letter; getopt_long returns them like letters. Numbered
// one after the other from 256 so that no two options can share a key.
enum LongOnlyKey : int {
  kVersionKey = 256,
  kMonitorKey,
  kIntervalKey,
  kJsonKey,
  kCsvKey,
  kSequentialKey,
  kServeKey,
  kTargetsKey,
  kWindowKey,
  kPortKey,
  kSizeKey,
  kFlowKey,
  kAsnOriginKey,
  kAsnOrigin6Key,
  kAsnNamesKey,
  kGeoIpKey,
};

// The range of -w's HERE and NEAR factors (0 switches a bound off).
constexpr double kWaitFactorHigh = 100;

// One option. A number option has `number` set and takes a value; a flag has `flag` set; an
// option with neither is handled by its key in ParseTraceOptions.
struct OptionRow {
  int key;  // the short letter, or a key of 256 and above for an option with a long name only
  const char* long_name;
  const char* value_name;  // shown in the help; nullptr for an option without value
  int TraceOptions::*number;
  bool TraceOptions::*flag;
  ValueRange range;  // the accepted range of a number: the window's setting's, where it has one
  const char* help;
  bool optional_value = false;  // the value may be left out ("--name" alone or "--name=value")
  std::string TraceOptions::*text = nullptr;
  const char* text_default = nullptr;  // the value of a text option given without one
};

// The monitor's number of rounds: not a setting of the window.
constexpr ValueRange kMonitorRounds{1, 1000000, 1};
// The exporter's window in rounds: an hour at the default interval at most.
constexpr ValueRange kWindowRounds{1, 3600, 60};

constexpr OptionRow kOptions[] = {
    {'q', "pings", "N", &TraceOptions::pings, nullptr, kPingCountSetting.range,
     "echo requests per hop, or pings with -p"},
    {'m', "max-hops", "N", &TraceOptions::max_hops, nullptr, kHopCountSetting.range,
     "maximum number of hops"},
    {'w', "timeout", "MS[,H,N]", &TraceOptions::timeout_ms, nullptr, kPingTimeoutSetting.range,
     "time-out of each echo in ms; H,N: see the manual"},
    {'W', "name-timeout", "MS", &TraceOptions::name_timeout_ms, nullptr,
     kHostNameTimeoutSetting.range, "time-out of the host-name query in milliseconds"},
    {'p',
     "ping",
     nullptr,
     nullptr,
     &TraceOptions::ping_mode,
     {},
     "ping mode: ping HOST instead of tracing the route"},
    {'n',
     "numeric",
     nullptr,
     nullptr,
     &TraceOptions::numeric,
     {},
     "show addresses only: no reverse look-ups of the hops"},
    {'4', "ipv4", nullptr, nullptr, &TraceOptions::ipv4_only, {}, "use IPv4 only"},
    {'6',
     "ipv6",
     nullptr,
     nullptr,
     &TraceOptions::ipv6_only,
     {},
     "use IPv6 only (default: IPv4 if HOST has an IPv4 address, else IPv6)"},
    {'P', "protocol", "NAME", nullptr, nullptr, {}, "probe with icmp (the default), udp or tcp"},
    {'I', "icmp", nullptr, nullptr, nullptr, {}, "probe with ICMP echo requests (-P icmp)"},
    {'U', "udp", nullptr, nullptr, nullptr, {}, "probe with UDP datagrams (-P udp)"},
    {'T', "tcp", nullptr, nullptr, nullptr, {}, "probe with TCP connection attempts (-P tcp)"},
    {kPortKey,
     "port",
     "N",
     nullptr,
     nullptr,
     {},
     "destination port of UDP and TCP probes (1-65535; default 33434, TCP 80)"},
    {kSizeKey,
     "size",
     "BYTES",
     nullptr,
     nullptr,
     {},
     "whole IP packet of each probe (28-65000; default 60, not for TCP)"},
    {kFlowKey,
     "flow",
     "MODE",
     nullptr,
     nullptr,
     {},
     "fixed: one flow per run (default); vary: a new one per probe"},
    {'f', "first-hop", "N", &TraceOptions::first_hop, nullptr, kFirstHopRange,
     "first hop the trace probes"},
    {kSequentialKey,
     "sequential",
     nullptr,
     nullptr,
     &TraceOptions::sequential,
     {},
     "trace hop by hop, each echo after the one before (as the window does)"},
    {kMonitorKey, "monitor", "N", &TraceOptions::monitor_rounds, nullptr, kMonitorRounds,
     "monitor every hop N rounds (no N: until Ctrl+C), then report", true},
    {kIntervalKey, "interval", "MS", &TraceOptions::interval_ms, nullptr,
     kMonitorIntervalSetting.range, "time between monitor rounds in milliseconds"},
    {kJsonKey,
     "json",
     nullptr,
     nullptr,
     &TraceOptions::json,
     {},
     "the monitor's report as one JSON object"},
    {kCsvKey,
     "csv",
     nullptr,
     nullptr,
     &TraceOptions::csv,
     {},
     "the monitor's report as CSV, a header line and one line per hop"},
    {kServeKey,
     "serve",
     "ADDRESS:PORT",
     nullptr,
     nullptr,
     {},
     "monitor the HOSTs and serve their metrics to Prometheus (default 127.0.0.1:9842)",
     true,
     &TraceOptions::serve,
     kDefaultServeAddress},
    {kTargetsKey,
     "targets",
     "FILE",
     nullptr,
     nullptr,
     {},
     "with --serve: also the targets in FILE, read again on SIGHUP",
     false,
     &TraceOptions::targets_file},
    {kWindowKey, "window", "ROUNDS", &TraceOptions::window_rounds, nullptr, kWindowRounds,
     "with --serve: the rounds the times and the loss are taken over"},
    {'z', "asn", nullptr, nullptr, &TraceOptions::asn, {},
     "AS numbers by DNS (tells the zones' servers every hop address)"},
    {kAsnOriginKey, "asn-origin", "ZONE", nullptr, nullptr, {},
     "IPv4 origin zone of the AS look-ups (default origin.asn.cymru.com)", false,
     &TraceOptions::asn_origin_zone},
    {kAsnOrigin6Key, "asn-origin6", "ZONE", nullptr, nullptr, {},
     "IPv6 origin zone (default origin6.asn.cymru.com)", false, &TraceOptions::asn_origin6_zone},
    {kAsnNamesKey, "asn-names", "ZONE", nullptr, nullptr, {},
     "zone of the AS names (default asn.cymru.com)", false, &TraceOptions::asn_names_zone},
    {kGeoIpKey, "geoip", "FILE", nullptr, nullptr, {},
     "country, city and AS from a local MaxMind-format .mmdb file", false,
     &TraceOptions::geoip_file},
    {'h', "help", nullptr, nullptr, nullptr, {}, "show this help and exit"},
    {kVersionKey, "version", nullptr, nullptr, nullptr, {}, "show the version and exit"},
};

const OptionRow* FindRow(int key) {
  for (const OptionRow& row : kOptions) {
    if (row.key == key) return &row;
  }
  return nullptr;
}

// "30-100".
std::string RangeText(const ValueRange& range) {
  return std::to_string(range.low) + "-" + std::to_string(range.high);
}

// "-m/--max-hops", or "--version" for an option without a letter.
std::string OptionName(const OptionRow& row) {
  std::string name;
  if (row.key < 256) name = std::string("-") + static_cast<char>(row.key) + "/";
  return name + "--" + row.long_name;
}

// A decimal integer with an optional '-', nothing else. Values beyond a billion are kept as a
// billion (with their sign): they are out of every range and only their side matters.
bool ParseNumber(std::string_view text, long long* value) {
  const bool negative = !text.empty() && text.front() == '-';
  if (negative) text.remove_prefix(1);
  if (text.empty()) return false;
  long long result = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    result = result * 10 + (c - '0');
    if (result > 1000000000) result = 1000000000;
  }
  *value = negative ? -result : result;
  return true;
}

// A decimal number "D", "D." or "D.D" (digits only, no sign or exponent).
bool ParseFactor(std::string_view text, double* value) {
  const size_t point = text.find('.');
  const std::string_view whole = text.substr(0, point);
  const std::string_view part = point == std::string_view::npos ? "" : text.substr(point + 1);
  const auto digits = [](std::string_view t) {
    return std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  if (whole.empty() || !digits(whole) || !digits(part) || whole.size() + part.size() > 12) {
    return false;
  }
  double result = 0;
  for (char c : whole) result = result * 10 + (c - '0');
  double scale = 1;
  for (char c : part) result += (c - '0') * (scale /= 10);
  *value = result;
  return true;
}

// "%g" of a factor, for the warnings.
std::string FactorText(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", value);
  return text;
}

// Reads -w's "HERE[,NEAR]" tail (after MAX's comma) into `options`, bringing each factor into
// its range with a warning. False with `error` set when it is not one or two factors.
bool ParseWaitFactors(std::string_view tail, TraceOptions* options,
                      std::vector<std::string>* warnings, std::string* error) {
  const size_t comma = tail.find(',');
  const std::string_view texts[2] = {tail.substr(0, comma), comma == std::string_view::npos
                                                                ? std::string_view()
                                                                : tail.substr(comma + 1)};
  double* targets[2] = {&options->wait_here, &options->wait_near};
  const char* names[2] = {"HERE", "NEAR"};
  for (int i = 0; i < 2; ++i) {
    if (i == 1 && comma == std::string_view::npos) break;
    double value = 0;
    if (!ParseFactor(texts[i], &value)) {
      *error = std::string("option '-w/--timeout' needs MS[,HERE[,NEAR]] with ") + names[i] +
               " a number such as 3 or 2.5, not '" + std::string(texts[i]) + "'";
      return false;
    }
    if (value > kWaitFactorHigh) {
      warnings->push_back(std::string("-w/--timeout ") + names[i] + " " + std::string(texts[i]) +
                          " is outside 0-" + FactorText(kWaitFactorHigh) + ", using " +
                          FactorText(kWaitFactorHigh));
      value = kWaitFactorHigh;
    }
    *targets[i] = value;
  }
  return true;
}

// A decimal number of at most nine digits, nothing else.
bool ParseCount(std::string_view text, int* value) {
  if (text.empty() || text.size() > 9 ||
      !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return false;
  }
  *value = 0;
  for (char c : text) *value = *value * 10 + (c - '0');
  return true;
}

// The probe options without a number row: -P, -I, -U, -T, --port, --size and --flow. `given` is
// set when one of them (or -f) was given. False with `error` set for a value that is wrong.
bool ReadProbeOption(int key, const char* value, TraceOptions* options, bool* given,
                     std::string* error) {
  ProbeOptions& probe = options->probe;
  switch (key) {
    case 'P':
      if (!ProbeKindFromName(value, &probe.kind)) {
        *error = std::string("option '-P/--protocol' needs icmp, udp or tcp, not '") + value + "'";
        return false;
      }
      break;
    case 'I':
      probe.kind = ProbeKind::kIcmp;
      break;
    case 'U':
      probe.kind = ProbeKind::kUdp;
      break;
    case 'T':
      probe.kind = ProbeKind::kTcp;
      break;
    case kPortKey: {
      int port = 0;
      if (!ParseCount(value, &port) || port < kProbePortRange.low || port > kProbePortRange.high) {
        *error = std::string("option '--port' needs a port from 1 to 65535, not '") + value + "'";
        return false;
      }
      probe.port = static_cast<uint16_t>(port);
      break;
    }
    case kSizeKey:
      if (!ParseCount(value, &probe.packet_size) || probe.packet_size > kProbeSizeRange.high) {
        *error = std::string("option '--size' needs a packet size in bytes up to 65000, not '") +
                 value + "'";
        return false;
      }
      break;
    case kFlowKey:
      if (std::string_view(value) == "fixed") {
        probe.flow = FlowMode::kFixed;
      } else if (std::string_view(value) == "vary") {
        probe.flow = FlowMode::kVary;
      } else {
        *error = std::string("option '--flow' needs fixed or vary, not '") + value + "'";
        return false;
      }
      break;
    case 'f':
      break;
    default:
      return true;
  }
  *given = true;
  return true;
}

// The smallest whole packet that holds the headers of `kind`'s probes (IPv6: 20 more).
int SmallestPacket(ProbeKind kind, bool ipv6) {
  return kProbeSizeRange.low + (kind == ProbeKind::kUdp ? 2 : 0) + (ipv6 ? 20 : 0);
}

// The text of a failed option word, as given up to any "=value".
std::string OptionWord(const char* arg) {
  std::string word = arg != nullptr ? arg : "";
  const size_t equals = word.find('=');
  return equals == std::string::npos ? word : word.substr(0, equals);
}

// Why getopt_long refused `word` ('?'): an unknown letter, an unknown or ambiguous long name, or
// a value given to an option that takes none.
std::string RefusedOptionText(int refused_key, const std::string& word) {
  if (refused_key != 0 && FindRow(refused_key) != nullptr) {
    return "option '" + word + "' takes no value";
  }
  if (refused_key != 0)
    return std::string("unknown option '-") + static_cast<char>(refused_key) + "'";
  if (word.size() > 2 && word.compare(0, 2, "--") == 0) {
    const std::string_view prefix = std::string_view(word).substr(2);
    std::string matches;
    for (const OptionRow& row : kOptions) {
      if (std::string_view(row.long_name).substr(0, prefix.size()) == prefix) {
        matches += std::string(matches.empty() ? "" : ", ") + "--" + row.long_name;
      }
    }
    if (matches.find(',') != std::string::npos) {
      return "ambiguous option '" + word + "' (" + matches + ")";
    }
  }
  return "unknown option '" + word + "'";
}

}  // namespace

TraceCommand ParseTraceOptions(int argc, char** argv, TraceOptions* options,
                               std::vector<std::string>* warnings, std::string* error) {
  // "--monitor N": the number in the next word is the option's value (getopt_long takes an
  // optional value only after '='). The joined words live as long as the parse.
  std::vector<std::string> joined;
  joined.reserve(static_cast<size_t>(argc));
  std::vector<char*> words(argv, argv + argc);
  for (int i = 1; i + 1 < argc; ++i) {
    const std::string_view word = argv[i];
    if (word == "--") break;
    long long number = 0;
    sockaddr_storage address{};
    socklen_t length = 0;
    std::string ignored;
    if ((word == "--monitor" && argv[i + 1][0] != '-' && ParseNumber(argv[i + 1], &number)) ||
        (word == "--serve" && ParseListenAddress(argv[i + 1], &address, &length, &ignored))) {
      joined.push_back(std::string(word) + "=" + argv[i + 1]);
      words[i] = joined.back().data();
      words.erase(words.begin() + i + 1);
      --argc;
    }
  }
  words.push_back(nullptr);
  argv = words.data();

  // ':' first: a missing value comes back as ':' rather than '?'.
  std::string short_options = ":";
  std::vector<option> long_options;
  for (const OptionRow& row : kOptions) {
    const int has_value = row.value_name == nullptr ? no_argument
                          : row.optional_value      ? optional_argument
                                                    : required_argument;
    if (row.key < 256) {
      short_options += static_cast<char>(row.key);
      if (has_value == required_argument) short_options += ':';
    }
    long_options.push_back({row.long_name, has_value, nullptr, row.key});
  }
  long_options.push_back({nullptr, 0, nullptr, 0});

  // The last value and its text of each number option given, by row.
  long long values[std::size(kOptions)] = {};
  const char* value_texts[std::size(kOptions)] = {};

  bool probe_given = false;  // a probe option or -f
  bool shape_given = false;  // --size, --flow or -f: for the trace and the monitor only
  // -w's factors: whether the last -w gave them, their warnings, and its MAX text.
  bool factors_given = false;
  std::vector<std::string> factor_warnings;
  std::string max_text;
  const double given_here = options->wait_here;
  const double given_near = options->wait_near;

  optind = 0;  // glibc: start afresh, also after an earlier parse
  opterr = 0;  // the messages are ours
  for (;;) {
    const int key = getopt_long(argc, argv, short_options.c_str(), long_options.data(), nullptr);
    if (key == -1) break;
    const std::string word = OptionWord(optind > 0 && optind <= argc ? argv[optind - 1] : nullptr);
    if (key == '?') {
      *error = RefusedOptionText(optopt, word);
      return TraceCommand::kError;
    }
    if (key == ':') {
      const OptionRow* row = FindRow(optopt);
      *error = "option '" + (row != nullptr ? OptionName(*row) : word) + "' needs a value";
      return TraceCommand::kError;
    }
    const OptionRow* row = FindRow(key);
    if (row == nullptr) continue;  // not reached: getopt_long returns only the table's keys
    if (key == 'h') return TraceCommand::kHelp;
    if (key == kVersionKey) return TraceCommand::kVersion;
    if (row->flag != nullptr) options->*row->flag = true;
    if (!ReadProbeOption(key, optarg, options, &probe_given, error)) return TraceCommand::kError;
    if (key == kSizeKey || key == kFlowKey || key == 'f') shape_given = true;
    if (row->text != nullptr) {
      options->*row->text = optarg != nullptr ? optarg : row->text_default;
      if (row->value_name == std::string_view("ZONE") && !ValidDnsZone(options->*row->text)) {
        *error = "option '" + OptionName(*row) + "' needs a DNS zone, not '" + options->*row->text +
                 "'";
        return TraceCommand::kError;
      }
      if ((options->*row->text).empty()) {
        *error = "option '" + OptionName(*row) + "' needs a value";
        return TraceCommand::kError;
      }
      continue;
    }
    if (row->optional_value && optarg == nullptr) {
      // Left out: the option's "no number" meaning (the monitor runs until interrupted).
      const size_t index = static_cast<size_t>(row - kOptions);
      value_texts[index] = nullptr;
      options->*row->number = 0;
      continue;
    }
    if (row->number != nullptr) {
      const size_t index = static_cast<size_t>(row - kOptions);
      const char* value_text = optarg;
      if (key == 'w') {
        // -w MAX,HERE,NEAR: the factors now, MAX as every number below. A later -w without
        // factors takes them back.
        factor_warnings.clear();
        options->wait_here = given_here;
        options->wait_near = given_near;
        const std::string_view text = value_text;
        const size_t comma = text.find(',');
        factors_given = comma != std::string_view::npos;
        if (factors_given) {
          if (!ParseWaitFactors(text.substr(comma + 1), options, &factor_warnings, error)) {
            return TraceCommand::kError;
          }
          max_text.assign(text.substr(0, comma));
          value_text = max_text.c_str();
        }
      }
      if (!ParseNumber(value_text, &values[index])) {
        *error = "option '" + OptionName(*row) + "' needs a number, not '" + optarg + "'";
        return TraceCommand::kError;
      }
      value_texts[index] = value_text;
    }
  }

  if (options->ipv4_only && options->ipv6_only) {
    *error = "options '-4/--ipv4' and '-6/--ipv6' exclude each other";
    return TraceCommand::kError;
  }
  const bool serve = !options->serve.empty();
  if (optind >= argc && !(serve && !options->targets_file.empty())) {
    *error = serve ? "no host given (nor --targets)" : "no host given";
    return TraceCommand::kError;
  }
  if (!serve && optind + 1 < argc) {
    *error = std::string("more than one host given ('") + argv[optind] + "', '" + argv[optind + 1] +
             "')";
    return TraceCommand::kError;
  }
  options->hosts.assign(argv + optind, argv + argc);
  for (const std::string& host : options->hosts) {
    if (host.empty()) {
      *error = "the host is empty";
      return TraceCommand::kError;
    }
  }
  if (!options->hosts.empty()) options->host = options->hosts.front();
  if (serve) {
    sockaddr_storage address{};
    socklen_t length = 0;
    std::string why;
    if (!ParseListenAddress(options->serve, &address, &length, &why)) {
      *error = "option '--serve': " + why;
      return TraceCommand::kError;
    }
  }

  for (size_t index = 0; index < std::size(kOptions); ++index) {
    if (value_texts[index] == nullptr) continue;
    const OptionRow& row = kOptions[index];
    const long long value = values[index];
    const int taken = row.range.Clamp(value);
    if (taken != value) {
      warnings->push_back(OptionName(row) + " " + value_texts[index] + " is outside " +
                          RangeText(row.range) + ", using " + std::to_string(taken));
    }
    options->*row.number = taken;
  }

  warnings->insert(warnings->end(), factor_warnings.begin(), factor_warnings.end());

  const bool monitor = options->monitor_rounds >= 0;
  if (factors_given && (monitor || options->ping_mode || options->sequential)) {
    *error = std::string("the HERE and NEAR parts of '-w/--timeout' are for the trace, not for '") +
             (monitor              ? "--monitor"
              : options->ping_mode ? "-p/--ping"
                                   : "--sequential") +
             "'";
    return TraceCommand::kError;
  }
  if (probe_given && options->sequential) {
    *error =
        "the probe options (-P, -I, -U, -T, --port, --size, --flow, -f) are for the trace and the "
        "monitor, not for '--sequential'";
    return TraceCommand::kError;
  }
  // A ping is one probe of the protocol and port chosen, of the ping mode's own size and flow.
  if (shape_given && options->ping_mode) {
    *error =
        "the probe options --size, --flow and -f are for the trace and the monitor, not for "
        "'-p/--ping'";
    return TraceCommand::kError;
  }
  const ProbeOptions& probe = options->probe;
  if (probe.port != 0 && probe.kind == ProbeKind::kIcmp) {
    *error = "option '--port' is for UDP and TCP probes (-U, -T)";
    return TraceCommand::kError;
  }
  if (probe.packet_size != 0 && probe.kind == ProbeKind::kTcp) {
    *error = "option '--size' is not for TCP probes, which carry no data";
    return TraceCommand::kError;
  }
  if (probe.packet_size != 0 &&
      probe.packet_size < SmallestPacket(probe.kind, options->ipv6_only)) {
    *error = "option '--size' " + std::to_string(probe.packet_size) + " is too small for the " +
             (options->ipv6_only ? "IPv6" : "IPv4") + " and " +
             std::string(probe.kind == ProbeKind::kUdp ? "UDP" : "ICMP") + " headers (at least " +
             std::to_string(SmallestPacket(probe.kind, options->ipv6_only)) + ")";
    return TraceCommand::kError;
  }
  if (options->first_hop != kFirstHopRange.default_value && monitor) {
    *error = "option '-f/--first-hop' is for the trace, not for '--monitor'";
    return TraceCommand::kError;
  }
  if (options->first_hop > options->max_hops) {
    *error = "option '-f/--first-hop' " + std::to_string(options->first_hop) +
             " is beyond the hop limit " + std::to_string(options->max_hops);
    return TraceCommand::kError;
  }
  if (options->sequential && (monitor || options->ping_mode)) {
    *error = std::string("option '--sequential' is for the trace, not for '") +
             (monitor ? "--monitor" : "-p/--ping") + "'";
    return TraceCommand::kError;
  }
  const bool interval_given = value_texts[FindRow(kIntervalKey) - kOptions] != nullptr;
  const bool window_given = value_texts[FindRow(kWindowKey) - kOptions] != nullptr;
  if (options->json && options->csv) {
    *error = "options '--json' and '--csv' exclude each other";
    return TraceCommand::kError;
  }
  if (serve) {
    const char* other = monitor              ? "--monitor"
                        : options->ping_mode ? "-p/--ping"
                        : options->json      ? "--json"
                        : options->csv       ? "--csv"
                                             : nullptr;
    if (other != nullptr) {
      *error = std::string("options '--serve' and '") + other + "' exclude each other";
      return TraceCommand::kError;
    }
    return TraceCommand::kRun;
  }
  if (!options->targets_file.empty() || window_given) {
    *error =
        std::string("option '") + (window_given ? "--window" : "--targets") + "' needs '--serve'";
    return TraceCommand::kError;
  }
  if (!monitor && (options->json || options->csv || interval_given)) {
    *error = std::string("option '") +
             (options->json  ? "--json"
              : options->csv ? "--csv"
                             : "--interval") +
             "' needs '--monitor'";
    return TraceCommand::kError;
  }
  if (monitor && options->ping_mode) {
    *error = "options '-p/--ping' and '--monitor' exclude each other";
    return TraceCommand::kError;
  }
  return TraceCommand::kRun;
}

// Where the help's explanations begin.
constexpr size_t kHelpColumn = 26;

std::string TraceUsageText() {
  const TraceOptions defaults;
  std::string text =
      "usage: korvelin-trace [OPTION]... [--] HOST\n"
      "       korvelin-trace --serve[=ADDRESS:PORT] [--targets=FILE] [OPTION]... [HOST]...\n";
  for (const OptionRow& row : kOptions) {
    std::string left = row.key < 256 ? std::string("  -") + static_cast<char>(row.key) + ", "
                                     : std::string("      ");
    left += std::string("--") + row.long_name;
    if (row.value_name != nullptr) {
      left += std::string(row.optional_value ? "[=" : "=") + row.value_name +
              (row.optional_value ? "]" : "");
    }
    left.resize(left.size() < kHelpColumn ? kHelpColumn : left.size() + 1, ' ');
    text += left + row.help;
    if (row.number != nullptr && row.optional_value) {
      text += " (" + RangeText(row.range) + ")";
    } else if (row.number != nullptr) {
      text +=
          " (" + RangeText(row.range) + ", default " + std::to_string(defaults.*row.number) + ")";
    }
    text += '\n';
  }
  std::string end = "  --";
  end.resize(kHelpColumn, ' ');
  text += end + "end of the options (for a HOST that begins with '-')\n";
  return text;
}

std::string TraceVersionText() { return KORVELIN_VERSION_TEXT; }

}  // namespace korvelin
