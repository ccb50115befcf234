/*
 * Plays an HTTP server for a single connection: the constructor opens the listener and starts a
 * thread, which reads one request, runs the hook, stores head and body, then answers or stays
 * silent. The test reads the stored parts from its own thread under the mutex. Set on_request
 * before a client connects, because the serving thread reads it without the lock.
 */
#pragma once
// The approval server as a hook script meets it: one loopback listener.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace qz::testing {

// A loopback stand-in for the approval server: answers one request with one
// status and body, and keeps its head and body. With `silent` it accepts and
// never answers.
class FakeApprovalServer {
 public:
  FakeApprovalServer(int status, std::string body, bool silent = false)
      : status_(status), body_(std::move(body)), silent_(silent) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The port stays zero, so the kernel picks a free one and getsockname reads it back below.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    socklen_t length = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    ::listen(listener_, 8);
    // Started in the constructor body, when every member is already initialised, including those
    // declared after thread_.
    thread_ = std::thread([this] { serve(); });
  }
  ~FakeApprovalServer() {
    ::shutdown(listener_, SHUT_RDWR);
    ::close(listener_);
    // Shutting down the listener wakes a pending accept, but a silent connection holds this join
    // until the client closes its end.
    thread_.join();
  }
  [[nodiscard]] std::uint16_t port() const { return port_; }
  [[nodiscard]] std::string head() const {
    std::lock_guard lock(mutex_);
    return head_;
  }
  [[nodiscard]] std::string body() const {
    std::lock_guard lock(mutex_);
    return request_body_;
  }
  // Runs on the server's thread once a request is read, before the answer:
  // while the hook's client still waits for it.
  void on_request(std::function<void()> look) { on_request_ = std::move(look); }

 private:
  void serve() {
    const int connection = ::accept(listener_, nullptr, nullptr);
    if (connection < 0) return;
    std::string request;
    char buffer[4096];
    std::size_t header_end = std::string::npos;
    std::size_t wanted = 0;
    while (true) {
      if (header_end == std::string::npos && (header_end = request.find("\r\n\r\n")) != std::string::npos) {
        auto at = request.find("Content-Length: ");
        if (at == std::string::npos) at = request.find("content-length: ");
        // 16 is the length of "Content-Length: "; without that header the body counts as empty.
        wanted = at == std::string::npos ? 0 : std::stoul(request.substr(at + 16));
      }
      // With header_end 50 and wanted 10, reading stops once 64 bytes are in, the 4 being the
      // blank line's separator.
      if (header_end != std::string::npos && request.size() >= header_end + 4 + wanted) break;
      const ssize_t n = ::read(connection, buffer, sizeof buffer);
      if (n <= 0) break;
      request.append(buffer, static_cast<std::size_t>(n));
    }
    // head() and body() are still empty if called from here, as they are filled just below.
    if (on_request_) on_request_();
    {
      std::lock_guard lock(mutex_);
      if (header_end != std::string::npos) {
        head_ = request.substr(0, header_end);
        request_body_ = request.substr(header_end + 4);
      }
    }
    if (silent_) {
      char drain[16];
      // Discards input until the client closes or the read fails.
      while (::read(connection, drain, sizeof drain) > 0) {
      }
    } else {
      const std::string reply = "HTTP/1.1 " + std::to_string(status_) + " X\r\nContent-Type: application/json\r\n" +
                                "Content-Length: " + std::to_string(body_.size()) + "\r\nConnection: close\r\n\r\n" +
                                body_;
      (void)::write(connection, reply.data(), reply.size());
    }
    ::close(connection);
  }

  int status_;
  std::string body_;
  bool silent_;
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::string head_;
  std::string request_body_;
  std::function<void()> on_request_;
};

}  // namespace qz::testing
