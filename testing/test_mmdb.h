// Builds small MaxMind-format databases at test time with testing/make_mmdb.pl (Debian's
// libmaxmind-db-writer-perl). Header-only; tests only.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace korvelin::testing {

// The database of the namespace chain: the IPv4 links 10.77.0.0/24 .. 10.77.3.0/24 in four
// countries and cities with their AS numbers, and the IPv6 plan fd00:77::/32 as one network.
inline std::vector<std::string> ChainMmdbEntries() {
  return {
      "10.77.0.0/24=country:DE,city:Berlin,asn:64500,org:Chain-Net One",
      "10.77.1.0/24=country:NL,city:Amsterdam,asn:64501,org:Chain-Net Two",
      "10.77.2.0/24=country:FR,city:Paris,asn:64502,org:Chain-Net Three",
      "10.77.3.0/24=country:JP,city:Tōkyō,asn:64503,org:Chain-Net Four",
      "fd00:77::/32=country:SE,city:Stockholm",
  };
}

// Runs the writer; false when perl or the module is missing or it failed.
inline bool MakeTestMmdb(const std::string& out, const std::vector<std::string>& entries) {
  std::vector<std::string> words = {"perl", KORVELIN_SOURCE_DIR "/testing/make_mmdb.pl", out};
  words.insert(words.end(), entries.begin(), entries.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    execvp("perl", argv.data());
    _exit(127);
  }
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace korvelin::testing
