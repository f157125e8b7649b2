#include "settings/host_history.h"

#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <random>
#include <thread>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "testing/test_folder.h"
#include "platform/utf.h"
#include "settings/settings_store.h"

namespace korvelin {
namespace {

using namespace std::string_literals;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

class HostHistoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = folder_.File("Korvelin.ini");
    SetIniPathForTest(FromUtf8(path_));
    ResetHostHistoryForTest();
    SetHistoryClockForTest([this] { return next_stamp_++; });
  }
  void TearDown() override {
    SetHistoryClockForTest(nullptr);
    ResetHostHistoryForTest();
  }

  // Forgets the lists as a new process start would, and loads the file again.
  void Restart() {
    ResetHostHistoryForTest();
    LoadHostHistory();
  }

  static std::vector<std::u16string> Hosts() {
    std::vector<std::u16string> hosts;
    for (const HostEntry& e : HostHistory()) hosts.push_back(e.host);
    return hosts;
  }

  static std::u16string Numbered(const char* prefix, int i) {
    return FromUtf8(prefix + std::to_string(i));
  }

  // A section written by another program: `count` hosts with the stamp `stamp`.
  void PutSection(int count, int64_t stamp) {
    std::string text = "[Korvelin]\nm_ping_cnt=3\n[Last-Host-List]\n";
    for (int i = 0; i < count; ++i) {
      text += "old" + std::to_string(i) + "=" + std::to_string(stamp) + "\n";
    }
    WriteFileBytes(path_, text);
  }

  std::vector<std::u16string> SectionKeys() {
    std::vector<std::u16string> keys;
    std::u16string text = ReadIniSectionText(kHostHistorySection);
    std::erase(text, u'\r');
    for (auto& [name, value] : ParseNameValueLines(text, u'\n')) keys.push_back(name);
    return keys;
  }

  TestFolder folder_;
  std::string path_;
  int64_t next_stamp_ = 1797000000;
};

TEST(ParseNameValueLinesTest, SplitsAtTheFirstEqualsSignAndTrimsNothing) {
  using Pairs = std::vector<std::pair<std::u16string, std::u16string>>;
  EXPECT_EQ(ParseNameValueLines(u"a=1\nb=\n\nno sign\n=v\n c = d=e \nlast=9", u'\n'),
            (Pairs{{u"a", u"1"}, {u"b", u""}, {u"", u"v"}, {u" c ", u" d=e "}, {u"last", u"9"}}));
  EXPECT_EQ(ParseNameValueLines(u"", u'\n'), Pairs{});
  EXPECT_EQ(ParseNameValueLines(u"x=1\0y=2"s, u'\n'), (Pairs{{u"x", u"1"}, {u"y", u"2"}}));
  EXPECT_EQ(ParseNameValueLines(u"x=1;y=2", u';'), (Pairs{{u"x", u"1"}, {u"y", u"2"}}));
}

TEST_F(HostHistoryTest, NewHostsJoinBothListsAndTheFile) {
  AddHostToHistory(u"example.org");
  AddHostToHistory(u"10.0.0.1");
  EXPECT_THAT(HostHistory(), ElementsAre(HostEntry{u"example.org", 1797000000},
                                         HostEntry{u"10.0.0.1", 1797000001}));
  EXPECT_THAT(SuggestionListCopy(), ElementsAre(u"example.org", u"10.0.0.1"));
  EXPECT_EQ(ReadFileBytes(path_),
            "[Last-Host-List]\nexample.org=1797000000\n10.0.0.1=1797000001\n");
}

