#include "cli/exporter_targets.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "monitor/monitor.h"
#include "platform/last_error.h"

namespace korvelin {
namespace {

// Host names are at most 253 characters; an IPv6 literal with a zone fits as well.
constexpr size_t kMaxHostLength = 253;

bool ParseDecimal(std::string_view text, long long limit, long long* value) {
  if (text.empty() || text.size() > 9) return false;
  long long result = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    result = result * 10 + (c - '0');
  }
  if (result > limit) return false;
  *value = result;
  return true;
}

// "1500", "1500ms" or "2s" in milliseconds.
bool ParseInterval(std::string_view text, long long* ms) {
  long long scale = 1;
  if (text.size() > 2 && text.substr(text.size() - 2) == "ms") {
    text.remove_suffix(2);
  } else if (text.size() > 1 && text.back() == 's') {
    text.remove_suffix(1);
    scale = 1000;
  }
  long long value = 0;
  if (!ParseDecimal(text, 100000000, &value)) return false;
  *ms = value * scale;
  return true;
}

std::string Shown(std::string_view text) {
  std::string shown;
  for (char c : text.substr(0, 64)) {
    shown += static_cast<unsigned char>(c) < 0x20 || c == 0x7F ? '?' : c;
  }
  return "'" + shown + (text.size() > 64 ? "...'" : "'");
}

std::vector<std::string_view> Fields(std::string_view line) {
  std::vector<std::string_view> fields;
  size_t at = 0;
  while (at < line.size()) {
    const size_t start = line.find_first_not_of(" \t", at);
    if (start == std::string_view::npos) break;
    const size_t end = std::min(line.find_first_of(" \t", start), line.size());
    fields.push_back(line.substr(start, end - start));
    at = end;
  }
  return fields;
}

// The target of one line without its comment; false with `why` when it cannot be used.
bool ParseLine(std::string_view line, ExporterTarget* target, std::string* why) {
  const std::vector<std::string_view> fields = Fields(line);
  if (!CheckTargetHost(fields.front(), why)) return false;
  target->host = std::string(fields.front());
  bool have_protocol = false, have_port = false, have_interval = false;
  for (size_t i = 1; i < fields.size(); ++i) {
    const std::string_view field = fields[i];
    const size_t equals = field.find('=');
    if (equals == std::string_view::npos) {
      *why = Shown(field) + " is not KEY=VALUE (protocol=, port= or interval=)";
      return false;
    }
    const std::string_view key = field.substr(0, equals);
    const std::string_view value = field.substr(equals + 1);
    bool* seen = key == "protocol"   ? &have_protocol
                 : key == "port"     ? &have_port
                 : key == "interval" ? &have_interval
                                     : nullptr;
    if (seen == nullptr) {
      *why = "unknown key " + Shown(key) + " (protocol, port or interval)";
      return false;
    }
    if (*seen) {
      *why = "'" + std::string(key) + "' given twice";
      return false;
    }
    *seen = true;
    long long number = 0;
    if (key == "protocol") {
      if (value != "icmp" && value != "udp" && value != "tcp") {
        *why = "unknown protocol " + Shown(value) + " (icmp, udp or tcp)";
        return false;
      }
      target->protocol = std::string(value);
    } else if (key == "port") {
      if (!ParseDecimal(value, 65535, &number) || number == 0) {
        *why = "port " + Shown(value) + " is not a number from 1 to 65535";
        return false;
      }
      target->port = static_cast<int>(number);
    } else {
      if (!ParseInterval(value, &number) || number < kMonitorMinIntervalMs ||
          number > kMonitorMaxIntervalMs) {
        *why = "interval " + Shown(value) + " is not " + std::to_string(kMonitorMinIntervalMs) +
               " to " + std::to_string(kMonitorMaxIntervalMs) + " ms (as 1000, 1000ms or 1s)";
        return false;
      }
      target->interval_ms = static_cast<int>(number);
    }
  }
  if (have_port && target->protocol != "udp" && target->protocol != "tcp") {
    *why = "a port needs protocol=udp or protocol=tcp";
    return false;
  }
  return true;
}

}  // namespace

bool CheckTargetHost(std::string_view host, std::string* error) {
  if (host.empty()) {
    *error = "the host is empty";
    return false;
  }
  if (host.size() > kMaxHostLength) {
    *error = "the host is longer than " + std::to_string(kMaxHostLength) + " characters";
    return false;
  }
  for (char c : host) {
    const auto u = static_cast<unsigned char>(c);
    // Names (also non-ASCII ones, looked up in their ASCII form), IPv4 and IPv6 literals with a
    // zone; nothing that could be taken for an option, a path or a label's end.
    const bool fits = u >= 0x80 || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                      (c >= '0' && c <= '9') || std::strchr(".-_:[]%", c) != nullptr;
    if (!fits || c == '\0') {
      *error = "the host " + Shown(host) + " holds a character no host name or address has";
      return false;
    }
  }
  if (host.front() == '-') {
    *error = "the host " + Shown(host) + " begins with '-'";
    return false;
  }
  return true;
}

void ParseTargets(std::string_view text, const std::string& source,
                  std::vector<ExporterTarget>* targets, std::vector<std::string>* problems) {
  // Where each target came from, for the duplicate's message.
  std::vector<int> lines_of(targets->size(), 0);
  int number = 0;
  bool full = false;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    ++number;
    line = line.substr(0, line.find('#'));
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.find_first_not_of(" \t") == std::string_view::npos) continue;
    const std::string where = source + ":" + std::to_string(number) + ": ";
    if (full) {
      problems->push_back(where + "more than " + std::to_string(kMaxExporterTargets) +
                          " targets; this one and the rest are left out");
      return;
    }
    ExporterTarget target;
    std::string why;
    if (!ParseLine(line, &target, &why)) {
      problems->push_back(where + why);
      continue;
    }
    const auto same = std::find_if(targets->begin(), targets->end(),
                                   [&](const ExporterTarget& t) { return t.host == target.host; });
    if (same != targets->end()) {
      const int first = lines_of[static_cast<size_t>(same - targets->begin())];
      problems->push_back(where + Shown(target.host) + " is already a target" +
                          (first > 0 ? " (line " + std::to_string(first) + ")" : std::string()));
      continue;
    }
    targets->push_back(target);
    lines_of.push_back(number);
    full = targets->size() >= kMaxExporterTargets;
  }
}

bool ReadTargetsFile(const std::string& path, std::vector<ExporterTarget>* targets,
                     std::vector<std::string>* problems, std::string* error) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    *error = "cannot open the targets file " + path + ": " + SystemErrorText(errno);
    return false;
  }
  struct stat info {};
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    close(fd);
    *error = "the targets file " + path + " is not a regular file";
    return false;
  }
  if (static_cast<size_t>(info.st_size) > kMaxTargetsFileBytes) {
    close(fd);
    *error = "the targets file " + path + " is larger than 1 MiB";
    return false;
  }
  std::string text;
  char buffer[65536];
  ssize_t n;
  while ((n = read(fd, buffer, sizeof buffer)) > 0 && text.size() <= kMaxTargetsFileBytes) {
    text.append(buffer, static_cast<size_t>(n));
  }
  const int read_errno = errno;
  close(fd);
  if (n < 0) {
    *error = "cannot read the targets file " + path + ": " + SystemErrorText(read_errno);
    return false;
  }
  if (text.size() > kMaxTargetsFileBytes) {
    *error = "the targets file " + path + " is larger than 1 MiB";
    return false;
  }
  ParseTargets(text, path, targets, problems);
  return true;
}

}  // namespace korvelin
