#include "trace/lookup_end.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "hopinfo/lookup_pool.h"
#include "trace/host_name_query.h"

namespace korvelin {

int LookupEndWaitMs(int timeout_ms) {
  const int per_server_ms = std::max(1, (timeout_ms + 999) / 1000) * 1000;
  return 2 * 3 * per_server_ms + 500;
}

bool EndLookups(int timeout_ms) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline =
      Clock::now() + std::chrono::milliseconds(LookupEndWaitMs(timeout_ms));
  const auto left_ms = [&] {
    return static_cast<int>(std::max<int64_t>(
        0, std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count()));
  };
  if (!LookupPool::Shared().Shutdown(left_ms())) return false;
  // The query threads count themselves out as their very last step; nothing wakes a waiter.
  while (HostNameQuery::ActiveLookups() > 0) {
    if (left_ms() == 0) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace korvelin
