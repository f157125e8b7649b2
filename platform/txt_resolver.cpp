#include "platform/txt_resolver.h"

#include <arpa/nameser.h>
#include <netdb.h>
#include <netinet/in.h>
#include <resolv.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

namespace korvelin {
namespace {

// Big enough for any UDP answer and for the TCP answers a resolver retries with after a
// truncated one; longer answers are cut by res_nquery and then fail to parse.
constexpr int kAnswerBufferSize = 65536;

// The calling thread's resolver state, initialised from the configuration on first use.
struct ThreadResolverState {
  struct __res_state state;
  bool ready = false;
  ThreadResolverState() { std::memset(&state, 0, sizeof state); }
  ~ThreadResolverState() {
    if (ready) res_nclose(&state);
  }
};

res_state ThreadState() {
  thread_local ThreadResolverState holder;
  if (!holder.ready) {
    if (res_ninit(&holder.state) != 0) return nullptr;
    holder.ready = true;
  }
  return &holder.state;
}

}  // namespace

bool JoinTxtCharacterStrings(const unsigned char* rdata, size_t length, std::string* joined) {
  joined->clear();
  size_t at = 0;
  while (at < length) {
    const size_t part = rdata[at];
    ++at;
    if (part > length - at) return false;
    joined->append(reinterpret_cast<const char*>(rdata + at), part);
    at += part;
  }
  return true;
}

TxtStatus ParseTxtAnswer(const unsigned char* message, size_t length,
                         std::vector<std::string>* records) {
  records->clear();
  ns_msg handle;
  if (ns_initparse(message, static_cast<int>(std::min<size_t>(length, kAnswerBufferSize)),
                   &handle) != 0) {
    return TxtStatus::kFailed;
  }
  const int count = ns_msg_count(handle, ns_s_an);
  std::vector<std::string> found;
  for (int i = 0; i < count; ++i) {
    ns_rr record;
    if (ns_parserr(&handle, ns_s_an, i, &record) != 0) return TxtStatus::kFailed;
    // CNAMEs and anything else in the answer section are skipped.
    if (ns_rr_type(record) != ns_t_txt || ns_rr_class(record) != ns_c_in) continue;
    std::string joined;
    if (!JoinTxtCharacterStrings(ns_rr_rdata(record), ns_rr_rdlen(record), &joined)) {
      return TxtStatus::kFailed;
    }
    if (joined.size() > kMaxTxtRecordLength) continue;
    found.push_back(std::move(joined));
  }
  if (found.empty()) return TxtStatus::kNoRecord;
  *records = std::move(found);
  return TxtStatus::kFound;
}

TxtStatus SystemTxtResolver::QueryTxt(const std::string& name, int timeout_ms,
                                      std::vector<std::string>* records) {
  records->clear();
  res_state state = ThreadState();
  if (state == nullptr) return TxtStatus::kFailed;
  // Whole seconds per try and one try per server: the caller's bound, rounded up.
  state->retrans = std::max(1, (timeout_ms + 999) / 1000);
  state->retry = 1;
  auto answer = std::make_unique<unsigned char[]>(kAnswerBufferSize);
  errno = 0;
  const int length =
      res_nquery(state, name.c_str(), ns_c_in, ns_t_txt, answer.get(), kAnswerBufferSize);
  if (length < 0) {
    switch (state->res_h_errno) {
      case HOST_NOT_FOUND:
      case NO_DATA:
        return TxtStatus::kNoRecord;
      case TRY_AGAIN:
        // No answer at all, or a server failure: res_nquery tells them apart only by errno.
        return errno == ETIMEDOUT ? TxtStatus::kTimedOut : TxtStatus::kFailed;
      default:
        return TxtStatus::kFailed;
    }
  }
  return ParseTxtAnswer(answer.get(), static_cast<size_t>(length), records);
}

}  // namespace korvelin
