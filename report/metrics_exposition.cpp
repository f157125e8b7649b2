#include "report/metrics_exposition.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>

#include "report/report_text.h"

namespace korvelin {
namespace {

enum class Kind { kCounter, kGauge };

struct Family {
  const char* name;  // a counter's name without its "_total"
  Kind kind;
  const char* unit;  // "seconds", "ratio" or nullptr; the name ends in it
  const char* help;
};

void AppendNumber(std::string* out, double value) {
  if (std::isnan(value)) {
    *out += "NaN";
  } else if (std::isinf(value)) {
    *out += value > 0 ? "+Inf" : "-Inf";
  } else {
    // The shortest text that reads back as the same value, in the %g style ("0.0001", "5e-05").
    char text[32];
    const auto result = std::to_chars(text, text + sizeof text, value, std::chars_format::general);
    out->append(text, result.ptr);
  }
}

void AppendNumber(std::string* out, uint64_t value) {
  char text[24];
  const auto result = std::to_chars(text, text + sizeof text, value);
  out->append(text, result.ptr);
}

class Writer {
 public:
  Writer(MetricsFormat format, size_t expected_size) : format_(format) {
    out_.reserve(expected_size);
  }

  // The family's HELP, TYPE (and UNIT) lines; its samples follow with Sample.
  void Begin(const Family& family) {
    sample_name_ = family.name;
    if (family.kind == Kind::kCounter) sample_name_ += "_total";
    const bool open_metrics = format_ == MetricsFormat::kOpenMetrics;
    // The text format names the family as its samples are named; OpenMetrics names a counter
    // without the "_total" its samples carry.
    std::string name = family.name;
    if (family.kind == Kind::kCounter && !open_metrics) name += "_total";
    out_ += "# HELP " + name + " " + family.help + "\n";
    out_ += "# TYPE " + name + (family.kind == Kind::kCounter ? " counter\n" : " gauge\n");
    if (open_metrics && family.unit != nullptr) out_ += "# UNIT " + name + " " + family.unit + "\n";
  }

  // One sample of the current family; `labels` is "a=\"x\",b=\"y\"" or empty.
  template <typename Number>
  void Sample(const std::string& labels, Number value) {
    out_ += sample_name_;
    if (!labels.empty()) {
      out_ += '{';
      out_ += labels;
      out_ += '}';
    }
    out_ += ' ';
    AppendNumber(&out_, value);
    out_ += '\n';
  }

  std::string Finish() {
    if (format_ == MetricsFormat::kOpenMetrics) out_ += "# EOF\n";
    return std::move(out_);
  }

