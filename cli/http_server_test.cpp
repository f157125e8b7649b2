// The exporter's HTTP server on real loopback sockets: answers, refusals, and clients that are
// slow, silent, many or never read.
#include "cli/http_server.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "testing/http_test_client.h"

namespace korvelin {
namespace {

using Clock = std::chrono::steady_clock;

int Connect(uint16_t port) { return testing::ConnectLoopback(port); }

std::string ReadToEnd(int fd, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
  return testing::ReadUntilClosed(fd, limit);
}

std::string Exchange(uint16_t port, const std::string& request) {
  return testing::HttpExchange(port, request);
}

class HttpServerTest : public ::testing::Test {
 protected:
  void Start(HttpServerLimits limits = {}) {
    server_ = std::make_unique<HttpServer>(limits);
    std::string error;
    ASSERT_TRUE(server_->Listen("127.0.0.1:0", &error)) << error;
    thread_ = std::thread([this] {
      server_->Serve([this](const HttpRequest& request) {
        ++handled_;
        HttpResponse response;
        if (request.path == "/big") {
          response.body = std::string(8 << 20, 'x');
        } else if (request.path == "/echo") {
          response.body = request.method + " " + request.accept;
        } else {
          response.status = 404;
          response.body = "not here";
        }
        return response;
      });
    });
  }
  void TearDown() override {
    if (server_ == nullptr) return;
    server_->Stop();
    thread_.join();
  }
  uint16_t port() const { return server_->port(); }

