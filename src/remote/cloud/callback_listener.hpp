#pragma once
// The one-shot loopback listener of a browser sign-in: a TCP listener on
// 127.0.0.1 at a random port of 49152-65535, the wait for the browser's one
// connection, one read of its request and the answer. No SO_REUSEADDR: another program's socket on
// the port makes the attempt draw another port instead of sharing it.
//
// Everything runs on the caller's executor; closing the listener (or
// destroying it) ends its waits.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace qz::remote::cloud {

inline constexpr int kPortReservationAttempts = 128;
inline constexpr std::size_t kCallbackReadLimit = 8192;

// The port of a random 32-bit draw: its top 14 bits with the two high bits of
// a 16-bit port set.
[[nodiscard]] constexpr std::uint16_t callback_port_of(std::uint32_t draw) {
  return static_cast<std::uint16_t>((draw >> 18) | 0xC000u);
}

class CallbackListener {
 public:
  // "Could not reserve a secure local callback port. On Windows, allow
  // Quillarbor through the firewall and try again." after every attempt failed.
  static Result<CallbackListener, std::string> reserve(const boost::asio::any_io_executor& executor);

  [[nodiscard]] std::uint16_t port() const { return port_; }

  enum class WaitEnd : unsigned char { kAccepted, kTimedOut, kFailed };
  struct Accepted {
    WaitEnd end = WaitEnd::kFailed;
    std::optional<boost::asio::ip::tcp::socket> socket;
  };
  // The first connection within `limit`.
  boost::asio::awaitable<Accepted> wait_for_callback_connection(std::chrono::milliseconds limit);

 private:
  CallbackListener(boost::asio::ip::tcp::acceptor listener, std::uint16_t port)
      : listener_(std::move(listener)), port_(port) {}

  boost::asio::ip::tcp::acceptor listener_;
  std::uint16_t port_ = 0;
};

// 127.0.0.0/8 or exactly ::1.
[[nodiscard]] bool is_loopback_peer(const boost::asio::ip::tcp::socket& socket);

enum class CallbackReadEnd : unsigned char { kRead, kTimedOut, kFailed };
struct CallbackRead {
  CallbackReadEnd end = CallbackReadEnd::kFailed;
  std::string bytes;  // empty when the browser closed without sending
};
// One read of at most kCallbackReadLimit bytes within `limit`.
boost::asio::awaitable<CallbackRead> read_callback_request(boost::asio::ip::tcp::socket& socket,
                                                           std::chrono::milliseconds limit);

// Writes `answer` whole and shuts the sending side; errors are ignored, since
// the sign-in's outcome does not depend on the browser receiving the page.
boost::asio::awaitable<void> send_callback_answer(boost::asio::ip::tcp::socket& socket, std::string answer);

}  // namespace qz::remote::cloud
