// The exporter's targets file: one target a line, as
//
//   HOST [protocol=icmp|udp|tcp] [port=N] [interval=MS|Nms|Ns]
//
// with '#' starting a comment (whole line or after the fields) and blank lines ignored. HOST is a
// host name or an IPv4 or IPv6 address, a target once (one protocol a host, so that its series
// stay apart by the target label). A line without protocol= probes as the command line says
// (-P, --port); port= needs protocol=udp or protocol=tcp on its line. A line that cannot be used
// is reported with its number and left out; the others are used.
//
// Threading: pure functions, and a file read.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace korvelin {

// Targets one exporter probes at most (each has its own prober thread and socket).
inline constexpr size_t kMaxExporterTargets = 1000;
// The largest targets file read.
inline constexpr size_t kMaxTargetsFileBytes = 1 << 20;

struct ExporterTarget {
  std::string host;
  std::string protocol;  // "icmp", "udp", "tcp"; empty: the command line's probes
  int port = 0;          // 0: the protocol's default port (none for icmp)
  int interval_ms = 0;   // 0: the exporter's --interval
  friend bool operator==(const ExporterTarget&, const ExporterTarget&) = default;
};

// Appends the usable targets of `text` to `targets` (after those already there: a host that is
// already in it is a duplicate), one problem text per refused line ("line N: why") to
// `problems`. `source` names the text in the problems ("targets.conf:3: ...").
void ParseTargets(std::string_view text, const std::string& source,
                  std::vector<ExporterTarget>* targets, std::vector<std::string>* problems);

// Checks a host given on the command line as a targets line's HOST is checked; false with
// `error` set when it cannot be one.
bool CheckTargetHost(std::string_view host, std::string* error);

// Reads and parses the file at `path`: a regular file of at most kMaxTargetsFileBytes. False
// with `error` set when it cannot be read (`targets` then unchanged).
bool ReadTargetsFile(const std::string& path, std::vector<ExporterTarget>* targets,
                     std::vector<std::string>* problems, std::string* error);

}  // namespace korvelin
