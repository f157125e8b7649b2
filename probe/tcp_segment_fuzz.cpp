// Any bytes as what the raw TCP protocol reads: a raw IPv4 packet, an IPv6 segment and the
// quoted header of an ICMP error. The first byte picks the pseudo header's family for a
// checksum over the rest as well.
#include <cstddef>
#include <cstdint>

#include "probe/tcp_segment.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  korvelin::IpAddress source, destination;
  korvelin::TcpSegmentHeader header;
  korvelin::ParseRawTcpPacketV4(data, size, &source, &destination, &header);
  korvelin::ReadTcpHeader(data, size, &header);
  korvelin::ReadQuotedTcpHeader(data, size, &header);
  if (size > 0) {
    korvelin::IpAddress a = korvelin::IpAddress::V4(0x0100000a);
    korvelin::IpAddress b = korvelin::IpAddress::V4(0x0200000a);
    if (data[0] & 1) {
      a.family = korvelin::IpFamily::kV6;
      b.family = korvelin::IpFamily::kV6;
    }
    korvelin::TcpChecksum(a, b, data + 1, size - 1);
  }
  return 0;
}
