// The recent probes of one hop: a ring of compact samples, one per probe sent, oldest first.
//
// A sample is appended (pending) when its probe is sent and filled in when the probe is answered
// or lost, so the ring stays in send order whatever order the answers come in. The ring holds the
// last kCapacity samples (or the capacity it was made with); its storage (kCapacity * 16 bytes =
// 57 600 bytes) is taken at the first append and never grows, so a hop's memory is the same
// after ten rounds and after ten million.
//
// Threading: none; the monitor owns its rings and copies them into snapshots.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace korvelin {

struct MonitorSample {
  // rtt_us of a probe still in flight, and of one that got no answer within the time-out.
  static constexpr int32_t kPending = -2;
  static constexpr int32_t kLost = -1;
  // address of a sample without one (pending, lost), and of one whose address was since replaced
  // in the hop's list (MonitorHopStats::kMaxAddresses).
  static constexpr uint8_t kNoAddress = 0xFF;
  static constexpr uint8_t kAddressGone = 0xFE;

  uint32_t round = 0;         // the round the probe was sent in, from 1
  int32_t rtt_us = kPending;  // >= 0: answered after that many microseconds
  uint32_t status = 0;        // the answer's IP_* status (IP_SUCCESS: an echo reply), 0 unanswered
  uint8_t address = kNoAddress;  // index into the hop's addresses (MonitorHopStats::addresses)
  uint8_t reserved[3] = {0, 0, 0};

  bool answered() const { return rtt_us >= 0; }
  bool lost() const { return rtt_us == kLost; }
  bool pending() const { return rtt_us == kPending; }
};
static_assert(sizeof(MonitorSample) == 16);

class MonitorSampleRing {
 public:
  // An hour of rounds at the default interval of one second.
  static constexpr size_t kCapacity = 3600;

  // A ring of the last `capacity` samples (at least 1; kCapacity unless a user needs fewer, as
  // the exporter does for its window).
  explicit MonitorSampleRing(size_t capacity = kCapacity)
      : capacity_(capacity > 0 ? capacity : 1) {}

  // Appends a pending sample of `round` and returns its position, which counts every sample ever
  // appended (so it stays valid across wrap-arounds).
  uint64_t Append(uint32_t round);
  // The sample at `position` while the ring still holds it; null once it was overwritten.
  MonitorSample* At(uint64_t position);
  // Marks every held sample from address slot `slot` as kAddressGone: the slot now names another
  // address.
  void ForgetAddress(uint8_t slot);
  // The held samples, oldest first.
  std::vector<MonitorSample> Samples() const;
  size_t size() const { return appended_ < capacity_ ? static_cast<size_t>(appended_) : capacity_; }
  size_t capacity() const { return capacity_; }
  // Forgets every sample and gives the storage back.
  void Clear();

 private:
  size_t capacity_;
  std::vector<MonitorSample> slots_;  // capacity_ entries once the first sample came
  uint64_t appended_ = 0;
};

}  // namespace korvelin
