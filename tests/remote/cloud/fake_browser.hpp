#pragma once
// A browser for sign-in tests: the opener it hands out records the URL and,
// on a thread of its own, asks the cloud's page for its redirect and then
// calls the desktop's callback with the request its `request_for` writes
// (an honest GET by default), keeping whatever the desktop answers.

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "remote/cloud/browser_sign_in.hpp"
#include "remote/cloud/web_url.hpp"

namespace qz::remote::cloud::testing {

class FakeBrowser {
 public:
  // A request text that makes the browser connect, send nothing and wait.
  static constexpr const char* kSilent = "<silent>";

  // Builds the raw callback request from the redirect's path and query.
  std::function<std::string(const std::string& target)> request_for = [](const std::string& target) {
    return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nUser-Agent: fake\r\n\r\n";
  };
  // When false the opener only records, and nobody comes back.
  bool visits = true;

  ~FakeBrowser() { join(); }

  BrowserOpener opener() {
    return [this](std::string_view url) -> Result<void, std::string> {
      std::lock_guard lock(mutex_);
      opened_.emplace_back(url);
      if (visits) visitors_.emplace_back([this, target = std::string(url)] { visit(target); });
      return {};
    };
  }

  void join() {
    std::vector<std::thread> visitors;
    {
      std::lock_guard lock(mutex_);
      visitors.swap(visitors_);
    }
    for (auto& visitor : visitors) visitor.join();
  }

  [[nodiscard]] std::vector<std::string> opened() {
    std::lock_guard lock(mutex_);
    return opened_;
  }
  // What the desktop answered the last callback (joins the visits first).
  [[nodiscard]] std::string answer() {
    join();
    std::lock_guard lock(mutex_);
    return answer_;
  }

 private:
  static std::string exchange(std::uint16_t port, const std::string& request) {
    namespace asio = boost::asio;
    asio::io_context context;
    asio::ip::tcp::socket socket(context);
    boost::system::error_code error;
    socket.connect({asio::ip::address_v4::loopback(), port}, error);
    if (error) return {};
    if (request != kSilent) {
      asio::write(socket, asio::buffer(request), error);
      // A browser that gives up without a request closes its side.
      if (request.empty()) socket.shutdown(asio::ip::tcp::socket::shutdown_send, error);
    }
    std::string reply;
    char buffer[4096];
    for (;;) {
      const std::size_t n = socket.read_some(asio::buffer(buffer), error);
      reply.append(buffer, n);
      if (error) break;
    }
    return reply;
  }

  void visit(const std::string& url) {
    const auto page = parse_web_url(url);
    if (!page || !page->port) return;
    const std::string redirect =
        exchange(static_cast<std::uint16_t>(std::stoi(*page->port)),
                 "GET " + page->path + (page->query ? "?" + *page->query : "") +
                     " HTTP/1.1\r\nHost: " + page->authority() + "\r\nConnection: close\r\n\r\n");
    const std::size_t at = redirect.find("Location: ");
    if (at == std::string::npos) return;
    const auto callback = parse_web_url(redirect.substr(at + 10, redirect.find("\r\n", at) - at - 10));
    if (!callback || !callback->port) return;
    const std::string target = callback->path + (callback->query ? "?" + *callback->query : "");
    std::string answer = exchange(static_cast<std::uint16_t>(std::stoi(*callback->port)), request_for(target));
    std::lock_guard lock(mutex_);
    answer_ = std::move(answer);
  }

  std::mutex mutex_;
  std::vector<std::string> opened_;
  std::vector<std::thread> visitors_;
  std::string answer_;
};

}  // namespace qz::remote::cloud::testing
