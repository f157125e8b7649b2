// The request head parser: what scrapers and browsers send, and what a hostile client sends.
#include "cli/http_request.h"

#include <gtest/gtest.h>

namespace korvelin {
namespace {

TEST(HttpRequestTest, HeadsAreReadOrRefused) {
  const struct {
    std::string bytes;
    HttpHeadStatus status;
    const char* path = "";    // for kComplete
    const char* accept = "";  // for kComplete
  } cases[] = {
      // What Prometheus sends.
      {"GET /metrics HTTP/1.1\r\nHost: 127.0.0.1:9842\r\nUser-Agent: Prometheus/2.42.0\r\n"
       "Accept: application/openmetrics-text;version=1.0.0,text/plain;version=0.0.4;q=0.5\r\n"
       "Accept-Encoding: gzip\r\nX-Prometheus-Scrape-Timeout-Seconds: 10\r\n\r\n",
       HttpHeadStatus::kComplete, "/metrics",
       "application/openmetrics-text;version=1.0.0,text/plain;version=0.0.4;q=0.5"},
      {"GET / HTTP/1.0\r\n\r\n", HttpHeadStatus::kComplete, "/", ""},
      {"HEAD /metrics?x=1 HTTP/1.1\nHost: a\n\n", HttpHeadStatus::kComplete, "/metrics", ""},
      {"\r\nGET /metrics HTTP/1.1\r\nhost:a\r\nAccept: a/b\r\nAccept: c/d\r\n\r\n",
       HttpHeadStatus::kComplete, "/metrics", "a/b, c/d"},
      {"GET /metrics HTTP/1.1\r\nHost: a\r\nContent-Length: 0\r\n\r\n", HttpHeadStatus::kComplete,
       "/metrics", ""},
      {"POST /metrics HTTP/1.1\r\nHost: a\r\n\r\n", HttpHeadStatus::kComplete, "/metrics", ""},
      // Not there yet.
      {"", HttpHeadStatus::kIncomplete},
      {"GET /metrics HTTP/1.1\r\nHost: a\r\n", HttpHeadStatus::kIncomplete},
      {"GET /met", HttpHeadStatus::kIncomplete},
      // Malformed.
      {"GET /metrics\r\n\r\n", HttpHeadStatus::kBad},
      {"GET  /metrics HTTP/1.1\r\nHost: a\r\n\r\n", HttpHeadStatus::kBad},
      {"GET /metrics HTTP/2.0\r\nHost: a\r\n\r\n", HttpHeadStatus::kBad},
      {"PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n", HttpHeadStatus::kBad},
      {"GET http://a/metrics HTTP/1.1\r\nHost: a\r\n\r\n", HttpHeadStatus::kBad},
      {"GET /met\x01rics HTTP/1.1\r\nHost: a\r\n\r\n", HttpHeadStatus::kBad},
      {"GET /m\xc3\xa9trics HTTP/1.1\r\nHost: a\r\n\r\n", HttpHeadStatus::kBad},
      {"G(T /metrics HTTP/1.1\r\nHost: a\r\n\r\n", HttpHeadStatus::kBad},
      {"GET /metrics HTTP/1.1\r\n\r\n", HttpHeadStatus::kBad},
      {"GET /metrics HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", HttpHeadStatus::kBad},
      {"GET /metrics HTTP/1.1\r\nHost: a\r\nNoColon\r\n\r\n", HttpHeadStatus::kBad},
      {"GET /metrics HTTP/1.1\r\nHost : a\r\n\r\n", HttpHeadStatus::kBad},
      {"GET /metrics HTTP/1.1\r\nHost: a\r\nX: 1\r\n  folded\r\n\r\n", HttpHeadStatus::kBad},
      {"GET /metrics HTTP/1.1\r\nHost: a\r\nX: a\x01z\r\n\r\n", HttpHeadStatus::kBad},
      {"GET /metrics HTTP/1.1\r\nHost: a\r\nContent-Length: 5\r\n\r\nhello", HttpHeadStatus::kBad},
      {"GET /metrics HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n",
       HttpHeadStatus::kBad},
      {std::string("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03\r\n\r\n", 15),
       HttpHeadStatus::kBad},
      // Too long without an end.
      {"GET /metrics HTTP/1.1\r\nHost: a\r\nX: " + std::string(kMaxHttpHeadBytes, 'x'),
       HttpHeadStatus::kTooLarge},
      {std::string(kMaxHttpHeadBytes, '\n'), HttpHeadStatus::kTooLarge},
      {"GET /metrics HTTP/1.1\r\nHost: a\r\nX: " + std::string(kMaxHttpHeadBytes, 'x') + "\r\n\r\n",
       HttpHeadStatus::kTooLarge},
  };
  for (const auto& c : cases) {
    HttpRequest request;
    request.path = "untouched";
    std::string error;
    const HttpHeadStatus status = ParseHttpHead(c.bytes, &request, &error);
    EXPECT_EQ(status, c.status) << c.bytes.substr(0, 80);
    if (status == HttpHeadStatus::kComplete) {
      EXPECT_EQ(request.path, c.path) << c.bytes.substr(0, 80);
      EXPECT_EQ(request.accept, c.accept) << c.bytes.substr(0, 80);
    } else {
      EXPECT_EQ(request.path, "untouched");
    }
    if (status == HttpHeadStatus::kBad) {
      EXPECT_FALSE(error.empty()) << c.bytes.substr(0, 80);
    }
  }
}

}  // namespace
}  // namespace korvelin
