// Feeds arbitrary bytes to the TXT answer reader as a DNS message, and to the check of whether
// it answers a query. Checks: no crash; every record kept is at most kMaxTxtRecordLength bytes;
// a message taken as an answer carries the query's id.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/txt_resolver.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> records;
  const korvelin::TxtStatus status = korvelin::ParseTxtAnswer(data, size, &records);
  if (status != korvelin::TxtStatus::kFound && !records.empty()) abort();
  for (const std::string& record : records) {
    if (record.size() > korvelin::kMaxTxtRecordLength) abort();
  }
  // The query whose id the message's first bytes name (0x1234 when there are none), so that the
  // question comparison is reached.
  const uint16_t id = size >= 2 ? static_cast<uint16_t>(data[0] << 8 | data[1]) : 0x1234;
  std::string query;
  if (!korvelin::MakeTxtQuery("2.0.77.10.origin.asn.test", id, &query)) abort();
  if (korvelin::ClassifyTxtReply(query, data, size) != korvelin::TxtReply::kStray &&
      (size < query.size() || data[0] != static_cast<uint8_t>(query[0]) ||
       data[1] != static_cast<uint8_t>(query[1]))) {
    abort();
  }
  return 0;
}
