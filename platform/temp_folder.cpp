#include "platform/temp_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/last_error.h"

namespace korvelin {
namespace {

// True when `path` is a real folder (not a link) owned by the user with no access for others.
bool IsPrivateFolder(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return false;
  return S_ISDIR(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & 0077) == 0;
}

}  // namespace

bool PrivateTempFolder(std::string* path, std::string* error) {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime != nullptr && runtime[0] == '/') {
    struct stat st;
    if (lstat(runtime, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid() &&
        (st.st_mode & 0777) == 0700) {
      *path = runtime;
      while (path->size() > 1 && path->back() == '/') path->pop_back();
      return true;
    }
  }
  std::string base = "/tmp";
  const char* tmpdir = std::getenv("TMPDIR");
  if (tmpdir != nullptr && tmpdir[0] == '/') base = tmpdir;
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  std::string folder = (base == "/" ? "" : base) + "/korvelin-" + std::to_string(geteuid());
  if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    *error = ErrnoText("cannot create " + folder);
    return false;
  }
  if (IsPrivateFolder(folder)) {
    *path = folder;
    return true;
  }
  // Someone else took the fixed name first (another user's folder, a link, an open folder): use a
  // fresh folder of our own instead, made once per process and base and reused while it stays
  // private, so that later exports replace the earlier file.
  static std::mutex mutex;
  static std::string fallback_base, fallback;
  std::lock_guard lock(mutex);
  if (fallback_base == base && IsPrivateFolder(fallback)) {
    *path = fallback;
    return true;
  }
  std::string pattern = folder + "-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) {
    *error = ErrnoText("cannot create " + pattern);
    return false;
  }
  fallback_base = base;
  fallback = pattern;
  *path = fallback;
  return true;
}

bool WriteFileNoFollow(const std::string& path, const std::string& bytes, std::string* error) {
  // O_NONBLOCK keeps a FIFO planted under the name from blocking the open; the type check below
  // then refuses it.
  int fd =
      open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
  if (fd < 0) {
    *error = ErrnoText("cannot open " + path);
    return false;
  }
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    *error = "not a regular file: " + path;
    close(fd);
    return false;
  }
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      *error = ErrnoText("cannot write " + path);
      close(fd);
      return false;
    }
    done += static_cast<size_t>(n);
  }
  if (close(fd) != 0) {
    *error = ErrnoText("cannot close " + path);
    return false;
  }
  return true;
}

}  // namespace korvelin
