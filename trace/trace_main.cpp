// korvelin-trace: the route trace for scripts and headless machines, on the same engine as the
// window. Message lines go to standard error as they are added; the hop rows go to standard
// output when the trace and the host-name query have ended, one row per line, cells separated by
// a TAB. With -p the ping mode runs instead and its result lines go to standard output, oldest
// first.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "lang/language_table.h"
#include "lang/string_lookup.h"
#include "platform/privileges.h"
#include "platform/utf.h"
#include "settings/settings_store.h"
#include "trace/host_name_query.h"
#include "trace/memory_list_view.h"
#include "trace/ping_run.h"
#include "trace/trace_route.h"

namespace korvelin {
namespace {

constexpr char kUsage[] =
    "usage: korvelin-trace [-q PINGS] [-m HOPS] [-w MS] [-W MS] [-p] HOST\n"
    "  -q PINGS  echo requests per hop, or pings with -p (3-10, default 3)\n"
    "  -m HOPS   maximum number of hops (30-100, default 30)\n"
    "  -w MS     time-out of each echo in milliseconds (250-3000, default 2000)\n"
    "  -W MS     time-out of the host-name query in milliseconds (250-3000, default 1000)\n"
    "  -p        ping mode: ping HOST instead of tracing the route\n";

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

// UTF-8 of `text` without its line feeds, so that one list text is one output line.
std::string OneLine(const std::u16string& text) {
  std::string line;
  for (char c : ToUtf8(text)) {
    if (c != '\n') line += c;
  }
  return line;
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

bool ParseNumber(std::string_view text, int* value) {
  if (text.empty() || text.size() > 9) return false;
  int result = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    result = result * 10 + (c - '0');
  }
  *value = result;
  return true;
}

int Clamp(int value, int low, int high) { return value < low ? low : value > high ? high : value; }

std::string RowLine(ListView& list, int row) {
  std::string line;
  for (int column = 0; column < MemoryListView::kColumns; ++column) {
    if (column > 0) line += '\t';
    line += OneLine(list.CellText(row, column));
  }
  return line;
}

int Usage() {
  std::fputs(kUsage, stderr);
  return 2;
}

}  // namespace

int TraceMain(int argc, char** argv) {
  int pings = 3;
  int hops = 30;
  int wait_ms = 2000;
  int name_wait_ms = 1000;
  bool ping_mode = false;
  std::string host;
  bool have_host = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    int* target = arg == "-q"   ? &pings
                  : arg == "-m" ? &hops
                  : arg == "-w" ? &wait_ms
                  : arg == "-W" ? &name_wait_ms
                                : nullptr;
    if (arg == "-p") {
      ping_mode = true;
    } else if (target != nullptr) {
      if (i + 1 >= argc || !ParseNumber(argv[i + 1], target)) return Usage();
      ++i;
    } else if (arg == "-h" || arg == "--help") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (arg.size() > 1 && arg[0] == '-') {
      return Usage();
    } else if (!have_host) {
      host = std::string(arg);
      have_host = true;
    } else {
      return Usage();
    }
  }
  if (!have_host || host.empty()) return Usage();
  pings = Clamp(pings, 3, 10);
  hops = Clamp(hops, 30, 100);
  wait_ms = Clamp(wait_ms, 250, 3000);
  name_wait_ms = Clamp(name_wait_ms, 250, 3000);

  // The user's interface language from the locale; no settings file is read or written.
  LoadLngTable();
  SetCurrentLng(DefaultLanguageIndex());

  auto hop_list = std::make_shared<MemoryListView>();
  auto msg_list = std::make_shared<ConsoleMessageList>();

  if (ping_mode) {
    MemoryListView ping_list;
    ConsoleTextOwner owner(msg_list.get());
    const std::u16string host_text = FromUtf8(host);
    PingRun(
        &ping_list, &owner, [&] { return host_text; }, pings);
    const int lines = ping_list.RowCount();
    for (int row = lines - 1; row >= 0; --row) {
      std::printf("%s\n", ToUtf8(ping_list.CellText(row, 0)).c_str());
    }
    std::fflush(stdout);
    return lines > 0 ? 0 : 1;
  }

  CMyTraceRoute trace(hop_list.get(), msg_list.get());
  const bool ok = trace.Trace(FromUtf8(host), static_cast<uint8_t>(hops),
                              static_cast<uint32_t>(wait_ms), static_cast<uint32_t>(pings));
  if (hop_list->RowCount() > 0) {
    InsertListItem(msg_list.get(), 0, GetLngString(27), kImageInfo);
    HostNameQuery query;
    query.QueryHostNames(hop_list, msg_list, name_wait_ms);
  }
  for (int row = 0; row < hop_list->RowCount(); ++row) {
    std::printf("%s\n", RowLine(*hop_list, row).c_str());
  }
  std::fflush(stdout);
  std::fflush(stderr);
  // A look-up that missed the time-out may still be running in the resolver; it writes nothing
  // any more, and the process must not tear down its objects under it.
  if (HostNameQuery::ActiveLookups() > 0) _exit(ok ? 0 : 1);
  return ok ? 0 : 1;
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
