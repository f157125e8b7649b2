#include "settings/settings_store.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <functional>
#include <future>

#include "gtest/gtest.h"
#include "lang/string_lookup.h"
#include "platform/folders.h"
#include "platform/ini_file.h"
#include "platform/utf.h"
#include "testing/test_folder.h"

namespace korvelin {
namespace {

// Each test runs in its own process (CTest), so changing the environment here is harmless.
class SettingsStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    program_ = folder_.File("program");
    mkdir(program_.c_str(), 0755);
    SetProgramFolderForTest(program_);
    config_ = folder_.File("config");
    setenv("XDG_CONFIG_HOME", config_.c_str(), 1);
    setenv("HOME", folder_.File("home").c_str(), 1);
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) unsetenv(name);
    SetCurrentLng(-1);
  }
  void TearDown() override { SetProgramFolderForTest(""); }

  std::string IniPathUtf8() const { return ToUtf8(IniPath()); }
  void UseFile(const std::string& bytes) {
    const std::string path = folder_.File("Korvelin.ini");
    WriteFileBytes(path, bytes);
    SetIniPathForTest(FromUtf8(path));
  }

  TestFolder folder_;
  std::string program_;
  std::string config_;
};

TEST_F(SettingsStoreTest, ReadIniIntConvertsAsTheStoreDoes) {
  struct Case {
    const char* stored;  // nullptr: key missing
    int expected;
  };
  const Case cases[] = {
      {nullptr, 42},
      {"", 42},
      {"abc", 0},
      {" 7x", 7},
      {"+5", 5},
      {"-17", -17},
      {"\t 12 34", 12},
      {"99999999999", INT_MAX},
      {"2147483648", INT_MAX},
      {"2147483647", INT_MAX},
      {"-2147483648", INT_MIN},
      {"-99999999999999999999999999", INT_MIN},
      {"- 5", 0},
      {"+-5", 0},
      {"-", 0},
      {"0012", 12},
      {"\xEF\xBC\x95", 0},  // a full-width digit is no digit
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored ? c.stored : "(missing)");
    UseFile(c.stored ? std::string("[Korvelin]\nm_ping_cnt=") + c.stored + "\n" : "");
    EXPECT_EQ(ReadIniInt(kSettingsSection, u"m_ping_cnt", 42), c.expected);
  }
}

TEST_F(SettingsStoreTest, NumericFieldsKeepTheirValueWhenNothingIsStored) {
  Settings settings;
  EXPECT_EQ(settings.m_hostname_time_out, 1000);
  EXPECT_EQ(settings.m_ping_time_out, 2000);
  EXPECT_EQ(settings.m_ping_cnt, 3);
  EXPECT_EQ(settings.m_host_cnt, 30);

  UseFile("[Korvelin]\nm_ping_time_out=\nm_host_cnt=500\nm_ping_cnt=99999999999\n");
  ReadIniIntInto(kSettingsSection, u"m_ping_time_out", &settings.m_ping_time_out);
  ReadIniIntInto(kSettingsSection, u"m_hostname_time_out", &settings.m_hostname_time_out);
  ReadIniIntInto(kSettingsSection, u"m_host_cnt", &settings.m_host_cnt);
  ReadIniIntInto(kSettingsSection, u"m_ping_cnt", &settings.m_ping_cnt);
  EXPECT_EQ(settings.m_ping_time_out, 2000) << "an empty value keeps the field";
  EXPECT_EQ(settings.m_hostname_time_out, 1000) << "a missing key keeps the field";
  EXPECT_EQ(settings.m_host_cnt, 500) << "no range check on reading";
  EXPECT_EQ(settings.m_ping_cnt, INT_MAX);
}

