// Any bytes as korvelin-trace's command line: words split at NUL bytes, parsed as the program
// parses its argv. The parser must neither crash nor read past its words, and a command it
// accepts must name its hosts.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "cli/trace_options.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  constexpr size_t kMaxWords = 64;
  std::vector<std::string> words = {"korvelin-trace"};
  std::string word;
  for (size_t i = 0; i < size && words.size() < kMaxWords; ++i) {
    if (data[i] == 0) {
      words.push_back(word);
      word.clear();
    } else {
      word += static_cast<char>(data[i]);
    }
  }
  if (words.size() < kMaxWords) words.push_back(word);

  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);

  korvelin::TraceOptions options;
  std::vector<std::string> warnings;
  std::string error;
  const korvelin::TraceCommand command = korvelin::ParseTraceOptions(
      static_cast<int>(argv.size() - 1), argv.data(), &options, &warnings, &error);
  if (command == korvelin::TraceCommand::kError && error.empty()) __builtin_trap();
  if (command == korvelin::TraceCommand::kRun && options.hosts.empty() &&
      options.targets_file.empty()) {
    __builtin_trap();
  }
  return 0;
}