TEST_F(HostHistoryTest, AnEmptyOrRepeatedHostChangesNothingFileIncluded) {
  AddHostToHistory(u"");
  EXPECT_FALSE(FileExists(path_));
  AddHostToHistory(u"example.org");
  struct stat before;
  ASSERT_EQ(stat(path_.c_str(), &before), 0);
  const std::string bytes = ReadFileBytes(path_);
  AddHostToHistory(u"example.org");
  AddHostToHistory(u"");
  struct stat after;
  ASSERT_EQ(stat(path_.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino) << "the file was not replaced";
  EXPECT_EQ(ReadFileBytes(path_), bytes);
  EXPECT_THAT(HostHistory(), ElementsAre(HostEntry{u"example.org", 1797000000}));
  EXPECT_THAT(SuggestionListCopy(), ElementsAre(u"example.org"));
}

TEST_F(HostHistoryTest, The65thHostEvictsTheOldestAndRewritesTheSectionInOrder) {
  for (int i = 0; i < 65; ++i) AddHostToHistory(Numbered("host", i));
  std::vector<std::u16string> expected;
  for (int i = 1; i < 65; ++i) expected.push_back(Numbered("host", i));
  EXPECT_THAT(Hosts(), ElementsAreArray(expected));
  EXPECT_THAT(SectionKeys(), ElementsAreArray(expected));
  EXPECT_EQ(SuggestionListCopy().size(), 65u) << "the evicted host is still offered";
  EXPECT_EQ(SuggestionListCopy().front(), u"host0");
  EXPECT_EQ(ReadIniInt(u"Korvelin", u"m_ping_cnt", -1), -1);
}

TEST_F(HostHistoryTest, SeventyEntriesOfAnotherProgramShrinkToTheLimitAtTheNextSave) {
  PutSection(70, 1700000000);
  LoadHostHistory();
  EXPECT_EQ(HostHistory().size(), 70u);
  AddHostToHistory(u"new1");
  AddHostToHistory(u"new2");
  const std::vector<std::u16string> hosts = Hosts();
  ASSERT_EQ(hosts.size(), 64u);
  EXPECT_EQ(hosts.front(), u"old8");
  EXPECT_EQ(hosts.back(), u"new2");
  EXPECT_THAT(SectionKeys(), ElementsAreArray(hosts));
  EXPECT_EQ(ReadIniInt(u"Korvelin", u"m_ping_cnt", -1), 3) << "other sections stay";
}

TEST_F(HostHistoryTest, StampsFrom2000000000OnAreNeverEvicted) {
  PutSection(64, 2000000000);
  next_stamp_ = 2100000000;
  LoadHostHistory();
  AddHostToHistory(u"new1");
  AddHostToHistory(u"new2");
  EXPECT_EQ(HostHistory().size(), 66u);
  EXPECT_EQ(SectionKeys().size(), 66u);

  // One entry below the limit is the only one that can go, wherever it stands.
  PutSection(64, 2000000000);
  std::string text = ReadFileBytes(path_);
  text.replace(text.find("old40=2000000000"), 16, "old40=1999999999");
  WriteFileBytes(path_, text);
  Restart();
  AddHostToHistory(u"new3");
  AddHostToHistory(u"new4");
  const std::vector<std::u16string> hosts = Hosts();
  EXPECT_EQ(hosts.size(), 65u);
  EXPECT_EQ(std::count(hosts.begin(), hosts.end(), u"old40"), 0);
}

TEST_F(HostHistoryTest, HostsDifferingInCaseShareOneKeyInTheFile) {
  AddHostToHistory(u"Example.org");
  AddHostToHistory(u"example.org");
  EXPECT_EQ(HostHistory().size(), 2u);
  EXPECT_EQ(ReadFileBytes(path_), "[Last-Host-List]\nExample.org=1797000001\n");
  Restart();
  EXPECT_THAT(HostHistory(), ElementsAre(HostEntry{u"Example.org", 1797000001}));
}

TEST_F(HostHistoryTest, TheSeedTypedByTheUserIsListedTwiceUntilTheNextStart) {
  CCustomAutoCompleteIni* enumerator = InitHostAutoComplete();
  ASSERT_NE(enumerator, nullptr);
  EXPECT_EQ(enumerator->list(), &GetSuggestionList());
  EXPECT_THAT(SuggestionListCopy(), ElementsAre(kSeedHost));
  EXPECT_TRUE(HostHistory().empty()) << "the seed is no history entry";
  AddHostToHistory(kSeedHost);
  EXPECT_THAT(SuggestionListCopy(), ElementsAre(kSeedHost, kSeedHost));
  EXPECT_EQ(ReadFileBytes(path_), "[Last-Host-List]\nwww.wikipedia.org=1797000000\n");

  ResetHostHistoryForTest();
  InitHostAutoComplete();
  EXPECT_THAT(SuggestionListCopy(), ElementsAre(kSeedHost)) << "a stored seed is not added twice";
}

// What becomes of host texts that are awkward for the file, each written next to an ordinary
// entry and another section that must not change.
TEST_F(HostHistoryTest, AwkwardHostKeysStayInTheirLine) {
  struct Case {
    std::u16string typed;
    std::string line;              // the line written; empty when the write is refused
    std::u16string after_restart;  // the host loaded at the next start; empty: none
    int32_t stamp_after_restart;
  };
  const std::u16string long_host(1023, u'h');
  const Case cases[] = {
      {u"a=b", "a=b=1797000000", u"a", 0},
      {u"x==", "x===1797000000", u"x", 0},
      {u"[x]", "[x]=1797000000", u"[x]", 1797000000},
      {u"[Edit]", "[Edit]=1797000000", u"[Edit]", 1797000000},
      {u"[::1]", "[::1]=1797000000", u"[::1]", 1797000000},
      {u";comment", ";comment=1797000000", u";comment", 1797000000},
      {u"#hash", "#hash=1797000000", u"#hash", 1797000000},
      {u" lead", " lead=1797000000", u"lead", 1797000000},
      {u"trail ", "trail =1797000000", u"trail", 1797000000},
      {u"Z\u00fcrich.example", "Z\xC3\xBCrich.example=1797000000", u"Z\u00fcrich.example",
       1797000000},
      {u"\u4f8b\u3048.jp", "\xE4\xBE\x8B\xE3\x81\x88.jp=1797000000", u"\u4f8b\u3048.jp",
       1797000000},
      {long_host, ToUtf8(long_host) + "=1797000000", long_host, 1797000000},
      {u"line\nbreak", "", u"", 0},
      {u"   ", "", u"", 0},
  };
  const std::string before =
      "[Last-Host-List]\nkeep.example=1700000000\n[Edit]\nhost=keep.example\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(ToUtf8(c.typed));
    WriteFileBytes(path_, before);
    Restart();
    next_stamp_ = 1797000000;
    AddHostToHistory(c.typed);
    EXPECT_EQ(HostHistory().back().host, c.typed) << "memory holds the text as typed";
    const std::string expected = c.line.empty() ? before
                                                : "[Last-Host-List]\nkeep.example=1700000000\n" +
                                                      c.line + "\n[Edit]\nhost=keep.example\n";
    EXPECT_EQ(ReadFileBytes(path_), expected);

    Restart();
    std::vector<HostEntry> loaded = HostHistory();
    ASSERT_FALSE(loaded.empty());
    EXPECT_EQ(loaded[0], (HostEntry{u"keep.example", 1700000000}));
    if (c.after_restart.empty()) {
      EXPECT_EQ(loaded.size(), 1u);
    } else {
      ASSERT_EQ(loaded.size(), 2u);
      EXPECT_EQ(loaded[1], (HostEntry{c.after_restart, c.stamp_after_restart}));
    }
    std::u16string host;
    ReadIniString(u"Edit", u"host", &host);
    EXPECT_EQ(host, u"keep.example");
  }
}

