// The look-up pool and the name cache on it: bounded threads, queue and cache, dropped look-ups.
#include "hopinfo/lookup_pool.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

#include "hopinfo/hop_name_cache.h"

namespace korvelin {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Holds every job that runs until Open(); counts what ran and what was dropped.
struct Gate {
  std::mutex mutex;
  std::condition_variable changed;
  bool open = false;
  int running = 0;
  int most_running = 0;
  int ran = 0;
  int dropped = 0;
  std::set<int> ran_ids;

  LookupPool::Job Job(int id, Clock::time_point deadline = Clock::time_point::max()) {
    LookupPool::Job job;
    job.deadline = deadline;
    job.run = [this, id] {
      std::unique_lock<std::mutex> lock(mutex);
      most_running = std::max(most_running, ++running);
      changed.notify_all();
      changed.wait_for(lock, 10s, [&] { return open; });
      --running;
      ++ran;
      ran_ids.insert(id);
      changed.notify_all();
    };
    job.dropped = [this] {
      std::lock_guard<std::mutex> lock(mutex);
      ++dropped;
      changed.notify_all();
    };
    return job;
  }
  template <typename F>
  bool WaitFor(F done) {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, 10s, done);
  }
  void Open() {
    std::lock_guard<std::mutex> lock(mutex);
    open = true;
    changed.notify_all();
  }
};

// A pool stalled as soon as a job waits with no thread free: every waiting job gets a thread at
// once, up to the limit.
constexpr std::chrono::microseconds kAtOnce{0};

TEST(LookupPoolTest, RunsAtMostItsThreadsAndDropsTheOldestWhenTheQueueIsFull) {
  Gate gate;
  LookupPool pool(4, kAtOnce);
  const int extra = 10;
  const int total = 4 + static_cast<int>(LookupPool::kMaxQueued) + extra;
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(pool.Post(gate.Job(i)));
  ASSERT_TRUE(gate.WaitFor([&] { return gate.running == 4; })) << "waited for four running jobs";
  for (int i = 4; i < total; ++i) ASSERT_TRUE(pool.Post(gate.Job(i)));
  EXPECT_EQ(pool.threads(), 4);
  EXPECT_EQ(pool.queued(), LookupPool::kMaxQueued);
  {
    std::lock_guard<std::mutex> lock(gate.mutex);
    EXPECT_EQ(gate.dropped, extra);  // the oldest queued ones, dropped at once
  }
  gate.Open();
  ASSERT_TRUE(gate.WaitFor([&] { return gate.ran + gate.dropped == total; }));
  std::lock_guard<std::mutex> lock(gate.mutex);
  EXPECT_EQ(gate.most_running, 4);
  EXPECT_EQ(gate.ran, total - extra);
  for (int i = 4; i < 4 + extra; ++i) EXPECT_EQ(gate.ran_ids.count(i), 0u) << i;
  EXPECT_EQ(gate.ran_ids.count(total - 1), 1u);
  EXPECT_EQ(pool.dropped(), static_cast<uint64_t>(extra));
}

TEST(LookupPoolTest, AJobThatWaitedPastItsDeadlineIsDropped) {
  Gate gate;
  LookupPool pool(1);
  ASSERT_TRUE(pool.Post(gate.Job(0)));
  ASSERT_TRUE(gate.WaitFor([&] { return gate.running == 1; }));
  ASSERT_TRUE(pool.Post(gate.Job(1, Clock::now() + 20ms)));
  ASSERT_TRUE(pool.Post(gate.Job(2)));
  std::this_thread::sleep_for(40ms);  // job 1's deadline passes while it waits
  gate.Open();
  ASSERT_TRUE(gate.WaitFor([&] { return gate.ran + gate.dropped == 3; }));
  std::lock_guard<std::mutex> lock(gate.mutex);
  EXPECT_EQ(gate.ran_ids, (std::set<int>{0, 2}));
  EXPECT_EQ(gate.dropped, 1);
}

TEST(LookupPoolTest, ShutdownDropsTheQueueJoinsTheRunningAndRefusesMore) {
  Gate gate;
  LookupPool pool(2, kAtOnce);
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(pool.Post(gate.Job(i)));
  ASSERT_TRUE(gate.WaitFor([&] { return gate.running == 2; }));
  std::thread opener([&] {
    std::this_thread::sleep_for(30ms);
    gate.Open();
  });
  pool.Shutdown();  // returns once the two running jobs ended
  opener.join();
  {
    std::lock_guard<std::mutex> lock(gate.mutex);
    EXPECT_EQ(gate.ran, 2);
    EXPECT_EQ(gate.dropped, 3);
  }
  EXPECT_EQ(pool.threads(), 0);
  EXPECT_FALSE(pool.Post(gate.Job(9)));
  std::lock_guard<std::mutex> lock(gate.mutex);
  EXPECT_EQ(gate.dropped, 4);
}