TEST_F(SettingsStoreTest, WritesGoToTheFileAtOnce) {
  UseFile("[Korvelin]\r\nm_ping_cnt=3\r\n");
  WriteIniInt(kSettingsSection, u"m_ping_cnt", -5);
  WriteIniInt(kSettingsSection, u"m_host_cnt", 100);
  WriteIniString(kEditSection, u"host", u"");
  WriteProgramInt(u"lng", 4);
  EXPECT_EQ(ReadFileBytes(IniPathUtf8()),
            "[Korvelin]\r\nm_ping_cnt=-5\r\nm_host_cnt=100\r\n[Edit]\r\nhost=\r\n"
            "[Program]\r\nlng=4\r\n");
  EXPECT_EQ(ReadProgramInt(u"lng", 1), 4);

  // An empty stored host gives an empty text, not the caller's default.
  std::u16string host = u"previous";
  EXPECT_EQ(ReadIniString(kEditSection, u"host", &host), 0);
  EXPECT_EQ(host, u"");
}

TEST_F(SettingsStoreTest, ReadIniStringUsesTheBufferAsDefault) {
  UseFile("[Edit]\nhost=example.org\n");
  std::u16string buffer = u"keep me";
  EXPECT_EQ(ReadIniString(kEditSection, u"missing", &buffer), 7);
  EXPECT_EQ(buffer, u"keep me");
  buffer = std::u16string(1500, u'd');
  EXPECT_EQ(ReadIniString(kEditSection, u"missing", &buffer), 1023);
  EXPECT_EQ(buffer, std::u16string(1023, u'd'));
  EXPECT_EQ(ReadIniString(kEditSection, u"HOST", &buffer), 11);
  EXPECT_EQ(buffer, u"example.org");
  WriteIniString(kEditSection, u"host", std::u16string(2000, u'h'));
  EXPECT_EQ(ReadIniString(kEditSection, u"host", &buffer), 1023);
}

TEST_F(SettingsStoreTest, SectionTextAndSectionReplace) {
  UseFile("[Last-Host-List]\na=1\n\nb=2\nno entry\n[Edit]\nhost=x\n");
  EXPECT_EQ(ReadIniSectionText(u"Last-Host-List"), u"a=1\r\nb=2\r\n");
  EXPECT_EQ(ReadIniSectionText(u"Missing"), u"");
  WriteIniSection(u"Last-Host-List", u"");
  EXPECT_EQ(ReadIniSectionText(u"Last-Host-List"), u"");
  EXPECT_EQ(ReadFileBytes(IniPathUtf8()), "[Last-Host-List]\n\n[Edit]\nhost=x\n");
}

TEST_F(SettingsStoreTest, AFailedWriteIsIgnoredAndChangesNothing) {
  UseFile("[Korvelin]\nm_ping_cnt=4\n");
  chmod(IniPathUtf8().c_str(), 0444);
  WriteIniInt(kSettingsSection, u"m_ping_cnt", 9);
  EXPECT_EQ(ReadIniInt(kSettingsSection, u"m_ping_cnt", 3), 4);
  SetIniPathForTest(FromUtf8(folder_.File("missing/Korvelin.ini")));
  WriteIniInt(kSettingsSection, u"m_ping_cnt", 9);
  EXPECT_EQ(ReadIniInt(kSettingsSection, u"m_ping_cnt", 3), 3);
}

TEST_F(SettingsStoreTest, AFileNextToTheProgramWins) {
  WriteFileBytes(program_ + "/Korvelin.ini", "[Program]\nlng=5\n");
  LocateIniFile();
  EXPECT_EQ(IniPathUtf8(), program_ + "/Korvelin.ini");
  EXPECT_FALSE(FileExists(config_)) << "no folder is created in the configuration folder";
  EXPECT_EQ(CurrentLng(), 5);
}

TEST_F(SettingsStoreTest, AFolderNamedLikeTheFileIsPassedOver) {
  mkdir((program_ + "/Korvelin.ini").c_str(), 0755);
  LocateIniFile();
  EXPECT_EQ(IniPathUtf8(), config_ + "/Korvelin/Korvelin.ini");
  EXPECT_TRUE(FileExists(config_ + "/Korvelin/Korvelin.ini"));
}

