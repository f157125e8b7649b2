#include "probe/icmpv6_packet.h"

#include <netinet/in.h>
#include <sys/socket.h>
// clang-format off
// linux/errqueue.h uses struct timespec without declaring it.
#include <time.h>
#include <linux/errqueue.h>
// clang-format on

#include <algorithm>
#include <cstring>

#include "probe/error_queue.h"
#include "probe/icmp_packet_parts.h"
#include "probe/icmp_status.h"

namespace korvelin {
bool Icmpv6ErrorStatus(uint8_t type, uint8_t code, uint32_t* status) {
  switch (type) {
    case kIcmpv6TimeExceeded:
      *status = code == 1 ? IP_REASSEMBLY_TIME_EXCEEDED : IP_HOP_LIMIT_EXCEEDED;
      return true;
    case kIcmpv6PacketTooBig:
      *status = IP_PACKET_TOO_BIG;
      return true;
    case kIcmpv6DestUnreachable:
      switch (code) {
        case 0:  // no route to destination
          *status = IP_DEST_NO_ROUTE;
          break;
        case 1:  // administratively prohibited
        case 5:  // source address failed ingress/egress policy
        case 6:  // reject route to destination
          *status = IP_DEST_PROHIBITED;
          break;
        case 2:  // beyond scope of source address
          *status = IP_DEST_SCOPE_MISMATCH;
          break;
        case 3:  // address unreachable
          *status = IP_DEST_ADDR_UNREACHABLE;
          break;
        case 4:  // port unreachable
          *status = IP_DEST_PORT_UNREACHABLE;
          break;
        default:
          *status = IP_DEST_UNREACHABLE;
          break;
      }
      return true;
    case kIcmpv6ParameterProblem:
      *status = code == 1 ? IP_UNRECOGNIZED_NEXT_HEADER : IP_PARAMETER_PROBLEM;
      return true;
    default:
      return false;
  }
}

uint16_t Icmpv6Checksum(const uint8_t* source, const uint8_t* destination, const uint8_t* message,
                        size_t size) {
  uint8_t tail[8] = {static_cast<uint8_t>(size >> 24),
                     static_cast<uint8_t>(size >> 16),
                     static_cast<uint8_t>(size >> 8),
                     static_cast<uint8_t>(size),
                     0,
                     0,
                     0,
                     kIpv6NextHeaderIcmpv6};
  uint32_t sum = OnesComplementSum(source, 16, 0);
  sum = OnesComplementSum(destination, 16, sum);
  sum = OnesComplementSum(tail, sizeof tail, sum);
  sum = OnesComplementSum(message, size, sum);
  return static_cast<uint16_t>(~sum);
}

std::vector<uint8_t> BuildEchoV6Request(uint16_t identifier, uint16_t sequence, const uint8_t* data,
                                        size_t data_size) {
  std::vector<uint8_t> packet(kIcmpv6HeaderSize + data_size, 0);
  packet[0] = kIcmpv6EchoRequest;
  packet[4] = static_cast<uint8_t>(identifier >> 8);
  packet[5] = static_cast<uint8_t>(identifier);
  packet[6] = static_cast<uint8_t>(sequence >> 8);
  packet[7] = static_cast<uint8_t>(sequence);
  if (data_size > 0) std::memcpy(packet.data() + kIcmpv6HeaderSize, data, data_size);
  return packet;
}

bool ParseRawIcmpv6Message(const uint8_t* message, size_t size, const IpAddress& source,
                           const uint8_t* local, ProbeAnswer* answer) {
  if (size < kIcmpv6HeaderSize || !source.IsV6()) return false;
  if (local != nullptr && Icmpv6Checksum(source.bytes.data(), local, message, size) != 0) {
    return false;
  }
  const uint8_t type = message[0];
  if (type == kIcmpv6EchoReply) {
    if (message[1] != 0) return false;
    *answer = ProbeAnswer();
    answer->from = source;
    answer->status = IP_SUCCESS;
    answer->identifier = ReadBe16(message + 4);
    answer->sequence = ReadBe16(message + 6);
    answer->data = message + kIcmpv6HeaderSize;
    answer->data_size = size - kIcmpv6HeaderSize;
    return true;
  }
  uint32_t status;
  if (!Icmpv6ErrorStatus(type, message[1], &status)) return false;
  // The error quotes the request's IPv6 header and as much of the request as fits; ours has no
  // extension headers, so its echo header follows the IPv6 header directly.
  const uint8_t* quoted = message + kIcmpv6HeaderSize;
  const size_t quoted_size = size - kIcmpv6HeaderSize;
  if (quoted_size < kIpv6HeaderSize + kIcmpv6HeaderSize) return false;
  if ((quoted[0] >> 4) != 6 || quoted[6] != kIpv6NextHeaderIcmpv6) return false;
  const uint8_t* request = quoted + kIpv6HeaderSize;
  if (request[0] != kIcmpv6EchoRequest || request[1] != 0) return false;
  *answer = ProbeAnswer();
  answer->from = source;
  answer->status = status;
  answer->identifier = ReadBe16(request + 4);
  answer->sequence = ReadBe16(request + 6);
  uint8_t destination[16];
  std::memcpy(destination, quoted + 24, sizeof destination);
  answer->quoted_destination = IpAddress::V6(destination);
  // The quoted data within the request's own payload length (a router may pad or extend).
  const size_t quoted_payload = ReadBe16(quoted + 4);
  const size_t quoted_end = std::min(quoted_size - kIpv6HeaderSize, quoted_payload);
  answer->data = request + kIcmpv6HeaderSize;
  answer->data_size = quoted_end > kIcmpv6HeaderSize ? quoted_end - kIcmpv6HeaderSize : 0;
  // "Packet too big" carries the MTU in the second half of its header.
  const uint32_t mtu = (uint32_t{ReadBe16(message + 4)} << 16) | ReadBe16(message + 6);
  answer->unreachable = Icmpv6Unreachable(type, message[1], mtu);
  return true;
}

bool ParsePingSocketV6Reply(const uint8_t* packet, size_t size, const IpAddress& source,
                            ProbeAnswer* answer) {
  if (size < kIcmpv6HeaderSize || packet[0] != kIcmpv6EchoReply || packet[1] != 0) return false;
  *answer = ProbeAnswer();
  answer->from = source;
  answer->status = IP_SUCCESS;
  answer->identifier = ReadBe16(packet + 4);
  answer->sequence = ReadBe16(packet + 6);
  answer->data = packet + kIcmpv6HeaderSize;
  answer->data_size = size - kIcmpv6HeaderSize;
  return true;
}

bool ParseErrorQueueMessageV6(const uint8_t* control, size_t control_size, const uint8_t* payload,
                              size_t payload_size, ProbeAnswer* answer) {
  if (payload_size < kIcmpv6HeaderSize || payload[0] != kIcmpv6EchoRequest) return false;
  ErrorQueueRecord record;
  if (!ReadErrorQueueRecord(control, control_size, IpFamily::kV6, &record)) return false;
  *answer = ProbeAnswer();
  answer->from = record.offender;
  answer->status = record.status;
  answer->identifier = ReadBe16(payload + 4);
  answer->sequence = ReadBe16(payload + 6);
  answer->data = payload + kIcmpv6HeaderSize;
  answer->data_size = payload_size - kIcmpv6HeaderSize;
  answer->unreachable = record.unreachable;
  return true;
}

}  // namespace korvelin
