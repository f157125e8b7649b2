#include "platform/temp_folder.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

namespace korvelin {
namespace {

namespace fs = std::filesystem;

// A scratch folder standing in for $TMPDIR, with XDG_RUNTIME_DIR unset, restored afterwards.
class TempFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/korvelin-tf-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    base_ = pattern;
    SaveEnv("TMPDIR", &old_tmpdir_);
    SaveEnv("XDG_RUNTIME_DIR", &old_runtime_);
    setenv("TMPDIR", base_.c_str(), 1);
    unsetenv("XDG_RUNTIME_DIR");
  }
  void TearDown() override {
    RestoreEnv("TMPDIR", old_tmpdir_);
    RestoreEnv("XDG_RUNTIME_DIR", old_runtime_);
    fs::remove_all(base_);
  }
  static void SaveEnv(const char* name, std::optional<std::string>* out) {
    const char* v = getenv(name);
    if (v) *out = v;
  }
  static void RestoreEnv(const char* name, const std::optional<std::string>& v) {
    if (v)
      setenv(name, v->c_str(), 1);
    else
      unsetenv(name);
  }
  std::string Expected() const { return base_ + "/korvelin-" + std::to_string(geteuid()); }
  static std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  std::string base_;
  std::optional<std::string> old_tmpdir_, old_runtime_;
};

TEST_F(TempFolderTest, CreatesPrivateFolderInTmpdir) {
  std::string path, error;
  ASSERT_TRUE(PrivateTempFolder(&path, &error)) << error;
  EXPECT_EQ(path, Expected());
  struct stat st;
  ASSERT_EQ(lstat(path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // A second call finds the same folder.
  std::string again;
  ASSERT_TRUE(PrivateTempFolder(&again, &error));
  EXPECT_EQ(again, path);
}

// The fixed name taken by something that is not our private folder: it is never used; a fresh
// private folder of our own takes its place, the same one on every later call.
TEST_F(TempFolderTest, AFixedNameTakenBySomeoneElseGivesAFreshPrivateFolder) {
  struct Case {
    const char* name;
    std::function<bool(const std::string& fixed, const std::string& elsewhere)> take;
  };
  const Case cases[] = {
      {"a link to another folder",
       [](const std::string& fixed, const std::string& elsewhere) {
         fs::create_directory_symlink(elsewhere, fixed);
         return true;
       }},
      {"a folder open to others",
       [](const std::string& fixed, const std::string&) {
         return mkdir(fixed.c_str(), 0755) == 0 && chmod(fixed.c_str(), 0755) == 0;
       }},
      {"another user's private folder",
       [](const std::string& fixed, const std::string&) {
         return mkdir(fixed.c_str(), 0700) == 0 && chown(fixed.c_str(), 65534, 65534) == 0;
       }},
  };
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (std::string(c.name) == "another user's private folder" && geteuid() != 0) {
      continue;  // only root can give a folder to another user
    }
    const std::string base = base_ + "/case" + std::to_string(index++);
    const std::string elsewhere = base + "/elsewhere";
    fs::create_directories(elsewhere);
    setenv("TMPDIR", base.c_str(), 1);
    const std::string fixed = base + "/korvelin-" + std::to_string(geteuid());
    ASSERT_TRUE(c.take(fixed, elsewhere));

    std::string path, error;
    ASSERT_TRUE(PrivateTempFolder(&path, &error)) << error;
    EXPECT_NE(path, fixed);
    EXPECT_EQ(path.rfind(fixed + "-", 0), 0u) << path;
    struct stat st;
    ASSERT_EQ(lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_uid, geteuid());
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    std::string again;
    ASSERT_TRUE(PrivateTempFolder(&again, &error)) << error;
    EXPECT_EQ(again, path);
    ASSERT_TRUE(WriteFileNoFollow(path + "/export.html", "page", &error)) << error;
    EXPECT_TRUE(fs::is_empty(elsewhere));
  }
}

TEST_F(TempFolderTest, NoFolderAtAllWhenTheBaseCannotHoldOne) {
  setenv("TMPDIR", (base_ + "/missing").c_str(), 1);
  std::string path = "unchanged", error;
  EXPECT_FALSE(PrivateTempFolder(&path, &error));
  EXPECT_EQ(path, "unchanged");
  EXPECT_FALSE(error.empty());
}

TEST_F(TempFolderTest, UsesRuntimeDirOnlyWhenPrivate) {
  std::string runtime = base_ + "/run";
  ASSERT_EQ(mkdir(runtime.c_str(), 0700), 0);
  setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  std::string path, error;
  ASSERT_TRUE(PrivateTempFolder(&path, &error));
  EXPECT_EQ(path, runtime);
  chmod(runtime.c_str(), 0755);
  ASSERT_TRUE(PrivateTempFolder(&path, &error));
  EXPECT_EQ(path, Expected());
}

TEST_F(TempFolderTest, WriteReplacesFileButNeverFollowsLinkOrOpensFifo) {
  std::string file = base_ + "/out.bin";
  std::string error;
  ASSERT_TRUE(WriteFileNoFollow(file, std::string("long content", 12), &error)) << error;
  ASSERT_TRUE(WriteFileNoFollow(file, std::string("a\0b", 3), &error)) << error;
  EXPECT_EQ(Read(file), std::string("a\0b", 3));

  std::string victim = base_ + "/victim";
  std::ofstream(victim) << "keep";
  std::string link = base_ + "/link";
  fs::create_symlink(victim, link);
  EXPECT_FALSE(WriteFileNoFollow(link, "evil", &error));
  EXPECT_EQ(Read(victim), "keep");

  std::string fifo = base_ + "/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_FALSE(WriteFileNoFollow(fifo, "x", &error));  // returns at once, no reader needed
}

}  // namespace
}  // namespace korvelin
