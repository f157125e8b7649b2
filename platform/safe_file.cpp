#include "platform/safe_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <random>

#include "platform/folders.h"
#include "platform/last_error.h"

namespace korvelin {
namespace {

bool Fails(const FileFaultHook& fail_at, std::string_view step) { return fail_at && fail_at(step); }

bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

std::string FolderOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// A name next to `path` that nobody uses: hidden, with the process id and a random part.
std::string FreshTempName(const std::string& path) {
  static std::atomic<unsigned> counter{0};
  std::random_device random;
  const size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  return folder + "." + base + "." + std::to_string(getpid()) + "-" + std::to_string(counter++) +
         "-" + std::to_string(random()) + ".tmp";
}

}  // namespace

bool RefuseReadOnly(const std::string& path, const struct stat& st, std::string* error) {
  // A file without any write permission is read-only, also for a privileged user.
  if ((st.st_mode & 0222) == 0 || access(path.c_str(), W_OK) != 0) {
    *error = "read-only file";
    return false;
  }
  return true;
}

bool ResolveOwnFile(const std::string& given_path, std::string* path, std::string* error) {
  *path = given_path;
  struct stat st;
  const bool is_link = lstat(given_path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
  if (is_link) {
    if (!IsOwnFolder(FolderOf(given_path))) {
      *error = "the link's folder is not the user's own";
      return false;
    }
    char* real = realpath(given_path.c_str(), nullptr);
    if (real == nullptr) {
      *error = ErrnoText("resolve link");
      return false;
    }
    *path = real;
    free(real);
  }
  if (!IsOwnFolder(FolderOf(*path))) {
    *error = "folder is not the user's own";
    return false;
  }
  if (lstat(path->c_str(), &st) == 0) {
    if (!S_ISREG(st.st_mode)) {
      *error = "not a regular file";
      return false;
    }
    if (st.st_uid != geteuid()) {
      *error = "file of another user";
      return false;
    }
  } else if (errno != ENOENT) {
    *error = ErrnoText("stat");
    return false;
  }
  return true;
}

bool ReplaceFileContents(const std::string& path, const std::string& temp_path,
                         std::string_view bytes, const struct stat* old,
                         const FileFaultHook& fail_at, std::string* error) {
  const mode_t mode = old != nullptr ? (old->st_mode & 07777) : 0666;
  int fd =
      Fails(fail_at, "create")
          ? -1
          : open(temp_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
  if (fd < 0) {
    *error = ErrnoText("create temporary file");
    return false;
  }
  bool ok = true;
  if (old != nullptr) {
    // The new file keeps the old one's group, as a write in place would (the owner is the
    // writer already). Where the group cannot be set the file keeps the writer's, so a failure
    // is ignored.
    const int group_kept = fchown(fd, old->st_uid, old->st_gid);
    (void)group_kept;
    if (fchmod(fd, mode) != 0) ok = false;
  }
  if (ok && (Fails(fail_at, "write") || !WriteAll(fd, bytes))) {
    *error = ErrnoText("write");
    ok = false;
  }
  if (ok && (Fails(fail_at, "sync") || fsync(fd) != 0)) {
    *error = ErrnoText("sync");
    ok = false;
  }
  if (close(fd) != 0 && ok) {
    *error = ErrnoText("close");
    ok = false;
  }
  if (ok && (Fails(fail_at, "rename") || rename(temp_path.c_str(), path.c_str()) != 0)) {
    *error = ErrnoText("rename");
    ok = false;
  }
  if (!ok) {
    unlink(temp_path.c_str());
    return false;
  }
  int dir = open(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    fsync(dir);
    close(dir);
  }
  return true;
}

bool SaveFileReplacing(const std::string& given_path, std::string_view bytes, std::string* error,
                       const FileFaultHook& fail_at) {
  std::string path;
  if (!ResolveOwnFile(given_path, &path, error)) return false;
  struct stat st;
  const bool exists = lstat(path.c_str(), &st) == 0;
  if (!exists && errno != ENOENT) {
    *error = ErrnoText("stat");
    return false;
  }
  if (exists && !RefuseReadOnly(path, st, error)) return false;
  return ReplaceFileContents(path, FreshTempName(path), bytes, exists ? &st : nullptr, fail_at,
                             error);
}

}  // namespace korvelin
