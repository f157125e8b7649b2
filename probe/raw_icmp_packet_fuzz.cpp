// Any bytes as a packet read from a raw ICMP socket. Each input is parsed as it is and once more
// with its ICMP checksum made right, so the fuzzer also reaches what lies behind the checksum.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "probe/icmp_packet.h"

namespace {

void Parse(const uint8_t* data, size_t size) {
  korvelin::ProbeAnswer answer;
  if (korvelin::ParseRawIcmpPacket(data, size, &answer) && answer.data_size > 0) {
    // The payload view must lie inside the input.
    volatile uint8_t last = answer.data[answer.data_size - 1];
    (void)last;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Parse(data, size);
  korvelin::ProbeAnswer answer;
  korvelin::ParsePingSocketReply(data, size, korvelin::IpAddress(), &answer);

  if (size < 1) return 0;
  const size_t ihl = static_cast<size_t>(data[0] & 0x0F) * 4;
  if (size < 4 || ihl + 4 > size) return 0;
  // Each copy in an allocation of its own, so an overread past it is caught.
  std::vector<uint8_t> sealed(data, data + size);
  const size_t total = std::min<size_t>(size, static_cast<size_t>(data[2] << 8 | data[3]));
  if (total < ihl + 4) return 0;
  sealed[ihl + 2] = sealed[ihl + 3] = 0;
  const uint16_t sum = korvelin::IcmpChecksum(sealed.data() + ihl, total - ihl);
  sealed[ihl + 2] = static_cast<uint8_t>(sum >> 8);
  sealed[ihl + 3] = static_cast<uint8_t>(sum);
  Parse(sealed.data(), sealed.size());
  return 0;
}
