// Any bytes as a packet read from a raw ICMP socket.
#include <cstddef>
#include <cstdint>

#include "platform/icmp_packet.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  korvelin::IcmpAnswer answer;
  if (korvelin::ParseRawIcmpPacket(data, size, &answer) && answer.data_size > 0) {
    // The payload view must lie inside the input.
    volatile uint8_t last = answer.data[answer.data_size - 1];
    (void)last;
  }
  korvelin::ParsePingSocketReply(data, size, 0, &answer);
  return 0;
}
