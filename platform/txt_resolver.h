// DNS TXT queries through the system's resolver configuration (/etc/resolv.conf, which
// `ip netns exec` replaces with /etc/netns/NAME/resolv.conf).
//
// Threading: QueryTxt may be called from any number of threads at once; the system version keeps
// one resolver state per thread (res_nquery with a thread-local res_state), so queries never
// share state. A query cannot be interrupted: it ends after its time-out at the latest.
#pragma once

#include <string>
#include <vector>

namespace korvelin {

enum class TxtStatus {
  kFound,     // one or more TXT records
  kNoRecord,  // the name does not exist, or has no TXT record
  kTimedOut,  // no server answered in time
  kFailed,    // a server failure, a refusal or an answer that does not parse
};

// The longest TXT record kept, after its character-strings are joined; a longer one is dropped
// as it is not an answer of the formats read here.
inline constexpr size_t kMaxTxtRecordLength = 1024;

class TxtResolver {
 public:
  virtual ~TxtResolver() = default;

  // Asks for the TXT records of `name` (ASCII, without trailing dot) and waits at most about
  // `timeout_ms` (the system version rounds it up to whole seconds, at least one, and asks each
  // configured server once). On kFound `records` holds each record's character-strings joined
  // without separator, in answer order, records longer than kMaxTxtRecordLength left out;
  // otherwise it is left empty.
  virtual TxtStatus QueryTxt(const std::string& name, int timeout_ms,
                             std::vector<std::string>* records) = 0;
};

// res_nquery for class IN, type TXT, answers read with ns_initparse / ns_parserr.
class SystemTxtResolver : public TxtResolver {
 public:
  TxtStatus QueryTxt(const std::string& name, int timeout_ms,
                     std::vector<std::string>* records) override;
};

// Splits the RDATA of one TXT record (a sequence of length-prefixed character-strings) and joins
// its strings. False when a length runs past the end. Exposed for tests and the fuzz target.
bool JoinTxtCharacterStrings(const unsigned char* rdata, size_t length, std::string* joined);

// Reads the TXT records of a whole DNS answer message as SystemTxtResolver does (kFound with
// `records`, kNoRecord when the answer holds none, kFailed when it does not parse). Exposed for
// tests and the fuzz target.
TxtStatus ParseTxtAnswer(const unsigned char* message, size_t length,
                         std::vector<std::string>* records);

}  // namespace korvelin
