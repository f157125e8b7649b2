#include "trace/host_name_query.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

#include "lang/string_lookup.h"
#include "lang/text_format.h"
#include "platform/cancel.h"
#include "platform/debug_log.h"
#include "platform/utf.h"

namespace korvelin {
namespace {

constexpr int kPollMs = 150;

std::atomic<int> g_active_lookups{0};

// Counts a look-up thread for its whole life: the starter counts it before the thread exists (so
// an exit check never misses a thread about to run), and the thread gives the count back as its
// very last step, after it has dropped everything it shared.
void CountLookupStarting() { g_active_lookups.fetch_add(1); }
void CountLookupEnded() { g_active_lookups.fetch_sub(1); }
constexpr size_t kMaxAnsiBytes = 1024;

using Clock = std::chrono::steady_clock;

// Waits until `until`, ending early when `answered_fd` (an eventfd, -1 for none) becomes readable
// or the thread's current token is cancelled. False when cancelled.
bool WaitUnlessCancelled(Clock::time_point until, int answered_fd) {
  CancelToken* token = CurrentCancelToken();
  pollfd waits[2];
  nfds_t count = 0;
  if (answered_fd >= 0) waits[count++] = {answered_fd, POLLIN, 0};
  if (token != nullptr && token->fd() >= 0) waits[count++] = {token->fd(), POLLIN, 0};
  for (;;) {
    if (CurrentThreadCancelled()) return false;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now());
    if (left.count() <= 0) return true;
    if (count == 0) {
      std::this_thread::sleep_for(left);
      continue;
    }
    if (poll(waits, count, static_cast<int>(left.count())) > 0) {
      if (CurrentThreadCancelled()) return false;
      if (answered_fd >= 0 && (waits[0].revents & POLLIN)) return true;
    }
  }
}

// Row `row` did not answer within `timeout_ms`: the time-out text in its name cell and as a
// warning line.
void ReportLateRow(ListView* hop_list, ListView* msg_list, int row, int32_t timeout_ms) {
  const std::u16string ip_text = hop_list->CellText(row, 1);
  const std::u16string text =
      FormatText(u"%s %d Msek. (IP:%s)", {GetLngString(28), timeout_ms, ip_text});
  hop_list->SetCellText(row, 2, text);
  msg_list->InsertRow(0, text, kImageWarning);
}

// Resolver that lives for the whole process, shared without ownership.
std::shared_ptr<Resolver> ProcessResolver() {
  return std::shared_ptr<Resolver>(&DefaultResolver(), [](Resolver*) {});
}

}  // namespace

IpAddress HostNameAddress(const std::u16string& ip_text) {
  std::string ansi = ToUtf8(ip_text);
  if (ansi.size() > kMaxAnsiBytes - 1) ansi.resize(kMaxAnsiBytes - 1);
  const uint32_t v4 = InetAddr(ansi);
  if (v4 != kInetAddrNone) return IpAddress::V4(v4);
  // The IP text of an IPv6 hop is its standard text and a line feed.
  IpAddress v6;
  if (ParseIpv6Literal(ansi, &v6)) return v6;
  // A text that is no address (an empty IP text of a timed-out hop) has no name to ask for.
  return IpAddress();
}

std::u16string LookupHostName(Resolver& resolver, const std::u16string& ip_text) {
  const IpAddress address = HostNameAddress(ip_text);
  std::string name;
  const bool found = address.IsV6() ? resolver.ReverseLookupV6(address, &name)
                     : address.family == IpFamily::kV4
                         ? resolver.ReverseLookupV4(address.V4NetworkOrder(), &name)
                         : false;
  return found ? FromUtf8(name) : GetLngString(29);
}

int HostNameWaitMs(int32_t timeout_ms) {
  int waited = 0;
  for (int c = kPollMs;; c += kPollMs) {
    waited += kPollMs;
    if (c + kPollMs >= timeout_ms) return waited;
  }
}

HostNameQuery::HostNameQuery(std::shared_ptr<Resolver> resolver) : resolver_(std::move(resolver)) {}

HostNameQuery::~HostNameQuery() {
  std::lock_guard lock(mutex_);
  if (last_) Abandon(last_.get());
}

int HostNameQuery::ActiveLookups() { return g_active_lookups.load(); }

HostNameQuery::Batch::Batch() : answered_fd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

HostNameQuery::Batch::~Batch() {
  if (answered_fd >= 0) close(answered_fd);
}

void HostNameQuery::Abandon(Batch* batch) {
  for (Slot& slot : batch->table) {
    std::lock_guard lock(slot.mutex);
    slot.abandoned = true;
    slot.pending.store(0);
  }
}

void HostNameQuery::Worker(std::shared_ptr<Batch> batch, int row,
                           std::shared_ptr<ListView> hop_list, std::shared_ptr<Resolver> resolver) {
  Look(batch.get(), row, hop_list.get(), resolver.get());
  batch.reset();
  hop_list.reset();
  resolver.reset();
  CountLookupEnded();
}

