// The error record of a message read from a socket's error queue (IP_RECVERR/IPV6_RECVERR): who
// sent the ICMP error and what it says. Shared by the UDP and TCP protocols, whose error-queue
// payload is their own probe rather than an echo request.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/ip_address.h"
#include "probe/unreachable.h"

namespace korvelin {

struct ErrorQueueRecord {
  IpAddress offender;  // the router (or the destination) that sent the error
  uint8_t type = 0;    // the ICMP or ICMPv6 type and code
  uint8_t code = 0;
  uint32_t status = 0;  // the IP_* status they stand for
  // What an unreachable answer said (the kernel gives a too-big answer's MTU as ee_info).
  UnreachableAnswer unreachable;
};

// Reads the record of `family` from the control messages (cmsghdr records as recvmsg wrote them).
// True for an error of ICMP origin (ICMPv6 for kV6) with an offender address of the family and a
// type that answers a probe; false otherwise, *record untouched. Reads only within the buffer.
bool ReadErrorQueueRecord(const uint8_t* control, size_t control_size, IpFamily family,
                          ErrorQueueRecord* record);

}  // namespace korvelin
