#include "platform/txt_resolver.h"

#include <arpa/nameser.h>

#include <algorithm>

namespace korvelin {
namespace {

// The longest message read: a TCP answer's length field cannot say more.
constexpr size_t kMaxMessageSize = 65535;

constexpr size_t kHeaderSize = 12;

unsigned char AsciiLower(unsigned char c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; }

unsigned ReadU16(const unsigned char* at) { return static_cast<unsigned>(at[0] << 8 | at[1]); }

// A name as written uncompressed is at most 255 bytes (so at most 127 labels); a valid name
// never needs more compression pointers than it has labels.
constexpr size_t kMaxNameLength = 255;
constexpr int kMaxNamePointers = 127;

// Steps over the name at `*at` in the message of `length` bytes, following its compression
// pointers to check what they point at: every label inside the message and of the plain kind
// (at most 63 bytes), every pointer to a place inside the message, the name within
// kMaxNameLength, a chain of pointers (and so a loop) within kMaxNamePointers. On success
// `*at` is just past the name where it is written (its zero byte or its first pointer); on
// failure it is left as it was.
bool SkipName(const unsigned char* message, size_t length, size_t* at) {
  size_t pos = *at;
  size_t end = 0;  // past the first pointer, once one is followed
  int pointers = 0;
  size_t name_length = 0;
  for (;;) {
    if (pos >= length) return false;
    const unsigned byte = message[pos];
    if ((byte & 0xc0) == 0xc0) {
      if (length - pos < 2 || ++pointers > kMaxNamePointers) return false;
      if (pointers == 1) end = pos + 2;
      pos = (byte & 0x3f) << 8 | message[pos + 1];
      continue;
    }
    if ((byte & 0xc0) != 0) return false;  // the extended and reserved label kinds
    name_length += byte + 1;
    if (name_length > kMaxNameLength) return false;
    if (byte == 0) {
      *at = pointers > 0 ? end : pos + 1;
      return true;
    }
    if (byte >= length - pos) return false;
    pos += byte + 1;
  }
}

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
  length = std::min(length, kMaxMessageSize);
  if (length < kHeaderSize) return TxtStatus::kFailed;
  size_t at = kHeaderSize;
  for (unsigned i = ReadU16(message + 4); i > 0; --i) {
    if (!SkipName(message, length, &at) || length - at < 4) return TxtStatus::kFailed;
    at += 4;  // type and class
  }
  std::vector<std::string> found;
  // Answer, authority and additional records: each must lie inside the message, and together
  // they must fill it exactly.
  for (size_t section = 0; section < 3; ++section) {
    for (unsigned i = ReadU16(message + 6 + 2 * section); i > 0; --i) {
      if (!SkipName(message, length, &at) || length - at < 10) return TxtStatus::kFailed;
      const unsigned type = ReadU16(message + at);
      const unsigned record_class = ReadU16(message + at + 2);
      const size_t rdlength = ReadU16(message + at + 8);
      at += 10;
      if (rdlength > length - at) return TxtStatus::kFailed;
      // CNAMEs and anything else in the answer section are skipped.
      if (section == 0 && type == ns_t_txt && record_class == ns_c_in) {
        std::string joined;
        if (!JoinTxtCharacterStrings(message + at, rdlength, &joined)) return TxtStatus::kFailed;
        if (joined.size() <= kMaxTxtRecordLength) found.push_back(std::move(joined));
      }
      at += rdlength;
    }
  }
  if (at != length) return TxtStatus::kFailed;
  if (found.empty()) return TxtStatus::kNoRecord;
  *records = std::move(found);
  return TxtStatus::kFound;
}

}  // namespace korvelin
