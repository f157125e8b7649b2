// The host-name query of the hop rows: after a trace, one reverse look-up per row runs on a
// thread of its own, all at once, and writes the name into column 2 ("Host-Name"). The caller
// waits in steps of 150 ms until every row has answered or the time-out has passed; rows without
// an answer then get the time-out text, repeated as a warning line in the message list. The wait
// ends as soon as the last row has answered, without waiting for the end of its 150 ms step.
//
// Threading: QueryHostNames runs on the trace-run worker and returns when the wait is over. The
// look-up threads are detached: a look-up cannot be interrupted, so a worker that is abandoned
// (time-out, a later call, or cancellation of the caller's run through the thread's current
// CancelToken) may go on resolving, but it never writes to a row again. Each row has one slot
// whose lock orders the worker's writes against the abandonment. The lists must be thread-safe
// ListViews; they are shared with the workers, which may outlive the call.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "hopinfo/hop_name_cache.h"
#include "platform/resolver.h"
#include "trace/list_view.h"

namespace korvelin {

// The address an IP text (the hop row's column 1, usually with its trailing line feed) names as
// the look-up reads it: IPv4 first, then IPv6; family kNone for a text that is no address.
IpAddress HostNameAddress(const std::u16string& ip_text);

// The look-up of one IP text: the registered name, or string 29 "Unknown" when there is none or
// the text is no address.
std::u16string LookupHostName(Resolver& resolver, const std::u16string& ip_text);

// The host-name query of korvelin-trace, with what HostNameQuery::QueryHostNames gives the rows
// and the message list (the same texts, the same wait in 150-ms steps ending with the last
// answer, the same time-out texts and warning lines), but the look-ups run on `names` (on the
// look-up pool), where those of rows whose address was requested while the trace ran have
// already started; the other rows' are requested now. No thread is started: the calling thread
// writes every row, once the wait is over. A look-up `names` drops counts as one that did not
// answer in time. Cancellation of the calling thread's token is seen between steps (then the
// rows get nothing more). The look-ups of rows that missed the time-out run on in `names`.
void QueryHostNamesFrom(HopNameCache* names, ListView* hop_list, ListView* msg_list,
                        int32_t timeout_ms);

// How long the poll waits at most for `timeout_ms`: 150 ms times the smallest k for which
// 150 × (k + 1) reaches the time-out (150 for 250 or 300, 900 for 1000, 2850 for 3000).
int HostNameWaitMs(int32_t timeout_ms);

class HostNameQuery {
 public:
  // Rows beyond this many get no look-up (a trace writes at most 100).
  static constexpr int kSlots = 256;

  // `resolver` is shared with the look-up threads; null means DefaultResolver() (which lives for
  // the whole process).
  explicit HostNameQuery(std::shared_ptr<Resolver> resolver = nullptr);
  ~HostNameQuery();

  // Looks up every row of `hop_list` and waits as described above. First abandons whatever the
  // previous call on this object left running. `msg_list` receives the time-out warning lines.
  void QueryHostNames(const std::shared_ptr<ListView>& hop_list,
                      const std::shared_ptr<ListView>& msg_list, int32_t timeout_ms);

  // The look-up threads of every query in the process that have not ended yet (abandoned ones
  // included). A process that ends while this is not 0 must not tear down its objects.
  static int ActiveLookups();

 private:
  struct Slot {
    std::mutex mutex;
    std::atomic<int32_t> pending{0};  // the query's flag: 1 from start until the result is written
    bool abandoned = false;           // under mutex: the worker writes nothing more
  };
  struct Batch {
    Batch();
    ~Batch();
    Slot table[kSlots];
    std::atomic<int> unanswered{0};  // rows of the batch whose worker has not yet answered
    const int answered_fd;           // eventfd written when `unanswered` reaches 0; -1 if none
  };
  // The thread's entry: runs Look, drops its shares and ends its count in ActiveLookups().
  static void Worker(std::shared_ptr<Batch> batch, int row, std::shared_ptr<ListView> hop_list,
                     std::shared_ptr<Resolver> resolver);
  // One row's look-up: "Query ...", the name, then the pending flag, unless abandoned.
  static void Look(Batch* batch, int row, ListView* hop_list, Resolver* resolver);
  static void Abandon(Batch* batch);

  std::shared_ptr<Resolver> resolver_;
  std::mutex mutex_;
  std::shared_ptr<Batch> last_;  // under mutex_
};

}  // namespace korvelin
