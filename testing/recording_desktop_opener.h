// A DesktopOpener for tests: records every address and file it is asked to open, opens nothing.
#pragma once

#include <string>
#include <vector>

#include "ui/desktop_open.h"

namespace korvelin {

class RecordingDesktopOpener : public DesktopOpener {
 public:
  bool OpenUrl(const std::string& url) override {
    urls.push_back(url);
    return true;
  }
  bool OpenFile(const std::string& path) override {
    files.push_back(path);
    return true;
  }

  std::vector<std::string> urls, files;
};

}  // namespace korvelin
