// Any bytes as the start of an HTTP request, as the exporter's server reads them: the head parser
// must end with one of its answers, and a complete request names an origin-form path.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "cli/http_request.h"
#include "report/metrics_exposition.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  korvelin::HttpRequest request;
  std::string error;
  switch (korvelin::ParseHttpHead(bytes, &request, &error)) {
    case korvelin::HttpHeadStatus::kComplete:
      if (request.path.empty() || request.path.front() != '/') std::abort();
      korvelin::MetricsFormatForAccept(request.accept);
      break;
    case korvelin::HttpHeadStatus::kBad:
      if (error.empty()) std::abort();
      break;
    case korvelin::HttpHeadStatus::kIncomplete:
      if (size >= korvelin::kMaxHttpHeadBytes) std::abort();
      break;
    case korvelin::HttpHeadStatus::kTooLarge:
      break;
  }
  // Whatever the bytes, as a label value they stay inside their quotes.
  const std::string label = korvelin::MetricsLabelValue(bytes.substr(0, 512));
  for (size_t i = 0; i < label.size(); ++i) {
    if (label[i] == '\n' || (label[i] == '"' && (i == 0 || label[i - 1] != '\\'))) std::abort();
    if (label[i] == '\\') ++i;
  }
  return 0;
}
