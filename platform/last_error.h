// The calling thread's last-error value: engine operations that fail return false and leave the
// reason here (an ICMP status, 59, 1223, ...).
#pragma once

#include <cstdint>

namespace korvelin {

uint32_t GetLastError();
void SetLastError(uint32_t code);

}  // namespace korvelin
