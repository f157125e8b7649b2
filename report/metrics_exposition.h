// The exporter's metrics as Prometheus scrapers read them: the text exposition format (version
// 0.0.4) and OpenMetrics 1.0.0, from figures the exporter gathered per target, hop and answering
// address.
//
// Names follow the Prometheus conventions: base units (seconds, ratios 0..1), counters ending in
// `_total`. Every per-hop series carries the labels `target` and `hop`; the series of one
// answering router (answers and round-trip times) add `address`, `name` and, when known, `asn`.
// A probe that got no answer has no address, so sent and lost probes and the loss ratio are
// counted per hop. Label values come from the network (reverse names) and from the targets file:
// they are made one line of valid UTF-8 and escaped as the format says, so no value can end a
// line or a label early.
//
// Threading: pure functions.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace korvelin {

enum class MetricsFormat {
  kPrometheusText,  // text/plain; version=0.0.4
  kOpenMetrics,     // application/openmetrics-text; version=1.0.0
};

// Round-trip figures over the sliding window, in seconds.
struct MetricsTimes {
  double last = 0;
  double best = 0;
  double worst = 0;
  double average = 0;
  double stddev = 0;  // population standard deviation
  double jitter = 0;  // mean absolute difference of consecutive times; 0 with fewer than two
};

// One address that answered for a hop.
struct MetricsAddress {
  std::string address;     // its standard text
  std::string name;        // its reverse name, empty while unknown
  std::string asn;         // its AS number ("64500"), empty while unknown
  uint64_t received = 0;   // answers from it since the exporter started probing the target
  bool has_times = false;  // it answered within the window: `times` holds
  MetricsTimes times;
};

struct MetricsHop {
  int hop = 0;  // the TTL
  uint64_t sent = 0;
  uint64_t lost = 0;
  // Lost of the probes with a known fate within the window; absent before any.
  bool has_loss = false;
  double loss_ratio = 0;
  std::vector<MetricsAddress> addresses;  // at most MonitorHopStats::kMaxAddresses
};

struct MetricsTarget {
  std::string target;    // as configured (host text)
  std::string address;   // the probed address, empty while the host does not resolve
  std::string protocol;  // "icmp", "udp", "tcp"
  int port = 0;          // the probes' destination port; 0 for icmp
  bool up = false;       // probing (resolved, socket open)
  uint64_t rounds = 0;
  int path_length = 0;
  std::vector<MetricsHop> hops;
};

// The exporter's own figures.
struct MetricsExporter {
  uint64_t scrapes = 0;          // scrapes of /metrics answered, this one included
  uint64_t lookup_failures = 0;  // reverse look-ups that ended without a name
  int window_rounds = 0;
};

// The whole exposition in `format`. Targets and hops come out in the order given.
std::string MetricsExposition(const std::vector<MetricsTarget>& targets,
                              const MetricsExporter& exporter, MetricsFormat format);

// The Content-Type header value of `format`.
std::string_view MetricsContentType(MetricsFormat format);

// The format a scraper asks for with its Accept header (RFC 9110 media ranges with q-values):
// OpenMetrics when it prefers `application/openmetrics-text` (version 1.0.0 or unversioned) to
// the text format, the text format otherwise, also for an empty or malformed header.
MetricsFormat MetricsFormatForAccept(std::string_view accept);

// A label value escaped for both formats: control characters and U+2028/U+2029 become '?' and
// invalid UTF-8 U+FFFD, then '\' and '"' are escaped with a '\' (no line feed is left to escape).
std::string MetricsLabelValue(std::string_view text);

}  // namespace korvelin
