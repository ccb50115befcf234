#pragma once
// One HTTP exchange awaited on the caller's executor: method, URL, ordered
// headers and body out; the head (status and header lines) first, then either
// the whole body (capped) or the body as a stream of chunks.
//
// Transfers run on one process-wide engine thread that drives a libcurl
// multi handle; no runtime or blocking-pool thread waits for a server. The
// awaiting coroutine resumes on its own executor. Cancelling the
// awaiting coroutine, or destroying an AsyncExchange, takes the transfer off
// the engine and closes its connection. No connection outlives its exchange;
// no redirect is followed (a 3xx is a head like any other); no proxy is used
// for loopback addresses. A header value holding a CR, LF or NUL is refused
// before anything is sent. Failure texts are libcurl's and never quote a
// header value.

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/result.hpp"

namespace qz::http {

struct HeaderField {
  std::string name;
  std::string value;
};

struct ExchangeRequest {
  std::string method = "GET";
  std::string url;
  // Sent in this order, after the ones libcurl adds itself (Host, Accept).
  std::vector<HeaderField> headers;
  // Sent as given when the method is neither GET nor HEAD (an empty body
  // included); HEAD waits for no body.
  std::string body;
  // Comma-separated schemes the URL may use.
  std::string protocols = "https";
  std::chrono::milliseconds connect_limit{10'000};
  // The limit on the whole exchange, body included; none waits as long as
  // the server keeps the connection (a stream's reader cancels instead).
  std::optional<std::chrono::milliseconds> total_limit;
};

// Where a failed exchange stopped: the request could not be built (library,
// a refused header, a URL or scheme libcurl refuses), no head arrived
// (connect, TLS, send, time-out before the status line), or the body broke
// off after the head.
struct ExchangeFailure {
  enum class Stage : std::uint8_t { kBuild, kSend, kBody };
  Stage stage = Stage::kSend;
  std::string text;        // libcurl's own words
  bool timed_out = false;  // the connect or total limit struck
};

struct ExchangeHead {
  std::uint16_t status = 0;
  // The header lines of the final answer as received ("Name: value").
  std::vector<std::string> lines;
};

struct ExchangeBody {
  std::string bytes;
  // The server sent more than the cap; `bytes` holds the first cap bytes.
  bool truncated = false;
};

class AsyncExchange {
 public:
  struct State;
  explicit AsyncExchange(std::shared_ptr<State> state);
  AsyncExchange(AsyncExchange&&) noexcept;
  AsyncExchange& operator=(AsyncExchange&&) noexcept;
  AsyncExchange(const AsyncExchange&) = delete;
  AsyncExchange& operator=(const AsyncExchange&) = delete;
  // Takes an unfinished transfer off the engine and closes its connection.
  ~AsyncExchange();

  [[nodiscard]] const ExchangeHead& head() const { return head_; }

  // The next piece of the body as it arrived, none at its end. Throws
  // operation_aborted when the awaiting coroutine is cancelled. At most one
  // wait at a time.
  boost::asio::awaitable<Result<std::optional<std::string>, ExchangeFailure>> next_chunk();

  // The rest of the body, at most `max_bytes` of it (the transfer stops
  // there and the body is marked truncated).
  boost::asio::awaitable<Result<ExchangeBody, ExchangeFailure>> read_body(std::size_t max_bytes);

 private:
  friend boost::asio::awaitable<Result<AsyncExchange, ExchangeFailure>> open_exchange(ExchangeRequest request);
  std::shared_ptr<State> state_;
  ExchangeHead head_;
};

// Sends the request and waits for the head of the final answer.
boost::asio::awaitable<Result<AsyncExchange, ExchangeFailure>> open_exchange(ExchangeRequest request);

}  // namespace qz::http