 private:
  MetricsFormat format_;
  std::string sample_name_;  // the family's name as its samples carry it
  std::string out_;
};

void AppendLabel(std::string* labels, const char* key, std::string_view value) {
  if (!labels->empty()) *labels += ',';
  *labels += key;
  *labels += "=\"";
  *labels += MetricsLabelValue(value);
  *labels += '"';
}

constexpr Family kTargetUp = {"korvelin_target_up", Kind::kGauge, nullptr,
                              "1 while the target is probed, 0 while its host does not resolve "
                              "or no probe socket opens."};
constexpr Family kTargetInfo = {"korvelin_target_info", Kind::kGauge, nullptr,
                                "The probed address, protocol and port of each target (value 1)."};
constexpr Family kRounds = {"korvelin_rounds", Kind::kCounter, nullptr,
                            "Rounds of probes sent to every hop of the target's path."};
constexpr Family kPathHops = {"korvelin_path_hops", Kind::kGauge, nullptr,
                              "Hops on the path: the destination's hop once it answered, the hop "
                              "limit before."};
constexpr Family kSent = {"korvelin_hop_sent_probes", Kind::kCounter, nullptr,
                          "Probes sent to the hop."};
constexpr Family kLost = {"korvelin_hop_lost_probes", Kind::kCounter, nullptr,
                          "Probes of the hop that got no answer within the time-out."};
constexpr Family kLoss = {"korvelin_hop_loss_ratio", Kind::kGauge, "ratio",
                          "Lost probes of the hop over the window, 0 to 1."};
constexpr Family kReceived = {"korvelin_hop_received_probes", Kind::kCounter, nullptr,
                              "Answers to the hop's probes from this address."};
constexpr Family kLast = {"korvelin_hop_rtt_last_seconds", Kind::kGauge, "seconds",
                          "The latest round-trip time of the address's answers in the window."};
constexpr Family kBest = {"korvelin_hop_rtt_best_seconds", Kind::kGauge, "seconds",
                          "The shortest round-trip time of the address's answers in the window."};
constexpr Family kWorst = {"korvelin_hop_rtt_worst_seconds", Kind::kGauge, "seconds",
                           "The longest round-trip time of the address's answers in the window."};
constexpr Family kAverage = {"korvelin_hop_rtt_average_seconds", Kind::kGauge, "seconds",
                             "The mean round-trip time of the address's answers in the window."};
constexpr Family kStddev = {"korvelin_hop_rtt_stddev_seconds", Kind::kGauge, "seconds",
                            "The standard deviation of the round-trip times in the window."};
constexpr Family kJitter = {"korvelin_hop_jitter_seconds", Kind::kGauge, "seconds",
                            "The mean difference of consecutive round-trip times in the window."};
constexpr Family kWindow = {"korvelin_exporter_window_rounds", Kind::kGauge, nullptr,
                            "Rounds the windowed figures are taken over."};
constexpr Family kTargets = {"korvelin_exporter_targets", Kind::kGauge, nullptr,
                             "Targets the exporter probes."};
constexpr Family kScrapes = {"korvelin_exporter_scrapes", Kind::kCounter, nullptr,
                             "Scrapes of the metrics answered."};
constexpr Family kLookupFailures = {"korvelin_exporter_lookup_failures", Kind::kCounter, nullptr,
                                    "Reverse look-ups of hop addresses that gave no name."};

}  // namespace

std::string MetricsLabelValue(std::string_view text) {
  // Most values (names, addresses, targets) are printable ASCII with nothing to escape.
  if (std::all_of(text.begin(), text.end(),
                  [](char c) { return c >= 0x20 && c < 0x7F && c != '"' && c != '\\'; })) {
    return std::string(text);
  }
  std::string out;
  for (char c : CleanName(std::string(text))) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  return out;
}

std::string MetricsExposition(const std::vector<MetricsTarget>& targets,
                              const MetricsExporter& exporter, MetricsFormat format) {
  // The label sets, made once: every family repeats them.
  struct HopLabels {
    const MetricsHop* hop;
    std::string labels;
    std::vector<std::string> address_labels;  // by MetricsHop::addresses
  };
  std::vector<std::string> target_labels;
  std::vector<std::vector<HopLabels>> hop_labels(targets.size());
  for (size_t t = 0; t < targets.size(); ++t) {
    std::string labels;
    AppendLabel(&labels, "target", targets[t].target);
    target_labels.push_back(labels);
    for (const MetricsHop& hop : targets[t].hops) {
      HopLabels entry{&hop, labels, {}};
      AppendLabel(&entry.labels, "hop", std::to_string(hop.hop));
      for (const MetricsAddress& address : hop.addresses) {
        std::string with_address = entry.labels;
        AppendLabel(&with_address, "address", address.address);
        AppendLabel(&with_address, "name", address.name);
        if (!address.asn.empty()) AppendLabel(&with_address, "asn", address.asn);
        entry.address_labels.push_back(std::move(with_address));
      }
      hop_labels[t].push_back(std::move(entry));
    }
  }

  // Reserved at once instead of grown: the lines of a target (4), of a hop (3) and of an
  // address (7), each about as long as its labels and a number.
  size_t expected = 8192;
  for (size_t t = 0; t < targets.size(); ++t) {
    expected += 4 * (target_labels[t].size() + 64);
    for (const HopLabels& entry : hop_labels[t]) {
      expected += 3 * (entry.labels.size() + 48);
      for (const std::string& labels : entry.address_labels) expected += 7 * (labels.size() + 56);
    }
  }
  Writer writer(format, expected);
  writer.Begin(kTargetUp);
  for (size_t t = 0; t < targets.size(); ++t)
    writer.Sample(target_labels[t], targets[t].up ? 1.0 : 0.0);
  writer.Begin(kTargetInfo);
  for (size_t t = 0; t < targets.size(); ++t) {
    std::string labels = target_labels[t];
    AppendLabel(&labels, "address", targets[t].address);
    AppendLabel(&labels, "protocol", targets[t].protocol);
    if (targets[t].port != 0) AppendLabel(&labels, "port", std::to_string(targets[t].port));
    writer.Sample(labels, 1.0);
  }
  writer.Begin(kRounds);
  for (size_t t = 0; t < targets.size(); ++t) writer.Sample(target_labels[t], targets[t].rounds);
  writer.Begin(kPathHops);
  for (size_t t = 0; t < targets.size(); ++t) {
    writer.Sample(target_labels[t], static_cast<double>(targets[t].path_length));
  }

  auto each_hop = [&](const Family& family, auto value) {
    writer.Begin(family);
    for (const auto& hops : hop_labels) {
      for (const HopLabels& entry : hops) value(entry);
    }
  };
  each_hop(kSent, [&](const HopLabels& e) { writer.Sample(e.labels, e.hop->sent); });
  each_hop(kLost, [&](const HopLabels& e) { writer.Sample(e.labels, e.hop->lost); });
  each_hop(kLoss, [&](const HopLabels& e) {
    if (e.hop->has_loss) writer.Sample(e.labels, e.hop->loss_ratio);
  });
  each_hop(kReceived, [&](const HopLabels& e) {
    for (size_t a = 0; a < e.address_labels.size(); ++a) {
      writer.Sample(e.address_labels[a], e.hop->addresses[a].received);
    }
  });
  for (const auto& [family, field] :
       {std::pair{&kLast, &MetricsTimes::last}, std::pair{&kBest, &MetricsTimes::best},
        std::pair{&kWorst, &MetricsTimes::worst}, std::pair{&kAverage, &MetricsTimes::average},
        std::pair{&kStddev, &MetricsTimes::stddev}, std::pair{&kJitter, &MetricsTimes::jitter}}) {
    each_hop(*family, [&, field = field](const HopLabels& e) {
      for (size_t a = 0; a < e.address_labels.size(); ++a) {
        const MetricsAddress& address = e.hop->addresses[a];
        if (address.has_times) writer.Sample(e.address_labels[a], address.times.*field);
      }
    });
  }

  writer.Begin(kWindow);
  writer.Sample(std::string(), static_cast<double>(exporter.window_rounds));
  writer.Begin(kTargets);
  writer.Sample(std::string(), static_cast<double>(targets.size()));
  writer.Begin(kScrapes);
  writer.Sample(std::string(), exporter.scrapes);
  writer.Begin(kLookupFailures);
  writer.Sample(std::string(), exporter.lookup_failures);
  return writer.Finish();
}

std::string_view MetricsContentType(MetricsFormat format) {
  return format == MetricsFormat::kOpenMetrics
             ? "application/openmetrics-text; version=1.0.0; charset=utf-8"
             : "text/plain; version=0.0.4; charset=utf-8";
}

namespace {

std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    const char x = static_cast<char>(a[i] >= 'A' && a[i] <= 'Z' ? a[i] + 32 : a[i]);
    const char y = static_cast<char>(b[i] >= 'A' && b[i] <= 'Z' ? b[i] + 32 : b[i]);
    if (x != y) return false;
  }
  return true;
}

