#include "platform/safe_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "testing/test_folder.h"

namespace korvelin {
namespace {

namespace fs = std::filesystem;

void Write(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// Only the target itself may be in the folder afterwards: no temporary file stays behind.
std::vector<std::string> Names(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

TEST(SafeFileTest, SavesANewFileAndReplacesAnOldOneKeepingItsMode) {
  TestFolder folder;
  const std::string path = folder.File("report.txt");
  std::string error;
  ASSERT_TRUE(SaveFileReplacing(path, "first\n", &error)) << error;
  EXPECT_EQ(ReadFileBytes(path), "first\n");
  chmod(path.c_str(), 0640);
  ASSERT_TRUE(SaveFileReplacing(path, "second\n", &error)) << error;
  EXPECT_EQ(ReadFileBytes(path), "second\n");
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(Names(folder.path()), std::vector<std::string>{"report.txt"});
}

TEST(SafeFileTest, RefusedWritesLeaveTheOldFileAsItWas) {
  TestFolder folder;
  const std::string path = folder.File("report.csv");
  Write(path, "old");
  std::string error;

  chmod(path.c_str(), 0444);
  EXPECT_FALSE(SaveFileReplacing(path, "new", &error));
  EXPECT_EQ(error, "read-only file");
  EXPECT_EQ(ReadFileBytes(path), "old");
  chmod(path.c_str(), 0644);

  // A failure at any step of the replacement, as a full disk would give.
  for (const char* step : {"create", "write", "sync", "rename"}) {
    error.clear();
    EXPECT_FALSE(SaveFileReplacing(path, "new", &error, [step](std::string_view at) {
      return at == step;
    })) << step;
    EXPECT_FALSE(error.empty()) << step;
    EXPECT_EQ(ReadFileBytes(path), "old") << step;
    EXPECT_EQ(Names(folder.path()), std::vector<std::string>{"report.csv"}) << step;
  }

  // A folder in the way of the name, and a folder that is gone.
  fs::create_directory(folder.File("a folder"));
  EXPECT_FALSE(SaveFileReplacing(folder.File("a folder"), "new", &error));
  EXPECT_EQ(error, "not a regular file");
  EXPECT_FALSE(SaveFileReplacing(folder.File("missing/report.csv"), "new", &error));
}

TEST(SafeFileTest, ALinkIsWrittenWhereItPointsOnlyWhenThatIsTheUsersOwn) {
  TestFolder folder;
  const std::string target = folder.File("real.json");
  const std::string link = folder.File("link.json");
  Write(target, "old");
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
  std::string error;
  ASSERT_TRUE(SaveFileReplacing(link, "new", &error)) << error;
  EXPECT_EQ(ReadFileBytes(target), "new");
  struct stat st;
  ASSERT_EQ(lstat(link.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link stays a link";

  const std::string dangling = folder.File("dangling.json");
  ASSERT_EQ(symlink(folder.File("nowhere/x").c_str(), dangling.c_str()), 0);
  EXPECT_FALSE(SaveFileReplacing(dangling, "new", &error));

  // A link towards a file of another user is never followed.
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give a file to another user";
  const std::string theirs = folder.File("theirs.html");
  Write(theirs, "theirs");
  ASSERT_EQ(chown(theirs.c_str(), 65534, 65534), 0);
  const std::string trap = folder.File("trap.html");
  ASSERT_EQ(symlink(theirs.c_str(), trap.c_str()), 0);
  EXPECT_FALSE(SaveFileReplacing(trap, "mine", &error));
  EXPECT_EQ(error, "file of another user");
  EXPECT_EQ(ReadFileBytes(theirs), "theirs");
  ASSERT_EQ(lstat(trap.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
}

}  // namespace
}  // namespace korvelin
