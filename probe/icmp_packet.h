// Pure parsers for what the ICMP sockets deliver, kept apart from the sockets so they can be fed
// any bytes (tests, fuzzing). None of them reads outside the given buffers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace korvelin {

inline constexpr uint8_t kIcmpEchoReply = 0;
inline constexpr uint8_t kIcmpDestUnreachable = 3;
inline constexpr uint8_t kIcmpSourceQuench = 4;
inline constexpr uint8_t kIcmpEchoRequest = 8;
inline constexpr uint8_t kIcmpTimeExceeded = 11;
inline constexpr uint8_t kIcmpParameterProblem = 12;
inline constexpr size_t kIcmpHeaderSize = 8;

// One answer to an echo request: the echo reply itself, or an ICMP error quoting the request.
struct IcmpAnswer {
  uint32_t from = 0;                // answering address, network order
  uint32_t status = 0;              // IP_SUCCESS for a reply, else the IP_* status of the error
  uint16_t identifier = 0;          // of the request answered
  uint16_t sequence = 0;            // of the request answered
  uint32_t quoted_destination = 0;  // errors: the destination of the quoted request
  const uint8_t* data = nullptr;    // echo reply payload (points into the parsed buffer)
  size_t data_size = 0;
};

// The status an ICMP error of `type` and `code` stands for; false for types that do not answer
// an echo (redirects, requests, ...).
bool IcmpErrorStatus(uint8_t type, uint8_t code, uint32_t* status);

// The ICMP checksum (one's complement sum) of `size` bytes.
uint16_t IcmpChecksum(const uint8_t* data, size_t size);

// Builds an echo request: 8-byte header (checksum filled in) and `data`.
std::vector<uint8_t> BuildEchoRequest(uint16_t identifier, uint16_t sequence, const uint8_t* data,
                                      size_t data_size);

// A packet read from a raw ICMP socket: IPv4 header, then ICMP. True for an echo reply (status
// IP_SUCCESS, `from` the IP source) and for an error quoting an ICMP echo request (`from` the
// IP source, i.e. the router; identifier, sequence and destination from the quoted request).
// False for anything else, including truncated or malformed packets: a raw socket gets ICMP
// before the kernel checks it, so the header length, the total length (trailing bytes beyond it
// are dropped, a packet shorter than it is refused), the ICMP checksum and the quoted header's
// length fields are checked here, as the kernel checks them for a ping socket.
bool ParseRawIcmpPacket(const uint8_t* packet, size_t size, IcmpAnswer* answer);

// A datagram read from a ping socket: ICMP header and payload, no IP header. True for an echo
// reply; `from` is `source` as passed.
bool ParsePingSocketReply(const uint8_t* packet, size_t size, uint32_t source, IcmpAnswer* answer);

// A message read from a ping socket's error queue: `control` holds the control messages
// (cmsghdr records as recvmsg wrote them), `payload` the start of the request that was answered
// (its ICMP header first). True when the control messages carry an IP_RECVERR record of ICMP
// origin with an offender address, the status maps, and the payload is an echo request header.
// `quoted_destination` is left 0: recvmsg gives it as the message's address, which the caller
// copies in.
bool ParseErrorQueueMessage(const uint8_t* control, size_t control_size, const uint8_t* payload,
                            size_t payload_size, IcmpAnswer* answer);

// The echo request an answer has to belong to.
struct EchoRequestKey {
  uint16_t identifier = 0;
  uint16_t sequence = 0;
  uint32_t destination = 0;  // network order
  const uint8_t* data = nullptr;
  size_t data_size = 0;
};

// True when `answer` answers `request`: the identifier and sequence are the request's; an echo
// reply carries exactly the request's data; an error quotes the request's destination. Anything
// else (a stray or forged answer) is to be ignored while the wait goes on.
bool AnswerMatchesRequest(const IcmpAnswer& answer, const EchoRequestKey& request);

}  // namespace korvelin
