#include "cli/http_request.h"

#include <vector>

namespace korvelin {
namespace {

// RFC 9110 tchar.
bool IsTokenChar(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return c != '\0' && std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool IsToken(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (!IsTokenChar(c)) return false;
  }
  return true;
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

std::string_view TrimWhiteSpace(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

HttpHeadStatus Bad(std::string* error, const char* why) {
  *error = why;
  return HttpHeadStatus::kBad;
}

}  // namespace

HttpHeadStatus ParseHttpHead(std::string_view bytes, HttpRequest* request, std::string* error) {
  // The lines up to the empty one, without their line ends.
  std::vector<std::string_view> lines;
  size_t at = 0;
  bool ended = false;
  while (at < bytes.size() && at < kMaxHttpHeadBytes) {
    const size_t lf = bytes.find('\n', at);
    if (lf == std::string_view::npos || lf >= kMaxHttpHeadBytes) break;
    std::string_view line = bytes.substr(at, lf - at);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    at = lf + 1;
    // Empty lines before the request line are to be ignored (RFC 9112 2.2).
    if (line.empty() && lines.empty()) continue;
    if (line.empty()) {
      ended = true;
      break;
    }
    lines.push_back(line);
  }
  if (!ended) {
    return bytes.size() >= kMaxHttpHeadBytes ? HttpHeadStatus::kTooLarge
                                             : HttpHeadStatus::kIncomplete;
  }

  const std::string_view line = lines.front();
  const size_t first_space = line.find(' ');
  const size_t last_space = line.rfind(' ');
  if (first_space == std::string_view::npos || first_space == last_space) {
    return Bad(error, "the request line is not 'METHOD TARGET VERSION'");
  }
  const std::string_view method = line.substr(0, first_space);
  const std::string_view target = line.substr(first_space + 1, last_space - first_space - 1);
  const std::string_view version = line.substr(last_space + 1);
  if (!IsToken(method)) return Bad(error, "the method is not a token");
  if (version != "HTTP/1.1" && version != "HTTP/1.0") {
    return Bad(error, "the version is not HTTP/1.0 or HTTP/1.1");
  }
  if (target.empty() || target.front() != '/') return Bad(error, "the target is not a path");
  for (char c : target) {
    const auto u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u == 0x7F || u >= 0x80) return Bad(error, "the target holds a control");
  }

  std::string accept;
  bool host = false;
  for (size_t i = 1; i < lines.size(); ++i) {
    const std::string_view field = lines[i];
    if (field.front() == ' ' || field.front() == '\t') return Bad(error, "a folded header field");
    const size_t colon = field.find(':');
    if (colon == std::string_view::npos) return Bad(error, "a header field without a colon");
    const std::string_view name = field.substr(0, colon);
    if (!IsToken(name)) return Bad(error, "a header field name is not a token");
    const std::string_view value = TrimWhiteSpace(field.substr(colon + 1));
    for (char c : value) {
      const auto u = static_cast<unsigned char>(c);
      if ((u < 0x20 && c != '\t') || u == 0x7F) return Bad(error, "a control in a header field");
    }
    if (EqualsNoCase(name, "Host")) {
      if (host) return Bad(error, "more than one Host field");
      host = true;
    } else if (EqualsNoCase(name, "Accept")) {
      if (!accept.empty() && !value.empty()) accept += ", ";
      accept += value;
    } else if (EqualsNoCase(name, "Transfer-Encoding")) {
      return Bad(error, "a request with a body");
    } else if (EqualsNoCase(name, "Content-Length")) {
      if (value.find_first_not_of('0') != std::string_view::npos || value.empty()) {
        return Bad(error, "a request with a body");
      }
    }
  }
  if (version == "HTTP/1.1" && !host) return Bad(error, "an HTTP/1.1 request without Host");

  request->method = std::string(method);
  request->path = std::string(target.substr(0, target.find('?')));
  request->accept = std::move(accept);
  return HttpHeadStatus::kComplete;
}

}  // namespace korvelin
