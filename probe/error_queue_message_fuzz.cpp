// Any bytes as an error-queue message. The first byte says where the control messages end and
// the request payload begins; the second, when odd, frames the control bytes with a plausible
// IP_RECVERR header (its length nudged by the rest of that byte), so the fuzzer reaches the
// record's contents instead of stopping at the header checks.
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "probe/error_queue.h"
#include "probe/icmp_packet.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const uint8_t mode = data[1];
  data += 2;
  size -= 2;
  const size_t split = std::min<size_t>(data[-2] * 2u, size);
  std::vector<uint8_t> control;
  if (mode & 1) {
    cmsghdr header;
    std::memset(&header, 0, sizeof header);
    const int nudge = static_cast<int>(mode >> 1) - 64;
    header.cmsg_len =
        static_cast<size_t>(std::max<long>(0, static_cast<long>(CMSG_LEN(split)) + nudge));
    header.cmsg_level = SOL_IP;
    header.cmsg_type = IP_RECVERR;
    control.resize(CMSG_LEN(0));
    std::memcpy(control.data(), &header, sizeof header);
  }
  control.insert(control.end(), data, data + split);
  // Each part in its own allocation, so an overread past either is caught.
  std::vector<uint8_t> payload(data + split, data + size);
  korvelin::ProbeAnswer answer;
  if (korvelin::ParseErrorQueueMessage(control.data(), control.size(), payload.data(),
                                       payload.size(), &answer) &&
      answer.data_size > 0) {
    // The quoted data must lie inside the payload.
    volatile uint8_t last = answer.data[answer.data_size - 1];
    (void)last;
  }
  // The record alone, as the UDP and TCP probes read it, for both families.
  korvelin::ErrorQueueRecord record;
  korvelin::ReadErrorQueueRecord(control.data(), control.size(), korvelin::IpFamily::kV4, &record);
  korvelin::ReadErrorQueueRecord(control.data(), control.size(), korvelin::IpFamily::kV6, &record);
  return 0;
}
