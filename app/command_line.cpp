#include "app/command_line.h"

#include <string_view>

namespace korvelin {

StartAction ClassifyArguments(int argc, const char* const* argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i] != nullptr ? argv[i] : "";
    if (arg == "--help") return StartAction::kPrintHelp;
    if (arg == "--version") return StartAction::kPrintVersion;
  }
  return StartAction::kOpenWindow;
}

std::string VersionText() { return "Korvelin " KORVELIN_VERSION "\n"; }

std::string UsageText() {
  return "Usage: korvelin [--help | --version]\n"
         "Opens the Korvelin window: type a host name or an IP address and press Enter to trace\n"
         "the route to it, Ctrl+Enter to ping it.\n"
         "\n"
         "  --help     show this help and exit\n"
         "  --version  show the version and exit\n"
         "\n"
         "Other arguments go to the Qt toolkit (for example -platform wayland).\n"
         "korvelin-trace traces from a terminal; see korvelin(1) and korvelin-trace(1).\n";
}

}  // namespace korvelin
