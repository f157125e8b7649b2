#include "probe/echo_match.h"

#include <algorithm>
#include <cstring>

#include "probe/icmp_status.h"

namespace korvelin {

bool AnswerMatchesRequest(const ProbeAnswer& answer, const EchoRequestKey& request) {
  if (answer.identifier != request.identifier || answer.sequence != request.sequence) {
    return false;
  }
  if (answer.status != IP_SUCCESS) {
    if (!answer.quoted_destination.SameHost(request.destination)) return false;
    // Routers quote anything from none of the data to all of it (and may pad after it).
    const size_t quoted = std::min(answer.data_size, request.data_size);
    return quoted == 0 || std::memcmp(answer.data, request.data, quoted) == 0;
  }
  // Only the destination itself answers an echo; the data proves it answers this request.
  if (!answer.from.SameHost(request.destination)) return false;
  if (answer.data_size != request.data_size) return false;
  return request.data_size == 0 || std::memcmp(answer.data, request.data, request.data_size) == 0;
}

}  // namespace korvelin
