#include "report/metrics_snapshot.h"

#include <algorithm>
#include <string>

namespace korvelin {
namespace {

MetricsTimes Seconds(const MonitorHopStats& stats) {
  MetricsTimes times;
  times.last = static_cast<double>(stats.last_us()) / 1e6;
  times.best = static_cast<double>(stats.best_us()) / 1e6;
  times.worst = static_cast<double>(stats.worst_us()) / 1e6;
  times.average = stats.mean_us() / 1e6;
  times.stddev = stats.stdev_us() / 1e6;
  times.jitter = stats.jitter_us() / 1e6;
  return times;
}

}  // namespace

MetricsHop MetricsHopFromSnapshot(const MonitorHop& hop, uint64_t rounds, int window_rounds,
                                  const HopAsCache* hop_info) {
  MetricsHop out;
  out.hop = hop.hop;
  out.sent = hop.stats.sent();
  out.lost = hop.stats.lost();
  const std::vector<MonitorHopStats::AddressCount>& addresses = hop.stats.addresses();
  // The window's answers of each address, counted as the monitor counts a whole run.
  std::vector<MonitorHopStats> per_address(addresses.size());
  const uint64_t window = static_cast<uint64_t>(std::max(window_rounds, 1));
  const uint64_t first_round = rounds > window ? rounds - window + 1 : 1;
  uint64_t known = 0, lost = 0;
  for (const MonitorSample& sample : hop.samples) {
    if (sample.round < first_round || sample.pending()) continue;
    ++known;
    if (sample.lost()) {
      ++lost;
    } else if (sample.answered() && sample.address < per_address.size()) {
      per_address[sample.address].AddAnswer(addresses[sample.address].address, sample.rtt_us);
    }
  }
  out.has_loss = known > 0;
  out.loss_ratio = known == 0 ? 0 : static_cast<double>(lost) / static_cast<double>(known);
  for (size_t a = 0; a < addresses.size(); ++a) {
    MetricsAddress address;
    address.address = IpAddressText(addresses[a].address);
    if (a < hop.address_names.size()) address.name = hop.address_names[a];
    HopAsInfo info;
    if (hop_info != nullptr && hop_info->Info(addresses[a].address, &info) && info.as_number != 0) {
      address.asn = std::to_string(info.as_number);
    }
    address.received = addresses[a].count;
    address.has_times = per_address[a].answered();
    if (address.has_times) address.times = Seconds(per_address[a]);
    out.addresses.push_back(std::move(address));
  }
  return out;
}

MetricsTarget MetricsTargetFromSnapshot(const MonitorSnapshot& snapshot, int window_rounds,
                                        const HopAsCache* hop_info) {
  MetricsTarget target;
  target.address = IpAddressText(snapshot.destination);
  target.rounds = snapshot.rounds;
  target.path_length = static_cast<int>(snapshot.hops.size());
  target.hops.reserve(snapshot.hops.size());
  for (const MonitorHop& hop : snapshot.hops) {
    target.hops.push_back(MetricsHopFromSnapshot(hop, snapshot.rounds, window_rounds, hop_info));
  }
  return target;
}

}  // namespace korvelin
