// The window program's command line: --version and --help are answered without a window; every
// other argument is left to the toolkit and the window opens as usual.
#pragma once

#include <string>

namespace korvelin {

enum class StartAction { kOpenWindow, kPrintVersion, kPrintHelp };

// What the arguments ask for: the first "--help" or "--version" among argv[1..argc-1] decides;
// without either the window opens. `argv` holds `argc` strings, as main receives them.
StartAction ClassifyArguments(int argc, const char* const* argv);

// "Korvelin 1.33" and a line feed.
std::string VersionText();

// A short usage: what the program is, its two options, its keys in one block, where
// korvelin-trace is.
std::string UsageText();

}  // namespace korvelin
