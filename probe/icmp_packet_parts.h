// Steps of ICMP and ICMPv6 packet handling that are the same for both families: big-endian reads,
// the one's complement sum behind both checksums, and the walk over a message's control records.
// Internal to platform/.
#pragma once

#include <cstddef>
#include <cstdint>

namespace korvelin {

inline uint16_t ReadBe16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }

// Adds the `size` bytes at `data`, as big-endian 16-bit words (an odd last byte padded with a
// zero), to the folded one's complement sum `sum` and returns the folded result (below 0x10000).
// The checksum of a message is the complement of its sum from 0.
inline uint32_t OnesComplementSum(const uint8_t* data, size_t size, uint32_t sum) {
  size_t i = 0;
  for (; i + 1 < size; i += 2) sum += static_cast<uint32_t>((data[i] << 8) | data[i + 1]);
  if (i < size) sum += static_cast<uint32_t>(data[i] << 8);
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  return sum;
}

// Walks the control records of a received message by hand (each a cmsghdr whose cmsg_len covers
// header and data, aligned to CMSG_ALIGN) and returns the data of the first record at `level` and
// `type` with at least `min_data_size` bytes. Null when there is none, or when a record before it
// is malformed (its length short of a header or past the end). Reads only within `control_size`.
const uint8_t* FindControlRecord(const uint8_t* control, size_t control_size, int level, int type,
                                 size_t min_data_size);

}  // namespace korvelin