TEST_F(HostHistoryTest, AHostWithEqualsSignDoesNotGrowTheFile) {
  AddHostToHistory(u"a=b");
  AddHostToHistory(u"second");  // loads "a" (stamp 0) beside "a=b"; both map to one line
  AddHostToHistory(u"third");
  const std::vector<std::u16string> keys = SectionKeys();
  EXPECT_THAT(keys, ElementsAre(u"a", u"second", u"third"));
}

TEST_F(HostHistoryTest, TwoProcessesAddingAtOnceKeepBothHosts) {
  int start[2];
  ASSERT_EQ(pipe(start), 0);
  pid_t children[2];
  for (int p = 0; p < 2; ++p) {
    children[p] = fork();
    ASSERT_GE(children[p], 0);
    if (children[p] == 0) {
      close(start[1]);
      char go;
      if (read(start[0], &go, 1) != 1) _exit(2);
      for (int i = 0; i < 15; ++i) AddHostToHistory(Numbered(p == 0 ? "left" : "right", i));
      _exit(0);
    }
  }
  close(start[0]);
  ASSERT_EQ(write(start[1], "gg", 2), 2);
  close(start[1]);
  for (pid_t child : children) {
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  Restart();
  std::vector<std::u16string> hosts = Hosts();
  EXPECT_EQ(hosts.size(), 30u);
  for (int i = 0; i < 15; ++i) {
    EXPECT_EQ(std::count(hosts.begin(), hosts.end(), Numbered("left", i)), 1);
    EXPECT_EQ(std::count(hosts.begin(), hosts.end(), Numbered("right", i)), 1);
  }
}

// Two long-lived processes adding hosts in turn: each save merges the other's hosts, and the
// history still keeps to the limit, in the file and in each process.
TEST_F(HostHistoryTest, TwoProcessesAddingInTurnKeepToTheLimit) {
  constexpr int kAddsEach = 100;
  // Per process: the pipe that gives it its turn and the one on which it answers with the size
  // of its history. Children still running when the test leaves early are killed.
  struct Child {
    pid_t pid = -1;
    int go = -1, done = -1;
    ~Child() {
      if (go >= 0) close(go);
      if (done >= 0) close(done);
      if (pid > 0) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
      }
    }
  } children[2];
  for (int p = 0; p < 2; ++p) {
    int go[2], done[2];
    ASSERT_EQ(pipe(go), 0);
    ASSERT_EQ(pipe(done), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      close(go[1]);
      close(done[0]);
      if (p == 1) {
        close(children[0].go);
        close(children[0].done);
      }
      char turn;
      for (int i = 0; read(go[0], &turn, 1) == 1; ++i) {
        AddHostToHistory(Numbered(p == 0 ? "left" : "right", i));
        const auto held = static_cast<unsigned char>(std::min<size_t>(HostHistory().size(), 255));
        if (write(done[1], &held, 1) != 1) _exit(1);
      }
      _exit(0);  // the parent closed its end: no more turns
    }
    close(go[0]);
    close(done[1]);
    children[p].pid = pid;
    children[p].go = go[1];
    children[p].done = done[0];
  }
  size_t most_held = 0;
  for (int i = 0; i < kAddsEach; ++i) {
    for (int p = 0; p < 2; ++p) {
      ASSERT_EQ(write(children[p].go, "t", 1), 1);
      pollfd ready{children[p].done, POLLIN, 0};
      ASSERT_EQ(poll(&ready, 1, 5000), 1)
          << "process " << p << " did not add host " << i << " within 5 s";
      unsigned char held = 0;
      ASSERT_EQ(read(children[p].done, &held, 1), 1);
      most_held = std::max<size_t>(most_held, held);
    }
  }
  for (Child& child : children) {
    close(child.go);
    child.go = -1;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    int status = -1;
    while (waitpid(child.pid, &status, WNOHANG) != child.pid) {
      ASSERT_LT(std::chrono::steady_clock::now(), deadline)
          << "a process did not end within 5 s of its last turn";
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    child.pid = -1;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  EXPECT_LE(most_held, kMaxHistoryEntries) << "a process held more than the limit";
  const std::vector<std::u16string> keys = SectionKeys();
  EXPECT_EQ(keys.size(), kMaxHistoryEntries);
  // The newest hosts of both stay.
  EXPECT_EQ(std::count(keys.begin(), keys.end(), Numbered("left", kAddsEach - 1)), 1);
  EXPECT_EQ(std::count(keys.begin(), keys.end(), Numbered("right", kAddsEach - 1)), 1);
}

// Saves that evict and rewrite, killed at random moments, leave a whole history every time.
TEST_F(HostHistoryTest, AKilledSaveLeavesAWholeHistory) {
  for (int i = 0; i < 64; ++i) AddHostToHistory(Numbered("host", i));
  std::mt19937 random(99);
  int first_new = 1000;
  for (int round = 0; round < 20; ++round) {
    int started[2];
    ASSERT_EQ(pipe(started), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      AddHostToHistory(Numbered("new", first_new));
      if (write(started[1], "s", 1) != 1) _exit(1);
      for (int i = first_new + 1;; ++i) AddHostToHistory(Numbered("new", i));
    }
    close(started[1]);
    char signal_byte;
    EXPECT_EQ(read(started[0], &signal_byte, 1), 1);
    close(started[0]);
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 4000));
    kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    Restart();
    const std::vector<std::u16string> keys = SectionKeys();
    ASSERT_EQ(keys.size(), 64u) << "round " << round;
    ASSERT_EQ(HostHistory().size(), 64u);
    EXPECT_EQ(std::count(keys.begin(), keys.end(), Numbered("new", first_new)), 1);
    first_new += 1000;
  }
}

