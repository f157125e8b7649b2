#include "probe/icmp_packet_parts.h"

#include <sys/socket.h>

#include <cstring>

namespace korvelin {

const uint8_t* FindControlRecord(const uint8_t* control, size_t control_size, int level, int type,
                                 size_t min_data_size) {
  size_t offset = 0;
  while (offset + sizeof(cmsghdr) <= control_size) {
    cmsghdr header;
    std::memcpy(&header, control + offset, sizeof header);
    if (header.cmsg_len < CMSG_LEN(0) || header.cmsg_len > control_size - offset) return nullptr;
    const size_t data_size = header.cmsg_len - CMSG_LEN(0);
    if (header.cmsg_level == level && header.cmsg_type == type && data_size >= min_data_size) {
      return control + offset + CMSG_LEN(0);
    }
    const size_t step = CMSG_ALIGN(header.cmsg_len);
    if (step > control_size - offset) break;
    offset += step;
  }
  return nullptr;
}

}  // namespace korvelin
