#include "probe/error_queue.h"

#include <netinet/in.h>
#include <sys/socket.h>
// clang-format off
// linux/errqueue.h uses struct timespec without declaring it.
#include <time.h>
#include <linux/errqueue.h>
// clang-format on

#include <cstring>

#include "probe/icmp_packet.h"
#include "probe/icmp_packet_parts.h"
#include "probe/icmpv6_packet.h"
#include "probe/socket_family.h"

namespace korvelin {

bool ReadErrorQueueRecord(const uint8_t* control, size_t control_size, IpFamily family,
                          ErrorQueueRecord* record) {
  const SocketFamily* traits = FamilyTraits(family);
  if (traits == nullptr) return false;
  const size_t address_size = family == IpFamily::kV6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
  const uint8_t* data =
      FindControlRecord(control, control_size, traits->level, traits->error_record,
                        sizeof(sock_extended_err) + address_size);
  if (data == nullptr) return false;
  sock_extended_err error;
  std::memcpy(&error, data, sizeof error);
  if (error.ee_origin != traits->error_origin) return false;
  ErrorQueueRecord read;
  if (!FromSocketAddress(data + sizeof error, static_cast<socklen_t>(address_size), &read.offender,
                         nullptr) ||
      read.offender.family != family) {
    return false;
  }
  read.type = error.ee_type;
  read.code = error.ee_code;
  const bool known = family == IpFamily::kV6 ? Icmpv6ErrorStatus(read.type, read.code, &read.status)
                                             : IcmpErrorStatus(read.type, read.code, &read.status);
  if (!known) return false;
  read.unreachable = family == IpFamily::kV6
                         ? Icmpv6Unreachable(read.type, read.code, error.ee_info)
                         : IcmpUnreachable(read.type, read.code, error.ee_info);
  *record = read;
  return true;
}

}  // namespace korvelin