// A q-value "0", "0.5", "1", "1.000"; -1 when malformed.
double ParseQuality(std::string_view text) {
  if (text.empty() || text.size() > 5 || (text[0] != '0' && text[0] != '1')) return -1;
  double value = text[0] - '0';
  if (text.size() == 1) return value;
  if (text[1] != '.') return -1;
  double scale = 0.1;
  for (size_t i = 2; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return -1;
    value += (text[i] - '0') * scale;
    scale /= 10;
  }
  return value > 1 ? -1 : value;
}

}  // namespace

MetricsFormat MetricsFormatForAccept(std::string_view accept) {
  double open_metrics = 0;  // the best q-value given to each format
  double text = 0;
  while (!accept.empty()) {
    const size_t comma = accept.find(',');
    std::string_view range = accept.substr(0, comma);
    accept = comma == std::string_view::npos ? std::string_view() : accept.substr(comma + 1);
    const size_t semicolon = range.find(';');
    const std::string_view type = Trim(range.substr(0, semicolon));
    double quality = 1;
    std::string_view version;
    bool malformed = false;
    for (std::string_view params =
             semicolon == std::string_view::npos ? std::string_view() : range.substr(semicolon + 1);
         !params.empty();) {
      const size_t next = params.find(';');
      const std::string_view param = Trim(params.substr(0, next));
      params = next == std::string_view::npos ? std::string_view() : params.substr(next + 1);
      const size_t equals = param.find('=');
      if (equals == std::string_view::npos) continue;
      const std::string_view key = Trim(param.substr(0, equals));
      const std::string_view value = Trim(param.substr(equals + 1));
      if (EqualsNoCase(key, "q")) {
        quality = ParseQuality(value);
        if (quality < 0) malformed = true;
      } else if (EqualsNoCase(key, "version")) {
        version = value;
      }
    }
    if (malformed) continue;
    if (EqualsNoCase(type, "application/openmetrics-text")) {
      if (version.empty() || version == "1.0.0") open_metrics = std::max(open_metrics, quality);
    } else if (EqualsNoCase(type, "text/plain") || EqualsNoCase(type, "text/*") ||
               EqualsNoCase(type, "*/*")) {
      if (version.empty() || version == "0.0.4") text = std::max(text, quality);
    }
  }
  return open_metrics > 0 && open_metrics > text ? MetricsFormat::kOpenMetrics
                                                 : MetricsFormat::kPrometheusText;
}

}  // namespace korvelin
