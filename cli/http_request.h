// The head of an HTTP/1.x request as the exporter's server reads it: the request line and the
// header fields, strictly (RFC 9112), from bytes that may still be arriving. Only what the
// exporter needs is kept (method, path, Accept); a body is refused, since no request the
// exporter answers has one.
//
// Threading: pure functions.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace korvelin {

// The longest head (request line and header fields with their line ends) that is read.
inline constexpr size_t kMaxHttpHeadBytes = 8192;

struct HttpRequest {
  std::string method;  // "GET", as sent (methods are case-sensitive)
  std::string path;    // the origin-form target without its query: "/metrics"
  std::string accept;  // the Accept fields joined by ", "; empty when none
};

enum class HttpHeadStatus {
  kIncomplete,  // no empty line yet and still within kMaxHttpHeadBytes: read on
  kComplete,    // `request` filled in
  kTooLarge,    // no end within kMaxHttpHeadBytes: answer 431
  kBad,         // malformed: answer 400; `error` says why
};

// Reads the head at the start of `bytes` (what has arrived so far). Lines end in CR LF; a bare
// LF is taken as a line end too, as RFC 9112 allows. Refused: a request line that is not
// "METHOD SP /path SP HTTP/1.0|1.1", a target that is not origin-form, controls or spaces in the
// target, a field without a name or colon, white space before a colon, a folded field, an
// HTTP/1.1 request without Host, and any Transfer-Encoding or a Content-Length other than 0.
// `request` is changed only on kComplete.
HttpHeadStatus ParseHttpHead(std::string_view bytes, HttpRequest* request, std::string* error);

}  // namespace korvelin
