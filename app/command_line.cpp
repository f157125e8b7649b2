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
         "Opens the Korvelin window: type a host name or an IP address into the host field.\n"
         "\n"
         "  --help       show this help and exit\n"
         "  --version    show the version and exit\n"
         "\n"
         "Keys:\n"
         "  Enter        trace the route to the host (again: end the run and start over)\n"
         "  Ctrl+Enter   ping the host\n"
         "  Shift+Enter  monitor every hop of the path, round after round\n"
         "  Up/Down      open the host history\n"
         "  Esc          close the window\n"
         "\n"
         "Other arguments go to the Qt toolkit (for example -platform wayland).\n"
         "korvelin-trace traces from a terminal; see korvelin(1) and korvelin-trace(1).\n";
}

}  // namespace korvelin