// ---- The enumerator -----------------------------------------------------------------------

class DestructionFlag : public AutoCompleteObject {
 public:
  explicit DestructionFlag(bool* destroyed) : destroyed_(destroyed) {}
  ~DestructionFlag() override { *destroyed_ = true; }

 private:
  bool* destroyed_;
};

TEST(EnumeratorTest, ReferenceCountingAndInterfaces) {
  bool destroyed = false;
  auto* e = new CCustomAutoCompleteIni();
  EXPECT_EQ(e->position(), 0);
  EXPECT_FALSE(e->bound());
  EXPECT_EQ(e->list(), nullptr);
  EXPECT_TRUE(e->Bind(std::make_unique<DestructionFlag>(&destroyed)));  // count 1
  EXPECT_TRUE(e->bound());
  bool refused_destroyed = false;
  EXPECT_FALSE(e->Bind(std::make_unique<DestructionFlag>(&refused_destroyed))) << "bound once";
  EXPECT_TRUE(refused_destroyed);
  EXPECT_FALSE(destroyed) << "the bound object stays";

  EXPECT_EQ(e->QueryInterface(IID_IUnknown, nullptr), E_POINTER);
  CCustomAutoCompleteIni* out = e;
  const InterfaceId other = {
      0x00BB2762, 0x6A77, 0x11D0, {0xA5, 0x35, 0x00, 0xC0, 0x4F, 0xD7, 0xD0, 0x62}};
  EXPECT_EQ(e->QueryInterface(other, &out), E_NOINTERFACE);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(e->QueryInterface(IID_IUnknown, &out), S_OK);  // count 2
  EXPECT_EQ(out, e);
  EXPECT_EQ(e->QueryInterface(IID_IEnumString, &out), S_OK);  // count 3
  EXPECT_EQ(e->AddRef(), 4);
  EXPECT_EQ(e->Release(), 3);
  EXPECT_EQ(e->Release(), 2);
  EXPECT_EQ(e->Release(), 1);
  EXPECT_FALSE(destroyed);
  EXPECT_EQ(e->Release(), 0);
  EXPECT_TRUE(destroyed) << "the last release drops the autocomplete object with the enumerator";
}

