// korvelin-trace: the route trace for scripts and headless machines: every hop at once by
// default (monitor/parallel_trace.h), or hop by hop on the window's engine with --sequential,
// both with the window's rows and texts. Message lines go to standard error as they are added; the
// hop rows go to standard output when the trace and the host-name query have ended, one row per
// line, cells separated by a TAB. With -p the ping mode runs instead (ICMP echo, or UDP or TCP
// probes with -P) and its result lines go to standard output, oldest first.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "cli/exit_status.h"
#include "cli/exporter.h"
#include "cli/monitor_console.h"
#include "cli/trace_options.h"
#include "hopinfo/hop_as_setup.h"
#include "hopinfo/hop_name_cache.h"
#include "hopinfo/lookup_pool.h"
#include "lang/default_language.h"
#include "lang/lang_table_text.h"
#include "lang/language_table.h"
#include "lang/string_lookup.h"
#include "monitor/parallel_trace.h"
#include "platform/end_process.h"
#include "platform/error_codes.h"
#include "platform/last_error.h"
#include "platform/privileges.h"
#include "platform/resolver.h"
#include "platform/utf.h"
#include "probe/icmp_status.h"
#include "probe/probe_socket.h"
#include "report/report_text.h"
#include "trace/host_name_query.h"
#include "trace/lookup_end.h"
#include "trace/memory_list_view.h"
#include "trace/ping_run.h"
#include "trace/trace_route.h"

namespace korvelin {
namespace {

// Failure texts of the ping mode, shown as error lines.
class ConsoleTextOwner : public TraceTextOwner {
 public:
  explicit ConsoleTextOwner(ListView* msg_list) : msg_list_(msg_list) {}
  void OnTraceText(const std::u16string& text) override {
    AddMessage(msg_list_, kImageError, text);
  }

 private:
  ListView* msg_list_;
};

// UTF-8 of `text` without its line feeds, so that one list text is one output line, and with
// every other control character replaced as the reports replace them: names and texts from the
// network must not reach the terminal raw.
std::string OneLine(const std::u16string& text) {
  std::string line;
  for (char c : ToUtf8(text)) {
    if (c != '\n') line += c;
  }
  return CleanName(line);
}

// A message list that also writes every line to standard error as it is added. The list keeps
// the text as given (the name query's time-out line holds the IP text's line feed).
class ConsoleMessageList : public MemoryListView {
 public:
  int InsertRow(int index, const std::u16string& text, int image) override {
    const char* prefix = image == kImageError     ? "error: "
                         : image == kImageWarning ? "warning: "
                                                  : "info: ";
    std::fprintf(stderr, "%s%s\n", prefix, OneLine(text).c_str());
    std::fflush(stderr);
    return MemoryListView::InsertRow(index, text, image);
  }
};

std::string RowLine(ListView& list, int row) {
  std::string line;
  for (int column = 0; column < kHopTraceColumns; ++column) {
    if (column > 0) line += '\t';
    line += OneLine(list.CellText(row, column));
  }
  return line;
}

// The path of this program, for the hint's setcap command.
std::string ProgramPath(const char* argv0) {
  char path[4096];
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return argv0 != nullptr ? argv0 : "korvelin-trace";
  return std::string(path, static_cast<size_t>(n));
}

// The engine for the console: each finished hop's row gets the classic marker of an unreachable
// answer ("!H", "!F-1400", ...) after its text, and the rows of hops that were probed are
// counted, so a row that never got its answer ("Please Wait ...") or whose request was never
// sent is not printed.
class ConsoleTrace : public CMyTraceRoute {
 public:
  // `names` (may be null: no names) gets the destination's address at the start and the address
  // of each hop row as the row is made, so the name look-ups run while the trace goes on.
  ConsoleTrace(ListView* hop_list, ListView* msg_list, HopNameCache* names)
      : CMyTraceRoute(hop_list, msg_list), names_(names) {}

  bool OnHop(uint32_t hop, const HopStats& stats, int32_t row) override {
    CMyTraceRoute::OnHop(hop, stats, row);
    if (stats.SendFailed || m_hop_list == nullptr) return true;
    if (names_ != nullptr) {
      const IpAddress address = HostNameAddress(m_hop_list->CellText(row, 1));
      if (address.family != IpFamily::kNone) names_->Request(address);
    }
    if (stats.Unreachable.Unreachable()) {
      std::u16string text = m_hop_list->CellText(row, 0);
      if (!text.empty() && text.back() == u'\n') text.pop_back();
      m_hop_list->SetCellText(row, 0, text + u" " + FromUtf8(UnreachableMarker(stats.Unreachable)));
    }
    probed_rows_ = row + 1;
    return true;
  }

  // The fast trace's answers come in before their hops are reported: the names are asked for at
  // once.
  void OnAnswerFrom(const IpAddress& address) override {
    if (names_ != nullptr) names_->Request(address);
  }
  // The destination's name is looked up while the path is probed: its answers tend to come
  // last, so its look-up would otherwise start only when everything else is done.
  void OnDestination(const IpAddress& destination) override {
    if (names_ != nullptr) names_->Request(destination);
  }