TEST_F(SettingsStoreTest, WithNothingAnywhereTheFolderAndAnEmptyFileAreCreated) {
  setenv("LANG", "de_DE.UTF-8", 1);
  LocateIniFile();
  const std::string expected = config_ + "/Korvelin/Korvelin.ini";
  EXPECT_EQ(IniPathUtf8(), expected);
  EXPECT_EQ(ReadFileBytes(expected), "");
  EXPECT_EQ(CurrentLng(), 0) << "the language follows the user's locale";
  EXPECT_EQ(ReadIniInt(kSettingsSection, u"m_ping_cnt", 3), 3);
  std::u16string host;
  EXPECT_EQ(ReadIniString(kEditSection, u"host", &host), 0);

  // A second start finds the folder and the file and keeps the file's content.
  WriteIniInt(kSettingsSection, u"m_ping_cnt", 7);
  LocateIniFile();
  EXPECT_EQ(ReadIniInt(kSettingsSection, u"m_ping_cnt", 3), 7);
}

TEST_F(SettingsStoreTest, ConfigurationFolderFromHomeWhenXdgIsUnsetOrRelative) {
  for (const char* xdg : {static_cast<const char*>(nullptr), "relative/config"}) {
    if (xdg) {
      setenv("XDG_CONFIG_HOME", xdg, 1);
    } else {
      unsetenv("XDG_CONFIG_HOME");
    }
    LocateIniFile();
    EXPECT_EQ(IniPathUtf8(), folder_.File("home") + "/.config/Korvelin/Korvelin.ini");
    EXPECT_TRUE(FileExists(IniPathUtf8()));
  }
}

TEST_F(SettingsStoreTest, StoredLanguageWinsOverTheLocale) {
  struct Case {
    const char* file;
    const char* lang;
    int expected;
  };
  const Case cases[] = {
      {"[Program]\nlng=0\n", "en_US.UTF-8", 0},
      {"[Program]\nlng=99\n", "de_DE.UTF-8", 99},
      {"", "fr_FR.UTF-8", 1},
      {"[Program]\nlng=\n", "it_IT.UTF-8", 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    WriteFileBytes(program_ + "/Korvelin.ini", c.file);
    setenv("LANG", c.lang, 1);
    LocateIniFile();
    EXPECT_EQ(CurrentLng(), c.expected);
  }
}

TEST_F(SettingsStoreTest, AReadOnlyFileNextToTheProgramStaysTheSettingsFile) {
  const std::string path = program_ + "/Korvelin.ini";
  WriteFileBytes(path, "[Korvelin]\nm_ping_cnt=4\n");
  chmod(path.c_str(), 0444);
  LocateIniFile();
  EXPECT_EQ(IniPathUtf8(), path);
  WriteIniInt(kSettingsSection, u"m_ping_cnt", 8);
  EXPECT_EQ(ReadFileBytes(path), "[Korvelin]\nm_ping_cnt=4\n");
}

TEST_F(SettingsStoreTest, WithoutAnyConfigurationFolderTheProgramFolderIsUsed) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run as a user without a home";
  chmod(folder_.path().c_str(), 0755);
  ASSERT_EQ(chown(program_.c_str(), 65533, 65533), 0);  // the user's own program folder
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // A user id without a password entry, and no HOME or XDG_CONFIG_HOME.
    if (setgid(65533) != 0 || setuid(65533) != 0) _exit(2);
    unsetenv("XDG_CONFIG_HOME");
    unsetenv("HOME");
    std::string config;
    if (ConfigFolder(&config)) _exit(3);
    LocateIniFile();
    _exit(IniPathUtf8() == program_ + "/Korvelin.ini" ? 0 : 4);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 3) GTEST_SKIP() << "uid 65533 has a password entry here";
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_TRUE(FileExists(program_ + "/Korvelin.ini")) << "the empty file is created there";
}

