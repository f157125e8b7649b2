// Opening an address or a file with the desktop's default handler (a browser, an editor). Never a
// shell command line: the text is handed to the desktop as one URL.
//
// Threading: UI thread only (the real implementation uses QDesktopServices).
#pragma once

#include <string>

namespace korvelin {

class DesktopOpener {
 public:
  virtual ~DesktopOpener() = default;
  // Opens a web address given as UTF-8 text. The result is whether the desktop accepted it.
  virtual bool OpenUrl(const std::string& utf8_url) = 0;
  // Opens a local file (an absolute path in UTF-8) as a file: URL.
  virtual bool OpenFile(const std::string& utf8_path) = 0;
};

// The opener in force: the desktop's, unless a test replaced it.
DesktopOpener& GetDesktopOpener();

// Replaces the opener; nullptr restores the desktop's. The caller keeps ownership and keeps the
// object alive while it is set.
void SetDesktopOpenerForTest(DesktopOpener* opener);

}  // namespace korvelin
