#include "platform/folders.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <vector>

namespace korvelin {
namespace {

std::mutex g_mutex;
std::string g_program_folder_for_test;

}  // namespace

std::string ProgramFolder() {
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (!g_program_folder_for_test.empty()) return g_program_folder_for_test;
  }
  std::vector<char> buffer(4096);
  ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size());
  if (n <= 0 || static_cast<size_t>(n) >= buffer.size()) return std::string();
  std::string path(buffer.data(), static_cast<size_t>(n));
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return path;
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

void SetProgramFolderForTest(std::string folder) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_program_folder_for_test = std::move(folder);
}

bool ConfigFolder(std::string* out) {
  const char* xdg = getenv("XDG_CONFIG_HOME");
  if (xdg != nullptr && xdg[0] == '/') {
    *out = xdg;
    return true;
  }
  const char* home = getenv("HOME");
  if (home != nullptr && home[0] != '\0') {
    *out = std::string(home) + "/.config";
    return true;
  }
  struct passwd entry;
  struct passwd* found = nullptr;
  std::vector<char> buffer(16384);
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr && found->pw_dir[0] == '/') {
    *out = std::string(found->pw_dir) + "/.config";
    return true;
  }
  return false;
}

bool FolderChainIsSafe(const std::string& folder) {
  if (folder.empty()) return false;
  std::string existing = folder;
  struct stat st;
  // The deepest part that exists; a missing folder is judged by what it would be made in.
  while (stat(existing.c_str(), &st) != 0) {
    if (errno != ENOENT) return false;
    const size_t slash = existing.find_last_of('/');
    if (slash == std::string::npos) {
      existing = ".";
      break;
    }
    existing = slash == 0 ? "/" : existing.substr(0, slash);
  }
  char* real = realpath(existing.c_str(), nullptr);
  if (real == nullptr) return false;
  std::string path = real;
  free(real);
  const uid_t me = geteuid();
  for (;;) {
    if (stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    if (st.st_uid != me && st.st_uid != 0) return false;
    // Without the sticky bit, whoever may write the folder may swap what lies in it: everyone,
    // or the group of one of root's folders (a user's own group is the user's affair).
    const bool swappable_by_others =
        (st.st_mode & S_IWOTH) != 0 || ((st.st_mode & S_IWGRP) != 0 && st.st_uid == 0);
    if (swappable_by_others && (st.st_mode & S_ISVTX) == 0) return false;
    if (path == "/") return true;
    const size_t slash = path.find_last_of('/');
    path = slash == 0 ? "/" : path.substr(0, slash);
  }
}

bool IsOwnFolder(const std::string& folder) {
  struct stat st;
  return stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid() &&
         FolderChainIsSafe(folder);
}

bool MakeFolders(const std::string& folder) {
  if (folder.empty()) return false;
  struct stat st;
  if (stat(folder.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
  size_t slash = folder.find_last_of('/');
  if (slash != std::string::npos && slash > 0) {
    if (!MakeFolders(folder.substr(0, slash))) return false;
  }
  if (mkdir(folder.c_str(), 0700) == 0) return true;
  return errno == EEXIST && stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace korvelin
