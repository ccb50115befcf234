#pragma once
// A loopback stand-in for an HTTP service (the npm registry, a model
// catalogue, a provider API): a thread answers every request with one status,
// body and optional extra header lines (or with what a function gives for
// the request's path), counts the requests and keeps the last one's head and
// body. A silent one answers nothing and holds every connection open until
// it ends (a provider whose answer never comes).

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace qz::testing {

class FakeRegistry {
 public:
  struct Silent {};
  struct Answer {
    int status;
    std::string body;
  };
  using AnswerFor = std::function<Answer(const std::string& path)>;
  // `extra_headers`: further "Name: value\r\n" lines of the answer.
  FakeRegistry(int status, std::string body, std::string extra_headers = {})
      : FakeRegistry(status, std::move(body), std::move(extra_headers), false, {}) {}
  explicit FakeRegistry(Silent) : FakeRegistry(0, {}, {}, true, {}) {}
  // Called on the server's thread, one request at a time.
  explicit FakeRegistry(AnswerFor answer_for) : FakeRegistry(0, {}, {}, false, std::move(answer_for)) {}
  ~FakeRegistry() {
    ::shutdown(listener_, SHUT_RDWR);
    ::close(listener_);
    thread_.join();
    for (const int connection : held_) ::close(connection);
  }
  [[nodiscard]] std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  [[nodiscard]] int requests() const { return requests_.load(); }
  [[nodiscard]] std::string last_path() const {
    std::lock_guard lock(mutex_);
    return last_path_;
  }
  // The request line and headers of the last request.
  [[nodiscard]] std::string last_head() const {
    std::lock_guard lock(mutex_);
    return last_head_;
  }
  [[nodiscard]] std::string last_body() const {
    std::lock_guard lock(mutex_);
    return last_body_;
  }

 private:
  FakeRegistry(int status, std::string body, std::string extra_headers, bool silent, AnswerFor answer_for)
      : status_(status),
        silent_(silent),
        body_(std::move(body)),
        extra_headers_(std::move(extra_headers)),
        answer_for_(std::move(answer_for)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    socklen_t length = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    ::listen(listener_, 8);
    thread_ = std::thread([this] { serve(); });
  }

  void serve() {
    while (true) {
      const int connection = ::accept(listener_, nullptr, nullptr);
      if (connection < 0) return;
      std::string request;
      char buffer[1024];
      while (request.find("\r\n\r\n") == std::string::npos) {
        const ssize_t n = ::read(connection, buffer, sizeof buffer);
        if (n <= 0) break;
        request.append(buffer, static_cast<std::size_t>(n));
      }
      const auto head_end = request.find("\r\n\r\n");
      std::string head = request.substr(0, head_end);
      std::string body = head_end == std::string::npos ? std::string() : request.substr(head_end + 4);
      std::string lower_head = head;
      for (auto& c : lower_head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (const auto length_at = lower_head.find("\r\ncontent-length:"); length_at != std::string::npos) {
        const std::size_t length = std::stoul(head.substr(length_at + 17));
        while (body.size() < length) {
          const ssize_t n = ::read(connection, buffer, sizeof buffer);
          if (n <= 0) break;
          body.append(buffer, static_cast<std::size_t>(n));
        }
      }
      {
        std::lock_guard lock(mutex_);
        const auto space = request.find(' ');
        last_path_ = request.substr(space + 1, request.find(' ', space + 1) - space - 1);
        last_head_ = std::move(head);
        last_body_ = std::move(body);
      }
      ++requests_;
      if (silent_) {
        held_.push_back(connection);
        continue;
      }
      Answer answer{status_, body_};
      if (answer_for_) answer = answer_for_(last_path());
      const std::string response = "HTTP/1.1 " + std::to_string(answer.status) +
                                   " X\r\nContent-Type: application/json\r\nConnection: close\r\n" + extra_headers_ + "Content-Length: " +
                                   std::to_string(answer.body.size()) + "\r\n\r\n" + answer.body;
      (void)::write(connection, response.data(), response.size());
      ::close(connection);
    }
  }

  int status_;
  bool silent_;
  std::vector<int> held_;
  std::string body_;
  std::string extra_headers_;
  AnswerFor answer_for_;
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<int> requests_{0};
  mutable std::mutex mutex_;
  std::string last_path_;
  std::string last_head_;
  std::string last_body_;
  std::thread thread_;
};

}  // namespace qz::testing
