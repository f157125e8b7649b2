// Any bytes as an ICMPv6 answer: a raw ICMPv6 message (with and without the checksum check), a
// ping socket reply, and, split in two, an error queue message's control records and payload.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "probe/icmpv6_packet.h"

namespace {

void Touch(const korvelin::ProbeAnswer& answer) {
  if (answer.data_size > 0) {
    // The payload view must lie inside the input.
    volatile uint8_t last = answer.data[answer.data_size - 1];
    (void)last;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  uint8_t bytes[16] = {0xfd, 0, 0, 0, 0, 0, 0, 0x77, 0, 0, 0, 0, 0, 0, 0, 1};
  const korvelin::IpAddress source = korvelin::IpAddress::V6(bytes);
  uint8_t local[16] = {0xfd, 0, 0, 0, 0, 0, 0, 0x77, 0, 0, 0, 0, 0, 0, 0, 2};
  korvelin::ProbeAnswer answer;
  if (korvelin::ParseRawIcmpv6Message(data, size, source, nullptr, &answer)) Touch(answer);
  if (korvelin::ParseRawIcmpv6Message(data, size, source, local, &answer)) Touch(answer);
  if (korvelin::ParsePingSocketV6Reply(data, size, source, &answer)) Touch(answer);
  if (size >= 1) {
    // The first byte says where the control records end and the payload starts; the control
    // part is copied so that it is aligned as recvmsg would leave it.
    const size_t split = data[0] % size;
    alignas(8) uint8_t control[512];
    const size_t control_size = split - (split > 0 ? 1 : 0) < sizeof control ? split : 0;
    if (control_size > 1) std::memcpy(control, data + 1, control_size - 1);
    if (korvelin::ParseErrorQueueMessageV6(control, control_size > 0 ? control_size - 1 : 0,
                                           data + split, size - split, &answer)) {
      Touch(answer);
    }
  }
  return 0;
}
