// Feeds arbitrary bytes to the TXT answer reader as a DNS message. Checks: no crash, and every
// record it keeps is at most kMaxTxtRecordLength bytes.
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
  return 0;
}
