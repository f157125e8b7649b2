// For tests: a plain HTTP/1.1 client on TCP over IPv4 loopback, in the test's own network
// namespace or in another one (a namespace file such as /run/netns/NAME: the socket is made on a
// thread that entered it, and stays there). Every read has a deadline. Header-only; tests only.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

namespace korvelin::testing {

// A connected socket to 127.0.0.1:`port`, or -1.
inline int ConnectLoopback(uint16_t port, const std::string& netns = std::string()) {
  int fd = -1;
  auto connect_here = [&] {
    if (!netns.empty()) {
      const int ns = open(netns.c_str(), O_RDONLY | O_CLOEXEC);
      if (ns < 0) return;
      const bool entered = setns(ns, CLONE_NEWNET) == 0;
      close(ns);
      if (!entered) return;
    }
    fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
      close(fd);
      fd = -1;
    }
  };
  if (netns.empty()) {
    connect_here();
  } else {
    std::thread(connect_here).join();
  }
  return fd;
}

// Reads until the peer closes or `limit` passes.
inline std::string ReadUntilClosed(int fd,
                                   std::chrono::milliseconds limit = std::chrono::seconds(5)) {
  std::string text;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          deadline - std::chrono::steady_clock::now())
                          .count();
    pollfd wait{fd, POLLIN, 0};
    if (left <= 0 || poll(&wait, 1, static_cast<int>(left)) <= 0) break;
    char buffer[65536];
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    text.append(buffer, static_cast<size_t>(n));
  }
  return text;
}

// Sends `request` as it is and returns the whole answer ("no connection" when none was made).
inline std::string HttpExchange(uint16_t port, const std::string& request,
                                const std::string& netns = std::string(),
                                std::chrono::milliseconds limit = std::chrono::seconds(5)) {
  const int fd = ConnectLoopback(port, netns);
  if (fd < 0) return "no connection";
  if (!request.empty() && send(fd, request.data(), request.size(), MSG_NOSIGNAL) < 0) {
    close(fd);
    return "send failed";
  }
  std::string answer = ReadUntilClosed(fd, limit);
  close(fd);
  return answer;
}

// GET `target` with an optional Accept header; the whole answer.
inline std::string HttpGet(uint16_t port, const std::string& target,
                           const std::string& netns = std::string(),
                           const std::string& accept = std::string()) {
  return HttpExchange(port,
                      "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" +
                          (accept.empty() ? "" : "Accept: " + accept + "\r\n") +
                          "Connection: close\r\n\r\n",
                      netns);
}

// The body of an HTTP answer (after the empty line), or "" when it has none.
inline std::string HttpBody(const std::string& answer) {
  const size_t end = answer.find("\r\n\r\n");
  return end == std::string::npos ? std::string() : answer.substr(end + 4);
}

}  // namespace korvelin::testing