TEST_F(SettingsStoreTest, SettingsOfAnotherUserAreNeitherReadNorWrittenNorCreated) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to make files of another user";
  // Root started with another user's HOME, or a copy of the program in another user's folder.
  const uid_t user = 65534;
  chmod(folder_.path().c_str(), 0755);
  const std::string theirs = folder_.File("theirs");
  ASSERT_EQ(mkdir(theirs.c_str(), 0755), 0);
  ASSERT_EQ(chown(theirs.c_str(), user, user), 0);
  const std::string stored = "[Korvelin]\nm_ping_cnt=7\n[Program]\nlng=0\n";
  const std::string root_only = folder_.File("root-only.ini");
  WriteFileBytes(root_only, stored);
  chmod(root_only.c_str(), 0600);

  struct Case {
    const char* name;
    std::string config;          // XDG_CONFIG_HOME
    std::function<void()> make;  // what the other user has put there
    std::string expected_path;   // IniPath afterwards
    std::string must_not_exist;  // nothing may be created here, if given
  };
  const Case cases[] = {
      {"the user's configuration folder, nothing in it yet", theirs + "/cfg1",
       [&] {
         ASSERT_EQ(mkdir((theirs + "/cfg1").c_str(), 0700), 0);
         ASSERT_EQ(chown((theirs + "/cfg1").c_str(), user, user), 0);
       },
       theirs + "/cfg1/Korvelin/Korvelin.ini", theirs + "/cfg1/Korvelin"},
      {"the user's settings file", theirs + "/cfg2",
       [&] {
         const std::string folder = theirs + "/cfg2/Korvelin";
         ASSERT_TRUE(MakeFolders(folder));
         WriteFileBytes(folder + "/Korvelin.ini", stored);
         for (const std::string& p : {theirs + "/cfg2", folder, folder + "/Korvelin.ini"}) {
           ASSERT_EQ(chown(p.c_str(), user, user), 0);
         }
       },
       theirs + "/cfg2/Korvelin/Korvelin.ini", theirs + "/cfg2/Korvelin/Korvelin.ini.lock"},
      {"the user's link to a root-only file", theirs + "/cfg3",
       [&] {
         const std::string folder = theirs + "/cfg3/Korvelin";
         ASSERT_TRUE(MakeFolders(folder));
         ASSERT_EQ(symlink(root_only.c_str(), (folder + "/Korvelin.ini").c_str()), 0);
         for (const std::string& p : {theirs + "/cfg3", folder}) {
           ASSERT_EQ(chown(p.c_str(), user, user), 0);
         }
       },
       theirs + "/cfg3/Korvelin/Korvelin.ini", root_only + ".lock"},
      {"the user's dangling link into root's folder", theirs + "/cfg4",
       [&] {
         const std::string folder = theirs + "/cfg4/Korvelin";
         ASSERT_TRUE(MakeFolders(folder));
         ASSERT_EQ(symlink(folder_.File("made.ini").c_str(), (folder + "/Korvelin.ini").c_str()),
                   0);
         for (const std::string& p : {theirs + "/cfg4", folder}) {
           ASSERT_EQ(chown(p.c_str(), user, user), 0);
         }
       },
       theirs + "/cfg4/Korvelin/Korvelin.ini", folder_.File("made.ini")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.make();
    setenv("XDG_CONFIG_HOME", c.config.c_str(), 1);
    ResetSettingsForTest();
    LocateIniFile();
    EXPECT_EQ(IniPathUtf8(), c.expected_path);
    EXPECT_FALSE(IniFileInUse());
    EXPECT_EQ(CurrentLng(), 1) << "the stored language is not read";
    EXPECT_EQ(ReadIniInt(kSettingsSection, u"m_ping_cnt", 3), 3) << "defaults only";
    EXPECT_EQ(ReadIniSectionText(u"Korvelin"), u"");
    WriteIniInt(kSettingsSection, u"m_ping_cnt", 9);
    WriteProgramInt(u"lng", 4);
    IniWriteBatch batch;
    batch.WriteSection(u"Last-Host-List", u"");
    batch.Commit();
    EXPECT_FALSE(FileExists(c.must_not_exist));
    EXPECT_EQ(ReadFileBytes(root_only), stored);
  }
  EXPECT_EQ(ReadFileBytes(theirs + "/cfg2/Korvelin/Korvelin.ini"), stored);
}

