// A plain-http server on a loopback port for tests of the transport: each connection gets
// the next of the given answers, written whole as soon as the request head is in, and is
// then closed. Connections past the last answer are not accepted.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

class LocalServer {
 public:
  explicit LocalServer(std::vector<std::string> answers) : answers_(std::move(answers)) {
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
        listen(listener_, 4) != 0 ||
        getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      return;
    }
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~LocalServer() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (listener_ >= 0) close(listener_);
  }

  // 0 when no port could be had.
  int port() const { return port_; }
  std::string Url(const std::string& path = "/") const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  // How many requests came in. Counted before the answer goes out, so a client that has
  // read an answer, or gave up after its head, sees its own request counted.
  int served() const { return served_; }

 private:
  // Waits up to 100 ms for fd to be readable; false when it is not, or the server stops.
  bool readable(int fd) {
    pollfd p{fd, POLLIN, 0};
    return !stop_ && poll(&p, 1, 100) == 1;
  }

  void serve() {
    for (const std::string& answer : answers_) {
      while (!stop_ && !readable(listener_)) {
      }
      if (stop_) return;
      int conn = accept(listener_, nullptr, nullptr);
      if (conn < 0) return;
      timeval limit{10, 0};  // a client that stops reading does not hold the test up for good
      setsockopt(conn, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
      std::string request;
      char buf[4096];
      while (!stop_ && request.find("\r\n\r\n") == std::string::npos) {
        if (!readable(conn)) continue;
        ssize_t n = read(conn, buf, sizeof buf);
        if (n <= 0) break;
        request.append(buf, static_cast<size_t>(n));
      }
      ++served_;
      for (size_t at = 0; at < answer.size();) {
        ssize_t n = send(conn, answer.data() + at, answer.size() - at, MSG_NOSIGNAL);
        if (n <= 0) break;
        at += static_cast<size_t>(n);
      }
      shutdown(conn, SHUT_WR);
      // Until the client closes: closing first could reset what it has not read yet.
      while (readable(conn) && read(conn, buf, sizeof buf) > 0) {
      }
      close(conn);
    }
  }

  std::vector<std::string> answers_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_ = false;
  std::atomic<int> served_ = 0;
  std::thread thread_;
};
