// The running statistics of one hop of a monitored path: counts, the latest, best, worst and mean
// round-trip time, the standard deviation (Welford's update) and the jitter (mean absolute
// difference of consecutive round-trip times). Constant memory whatever the number of probes.
//
// Threading: none; the monitor owns its hops and hands out copies.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/ip_address.h"

namespace korvelin {

class MonitorHopStats {
 public:
  // Addresses a hop remembers with their answer counts; answers from further addresses still
  // count, under the latest address, which then replaces the least counted one.
  static constexpr size_t kMaxAddresses = 16;

  struct AddressCount {
    IpAddress address;
    uint64_t count = 0;
  };

  // A probe of this hop was sent.
  void AddSent() { ++sent_; }
  // A probe was answered by `address` after `rtt_us` microseconds (negative counts as 0). Returns
  // the index of `address` in addresses(); `replaced` (may be null) is set when that slot held
  // another address before.
  int AddAnswer(const IpAddress& address, int64_t rtt_us, bool* replaced = nullptr);
  // A probe got no answer within the time-out.
  void AddLost() { ++lost_; }
  // Forgets everything (the hop is no longer on the path).
  void Clear() { *this = MonitorHopStats(); }

  uint64_t sent() const { return sent_; }
  uint64_t received() const { return received_; }
  uint64_t lost() const { return lost_; }
  // Lost probes of those whose fate is known (answered or timed out), in percent; 0 before any.
  double LossPercent() const;
  bool answered() const { return received_ > 0; }
  // The address of the latest answer (kNone before any).
  const IpAddress& last_address() const { return last_address_; }
  const std::vector<AddressCount>& addresses() const { return addresses_; }

  // Round-trip times in microseconds; all 0 before the first answer.
  int64_t last_us() const { return last_us_; }
  int64_t best_us() const { return best_us_; }
  int64_t worst_us() const { return worst_us_; }
  double mean_us() const { return mean_; }
  // Population standard deviation of the answered probes.
  double stdev_us() const;
  // Mean of |rtt(i) - rtt(i-1)| over consecutive answers; 0 with fewer than two answers.
  double jitter_us() const;

 private:
  uint64_t sent_ = 0;
  uint64_t received_ = 0;
  uint64_t lost_ = 0;
  IpAddress last_address_;
  std::vector<AddressCount> addresses_;
  int64_t last_us_ = 0;
  int64_t best_us_ = 0;
  int64_t worst_us_ = 0;
  double mean_ = 0;
  double m2_ = 0;  // sum of squared differences from the mean
  double jitter_sum_ = 0;
};

}  // namespace korvelin
