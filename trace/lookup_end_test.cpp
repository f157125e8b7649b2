// The end of the look-ups: the process's pool and the host-name query's abandoned threads.
#include "trace/lookup_end.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "hopinfo/lookup_pool.h"
#include "lang/language_table.h"
#include "trace/host_name_query.h"
#include "trace/memory_list_view.h"

namespace korvelin {
namespace {

using namespace std::chrono_literals;

// Every reverse look-up waits until Release() (10 s at the most) and finds no name.
class HeldResolver : public Resolver {
 public:
  bool ResolveV4(const std::string&, std::vector<uint32_t>*, uint32_t* error) override {
    *error = 11001;
    return false;
  }
  bool ReverseLookupV4(uint32_t, std::string*) override {
    Wait();
    return false;
  }
  void Wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    ++waiting_;
    changed_.notify_all();
    changed_.wait_for(lock, 10s, [&] { return released_; });
  }
  bool WaitForWaiting(int count) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, 10s, [&] { return waiting_ == count; });
  }
  void Release() {
    std::lock_guard<std::mutex> lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int waiting_ = 0;
  bool released_ = false;
};

TEST(EndLookupsTest, WaitsForAnAbandonedNameQueryAndARunningPoolJobThenRefusesMore) {
  LoadLngTable();
  auto resolver = std::make_shared<HeldResolver>();
  HostNameQuery query(resolver);
  auto hops = std::make_shared<MemoryListView>();
  hops->SetCellText(hops->AppendRow(u"  1"), 1, u"10.0.0.1\n");
  // The query gives up on the row; its look-up goes on.
  query.QueryHostNames(hops, std::make_shared<MemoryListView>(), 250);
  LookupPool::Job job;
  job.run = [resolver] { resolver->Wait(); };
  ASSERT_TRUE(LookupPool::Shared().Post(std::move(job)));
  ASSERT_TRUE(resolver->WaitForWaiting(2)) << "waited 10 s for both look-ups to start";
  ASSERT_EQ(HostNameQuery::ActiveLookups(), 1);

  // Both answer while the end waits for them: it must not have returned before.
  std::atomic<bool> ended{false};
  bool ended_before_the_answers = false;
  std::thread answer([&] {
    std::this_thread::sleep_for(100ms);
    ended_before_the_answers = ended.load();
    resolver->Release();
  });
  EXPECT_TRUE(EndLookups(250));
  ended = true;
  answer.join();
  EXPECT_FALSE(ended_before_the_answers);
  EXPECT_EQ(HostNameQuery::ActiveLookups(), 0);
  EXPECT_EQ(LookupPool::Shared().threads(), 0);
  LookupPool::Job late;
  EXPECT_FALSE(LookupPool::Shared().Post(std::move(late)));
}

TEST(EndLookupsTest, TheWaitCoversTwoQuestionsOfThreeServersInWholeSeconds) {
  EXPECT_EQ(LookupEndWaitMs(250), 6500);
  EXPECT_EQ(LookupEndWaitMs(1000), 6500);
  EXPECT_EQ(LookupEndWaitMs(1001), 12500);
  EXPECT_EQ(LookupEndWaitMs(3000), 18500);
}

}  // namespace
}  // namespace korvelin
