// One probe protocol (ICMP echo, and beside it UDP and TCP): what a probe is on the wire, which
// sockets carry it, how an answer (the destination's own, or a router's error quoting the probe)
// is read and matched back to its probe. The transport (LinuxProbeSocket, probe/probe_socket.h)
// drives it: Open once, Send per probe, then waits on the protocol's descriptors and has it
// drain them. The family specifics come from probe/socket_family.h; reading a message with its
// arrival time from probe/socket_receive.h.
//
// Matching is strict for every protocol: a blind spoofer must not be able to make an answer
// count, so a protocol hands out only answers that carry what it put into its probe (identifier,
// sequence, secret data, ports) and that come from where its rules say.
//
// Threading: one protocol object is used by one thread at a time.
#pragma once

#include <poll.h>

#include <cstdint>
#include <vector>

#include "platform/ip_address.h"
#include "probe/probe_answer.h"

namespace korvelin {

// How long a protocol keeps a probe open for an answer at most (the longest time-out of the
// callers is below it); older ones are forgotten.
inline constexpr int64_t kMaxOpenProbeMs = 10000;

class ProbeProtocol {
 public:
  virtual ~ProbeProtocol() = default;

  // Opens what the protocol needs for `family` (kV4 or kV6). False with `error` set
  // (ERROR_ACCESS_DENIED when the user may not open the sockets, IP_NO_RESOURCES otherwise,
  // ERROR_INVALID_PARAMETER for kNone, ERROR_NOT_SUPPORTED for a family the protocol cannot
  // carry); a failed Open leaves nothing open. Once open, further calls change nothing.
  virtual bool Open(IpFamily family, uint32_t* error) = 0;
  virtual bool IsOpen() const = 0;

  // Sends one probe to `destination` (of the family opened) with time-to-live (hop limit) `ttl`
  // and `sequence`, without waiting; `sent_us` gets the send time (MonotonicMicros). False with
  // `error` set to an IP_* status when the send failed locally (SendErrorStatus, probe/
  // send_status.h), ERROR_INVALID_PARAMETER when not open or for an address of the other family.
  virtual bool Send(const IpAddress& destination, uint8_t ttl, uint16_t sequence, int64_t* sent_us,
                    uint32_t* error) = 0;

  // Appends the descriptors to wait on, with their events, to `waits`.
  virtual void AddWaits(std::vector<pollfd>* waits) const = 0;

  // Reads, without waiting, everything that is waiting on the protocol's descriptors and appends
  // the answers matched to its probes to `answers` (`data` cleared, `received_us` set). Stray,
  // forged and malformed messages are dropped.
  virtual void Drain(std::vector<ProbeAnswer>* answers) = 0;

  // When the protocol next has something to do though nothing arrives (raw TCP: a probe to send
  // again), on the MonotonicMicros() clock; 0 when nothing is due. The transport calls Drain
  // once that time has come, also while it waits for an answer.
  virtual int64_t WakeUpUs() const { return 0; }

  // True when every answer counted so far came in on an unprivileged socket kind on which the
  // kernel, not this process, chose what reaches it (a ping socket); false on raw sockets.
  virtual bool IsPingSocket() const { return false; }

  // True when the probes of one hop keep one flow only while no two of them are open at once: a
  // probe sent while an earlier one of its hop still waits takes another flow (TCP with a fixed
  // flow, whose attempt holds its ports until it ends).
  virtual bool OneOpenProbePerFlow() const { return false; }

  // Gives up probe `sequence`, which the caller counts as lost: nothing stays open for it and no
  // answer of it is handed out any more. Unknown sequences change nothing.
  virtual void Forget(uint16_t /*sequence*/) {}
};

}  // namespace korvelin