  std::unique_ptr<HttpServer> server_;
  std::thread thread_;
  std::atomic<int> handled_{0};
};

TEST_F(HttpServerTest, AnswersAndRefusals) {
  Start();
  const struct {
    std::string request;
    std::string starts;  // the answer's first bytes
    std::string holds;   // a part of the answer
  } cases[] = {
      {"GET /echo HTTP/1.1\r\nHost: a\r\nAccept: text/plain\r\n\r\n", "HTTP/1.1 200 OK\r\n",
       "\r\n\r\nGET text/plain"},
      {"GET /elsewhere HTTP/1.0\r\n\r\n", "HTTP/1.1 404 Not Found\r\n", "not here"},
      {"HEAD /echo HTTP/1.1\r\nHost: a\r\n\r\n", "HTTP/1.1 200 OK\r\n", "Content-Length: 5\r\n"},
      {"POST /echo HTTP/1.1\r\nHost: a\r\n\r\n", "HTTP/1.1 405 Method Not Allowed\r\n",
       "Allow: GET, HEAD\r\n"},
      {"GET /echo HTTP/1.1\r\n\r\n", "HTTP/1.1 400 Bad Request\r\n", "without Host"},
      {std::string("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03\r\n\r\n", 15),
       "HTTP/1.1 400 Bad Request\r\n", "Connection: close"},
      {"GET /echo HTTP/1.1\r\nHost: a\r\nX: " + std::string(20000, 'x') + "\r\n\r\n",
       "HTTP/1.1 431 Request Header Fields Too Large\r\n", "8 KiB"},
  };
  for (const auto& c : cases) {
    const std::string answer = Exchange(port(), c.request);
    EXPECT_EQ(answer.substr(0, c.starts.size()), c.starts) << c.request.substr(0, 60);
    EXPECT_NE(answer.find(c.holds), std::string::npos) << answer.substr(0, 300);
  }
  // HEAD sends no body; every answer closes its connection.
  const std::string head = Exchange(port(), "HEAD /echo HTTP/1.1\r\nHost: a\r\n\r\n");
  EXPECT_EQ(head.substr(head.size() - 4), "\r\n\r\n");
  EXPECT_NE(head.find("Connection: close\r\n"), std::string::npos);
}

TEST_F(HttpServerTest, TricklingClientIsDroppedWhileOthersAreAnswered) {
  HttpServerLimits limits;
  limits.request_timeout_ms = 1500;
  Start(limits);
  const int slow = Connect(port());
  ASSERT_GE(slow, 0);
  const std::string request = "GET /echo HTTP/1.1\r\nHost: a\r\n\r\n";
  const auto started = Clock::now();
  bool closed = false;
  // A byte every 200 ms: each byte comes well within any idle time-out, but the whole head
  // would take 6 s.
  for (size_t i = 0; i < request.size() && Clock::now() - started < std::chrono::seconds(4); ++i) {
    if (send(slow, &request[i], 1, MSG_NOSIGNAL) != 1) {
      closed = true;
      break;
    }
    if (i == 2) {
      // Meanwhile a scraper is answered at once.
      EXPECT_EQ(Exchange(port(), request).substr(0, 15), "HTTP/1.1 200 OK");
    }
    pollfd wait{slow, POLLIN, 0};
    if (poll(&wait, 1, 200) > 0) {
      const std::string said = ReadToEnd(slow, std::chrono::milliseconds(500));
      EXPECT_EQ(said.substr(0, 24), "HTTP/1.1 408 Request Tim") << said;
      closed = true;
      break;
    }
  }
  const auto held = Clock::now() - started;
  close(slow);
  EXPECT_TRUE(closed);
  EXPECT_GE(held, std::chrono::milliseconds(1400));
  EXPECT_LT(held, std::chrono::milliseconds(3500));
  EXPECT_EQ(handled_, 1);
}

TEST_F(HttpServerTest, ManySilentConnectionsCannotLockOutAScraper) {
  Start();
  std::vector<int> idle;
  for (int i = 0; i < 100; ++i) {
    const int fd = Connect(port());
    ASSERT_GE(fd, 0) << i;
    idle.push_back(fd);
  }
  // The newest connections push out the oldest idle ones; a scraper after them is answered
  // before any of them times out, so not because one did.
  const auto started = Clock::now();
  const std::string answer = Exchange(port(), "GET /echo HTTP/1.1\r\nHost: a\r\n\r\n");
  EXPECT_EQ(answer.substr(0, 15), "HTTP/1.1 200 OK");
  EXPECT_LT(Clock::now() - started,
            std::chrono::milliseconds(HttpServerLimits().request_timeout_ms));
  // Of the hundred at most the server's slots are still open; the others were closed.
  int open = 0;
  for (int fd : idle) {
    pollfd wait{fd, POLLIN, 0};
    char byte;
    if (poll(&wait, 1, 0) == 0 || recv(fd, &byte, 1, MSG_DONTWAIT) > 0) ++open;
    close(fd);
  }
  EXPECT_LE(open, HttpServerLimits().max_connections);
}

TEST_F(HttpServerTest, ClientThatNeverReadsItsAnswerIsDropped) {
  HttpServerLimits limits;
  limits.response_timeout_ms = 1000;
  Start(limits);
  const int lazy = Connect(port());
  ASSERT_GE(lazy, 0);
  const int small = 4096;
  setsockopt(lazy, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  const std::string request = "GET /big HTTP/1.1\r\nHost: a\r\n\r\n";
  ASSERT_EQ(write(lazy, request.data(), request.size()), static_cast<ssize_t>(request.size()));
  // While 8 MiB wait for the lazy reader, others are answered.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(Exchange(port(), "GET /echo HTTP/1.1\r\nHost: a\r\n\r\n").substr(0, 15),
            "HTTP/1.1 200 OK");
  // After the answer's time the server gives up: reading now ends well short of 8 MiB.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  const std::string got = ReadToEnd(lazy, std::chrono::seconds(3));
  close(lazy);
  EXPECT_LT(got.size(), size_t{8 << 20});
}

TEST(HttpServerIpv6Test, ListensOnTheIpv6Loopback) {
  HttpServer server;
  std::string error;
  if (!server.Listen("[::1]:0", &error)) GTEST_SKIP() << "no IPv6 loopback here: " << error;
  std::thread serving([&] {
    server.Serve([](const HttpRequest& request) {
      HttpResponse response;
      response.body = "v6 " + request.path;
      return response;
    });
  });
  const int fd = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in6 to{};
  to.sin6_family = AF_INET6;
  to.sin6_port = htons(server.port());
  to.sin6_addr = in6addr_loopback;
  ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
  const std::string request = "GET /metrics HTTP/1.1\r\nHost: [::1]\r\n\r\n";
  ASSERT_EQ(write(fd, request.data(), request.size()), static_cast<ssize_t>(request.size()));
  const std::string answer = ReadToEnd(fd);
  close(fd);
  server.Stop();
  serving.join();
  EXPECT_EQ(answer.substr(0, 15), "HTTP/1.1 200 OK");
  EXPECT_EQ(answer.substr(answer.size() - 11), "v6 /metrics");
}

TEST(ListenAddressTest, NumericAddressesOnly) {
  const struct {
    const char* text;
    bool ok;
    int family;
  } cases[] = {
      {"127.0.0.1:9842", true, AF_INET},
      {"0.0.0.0:9842", true, AF_INET},
      {"[::1]:9842", true, AF_INET6},
      {"[::]:1", true, AF_INET6},
      {"127.0.0.1:0", true, AF_INET},
      {"localhost:9842", false, 0},
      {"::1:9842", false, 0},
      {"127.0.0.1", false, 0},
      {"127.0.0.1:65536", false, 0},
      {"127.0.0.1:-1", false, 0},
      {"127.0.0.1:", false, 0},
      {":9842", false, 0},
      {"[::1]", false, 0},
      {"[127.0.0.1]:80", false, 0},
  };
  for (const auto& c : cases) {
    sockaddr_storage address{};
    socklen_t length = 0;
    std::string error;
    EXPECT_EQ(ParseListenAddress(c.text, &address, &length, &error), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(address.ss_family, c.family) << c.text;
    } else {
      EXPECT_NE(error.find('\''), std::string::npos) << c.text;
    }
  }
}

}  // namespace
}  // namespace korvelin