// Quick jobs keep few threads: one started ahead takes them one after another, and after
// Shutdown nothing starts.
TEST(LookupPoolTest, PrestartedThreadTakesQuickJobs) {
  LookupPool pool(4);
  pool.Prestart();
  pool.Prestart();
  EXPECT_EQ(pool.threads(), 1);
  Gate gate;
  gate.Open();
  for (int i = 0; i < 20; ++i) {
    ASSERT_TRUE(pool.Post(gate.Job(i)));
    ASSERT_TRUE(gate.WaitFor([&] { return gate.ran == i + 1; }));
    // The thread counts itself free again in the step that ends its job.
    const auto deadline = Clock::now() + 10s;
    while (pool.running() > 0 && Clock::now() < deadline) std::this_thread::sleep_for(1ms);
    ASSERT_EQ(pool.running(), 0);
  }
  EXPECT_EQ(pool.threads(), 1);  // each job was done before the next came
  pool.Shutdown();
  pool.Prestart();
  EXPECT_EQ(pool.threads(), 0);
}

// Jobs posted in a burst start no thread until the pool is stalled: with a stall time that never
// passes they are taken one after another by the one thread; with 20 ms a waiter's
// StartIfStalled gives each its thread, up to the limit, and then has nothing more to start.
TEST(LookupPoolTest, ABurstStartsThreadsOnlyOnceThePoolIsStalled) {
  {
    LookupPool pool(4, std::chrono::hours(1));
    Gate gate;
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(pool.Post(gate.Job(i)));
    ASSERT_TRUE(gate.WaitFor([&] { return gate.running == 1; }));
    EXPECT_TRUE(pool.StartIfStalled());  // jobs wait, and a thread could still start
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(pool.threads(), 1);
    EXPECT_EQ(pool.queued(), 3u);
    gate.Open();
    ASSERT_TRUE(gate.WaitFor([&] { return gate.ran == 4; }));
    EXPECT_EQ(pool.threads(), 1);
  }
  LookupPool pool(4, 20ms);
  Gate gate;
  for (int i = 0; i < 6; ++i) ASSERT_TRUE(pool.Post(gate.Job(i)));
  const auto deadline = Clock::now() + 10s;
  while (pool.running() < 4 && Clock::now() < deadline) {
    pool.StartIfStalled();
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_EQ(pool.running(), 4);
  EXPECT_EQ(pool.threads(), 4);
  EXPECT_FALSE(pool.StartIfStalled());  // two wait, but the limit is reached
  gate.Open();
  ASSERT_TRUE(gate.WaitFor([&] { return gate.ran == 6; }));
  EXPECT_FALSE(pool.StartIfStalled());  // nothing waits
}

TEST(LookupPoolTest, ABoundedShutdownLeavesAJobThatOutlastsItAndALaterOneJoins) {
  Gate gate;
  LookupPool pool(1);
  ASSERT_TRUE(pool.Post(gate.Job(0)));
  ASSERT_TRUE(pool.Post(gate.Job(1)));
  ASSERT_TRUE(gate.WaitFor([&] { return gate.running == 1; }));
  EXPECT_FALSE(pool.Shutdown(50));  // job 0 is held far longer
  EXPECT_EQ(pool.threads(), 1);     // left as it was
  EXPECT_FALSE(pool.Post(gate.Job(2)));
  {
    std::lock_guard<std::mutex> lock(gate.mutex);
    EXPECT_EQ(gate.dropped, 2);  // the queued job and the late one
  }
  gate.Open();
  EXPECT_TRUE(pool.Shutdown(10000));
  EXPECT_EQ(pool.threads(), 0);
  std::lock_guard<std::mutex> lock(gate.mutex);
  EXPECT_EQ(gate.ran, 1);
}

// A resolver whose look-ups wait until released; every address has a name.
class SlowResolver : public Resolver {
 public:
  bool ResolveV4(const std::string&, std::vector<uint32_t>*, uint32_t*) override { return false; }
  bool ReverseLookupV4(uint32_t address, std::string* name) override {
    std::unique_lock<std::mutex> lock(mutex);
    ++asked;
    changed.notify_all();
    changed.wait_for(lock, 10s,
                     [&] { return released || (release_at > 0 && asked >= release_at); });
    *name = "host-" + std::to_string(ntohl(address) & 0xFFFF) + ".test";
    return true;
  }
  void Release() {
    std::lock_guard<std::mutex> lock(mutex);
    released = true;
    changed.notify_all();
  }
  std::mutex mutex;
  std::condition_variable changed;
  bool released = false;
  int release_at = 0;  // when above 0: every look-up goes on once this many have been asked
  int asked = 0;
};

IpAddress Address(uint32_t n) { return IpAddress::V4(htonl(0x0A000000u + n)); }

TEST(HopNameCacheTest, HoldsAtMostItsEntriesTheLeastRecentlyUsedDroppedFirst) {
  auto resolver = std::make_shared<SlowResolver>();
  resolver->Release();
  LookupPool pool(LookupPool::kMaxThreads);
  HopNameCache names(resolver, 5000, &pool);
  const uint32_t total = HopNameCache::kMaxEntries + 50;
  for (uint32_t n = 1; n <= total; ++n) {
    names.Request(Address(n));
    // Address 1 stays in use all along.
    names.Request(Address(1));
    // Keep within the queue: this test is about the cache.
    if (n % 100 == 0) {
      ASSERT_TRUE(names.WaitPending(10000));
    }
  }
  ASSERT_TRUE(names.WaitPending(10000));
  EXPECT_EQ(names.size(), HopNameCache::kMaxEntries);
  std::string name;
  EXPECT_TRUE(names.Name(Address(1), &name));
  EXPECT_EQ(name, "host-1.test");
  EXPECT_FALSE(names.Name(Address(2), &name));  // among the least recently used
  EXPECT_TRUE(names.Name(Address(total), &name));
  EXPECT_LE(pool.threads(), LookupPool::kMaxThreads);
}

TEST(HopNameCacheTest, DroppedLookUpsAreAskedAgainAndAGoneCacheAsksNothingMore) {
  auto resolver = std::make_shared<SlowResolver>();
  LookupPool pool(1);
  {
    // The name time-out leaves the pool's new thread ample time to take address 1 even on a
    // loaded machine; address 2 then waits behind it past that time-out.
    constexpr auto kMaxWait = 1000ms;
    HopNameCache names(resolver, static_cast<int>(kMaxWait.count()), &pool);
    names.Request(Address(1));  // runs, and waits in the resolver
    {
      std::unique_lock<std::mutex> lock(resolver->mutex);
      ASSERT_TRUE(resolver->changed.wait_for(lock, 10s, [&] { return resolver->asked == 1; }));
    }
    names.Request(Address(2));  // waits in the queue past its time-out
    std::this_thread::sleep_for(kMaxWait + 100ms);
    resolver->Release();
    ASSERT_TRUE(names.WaitPending(10000));
    std::string name;
    EXPECT_TRUE(names.Name(Address(1), &name));
    EXPECT_FALSE(names.Name(Address(2), &name));
    EXPECT_EQ(names.size(), 1u);  // address 2 was forgotten...
    names.Request(Address(2));    // ...so it is asked again
    ASSERT_TRUE(names.WaitPending(10000));
    EXPECT_TRUE(names.Name(Address(2), &name));
    EXPECT_EQ(name, "host-2.test");
  }
  std::lock_guard<std::mutex> lock(resolver->mutex);
  EXPECT_EQ(resolver->asked, 2);
}

// Look-ups requested in a burst, each of which answers only once all three run at once: nobody
// posts after them, so only WaitPending can get them their threads.
TEST(HopNameCacheTest, WaitPendingStartsThreadsForLookUpsStuckBehindSlowOnes) {
  auto resolver = std::make_shared<SlowResolver>();
  resolver->release_at = 3;
  LookupPool pool(4, 20ms);
  HopNameCache names(resolver, 10000, &pool);
  for (uint32_t n = 1; n <= 3; ++n) names.Request(Address(n));
  EXPECT_TRUE(names.WaitPending(10000));
  for (uint32_t n = 1; n <= 3; ++n) {
    std::string name;
    EXPECT_TRUE(names.Name(Address(n), &name)) << n;
  }
  EXPECT_EQ(pool.threads(), 3);
}

TEST(HopNameCacheTest, QueuedLookUpsOfADestroyedCacheAreNotAsked) {
  auto resolver = std::make_shared<SlowResolver>();
  LookupPool pool(1);
  {
    HopNameCache names(resolver, 10000, &pool);
    for (uint32_t n = 1; n <= 5; ++n) names.Request(Address(n));
    std::unique_lock<std::mutex> lock(resolver->mutex);
    ASSERT_TRUE(resolver->changed.wait_for(lock, 10s, [&] { return resolver->asked == 1; }));
  }
  resolver->Release();
  pool.Shutdown();
  std::lock_guard<std::mutex> lock(resolver->mutex);
  EXPECT_EQ(resolver->asked, 1);
}

}  // namespace
}  // namespace korvelin
