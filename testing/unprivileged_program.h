// For tests: korvelin-trace run as the user nobody (in a child, after the rest of its set-up),
// from a copy that nobody may run. Header-only; tests only; needs root.
#pragma once

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace korvelin::testing {

inline constexpr uid_t kNobody = 65534;

// Drops to nobody (user and group, no supplementary groups) for good.
inline bool DropToNobody() {
  return setgroups(0, nullptr) == 0 && setgid(kNobody) == 0 && setuid(kNobody) == 0;
}

// korvelin-trace for nobody: the build folder may lie below a folder that nobody cannot enter (a
// private clone), so the program runs from a copy in a folder of its own that everybody may
// enter, removed with the copy. `program` is empty when the copy could not be made.
struct ProgramCopy {
  ProgramCopy() {
    char templ[] = "/tmp/korvelin-trace-copy-XXXXXX";
    if (mkdtemp(templ) == nullptr) return;
    folder = templ;
    const std::string path = folder + "/korvelin-trace";
    std::error_code error;
    std::filesystem::copy_file(std::string(KORVELIN_BINARY_DIR) + "/cli/korvelin-trace", path,
                               error);
    if (!error && chmod(folder.c_str(), 0755) == 0 && chmod(path.c_str(), 0755) == 0) {
      program = path;
    }
  }
  ~ProgramCopy() {
    if (!folder.empty()) std::filesystem::remove_all(folder);
  }
  ProgramCopy(const ProgramCopy&) = delete;
  ProgramCopy& operator=(const ProgramCopy&) = delete;
  std::string folder;
  std::string program;
};

}  // namespace korvelin::testing
