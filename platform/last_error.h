// The calling thread's last-error value: engine operations that fail return false and leave the
// reason here (an ICMP status, 59, 1223, ...).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace korvelin {

uint32_t GetLastError();
void SetLastError(uint32_t code);

// The system's error number (errno) of the calling thread's latest failed send, which the last
// error then stands for in the engine's codes (ENETUNREACH behind IP_DEST_NET_UNREACHABLE, EPERM
// behind IP_GENERAL_FAILURE, ...); 0 when the latest send went out. Set by the senders only, so
// it tells what the system said where a code cannot.
int GetLastSendErrno();
void SetLastSendErrno(int error);

// The system's text for `error` ("Network is unreachable"), thread-safe; "error N" for an
// unknown number.
std::string SystemErrorText(int error);

// `what`, a colon and the system's text for the calling thread's errno ("write: No space left on
// device"): the reason of a failed system call, for an error message.
std::string ErrnoText(std::string_view what);

}  // namespace korvelin
