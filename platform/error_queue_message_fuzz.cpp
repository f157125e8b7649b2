// Any bytes as an error-queue message: the first byte says where the control messages end and
// the request payload begins.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/icmp_packet.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const size_t split = std::min<size_t>(data[0] * 2u, size - 1);
  // Copy each part into its own allocation so any overread past either is caught.
  std::vector<uint8_t> control(data + 1, data + 1 + split);
  std::vector<uint8_t> payload(data + 1 + split, data + size);
  korvelin::IcmpAnswer answer;
  korvelin::ParseErrorQueueMessage(control.data(), control.size(), payload.data(), payload.size(),
                                   &answer);
  return 0;
}
