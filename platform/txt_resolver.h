// DNS TXT queries: the interface the hop information asks through, and the messages of the
// exchange (the query sent, how an answer stands to it, the TXT records read from it). The
// system's version, many queries at once on one thread, is platform/system_txt_resolver.h.
//
// Threading: QueryTxt from any thread; the message functions are plain functions on values.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace korvelin {

enum class TxtStatus {
  kFound,     // one or more TXT records
  kNoRecord,  // the name does not exist, or has no TXT record
  kTimedOut,  // no server answered in time (or the query was dropped unanswered)
  kFailed,    // a server failure, a refusal or an answer that does not parse
};

// The longest TXT record kept, after its character-strings are joined; a longer one is dropped
// as it is not an answer of the formats read here.
inline constexpr size_t kMaxTxtRecordLength = 1024;

class TxtResolver {
 public:
  // The outcome of one query: on kFound the records, each record's character-strings joined
  // without separator, in answer order, records longer than kMaxTxtRecordLength left out;
  // otherwise no records.
  using Done = std::function<void(TxtStatus status, std::vector<std::string> records)>;

  virtual ~TxtResolver() = default;

  // Starts asking for the TXT records of `name` (ASCII, without trailing dot), each name server
  // once, waiting up to `timeout_ms` for each. Never waits itself. `done` runs exactly once with
  // the outcome, on a thread of the resolver's choosing (it may be the caller's, before
  // QueryTxt returns), never with a lock of the resolver held: it may start further queries.
  virtual void QueryTxt(const std::string& name, int timeout_ms, Done done) = 0;
};

// The query message for the TXT records of `name` (class IN, recursion desired, no EDNS) with
// message id `id`. False when `name` is no DNS name (an empty or over-long label, over 253
// characters).
bool MakeTxtQuery(const std::string& name, uint16_t id, std::string* query);

// How a message received stands to `query` (as MakeTxtQuery made it).
enum class TxtReply {
  kStray,      // not an answer to it: cut short, another id, no answer flag, another question
  kTruncated,  // its answer, cut to fit a datagram: ask again over TCP
  kRefused,    // its answer, a server failure or refusal: ask the next server
  kNoName,     // its answer: the name does not exist
  kAnswer,     // its answer, to be read with ParseTxtAnswer
};
TxtReply ClassifyTxtReply(const std::string& query, const unsigned char* message, size_t length);

// Splits the RDATA of one TXT record (a sequence of length-prefixed character-strings) and joins
// its strings. False when a length runs past the end. Exposed for tests and the fuzz target.
bool JoinTxtCharacterStrings(const unsigned char* rdata, size_t length, std::string* joined);

// Reads the TXT records of a whole DNS answer message (kFound with `records`, kNoRecord when the
// answer holds none, kFailed when it does not parse); `records` is left empty unless kFound.
// Parsing is strict: every section the header counts must be there in full and fill the message
// exactly, and every name must be well formed (no compression loop, no pointer or label outside
// the message, at most 255 bytes); nothing outside [message, message + length) is read.
TxtStatus ParseTxtAnswer(const unsigned char* message, size_t length,
                         std::vector<std::string>* records);

}  // namespace korvelin