TEST_F(SettingsStoreTest, AFileNextToTheProgramCountsOnlyWhenItAndItsFolderAreTheUsers) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to make files of another user";
  const std::string portable = program_ + "/Korvelin.ini";
  struct Case {
    const char* name;
    uid_t folder_owner;
    uid_t file_owner;
    bool counts;
  };
  const Case cases[] = {
      {"both the user's", 0, 0, true},
      {"another user's folder", 65534, 0, false},
      {"another user's file", 0, 65534, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFileBytes(portable, "[Program]\nlng=5\n");
    ASSERT_EQ(chown(program_.c_str(), c.folder_owner, c.folder_owner), 0);
    ASSERT_EQ(chown(portable.c_str(), c.file_owner, c.file_owner), 0);
    LocateIniFile();
    EXPECT_EQ(IniPathUtf8(), c.counts ? portable : config_ + "/Korvelin/Korvelin.ini");
    EXPECT_TRUE(IniFileInUse());
    EXPECT_EQ(CurrentLng(), c.counts ? 5 : 1);
    EXPECT_EQ(ReadFileBytes(portable), "[Program]\nlng=5\n");
  }
}

TEST_F(SettingsStoreTest, AnOddSettingsFileGivesTheDefaultsAtOnceAndIsNeverWritten) {
  const std::string path = config_ + "/Korvelin/Korvelin.ini";
  ASSERT_TRUE(MakeFolders(config_ + "/Korvelin"));
  const std::string small = "[Korvelin]\nm_ping_cnt=7\n[Program]\nlng=0\n";
  const std::string large = small + std::string(kIniMaxFileSize, ';') + "\n";
  struct Case {
    const char* name;
    const std::string* bytes;  // nullptr: a FIFO in place of the file
    bool lock_is_fifo;
    int expected_count;  // m_ping_cnt read after the write
    int expected_lng;
  };
  const Case cases[] = {
      {"a FIFO", nullptr, false, 3, 1},
      {"a FIFO as the lock file", &small, true, 7, 0},
      {"a file above the size limit", &large, false, 3, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    unlink(path.c_str());
    unlink((path + ".lock").c_str());
    if (c.bytes == nullptr) {
      ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    } else {
      WriteFileBytes(path, *c.bytes);
    }
    if (c.lock_is_fifo) {
      ASSERT_EQ(mkfifo((path + ".lock").c_str(), 0600), 0);
    }
    ResetSettingsForTest();
    auto run = std::async(std::launch::async, [] {
      LocateIniFile();
      WriteIniInt(kSettingsSection, u"m_ping_cnt", 9);
      return ReadIniInt(kSettingsSection, u"m_ping_cnt", 3);
    });
    if (run.wait_for(std::chrono::seconds(3)) != std::future_status::ready) {
      // Frees a start-up that waits for a FIFO, so the test fails instead of hanging.
      for (int i = 0;
           i < 100 && run.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready;
           ++i) {
        for (const std::string& fifo : {path, path + ".lock"}) {
          const int fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
          if (fd >= 0) close(fd);
          const int rd = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
          if (rd >= 0) close(rd);
        }
      }
      ADD_FAILURE() << "start-up or a write still waits after 3 s";
    }
    EXPECT_EQ(run.get(), c.expected_count) << "the write of 9 is lost";
    EXPECT_EQ(CurrentLng(), c.expected_lng);
    if (c.bytes != nullptr) {
      EXPECT_EQ(ReadFileBytes(path), *c.bytes) << "never written";
    }
  }
}

}  // namespace
}  // namespace korvelin
