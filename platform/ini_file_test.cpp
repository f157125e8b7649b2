#include "platform/ini_file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <future>
#include <optional>
#include <random>
#include <thread>

#include "gtest/gtest.h"
#include "platform/utf.h"
#include "testing/test_folder.h"
#include "testing/test_lock_holder.h"

namespace korvelin {
namespace {

using namespace std::string_literals;

class IniFileTest : public ::testing::Test {
 protected:
  std::string Path() const { return folder_.File("Korvelin.ini"); }
  void Put(const std::string& bytes) { WriteFileBytes(Path(), bytes); }
  std::string Bytes() const { return ReadFileBytes(Path()); }
  std::u16string Read(std::u16string_view section, std::u16string_view key,
                      std::u16string_view default_text = u"<default>") {
    std::u16string out;
    IniReadString(Path(), section, key, default_text, &out);
    return out;
  }
  std::u16string Section(std::u16string_view section, size_t limit = kIniSectionLimit) {
    std::u16string out;
    IniReadSection(Path(), section, &out, limit);
    return out;
  }

  TestFolder folder_;
};

struct WriteCase {
  const char* name;
  std::string before;
  std::u16string section, key, value;
  std::string after;
};

TEST_F(IniFileTest, WritesKeepEverythingElseByteForByte) {
  const WriteCase cases[] = {
      {"new file", "", u"S", u"k", u"v", "[S]\nk=v\n"},
      {"existing key keeps place and CR LF", "[S]\r\na=1\r\nb=2\r\n", u"S", u"a", u"9",
       "[S]\r\na=9\r\nb=2\r\n"},
      {"new key at the end of its section, before blank line", "; top\n[S]\na=1\n\n[T]\nx=1\n",
       u"S", u"b", u"2", "; top\n[S]\na=1\nb=2\n\n[T]\nx=1\n"},
      {"new section at the end, file without last line end", "[S]\na=1", u"T", u"x", u"1",
       "[S]\na=1\n[T]\nx=1\n"},
      {"new key after a last line without line end", "[S]\na=1", u"S", u"b", u"2",
       "[S]\na=1\nb=2\n"},
      {"section and key ignore letter case, spelling kept", "[korVELIN]\nM_Ping_Cnt=5\n",
       u"Korvelin", u"m_ping_cnt", u"7", "[korVELIN]\nM_Ping_Cnt=7\n"},
      {"spaces around key and after '=' stay", "[S]\n  a =  1\n", u"S", u"a", u"2",
       "[S]\n  a =2\n"},
      {"new lines follow the file's CR LF", "[S]\r\na=1\r\n", u"T", u"x", u"1",
       "[S]\r\na=1\r\n[T]\r\nx=1\r\n"},
      {"byte-order mark kept, never added", "\xEF\xBB\xBF[S]\na=1\n", u"S", u"a", u"2",
       "\xEF\xBB\xBF[S]\na=2\n"},
      {"a key that looks like a header stays in its section",
       "[Last-Host-List]\n[::1]=1797000000\nb=1\n[T]\n", u"Last-Host-List", u"c", u"3",
       "[Last-Host-List]\n[::1]=1797000000\nb=1\nc=3\n[T]\n"},
      {"a section that stands twice takes new keys at its end", "[S]\na=1\n[T]\n[S]\nb=2\n", u"S",
       u"c", u"3", "[S]\na=1\n[T]\n[S]\nb=2\nc=3\n"},
      {"a key twice: the first one changes", "[S]\na=1\na=2\n", u"S", u"A", u"3",
       "[S]\na=3\na=2\n"},
      {"key with '=' rewrites the line of the text before it", "[S]\na=1\n", u"S", u"a=b", u"5",
       "[S]\na=b=5\n"},
      {"header with white space around it", "  [ S ]  \t\na=1\n", u"S", u"a", u"2",
       "  [ S ]  \t\na=2\n"},
      {"non-ASCII key and value", "[S]\n\xC3\x84rger=1\n", u"S", u"\u00e4RGER", u"\u00fc",
       "[S]\n\xC3\x84rger=\xC3\xBC\n"},
      {"lines before the first header are no section", "a=1\n[S]\n", u"S", u"a", u"2",
       "a=1\n[S]\na=2\n"},
  };
  for (const WriteCase& c : cases) {
    SCOPED_TRACE(c.name);
    unlink(Path().c_str());
    if (!c.before.empty()) Put(c.before);
    std::string error;
    ASSERT_TRUE(IniWriteString(Path(), c.section, c.key, c.value, &error)) << error;
    EXPECT_EQ(Bytes(), c.after);
  }
}

TEST_F(IniFileTest, ReadsValuesDefaultsAndCuts) {
  Put("\xEF\xBB\xBF[S]\r\na=1\r\nempty=\r\n[::1]=5\r\n x = y=z \r\nnul=ab\0cd\n"s
      "[T]\nlong=" +
      std::string(5000, 'x') + "\n[S]\nlate=2\n");
  EXPECT_EQ(Read(u"S", u"a"), u"1");
  EXPECT_EQ(Read(u"s", u"A"), u"1");
  EXPECT_EQ(Read(u"S", u"empty"), u"");
  std::u16string out;
  EXPECT_EQ(IniReadString(Path(), u"S", u"empty", u"dflt", &out), 0u);
  EXPECT_EQ(IniReadString(Path(), u"S", u"missing", u"dflt", &out), 4u);
  EXPECT_EQ(Read(u"S", u"[::1]"), u"5");
  EXPECT_EQ(Read(u"S", u"x"), u" y=z ");
  EXPECT_EQ(Read(u"S", u"nul"), u"ab");
  EXPECT_EQ(Read(u"T", u"long"), std::u16string(kIniMaxValueLength, u'x'));
  EXPECT_EQ(Read(u"S", u"late"), u"2");
  EXPECT_EQ(Read(u"S", u"missing"), u"<default>");
  EXPECT_EQ(Read(u"Missing", u"a"), u"<default>");
  EXPECT_EQ(Read(u"S", u"missing", std::u16string(2000, u'd')), std::u16string(1023, u'd'));
  unlink(Path().c_str());
  EXPECT_EQ(Read(u"S", u"a"), u"<default>");
}

TEST_F(IniFileTest, Ipv6HostTextsAsKeysReadBack) {
  // The host history keeps host texts as keys; IPv6 texts are full of ':' and may be bracketed.
  const std::u16string keys[] = {u"::1",
                                 u"[::1]",
                                 u"2001:db8::1",
                                 u"fe80::1%eth0",
                                 u"[fe80::1%2]",
                                 u"fefe:fefe:fefe:fefe:fefe:fefe:fefe:fefe",
                                 u"::ffff:10.0.0.1",
                                 u"[2001:db8::1]:"};
  std::string error;
  int stamp = 1797000000;
  std::u16string entries;
  for (const std::u16string& key : keys) {
    const std::u16string value = FromUtf8(std::to_string(stamp++));
    ASSERT_TRUE(IniWriteString(Path(), u"Last-Host-List", key, value, &error)) << error;
    entries += key + u"=" + value + u'\0';
  }
  stamp = 1797000000;
  for (const std::u16string& key : keys) {
    EXPECT_EQ(Read(u"Last-Host-List", key), FromUtf8(std::to_string(stamp++))) << ToUtf8(key);
  }
  // The section as a whole, as the history saves and loads it.
  EXPECT_EQ(Section(u"Last-Host-List"), entries + u'\0');
  ASSERT_TRUE(IniWriteSection(Path(), u"Last-Host-List", entries, &error)) << error;
  EXPECT_EQ(Section(u"Last-Host-List"), entries + u'\0');
  EXPECT_EQ(Read(u"Last-Host-List", u"[::1]"), u"1797000001");
}

TEST_F(IniFileTest, ListsSectionEntriesInFileOrderWithinTheLimit) {
  Put("[S]\nb=2\n; note\nnot an entry\n\n a = 1 \n[T]\nt=1\n[s]\nc==3\n");
  std::u16string out;
  EXPECT_EQ(IniReadSection(Path(), u"S", &out), 15u);
  EXPECT_EQ(out, u"b=2\0a= 1 \0c==3\0\0"s);
  EXPECT_EQ(IniReadSection(Path(), u"Missing", &out), 0u);
  EXPECT_TRUE(out.empty());

  // Only whole entries that fit with their terminators and the final zero.
  EXPECT_EQ(Section(u"S", 4 + 1), u"b=2\0\0"s);
  EXPECT_EQ(Section(u"S", 4 + 1 - 1), u""s);
}

TEST_F(IniFileTest, SectionListingStopsAtThirtyThousandUnits) {
  std::string text = "[L]\n";
  for (int i = 0; i < 2000; ++i) text += "host" + std::to_string(100000 + i) + "=1797000000\n";
  Put(text);
  std::u16string out;
  const size_t count = IniReadSection(Path(), u"L", &out);
  // Each entry is "hostNNNNNN=1797000000" (21 units) plus its terminator.
  EXPECT_EQ(count, (kIniSectionLimit - 1) / 22 * 22);
  EXPECT_LE(out.size(), kIniSectionLimit);
}

TEST_F(IniFileTest, ReplacingASectionKeepsTheRest) {
  struct Case {
    const char* name;
    std::string before;
    std::u16string entries;
    std::string after;
  };
  const Case cases[] = {
      {"empty list empties", "[A]\nx=1\n[L]\na=1\nb=2\n\n[T]\nx=1\n", u"",
       "[A]\nx=1\n[L]\n\n[T]\nx=1\n"},
      {"new entries after the header", "[L]\r\na=1\r\n[T]\r\n", u"c=3\0d=4\0\0"s,
       "[L]\r\nc=3\r\nd=4\r\n[T]\r\n"},
      {"both parts of a split section", "[L]\na=1\n[T]\n[L]\nb=2\n", u"z=9"s,
       "[L]\nz=9\n[T]\n[L]\n"},
      {"missing section appended", "[T]\nx=1", u"a=1"s, "[T]\nx=1\n[L]\na=1\n"},
      {"header without line end", "[L]", u"a=1"s, "[L]\na=1\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Put(c.before);
    std::string error;
    ASSERT_TRUE(IniWriteSection(Path(), u"L", c.entries, &error)) << error;
    EXPECT_EQ(Bytes(), c.after);
  }
}

TEST_F(IniFileTest, RefusesTextsThatWouldBreakTheLineStructure) {
  const std::string before = "[S]\na=1\n[T]\nb=2\n";
  struct Case {
    std::u16string section, key, value;
  };
  const Case cases[] = {
      {u"S", u"a", u"1\n[T]\nb=evil"},
      {u"S", u"a", u"1\r"},
      {u"S", u"a", u"x\0y"s},
      {u"S", u"x\ny", u"1"},
      {u"S", u"", u"1"},
      {u"S", u"  ", u"1"},
      {u"S", u"=x", u"1"},
      {u"", u"a", u"1"},
      {u"S]\n[T", u"b", u"1"},
      {u"S", u"[T", u"x]"},
      {u"S", u" [T", u"x] "},
  };
  Put(before);
  for (const Case& c : cases) {
    std::string error;
    EXPECT_FALSE(IniWriteString(Path(), c.section, c.key, c.value, &error)) << ToUtf8(c.value);
    EXPECT_FALSE(error.empty());
  }
  std::string error;
  EXPECT_FALSE(IniWriteSection(Path(), u"S", u"no equals sign", &error));
  EXPECT_FALSE(IniWriteSection(Path(), u"S", u"a=1\nb=2", &error));
  EXPECT_FALSE(IniWriteSection(Path(), u"S", u"[T=x]", &error));
  EXPECT_EQ(Bytes(), before);

  // Setting the existing key "[a" to "b]" would turn its line into the header "[a=b]", and "b"
  // would leave section S.
  Put("[S]\n[a=1\nb=2\n");
  EXPECT_FALSE(IniWriteString(Path(), u"S", u"[a", u"b]", &error));
  EXPECT_EQ(Bytes(), "[S]\n[a=1\nb=2\n");
  EXPECT_TRUE(IniWriteString(Path(), u"S", u"[a", u"b", &error)) << error;
  EXPECT_EQ(Bytes(), "[S]\n[a=b\nb=2\n");
}

TEST_F(IniFileTest, BadFilesAreReadAsFarAsPossibleAndKeptOnWrite) {
  std::mt19937 random(7);
  std::string binary(4096, '\0');
  for (char& c : binary) c = static_cast<char>(random());
  struct Case {
    const char* name;
    std::string bytes;
    std::optional<std::u16string> readable;  // value of S.k; none when it gives the default
  };
  const Case cases[] = {
      {"empty", "", std::nullopt},
      {"binary", binary, std::nullopt},
      {"NUL bytes", "\0\0[S]\0\nk=1\0\n"s, std::nullopt},
      {"NUL inside", "[S]\n\0k=1\nk=2\n"s, u"2"},
      {"megabyte line", "[S]\n" + std::string(3 << 20, 'q') + "\nk=3\n", u"3"},
      {"megabyte value", "[S]\nk=" + std::string(2 << 20, '7') + "\n", std::u16string(1023, u'7')},
      {"only [", "[", std::nullopt},
      {"only [ with line end", "[\n", std::nullopt},
      {"CR LF", "[S]\r\nk=4\r\n", u"4"},
      {"lone CR in line", "[S]\rk=5\n", std::nullopt},
      {"invalid UTF-8", "[S]\nk=\xFF\xFE\n", u"\uFFFD\uFFFD"},
      {"section twice, key twice", "[S]\nk=6\n[S]\nk=7\n", u"6"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Put(c.bytes);
    std::u16string value;
    const bool found = IniReadValue(Path(), u"S", u"k", &value);
    if (!c.readable) {
      EXPECT_FALSE(found);
    } else {
      EXPECT_TRUE(found);
      EXPECT_EQ(value, *c.readable);
    }
    std::string error;
    ASSERT_TRUE(IniWriteString(Path(), u"Korvelin", u"m_ping_cnt", u"5", &error)) << error;
    const std::string after = Bytes();
    ASSERT_GE(after.size(), c.bytes.size());
    EXPECT_EQ(after.substr(0, c.bytes.size()), c.bytes) << "the old bytes stay in front";
    EXPECT_EQ(Read(u"Korvelin", u"m_ping_cnt"), u"5");
  }
}

TEST_F(IniFileTest, ABatchEqualsTheSingleWritesInOneReplacement) {
  const std::string before = "[L]\r\nold=1\r\n[Edit]\r\nhost=x\r\n";
  const std::vector<IniEdit> edits = {
      {IniEdit::Kind::kWriteString, u"L", u"a", u"1"},
      {IniEdit::Kind::kWriteSection, u"L", u"", u""},
      {IniEdit::Kind::kWriteString, u"L", u"b", u"2"},
      {IniEdit::Kind::kWriteString, u"l", u"B", u"3"},
      {IniEdit::Kind::kWriteString, u"New", u"k", u"v"},
      {IniEdit::Kind::kWriteString, u"L", u"bad\nkey", u"1"},  // refused, the rest goes on
      {IniEdit::Kind::kWriteString, u"L", u"c=d", u"4"},
  };
  Put(before);
  for (const IniEdit& e : edits) {
    if (e.kind == IniEdit::Kind::kWriteString) {
      IniWriteString(Path(), e.section, e.key, e.value, nullptr);
    } else {
      IniWriteSection(Path(), e.section, e.value, nullptr);
    }
  }
  const std::string one_by_one = Bytes();
  EXPECT_EQ(one_by_one, "[L]\r\nb=3\r\nc=d=4\r\n[Edit]\r\nhost=x\r\n[New]\r\nk=v\r\n");

  Put(before);
  std::string error;
  EXPECT_FALSE(IniApplyEdits(Path(), edits, &error)) << "one edit was refused";
  EXPECT_EQ(error, "bad key");
  EXPECT_EQ(Bytes(), one_by_one);

  SetIniFaultHookForTest([](std::string_view step) { return step == "rename"; });
  Put(before);
  EXPECT_FALSE(IniApplyEdits(Path(), edits, &error));
  EXPECT_EQ(Bytes(), before) << "a failed batch leaves nothing behind";
  SetIniFaultHookForTest(nullptr);
  EXPECT_TRUE(IniApplyEdits(Path(), {}, &error));
}

TEST_F(IniFileTest, AWriteThatCannotBeDoneChangesNothing) {
  const std::string before = "[S]\na=1\n";
  Put(before);
  for (const char* step : {"lock", "read", "create", "write", "sync", "rename"}) {
    SCOPED_TRACE(step);
    SetIniFaultHookForTest([step](std::string_view s) { return s == step; });
    std::string error;
    EXPECT_FALSE(IniWriteString(Path(), u"S", u"a", u"2", &error));
    EXPECT_FALSE(IniWriteSection(Path(), u"S", u"", &error));
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(Bytes(), before);
    EXPECT_FALSE(FileExists(Path() + ".tmp"));
  }
  SetIniFaultHookForTest(nullptr);

  // A read-only file stays untouched, also for a privileged user.
  chmod(Path().c_str(), 0444);
  std::string error;
  EXPECT_FALSE(IniWriteString(Path(), u"S", u"a", u"2", &error));
  EXPECT_EQ(Bytes(), before);
  chmod(Path().c_str(), 0644);

  // A folder that does not exist, and a folder in place of the file.
  EXPECT_FALSE(IniWriteString(folder_.File("no/such/Korvelin.ini"), u"S", u"a", u"2", &error));
  mkdir(folder_.File("dir.ini").c_str(), 0755);
  EXPECT_FALSE(IniWriteString(folder_.File("dir.ini"), u"S", u"a", u"2", &error));

  // The write works again and keeps the file's mode.
  chmod(Path().c_str(), 0640);
  EXPECT_TRUE(IniWriteString(Path(), u"S", u"a", u"2", &error)) << error;
  struct stat st;
  ASSERT_EQ(stat(Path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_EQ(Bytes(), "[S]\na=2\n");
}

TEST_F(IniFileTest, WritesGoOnlyToTheUsersOwnFileInTheUsersOwnFolder) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to make files of another user";
  // Root started with another user's HOME, or a copy in another user's folder: whatever that
  // user has put there, root writes and creates nothing through it.
  const uid_t user = 65534;
  const gid_t group = 65534;
  chmod(folder_.path().c_str(), 0755);
  const std::string own = folder_.File("own");        // root's folder
  const std::string theirs = folder_.File("theirs");  // the user's folder
  ASSERT_EQ(mkdir(own.c_str(), 0700), 0);
  ASSERT_EQ(mkdir(theirs.c_str(), 0755), 0);
  ASSERT_EQ(chown(theirs.c_str(), user, group), 0);
  const std::string secret = own + "/secret.ini";  // a root-only file
  const std::string secret_bytes = "[S]\na=root\n";
  WriteFileBytes(secret, secret_bytes);
  chmod(secret.c_str(), 0600);
  auto user_file = [&](const std::string& path) {
    WriteFileBytes(path, "[S]\na=1\n");
    ASSERT_EQ(chown(path.c_str(), user, group), 0);
  };
  // A root-owned folder inside the user's folder, which the user can rename and replace.
  const std::string nested = theirs + "/nested";

  struct Case {
    const char* name;
    std::string path;             // the settings file given to the writer
    std::function<void()> setup;  // makes it
    std::string untouched;        // a file whose bytes must stay as they were, if any
    std::string not_created;      // a path that must not come into being, if any
  };
  const Case cases[] = {
      {"the user's file in the user's folder", theirs + "/a.ini",
       [&] { user_file(theirs + "/a.ini"); }, theirs + "/a.ini", theirs + "/a.ini.lock"},
      {"the user's file in root's folder", own + "/b.ini", [&] { user_file(own + "/b.ini"); },
       own + "/b.ini", own + "/b.ini.lock"},
      {"root's file in the user's folder", theirs + "/c.ini",
       [&] { WriteFileBytes(theirs + "/c.ini", "[S]\na=1\n"); }, theirs + "/c.ini",
       theirs + "/c.ini.lock"},
      {"a link in the user's folder to a root-only file", theirs + "/d.ini",
       [&] { ASSERT_EQ(symlink(secret.c_str(), (theirs + "/d.ini").c_str()), 0); }, secret,
       secret + ".lock"},
      {"a dangling link in the user's folder into root's folder", theirs + "/e.ini",
       [&] { ASSERT_EQ(symlink((own + "/made.ini").c_str(), (theirs + "/e.ini").c_str()), 0); }, "",
       own + "/made.ini"},
      {"a missing file in the user's folder", theirs + "/f.ini", [] {}, "", theirs + "/f.ini"},
      {"root's folder inside the user's folder", nested + "/g.ini",
       [&] { ASSERT_EQ(mkdir(nested.c_str(), 0700), 0); }, "", nested + "/g.ini"},
      {"a link in root's folder to a file in the user's folder", own + "/h.ini",
       [&] {
         user_file(theirs + "/h-target.ini");
         ASSERT_EQ(symlink((theirs + "/h-target.ini").c_str(), (own + "/h.ini").c_str()), 0);
       },
       theirs + "/h-target.ini", theirs + "/h-target.ini.lock"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.setup();
    const std::string before = c.untouched.empty() ? "" : ReadFileBytes(c.untouched);
    std::string error;
    EXPECT_FALSE(IniFileIsOwn(c.path, &error));
    EXPECT_FALSE(IniWriteString(c.path, u"S", u"a", u"2", &error));
    EXPECT_FALSE(IniWriteSection(c.path, u"S", u"", &error));
    EXPECT_FALSE(error.empty());
    if (!c.untouched.empty()) {
      EXPECT_EQ(ReadFileBytes(c.untouched), before);
    }
    if (!c.not_created.empty()) {
      EXPECT_FALSE(FileExists(c.not_created));
    }
  }
  EXPECT_EQ(ReadFileBytes(secret), secret_bytes);

  // The user's own write to the user's own file works.
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (setgid(group) != 0 || setuid(user) != 0) _exit(2);
    _exit(IniWriteString(theirs + "/a.ini", u"S", u"a", u"3", nullptr) ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the user's write works";
  EXPECT_EQ(ReadFileBytes(theirs + "/a.ini"), "[S]\na=3\n");
  struct stat st;
  ASSERT_EQ(stat((theirs + "/a.ini.lock").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u) << "the lock file is private";
}

TEST_F(IniFileTest, AFolderAboveThatOthersMayChangeMakesTheFileNotTheUsersOwn) {
  struct Case {
    const char* name;
    mode_t parent_mode;
    bool own;
  };
  const Case cases[] = {
      {"a private parent", 0700, true},
      {"a parent that everyone may write", 0777, false},
      {"a parent that everyone may write, with the sticky bit", 01777, true},
      // Root's folder whose group may write; a user's own group may write the user's folders.
      {"a parent that its group may write", 0770, geteuid() != 0},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string parent = folder_.File("parent" + std::to_string(n++));
    ASSERT_EQ(mkdir(parent.c_str(), 0700), 0);
    ASSERT_EQ(mkdir((parent + "/own").c_str(), 0700), 0);
    ASSERT_EQ(chmod(parent.c_str(), c.parent_mode), 0);
    const std::string path = parent + "/own/Korvelin.ini";
    EXPECT_EQ(IniFileIsOwn(path, nullptr), c.own);
    EXPECT_EQ(IniWriteString(path, u"S", u"a", u"1", nullptr), c.own);
    EXPECT_EQ(FileExists(path), c.own);
  }
}

TEST_F(IniFileTest, ALinkedFileIsWrittenWhereTheLinkPoints) {
  const std::string real = folder_.File("real.ini");
  WriteFileBytes(real, "[S]\na=1\n");
  ASSERT_EQ(symlink(real.c_str(), Path().c_str()), 0);
  EXPECT_TRUE(IniWriteString(Path(), u"S", u"a", u"2", nullptr));
  EXPECT_EQ(ReadFileBytes(real), "[S]\na=2\n");
  struct stat st;
  ASSERT_EQ(lstat(Path().c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(Read(u"S", u"a"), u"2");

  unlink(real.c_str());
  EXPECT_FALSE(IniWriteString(Path(), u"S", u"a", u"3", nullptr)) << "a dangling link";
  EXPECT_FALSE(FileExists(real));
}

TEST_F(IniFileTest, TheLockHoldsAgainstAnotherProcess) {
  Put("[S]\na=1\n");
  int fd = open((Path() + ".lock").c_str(), O_RDWR | O_CREAT, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(flock(fd, LOCK_EX), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    _exit(IniWriteString(Path(), u"S", u"a", u"2", nullptr) ? 0 : 1);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(Bytes(), "[S]\na=1\n") << "the writer waits for the lock";
  int status = 0;
  EXPECT_EQ(waitpid(child, &status, WNOHANG), 0);
  flock(fd, LOCK_UN);
  close(fd);
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(Bytes(), "[S]\na=2\n");
}

TEST_F(IniFileTest, AWriteThatCannotGetTheLockSoonFailsAndChangesNothing) {
  const std::string before = "[S]\na=1\n";
  Put(before);
  TestLockHolder holder(Path() + ".lock", std::chrono::seconds(6));
  ASSERT_TRUE(holder.held()) << "waiting for the other process to take the lock";
  const auto start = std::chrono::steady_clock::now();
  auto write = std::async(std::launch::async, [this] {
    std::string error;
    const bool written =
        IniApplyEdits(Path(), {IniEdit{IniEdit::Kind::kWriteString, u"S", u"a", u"2"}}, &error);
    return std::make_pair(written, error);
  });
  ASSERT_EQ(write.wait_for(std::chrono::seconds(3)), std::future_status::ready)
      << "the write still waits for the lock after 3 s";
  const auto [written, error] = write.get();
  EXPECT_GE(std::chrono::steady_clock::now() - start,
            std::chrono::milliseconds(kIniLockWaitMs) - std::chrono::milliseconds(1))
      << "the writer waits a moment for the other writer";
  EXPECT_FALSE(written);
  EXPECT_NE(error.find("lock"), std::string::npos) << error;
  EXPECT_EQ(Bytes(), before);
  EXPECT_FALSE(FileExists(Path() + ".tmp"));
}

TEST_F(IniFileTest, TheLockFileIsPrivate) {
  struct Case {
    const char* name;
    int existing_mode;  // -1: no lock file yet
  };
  for (const Case& c : {Case{"new", -1}, Case{"left readable by an older version", 0644}}) {
    SCOPED_TRACE(c.name);
    unlink((Path() + ".lock").c_str());
    if (c.existing_mode >= 0) {
      WriteFileBytes(Path() + ".lock", "");
      chmod((Path() + ".lock").c_str(), static_cast<mode_t>(c.existing_mode));
    }
    ASSERT_TRUE(IniWriteString(Path(), u"S", u"a", u"1", nullptr));
    struct stat st;
    ASSERT_EQ(lstat((Path() + ".lock").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
  }
  // A link in place of the lock file is not followed.
  const std::string elsewhere = folder_.File("elsewhere");
  unlink((Path() + ".lock").c_str());
  ASSERT_EQ(symlink(elsewhere.c_str(), (Path() + ".lock").c_str()), 0);
  EXPECT_FALSE(IniWriteString(Path(), u"S", u"a", u"2", nullptr));
  EXPECT_FALSE(FileExists(elsewhere));
  EXPECT_EQ(Bytes(), "[S]\na=1\n");
}

// Runs `action` on another thread and waits for it at most 3 s; `unblock` then frees an action
// that hangs (so the test fails instead of hanging) before it is waited for.
bool FinishesSoon(const std::function<void()>& action, const std::function<void()>& unblock) {
  auto done = std::async(std::launch::async, action);
  if (done.wait_for(std::chrono::seconds(3)) == std::future_status::ready) return true;
  unblock();
  done.wait();
  return false;
}

// Opens the FIFO for writing without blocking and closes it again, which ends a reader's wait
// for a writer.
void Knock(const std::string& fifo) {
  for (int i = 0; i < 100; ++i) {
    const int fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    if (fd >= 0) {
      close(fd);
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

TEST_F(IniFileTest, OnlyRegularFilesOfASaneSizeAreReadOrWritten) {
  const std::string large =
      "[S]\na=1\n" + std::string(kIniMaxFileSize, '#') + "\n";  // just above the limit
  struct Case {
    const char* name;
    std::function<void()> make;
    std::string fifo;  // what to knock on should a reader hang
    bool readable;     // the key S.a reads
  };
  const std::string lock = Path() + ".lock";
  const Case cases[] = {
      {"a FIFO in place of the file", [&] { ASSERT_EQ(mkfifo(Path().c_str(), 0600), 0); }, Path(),
       false},
      {"a FIFO in place of the lock file",
       [&] {
         Put("[S]\na=1\n");
         ASSERT_EQ(mkfifo(lock.c_str(), 0600), 0);
       },
       lock, true},
      {"a link to a device", [&] { ASSERT_EQ(symlink("/dev/zero", Path().c_str()), 0); }, "",
       false},
      {"a file above the size limit", [&] { Put(large); }, "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    unlink(Path().c_str());
    unlink(lock.c_str());
    c.make();
    std::u16string value;
    bool found = true;
    bool written = true;
    const bool finished = FinishesSoon(
        [&] {
          found = IniReadValue(Path(), u"S", u"a", &value);
          written = IniWriteString(Path(), u"S", u"a", u"2", nullptr);
        },
        [&] {
          if (!c.fifo.empty()) Knock(c.fifo);
        });
    EXPECT_TRUE(finished) << "a read or write still waits after 3 s";
    EXPECT_EQ(found, c.readable);
    EXPECT_FALSE(written);
    struct stat st;
    if (lstat(Path().c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
      EXPECT_EQ(st.st_size, static_cast<off_t>(c.readable ? 8 : large.size())) << "unchanged";
    }
  }
}

TEST_F(IniFileTest, ANewKeyAfterALastLineEndingInALoneCrReadsBack) {
  struct Case {
    const char* name;
    std::string before;
    std::u16string section, key;
    std::string after;
  };
  const Case cases[] = {
      {"new key in the last section", "[S]\r\na=1\r", u"S", u"b", "[S]\r\na=1\r\nb=2\r\n"},
      {"new key, LF file", "[S]\na=1\r", u"S", u"b", "[S]\na=1\r\nb=2\n"},
      {"new section", "[S]\r\na=1\r", u"T", u"b", "[S]\r\na=1\r\n[T]\r\nb=2\r\n"},
      {"header ending in a lone CR", "[S]\r", u"S", u"b", "[S]\r\nb=2\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Put(c.before);
    std::string error;
    ASSERT_TRUE(IniWriteString(Path(), c.section, c.key, u"2", &error)) << error;
    EXPECT_EQ(Bytes(), c.after);
    EXPECT_EQ(Read(c.section, c.key), u"2");
    EXPECT_EQ(Read(u"S", u"a", u"<none>"),
              c.before.find("a=1") != std::string::npos ? u"1" : u"<none>");
  }
  // A section replaced under a header that ends in a lone CR keeps its header.
  Put("[L]\r");
  ASSERT_TRUE(IniWriteSection(Path(), u"L", std::u16string(u"h=1\0", 4), nullptr));
  EXPECT_EQ(Bytes(), "[L]\r\nh=1\n");
  EXPECT_EQ(Read(u"L", u"h"), u"1");
}

// The file a writer with round number n leaves: the other section untouched, and a section whose
// size depends on n, so a half-written file cannot pass for a whole one.
std::string StateAfterRound(int n) {
  return "[Keep]\nx=1\n\n[S]\nv=" + std::to_string(n) + "\npad=" + std::string((n % 37) * 97, 'p') +
         "\n";
}

std::u16string EntriesOfRound(int n) {
  return FromUtf8("v=" + std::to_string(n)) + u'\0' +
         FromUtf8("pad=" + std::string((n % 37) * 97, 'p')) + u'\0';
}

TEST_F(IniFileTest, AKilledWriterLeavesTheOldOrTheNewFile) {
  WriteFileBytes(Path(), StateAfterRound(0));
  std::mt19937 random(12345);
  int last_seen = 0;
  for (int kill_round = 0; kill_round < 25; ++kill_round) {
    int started[2];
    ASSERT_EQ(pipe(started), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // One whole write first, so every round gets past the start (sanitizer builds start a
      // child slowly); the kill then lands somewhere in the writes that follow.
      IniWriteSection(Path(), u"S", EntriesOfRound(last_seen + 1), nullptr);
      if (write(started[1], "s", 1) != 1) _exit(1);
      for (int n = last_seen + 2;; ++n) IniWriteSection(Path(), u"S", EntriesOfRound(n), nullptr);
    }
    close(started[1]);
    char signal_byte;
    EXPECT_EQ(read(started[0], &signal_byte, 1), 1);
    close(started[0]);
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 4000));
    kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);

    std::u16string v;
    ASSERT_TRUE(IniReadValue(Path(), u"S", u"v", &v));
    const int n = std::stoi(ToUtf8(v));
    ASSERT_EQ(Bytes(), StateAfterRound(n)) << "round " << kill_round;
    ASSERT_GT(n, last_seen);
    last_seen = n;
  }
  EXPECT_GT(last_seen, 0) << "the writer got to write";
  // The next write after the crashes works and cleans up a stale temporary file.
  EXPECT_TRUE(IniWriteSection(Path(), u"S", EntriesOfRound(last_seen + 1), nullptr));
  EXPECT_EQ(Bytes(), StateAfterRound(last_seen + 1));
  EXPECT_FALSE(FileExists(Path() + ".tmp"));
}

}  // namespace
}  // namespace korvelin