TEST(EnumeratorTest, NextSkipResetClone) {
  SuggestionList list;
  for (const char16_t* t : {u"a", u"bb", u"ccc"}) list.Append(t);
  auto* e = new CCustomAutoCompleteIni();
  e->AddRef();

  std::u16string strings[4];
  uint32_t fetched = 99;
  EXPECT_EQ(e->Next(2, strings, &fetched), S_FALSE) << "no list attached";
  EXPECT_EQ(fetched, 0u);
  EXPECT_EQ(e->Skip(1), S_FALSE);
  e->Reset();

  e->AttachList(&list);
  EXPECT_EQ(e->Next(2, strings, &fetched), S_OK);
  EXPECT_EQ(fetched, 2u);
  EXPECT_EQ(strings[0], u"a");
  EXPECT_EQ(strings[1], u"bb");
  EXPECT_EQ(e->Next(2, strings, nullptr), S_FALSE);
  EXPECT_EQ(strings[0], u"ccc");
  EXPECT_EQ(e->Next(1, strings, &fetched), S_FALSE);
  EXPECT_EQ(fetched, 0u);
  EXPECT_EQ(e->Next(0, nullptr, &fetched), S_OK);
  EXPECT_EQ(e->Next(1, nullptr, &fetched), E_POINTER);

  EXPECT_EQ(e->Reset(), S_OK);
  EXPECT_EQ(e->position(), 0);
  EXPECT_EQ(e->Skip(3), S_OK);
  EXPECT_EQ(e->position(), 3) << "the end itself is no wrap";
  EXPECT_EQ(e->Skip(1), S_OK);
  EXPECT_EQ(e->position(), 0) << "beyond the end wraps to the start";
  EXPECT_EQ(e->Skip(1), S_OK);

  EXPECT_EQ(e->Clone(nullptr), E_POINTER);
  CCustomAutoCompleteIni* copy = nullptr;
  EXPECT_EQ(e->Clone(&copy), S_OK);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->list(), &list);
  EXPECT_EQ(copy->position(), 1);
  EXPECT_FALSE(copy->bound());
  EXPECT_FALSE(copy->has_autocomplete_object());
  EXPECT_EQ(copy->Next(1, strings, &fetched), S_OK);
  EXPECT_EQ(strings[0], u"bb");
  EXPECT_EQ(e->position(), 1) << "the copy moves on its own";
  EXPECT_EQ(copy->Release(), 0);
  EXPECT_EQ(e->Release(), 0);
}

