#include "monitor/monitor_hop_stats.h"

#include <algorithm>
#include <cmath>

namespace korvelin {

int MonitorHopStats::AddAnswer(const IpAddress& address, int64_t rtt_us, bool* replaced) {
  if (replaced != nullptr) *replaced = false;
  rtt_us = std::max<int64_t>(0, rtt_us);
  ++received_;
  if (received_ == 1) {
    best_us_ = worst_us_ = rtt_us;
  } else {
    best_us_ = std::min(best_us_, rtt_us);
    worst_us_ = std::max(worst_us_, rtt_us);
    jitter_sum_ += static_cast<double>(std::llabs(rtt_us - last_us_));
  }
  last_us_ = rtt_us;
  const double x = static_cast<double>(rtt_us);
  const double delta = x - mean_;
  mean_ += delta / static_cast<double>(received_);
  m2_ += delta * (x - mean_);

  last_address_ = address;
  auto it = std::find_if(addresses_.begin(), addresses_.end(),
                         [&](const AddressCount& a) { return a.address.SameHost(address); });
  if (it != addresses_.end()) {
    ++it->count;
  } else if (addresses_.size() < kMaxAddresses) {
    addresses_.push_back({address, 1});
    it = addresses_.end() - 1;
  } else {
    it = std::min_element(
        addresses_.begin(), addresses_.end(),
        [](const AddressCount& a, const AddressCount& b) { return a.count < b.count; });
    *it = {address, it->count + 1};
    if (replaced != nullptr) *replaced = true;
  }
  return static_cast<int>(it - addresses_.begin());
}

double MonitorHopStats::LossPercent() const {
  const uint64_t known = received_ + lost_;
  return known == 0 ? 0.0 : 100.0 * static_cast<double>(lost_) / static_cast<double>(known);
}

double MonitorHopStats::stdev_us() const {
  return received_ < 2 ? 0.0 : std::sqrt(m2_ / static_cast<double>(received_));
}

double MonitorHopStats::jitter_us() const {
  return received_ < 2 ? 0.0 : jitter_sum_ / static_cast<double>(received_ - 1);
}

}  // namespace korvelin
