// The one matcher of echo answers, for both families and both socket kinds: whether an answer
// belongs to one echo request we sent.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/ip_address.h"
#include "probe/probe_answer.h"

namespace korvelin {

// The echo request an answer has to belong to: its identifier and sequence, where it went, and
// the data it carried on the wire (with the sender's secret in it).
struct EchoRequestKey {
  uint16_t identifier = 0;
  uint16_t sequence = 0;
  IpAddress destination;
  const uint8_t* data = nullptr;
  size_t data_size = 0;
};

// True when `answer` answers `request`: the identifier and sequence are the request's; an echo
// reply comes from the request's destination and carries exactly the request's data; an error
// quotes the request's destination and, as far as it quotes the data, the request's data. Anything
// else (a stray or forged answer) is to be ignored while the wait goes on.
bool AnswerMatchesRequest(const ProbeAnswer& answer, const EchoRequestKey& request);

}  // namespace korvelin