void HostNameQuery::Look(Batch* batch, int row, ListView* hop_list, Resolver* resolver) {
  Slot& slot = batch->table[row];
  std::u16string ip_text;
  {
    std::lock_guard lock(slot.mutex);
    if (slot.abandoned) return;
    ip_text = hop_list->CellText(row, 1);
    hop_list->SetCellText(row, 2, GetLngString(30));
  }
  std::u16string name = LookupHostName(*resolver, ip_text);
  std::lock_guard lock(slot.mutex);
  if (slot.abandoned) return;
  hop_list->SetCellText(row, 2, name);
  slot.pending.store(0);
  // The last answer of the batch wakes the waiting query.
  if (batch->unanswered.fetch_sub(1) == 1 && batch->answered_fd >= 0) {
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t written = write(batch->answered_fd, &one, sizeof one);
  }
}

void HostNameQuery::QueryHostNames(const std::shared_ptr<ListView>& hop_list,
                                   const std::shared_ptr<ListView>& msg_list, int32_t timeout_ms) {
  std::shared_ptr<Resolver> resolver = resolver_ ? resolver_ : ProcessResolver();
  int rows = std::min(hop_list->RowCount(), kSlots);
  auto batch = std::make_shared<Batch>();
  {
    std::lock_guard lock(mutex_);
    if (last_) Abandon(last_.get());
    last_ = batch;
  }
  // Every row is counted before any worker starts, so no early answer can see the count at 0.
  batch->unanswered.store(rows);
  for (int i = 0; i < rows; ++i) batch->table[i].pending.store(1);
  if (rows == 0 && batch->answered_fd >= 0) {
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t written = write(batch->answered_fd, &one, sizeof one);
  }
  for (int i = 0; i < rows; ++i) {
    CountLookupStarting();
    try {
      std::thread(Worker, batch, i, hop_list, resolver).detach();
    } catch (const std::system_error&) {
      // No thread: the row stays pending and gets the time-out text.
      CountLookupEnded();
    }
  }

  // Steps of 150 ms, as many as the time-out allows; the wait ends within a step as soon as the
  // last row has answered.
  bool cancelled = false;
  const Clock::time_point start = Clock::now();
  for (int c = kPollMs;;) {
    if (!WaitUnlessCancelled(start + std::chrono::milliseconds(c), batch->answered_fd)) {
      cancelled = true;
      break;
    }
    int done = 0;
    for (int i = 0; i < rows; ++i) done += batch->table[i].pending.load() == 0;
    if (done == rows) break;
    c += kPollMs;
    DebugLog("Warte");
    if (c >= timeout_ms) break;
  }
  if (cancelled) {
    // The run that asked is over: its rows get nothing more, not even the time-out text.
    Abandon(batch.get());
    return;
  }

  for (int j = 0; j < rows; ++j) {
    Slot& slot = batch->table[j];
    {
      std::lock_guard lock(slot.mutex);
      if (slot.pending.load() == 0) continue;
      slot.abandoned = true;
    }
    ReportLateRow(hop_list.get(), msg_list.get(), j, timeout_ms);
  }
}

void QueryHostNamesFrom(HopNameCache* names, ListView* hop_list, ListView* msg_list,
                        int32_t timeout_ms) {
  const int rows = std::min(hop_list->RowCount(), HostNameQuery::kSlots);
  std::vector<IpAddress> addresses(static_cast<size_t>(rows));
  std::vector<char> answered(static_cast<size_t>(rows), 0);
  std::vector<std::u16string> answers(static_cast<size_t>(rows));
  for (int i = 0; i < rows; ++i) {
    addresses[i] = HostNameAddress(hop_list->CellText(i, 1));
    if (addresses[i].family == IpFamily::kNone) {
      answers[i] = GetLngString(29);
      answered[i] = 1;
    } else {
      names->Request(addresses[i]);
    }
  }
  // True once every row has its answer.
  const auto collect = [&] {
    bool all = true;
    for (int i = 0; i < rows; ++i) {
      if (answered[i]) continue;
      std::string name;
      switch (names->Find(addresses[i], &name)) {
        case HopNameCache::Outcome::kFound:
          answers[i] = FromUtf8(name);
          answered[i] = 1;
          break;
        case HopNameCache::Outcome::kNone:
          answers[i] = GetLngString(29);
          answered[i] = 1;
          break;
        case HopNameCache::Outcome::kPending:
        case HopNameCache::Outcome::kUnknown:  // dropped: it never answers
          all = false;
          break;
      }
    }
    return all;
  };

  // Steps of 150 ms as HostNameQuery takes them; a step ends early once nothing is pending.
  const Clock::time_point start = Clock::now();
  for (int c = kPollMs;;) {
    const Clock::time_point step_end = start + std::chrono::milliseconds(c);
    const int left_ms = static_cast<int>(
        std::chrono::ceil<std::chrono::milliseconds>(step_end - Clock::now()).count());
    if (CurrentThreadCancelled()) return;
    if (collect()) break;
    // Nothing left pending but rows without answer (dropped look-ups): the step is sat out.
    if (left_ms > 0 && names->WaitPending(left_ms) && !collect()) {
      std::this_thread::sleep_until(step_end);
    }
    if (CurrentThreadCancelled()) return;
    if (collect()) break;
    c += kPollMs;
    DebugLog("Warte");
    if (c >= timeout_ms) break;
  }

  for (int j = 0; j < rows; ++j) {
    if (answered[j]) {
      hop_list->SetCellText(j, 2, answers[j]);
    } else {
      ReportLateRow(hop_list, msg_list, j, timeout_ms);
    }
  }
}

}  // namespace korvelin
