#include "monitor/monitor_sample_ring.h"

namespace korvelin {

uint64_t MonitorSampleRing::Append(uint32_t round) {
  if (slots_.empty()) slots_.resize(capacity_);
  MonitorSample& sample = slots_[appended_ % capacity_];
  sample = MonitorSample();
  sample.round = round;
  return appended_++;
}

MonitorSample* MonitorSampleRing::At(uint64_t position) {
  if (position >= appended_ || appended_ - position > capacity_) return nullptr;
  return &slots_[position % capacity_];
}

void MonitorSampleRing::ForgetAddress(uint8_t slot) {
  for (size_t i = 0; i < size(); ++i) {
    if (slots_[i].address == slot) slots_[i].address = MonitorSample::kAddressGone;
  }
}

std::vector<MonitorSample> MonitorSampleRing::Samples() const {
  std::vector<MonitorSample> out;
  out.reserve(size());
  for (uint64_t p = appended_ - size(); p < appended_; ++p) out.push_back(slots_[p % capacity_]);
  return out;
}

void MonitorSampleRing::Clear() {
  std::vector<MonitorSample>().swap(slots_);
  appended_ = 0;
}

}  // namespace korvelin
