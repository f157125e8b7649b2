// korvelin-trace: the route trace for scripts and headless machines, on the same engine as the
// window. Message lines go to standard error as they are added; the hop rows go to standard
// output when the trace has ended, one row per line, cells separated by a TAB.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "lang/language_table.h"
#include "lang/string_lookup.h"
#include "lang/utf.h"
#include "settings/settings_store.h"
#include "trace/memory_list_view.h"
#include "trace/trace_route.h"

namespace korvelin {
namespace {

constexpr char kUsage[] =
    "usage: korvelin-trace [-q PINGS] [-m HOPS] [-w MS] HOST\n"
    "  -q PINGS  echo requests per hop (3-10, default 3)\n"
    "  -m HOPS   maximum number of hops (30-100, default 30)\n"
    "  -w MS     time-out of each echo in milliseconds (250-3000, default 2000)\n";

// A message list that also writes every line to standard error as it is added.
class ConsoleMessageList : public MemoryListView {
 public:
  int InsertRow(int index, const std::u16string& text, int image) override {
    const char* prefix = image == kImageError     ? "error: "
                         : image == kImageWarning ? "warning: "
                                                  : "info: ";
    std::fprintf(stderr, "%s%s\n", prefix, ToUtf8(text).c_str());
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
    for (char c : ToUtf8(list.CellText(row, column))) {
      if (c != '\n') line += c;
    }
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
  std::string host;
  bool have_host = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    int* target = arg == "-q" ? &pings : arg == "-m" ? &hops : arg == "-w" ? &wait_ms : nullptr;
    if (target != nullptr) {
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

  // The user's interface language from the locale; no settings file is read or written.
  LoadLngTable();
  SetCurrentLng(DefaultLanguageIndex());

  MemoryListView hop_list;
  ConsoleMessageList msg_list;
  CMyTraceRoute trace(&hop_list, &msg_list);
  const bool ok = trace.Trace(FromUtf8(host), static_cast<uint8_t>(hops),
                              static_cast<uint32_t>(wait_ms), static_cast<uint32_t>(pings));
  for (int row = 0; row < hop_list.RowCount(); ++row) {
    std::printf("%s\n", RowLine(hop_list, row).c_str());
  }
  std::fflush(stdout);
  return ok ? 0 : 1;
}

}  // namespace korvelin

int main(int argc, char** argv) { return korvelin::TraceMain(argc, argv); }