// A worker adds hosts (with their file work) while the UI thread enumerates the suggestions.
TEST_F(HostHistoryTest, AWorkerAddsWhileTheUiThreadEnumerates) {
  CCustomAutoCompleteIni* enumerator = InitHostAutoComplete();
  enumerator->AddRef();
  std::atomic<bool> done{false};
  constexpr int kHosts = 40;
  std::thread worker([&] {
    for (int i = 0; i < kHosts; ++i) AddHostToHistory(Numbered("worker", i));
    done = true;
  });
  size_t rounds = 0;
  size_t longest = 0;
  while (!done.load() || rounds == 0) {
    enumerator->Reset();
    std::u16string strings[8];
    uint32_t fetched = 0;
    size_t seen = 0;
    do {
      enumerator->Next(8, strings, &fetched);
      for (uint32_t i = 0; i < fetched; ++i) {
        ASSERT_TRUE(strings[i] == kSeedHost || strings[i].starts_with(u"worker"));
      }
      seen += fetched;
    } while (fetched == 8);
    longest = std::max(longest, seen);
    ++rounds;
  }
  worker.join();
  EXPECT_EQ(GetSuggestionList().Size(), kHosts + 1u);
  EXPECT_EQ(HostHistory().size(), static_cast<size_t>(kHosts));
  EXPECT_LE(longest, kHosts + 1u);
}

}  // namespace
}  // namespace korvelin
