#include "platform/txt_resolver.h"

#include <arpa/nameser.h>

#include <algorithm>

namespace korvelin {
namespace {

// The longest message read: a TCP answer's length field cannot say more.
constexpr size_t kMaxMessageSize = 65535;

constexpr size_t kHeaderSize = 12;

unsigned char AsciiLower(unsigned char c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; }

}  // namespace

bool MakeTxtQuery(const std::string& name, uint16_t id, std::string* query) {
  query->clear();
  if (name.empty() || name.size() > 253) return false;
  std::string message;
  message.reserve(kHeaderSize + name.size() + 6);
  const auto u16 = [&message](unsigned v) {
    message.push_back(static_cast<char>(v >> 8));
    message.push_back(static_cast<char>(v & 0xff));
  };
  u16(id);
  u16(0x0100);  // a standard query, recursion desired
  u16(1);       // one question
  u16(0);
  u16(0);
  u16(0);
  size_t start = 0;
  for (;;) {
    const size_t dot = name.find('.', start);
    const size_t end = dot == std::string::npos ? name.size() : dot;
    const size_t label = end - start;
    if (label == 0 || label > 63) return false;
    message.push_back(static_cast<char>(label));
    message.append(name, start, label);
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  message.push_back('\0');
  u16(ns_t_txt);
  u16(ns_c_in);
  *query = std::move(message);
  return true;
}

TxtReply ClassifyTxtReply(const std::string& query, const unsigned char* message, size_t length) {
  // The header and the question are those of the query; an answer repeats the question as asked.
  if (query.size() <= kHeaderSize || length < query.size()) return TxtReply::kStray;
  const auto* asked = reinterpret_cast<const unsigned char*>(query.data());
  if (message[0] != asked[0] || message[1] != asked[1]) return TxtReply::kStray;
  const unsigned flags = message[2];
  if ((flags & 0x80) == 0 || ((flags >> 3) & 0x0f) != 0) return TxtReply::kStray;
  if (message[4] != 0 || message[5] != 1) return TxtReply::kStray;
  for (size_t i = kHeaderSize; i < query.size(); ++i) {
    if (AsciiLower(message[i]) != AsciiLower(asked[i])) return TxtReply::kStray;
  }
  if ((flags & 0x02) != 0) return TxtReply::kTruncated;
  switch (message[3] & 0x0f) {
    case ns_r_noerror:
      return TxtReply::kAnswer;
    case ns_r_nxdomain:
      return TxtReply::kNoName;
    default:
      return TxtReply::kRefused;
  }
}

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
  if (ns_initparse(message, static_cast<int>(std::min(length, kMaxMessageSize)),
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

}  // namespace korvelin
