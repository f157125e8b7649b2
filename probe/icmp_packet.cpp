#include "probe/icmp_packet.h"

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
namespace {

uint32_t ReadRaw32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// The IPv4 header at `p` (within `size` bytes): its length, or 0 when it is not a sound IPv4
// header carrying ICMP whose total length leaves room for at least an ICMP header.
size_t IcmpIpHeaderLength(const uint8_t* p, size_t size) {
  if (size < 20) return 0;
  if ((p[0] >> 4) != 4) return 0;
  const size_t ihl = static_cast<size_t>(p[0] & 0x0F) * 4;
  if (ihl < 20 || ihl > size) return 0;
  if (p[9] != IPPROTO_ICMP) return 0;
  if (ReadBe16(p + 2) < ihl + kIcmpHeaderSize) return 0;
  return ihl;
}

}  // namespace

bool IcmpErrorStatus(uint8_t type, uint8_t code, uint32_t* status) {
  switch (type) {
    case kIcmpTimeExceeded:
      *status = code == 1 ? IP_TTL_EXPIRED_REASSEM : IP_TTL_EXPIRED_TRANSIT;
      return true;
    case kIcmpDestUnreachable:
      switch (code) {
        case 0:
          *status = IP_DEST_NET_UNREACHABLE;
          break;
        case 1:
          *status = IP_DEST_HOST_UNREACHABLE;
          break;
        case 2:
          *status = IP_DEST_PROT_UNREACHABLE;
          break;
        case 3:
          *status = IP_DEST_PORT_UNREACHABLE;
          break;
        case 4:
          *status = IP_PACKET_TOO_BIG;
          break;
        default:
          *status = IP_DEST_HOST_UNREACHABLE;
          break;
      }
      return true;
    case kIcmpParameterProblem:
      *status = IP_PARAM_PROBLEM;
      return true;
    case kIcmpSourceQuench:
      *status = IP_SOURCE_QUENCH;
      return true;
    default:
      return false;
  }
}

uint16_t IcmpChecksum(const uint8_t* data, size_t size) {
  return static_cast<uint16_t>(~OnesComplementSum(data, size, 0));
}

std::vector<uint8_t> BuildEchoRequest(uint16_t identifier, uint16_t sequence, const uint8_t* data,
                                      size_t data_size) {
  std::vector<uint8_t> packet(kIcmpHeaderSize + data_size, 0);
  packet[0] = kIcmpEchoRequest;
  packet[4] = static_cast<uint8_t>(identifier >> 8);
  packet[5] = static_cast<uint8_t>(identifier);
  packet[6] = static_cast<uint8_t>(sequence >> 8);
  packet[7] = static_cast<uint8_t>(sequence);
  if (data_size > 0) std::memcpy(packet.data() + kIcmpHeaderSize, data, data_size);
  const uint16_t sum = IcmpChecksum(packet.data(), packet.size());
  packet[2] = static_cast<uint8_t>(sum >> 8);
  packet[3] = static_cast<uint8_t>(sum);
  return packet;
}

bool ParseRawIcmpPacket(const uint8_t* packet, size_t size, ProbeAnswer* answer) {
  const size_t ihl = IcmpIpHeaderLength(packet, size);
  if (ihl == 0) return false;
  // Bytes past the total length are link padding; a packet shorter than it was cut.
  const size_t total = ReadBe16(packet + 2);
  if (total > size) return false;
  size = total;
  const uint8_t* icmp = packet + ihl;
  const size_t icmp_size = size - ihl;
  if (IcmpChecksum(icmp, icmp_size) != 0) return false;
  const uint32_t source = ReadRaw32(packet + 12);
  const uint8_t type = icmp[0];
  if (type == kIcmpEchoReply) {
    if (icmp[1] != 0) return false;
    *answer = ProbeAnswer();
    answer->from = IpAddress::V4(source);
    answer->status = IP_SUCCESS;
    answer->identifier = ReadBe16(icmp + 4);
    answer->sequence = ReadBe16(icmp + 6);
    answer->data = icmp + kIcmpHeaderSize;
    answer->data_size = icmp_size - kIcmpHeaderSize;
    return true;
  }
  uint32_t status;
  if (!IcmpErrorStatus(type, icmp[1], &status)) return false;
  // The error quotes the request's IP header and at least its first 8 bytes. Its total length is
  // the request's, usually more than is quoted.
  const uint8_t* quoted = icmp + kIcmpHeaderSize;
  const size_t quoted_size = icmp_size - kIcmpHeaderSize;
  const size_t quoted_ihl = IcmpIpHeaderLength(quoted, quoted_size);
  if (quoted_ihl == 0 || quoted_size - quoted_ihl < kIcmpHeaderSize) return false;
  const uint8_t* request = quoted + quoted_ihl;
  if (request[0] != kIcmpEchoRequest || request[1] != 0) return false;
  // The quoted data: what follows the request's header, within both the error and the request's
  // own total length (a router may pad its quote or add extensions after it).
  const size_t quoted_total = ReadBe16(quoted + 2);
  const size_t quoted_end = std::min(quoted_size, quoted_total);
  *answer = ProbeAnswer();
  answer->from = IpAddress::V4(source);
  answer->status = status;
  answer->identifier = ReadBe16(request + 4);
  answer->sequence = ReadBe16(request + 6);
  answer->quoted_destination = IpAddress::V4(ReadRaw32(quoted + 16));
  answer->data = request + kIcmpHeaderSize;
  answer->data_size = quoted_end - quoted_ihl - kIcmpHeaderSize;
  // A fragmentation-needed answer carries the next-hop MTU in the second half of its header.
  answer->unreachable = IcmpUnreachable(type, icmp[1], ReadBe16(icmp + 6));
  return true;
}

bool ParsePingSocketReply(const uint8_t* packet, size_t size, const IpAddress& source,
                          ProbeAnswer* answer) {
  if (size < kIcmpHeaderSize || packet[0] != kIcmpEchoReply || packet[1] != 0) return false;
  *answer = ProbeAnswer();
  answer->from = source;
  answer->status = IP_SUCCESS;
  answer->identifier = ReadBe16(packet + 4);
  answer->sequence = ReadBe16(packet + 6);
  answer->data = packet + kIcmpHeaderSize;
  answer->data_size = size - kIcmpHeaderSize;
  return true;
}

bool ParseErrorQueueMessage(const uint8_t* control, size_t control_size, const uint8_t* payload,
                            size_t payload_size, ProbeAnswer* answer) {
  if (payload_size < kIcmpHeaderSize || payload[0] != kIcmpEchoRequest) return false;
  ErrorQueueRecord record;
  if (!ReadErrorQueueRecord(control, control_size, IpFamily::kV4, &record)) return false;
  *answer = ProbeAnswer();
  answer->from = record.offender;
  answer->status = record.status;
  answer->identifier = ReadBe16(payload + 4);
  answer->sequence = ReadBe16(payload + 6);
  answer->data = payload + kIcmpHeaderSize;
  answer->data_size = payload_size - kIcmpHeaderSize;
  answer->unreachable = record.unreachable;
  return true;
}

}  // namespace korvelin