  // Rows 0 .. probed_rows() - 1 belong to hops that were probed.
  int probed_rows() const { return probed_rows_; }

 private:
  HopNameCache* names_;
  int probed_rows_ = 0;
};

// After the messages of a run that could open no ICMP socket: the two ways to allow it.
void PrintSocketHint(const char* argv0) {
  std::fprintf(stderr,
               "hint: allow ping sockets with 'sysctl -w net.ipv4.ping_group_range=\"0 "
               "2147483647\"', or give this program raw sockets with 'setcap cap_net_raw+ep "
               "%s'\n",
               ProgramPath(argv0).c_str());
}

// The hop information korvelin-trace was asked for; no settings file is read.
HopInfoConfig HopInfoFromOptions(const TraceOptions& options) {
  HopInfoConfig config;
  config.asn_lookups = options.asn;
  config.origin_zone =
      options.asn_origin_zone.empty() ? kDefaultAsnOriginZone : options.asn_origin_zone;
  config.origin6_zone =
      options.asn_origin6_zone.empty() ? kDefaultAsnOrigin6Zone : options.asn_origin6_zone;
  config.names_zone =
      options.asn_names_zone.empty() ? kDefaultAsnNamesZone : options.asn_names_zone;
  config.geoip_file = options.geoip_file;
  return config;
}

// The cells a row gets when hop information is on: AS ("AS64500"), AS name, country, city;
// empty cells where unknown.
std::string HopInfoCells(const HopAsCache& cache, const IpAddress& address) {
  HopAsInfo info;
  if (address.family == IpFamily::kNone || !cache.Info(address, &info)) return "\t\t\t\t";
  return "\t" + (info.as_number != 0 ? "AS" + std::to_string(info.as_number) : std::string()) +
         "\t" + info.as_name + "\t" + info.country + "\t" + info.city;
}

}  // namespace

// No locale is set: nothing here depends on one. The command line is read as UTF-8 and the
// resolver converts non-ASCII names in a UTF-8 locale of its own; numbers, times and sorting are
// locale-free, the system's reasons for failures come from the C library's untranslated table
// (SystemErrorText), and the texts of this program from its language table. Loading a locale
// would cost every run about 0.2 ms.
int TraceMain(int argc, char** argv) {
  TraceOptions options;
  std::vector<std::string> warnings;
  std::string error;
  switch (ParseTraceOptions(argc, argv, &options, &warnings, &error)) {
    case TraceCommand::kHelp:
      std::fputs(TraceUsageText().c_str(), stdout);
      return 0;
    case TraceCommand::kVersion:
      std::printf("%s\n", TraceVersionText().c_str());
      return 0;
    case TraceCommand::kError:
      std::fprintf(stderr, "error: %s\nTry 'korvelin-trace --help' for the options.\n",
                   error.c_str());
      return kExitUsage;
    case TraceCommand::kRun:
      break;
  }
  for (const std::string& warning : warnings)
    std::fprintf(stderr, "warning: %s\n", warning.c_str());
  std::fflush(stderr);

  // The look-ups of names (and hop information) run on the look-up pool: its first thread starts
  // now, while the trace is being set up, so that the first look-up need not wait for it.
  if (!options.numeric) LookupPool::Shared().Prestart();

  // A name server that never answers holds a look-up no longer than the name time-out per server,
  // so the look-ups left at the end are joined within a bounded time.
  LimitReverseLookupWait(options.name_timeout_ms);
  if (options.ipv4_only) SetAddressFamilyChoice(AddressFamilyChoice::kIpv4Only);
  if (options.ipv6_only) SetAddressFamilyChoice(AddressFamilyChoice::kIpv6Only);

  // The user's interface language from the locale; no settings file is read or written. Only
  // that language's texts are read, from the unpacked table: there is no language menu here.
  const int language = DefaultLanguageIndex();
  LoadLngTableForLanguageFromText(kLngTableText, kLngTableTextSize, language);
  SetCurrentLng(language);

  std::string geoip_error;
  const std::shared_ptr<HopAsCache> hop_info =
      MakeHopAsCache(HopInfoFromOptions(options), options.name_timeout_ms, &geoip_error);
  if (!geoip_error.empty()) {
    std::fprintf(stderr, "warning: %s; going on without it\n", geoip_error.c_str());
    std::fflush(stderr);
  }

  if (!options.serve.empty()) {
    ExporterOptions exporter;
    exporter.listen = options.serve;
    exporter.hosts = options.hosts;
    exporter.targets_file = options.targets_file;
    exporter.window_rounds = options.window_rounds;
    exporter.interval_ms = options.interval_ms;
    exporter.max_hops = options.max_hops;
    exporter.timeout_ms = options.timeout_ms;
    exporter.probe = options.probe;
    exporter.hop_info = hop_info;
    const int status = RunExporter(exporter);
    if (!EndLookups(options.name_timeout_ms)) EndProcessAtOnce(status);
    return status;
  }

  if (options.monitor_rounds >= 0) {
    MonitorSessionOptions monitor;
    monitor.host = FromUtf8(options.host);
    monitor.max_hops = options.max_hops;
    monitor.interval_ms = options.interval_ms;
    monitor.timeout_ms = options.timeout_ms;
    monitor.rounds = static_cast<uint64_t>(options.monitor_rounds);
    monitor.name_wait_ms = options.name_timeout_ms;
    monitor.hop_info = hop_info;
    monitor.names = !options.numeric;
    monitor.probe = options.probe;
    const int status = RunMonitorConsole(monitor, options.json  ? MonitorReportFormat::kJson
                                                  : options.csv ? MonitorReportFormat::kCsv
                                                                : MonitorReportFormat::kTable);
    if (status == kExitNoSocket) PrintSocketHint(argv[0]);
    // Queued look-ups are dropped, running ones end within their bounded wait.
    if (!EndLookups(options.name_timeout_ms)) EndProcessAtOnce(status);
    return status;
  }

  auto hop_list = std::make_shared<MemoryListView>();
  auto msg_list = std::make_shared<ConsoleMessageList>();

  if (options.ping_mode) {
    MemoryListView ping_list;
    ConsoleTextOwner owner(msg_list.get());
    const std::u16string host_text = FromUtf8(options.host);
    // ICMP echo, or one UDP or TCP probe per ping (-P).
    PingRun(
        &ping_list, &owner, [&] { return host_text; }, options.pings, options.probe);
    const int lines = ping_list.RowCount();
    for (int row = lines - 1; row >= 0; --row) {
      std::printf("%s\n", OneLine(ping_list.CellText(row, 0)).c_str());
    }
    std::fflush(stdout);
    if (lines > 0) return kExitReached;
    const TraceExitStatus status = UnansweredExitStatus(GetLastError(), GetLastSendErrno());
    if (status == kExitNoSocket) PrintSocketHint(argv[0]);
    return status;
  }

  // The rows and texts of both engines come from the one hop-by-hop trace's reports. The names
  // are looked up on the look-up pool, each as soon as its hop's row is made.
  std::unique_ptr<HopNameCache> names;
  if (!options.numeric) {
    names = std::make_unique<HopNameCache>(nullptr, options.name_timeout_ms);
  }
  ConsoleTrace trace(hop_list.get(), msg_list.get(), names.get());
  if (options.sequential) {
    trace.Trace(FromUtf8(options.host), static_cast<uint8_t>(options.max_hops),
                static_cast<uint32_t>(options.timeout_ms), static_cast<uint32_t>(options.pings));
  } else {
    std::unique_ptr<LinuxProbeSocket> socket = MakeProbeSocket(options.probe);
    ParallelTraceOptions parallel;
    parallel.first_hop = options.first_hop;
    parallel.probe_text = FromUtf8(ProbeText(options.probe));
    parallel.max_hops = options.max_hops;
    parallel.pings_per_hop = options.pings;
    parallel.max_wait_ms = options.timeout_ms;
    parallel.here = options.wait_here;
    parallel.near = options.wait_near;
    ParallelTrace(&trace, hop_list.get(), socket.get()).Trace(FromUtf8(options.host), parallel);
  }
  // A destination refused before anything was sent is a usage error, as in the other modes.
  const TraceExitStatus status =
      trace.end() == TraceEnd::kNotStarted && GetLastError() == WSAEADDRNOTAVAIL
          ? kExitUsage
          : TraceRunExitStatus(trace.end());
  // No ICMP socket could be opened: the two message lines are out, the ways to fix it follow.
  if (status == kExitNoSocket) PrintSocketHint(argv[0]);
  // AS and place look-ups run beside the name query (also with -n: they are asked for apart).
  if (hop_info) {
    for (int row = 0; row < trace.probed_rows(); ++row) {
      hop_info->Request(HopRowAddress(hop_list->CellText(row, 1)));
    }
  }
  if (trace.probed_rows() > 0 && names) {
    InsertListItem(msg_list.get(), 0, GetLngString(27), kImageInfo);
    QueryHostNamesFrom(names.get(), hop_list.get(), msg_list.get(), options.name_timeout_ms);
  }
  // The AS queries ran beside the name query; two queries per address at most, each bounded.
  if (hop_info) hop_info->WaitPending(HopAsAnswerWaitMs(options.name_timeout_ms));
  for (int row = 0; row < trace.probed_rows(); ++row) {
    std::string line = RowLine(*hop_list, row);
    if (hop_info) line += HopInfoCells(*hop_info, HopRowAddress(hop_list->CellText(row, 1)));
    std::printf("%s\n", line.c_str());
  }
  // Everything is written. A look-up that missed its time-out may still be running inside the
  // resolver: it writes nothing any more, and nothing is left to do, so the process ends here
  // without waiting for it or for the idle look-up threads, and tears down nothing under them.
  EndProcessAtOnce(status);
}

}  // namespace korvelin

int main(int argc, char** argv) {
  // cap_net_raw (for the raw socket fallback) is the one right this program may hold.
  std::string error;
  if (!korvelin::KeepOnlyNetRawCapability(&error)) {
    std::fprintf(stderr, "korvelin-trace: %s\n", error.c_str());
    return 1;
  }
  return korvelin::TraceMain(argc, argv);
}
