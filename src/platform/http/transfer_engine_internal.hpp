#pragma once
// The engine behind AsyncExchange: one thread, started at the first exchange
// and never stopped, drives every transfer through one libcurl multi handle
// and sleeps in curl_multi_poll until a socket is ready or another thread
// calls curl_multi_wakeup. The transfer's State is shared between that thread
// (libcurl's callbacks write into it) and the awaiting coroutine (which reads
// it); `mutex` guards the shared part and `changed` moves after every write.
// Internal to platform/http.

#include <curl/curl.h>

#include <array>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/sync/notify.hpp"
#include "platform/http/async_exchange.hpp"
#include "platform/http/curl_api_internal.hpp"

namespace qz::http {

struct AsyncExchange::State {
  // Owned by the engine thread once added (the caller builds them).
  const detail::CurlApi* curl = nullptr;
  CURL* easy = nullptr;
  curl_slist* header_list = nullptr;
  std::string body;
  std::array<char, CURL_ERROR_SIZE> error_buffer{};
  std::vector<std::string> incoming_lines;  // of the head being received

  std::mutex mutex;
  bool head_ready = false;
  ExchangeHead head;
  std::deque<std::string> chunks;
  std::size_t buffered_bytes = 0;
  bool paused = false;  // the engine holds the body back until the reader drains
  bool finished = false;
  std::optional<ExchangeFailure> failure;
  sync::EventCount changed;

  ~State();
};

namespace detail {

// Bytes a reader may leave unread before the transfer is paused.
inline constexpr std::size_t kUnreadBodyLimit = std::size_t{1} << 20;

class TransferEngine {
 public:
  // The engine, started on first use; null when libcurl cannot be loaded
  // (`failure` says why).
  static TransferEngine* get(std::string& failure);

  [[nodiscard]] const CurlApi& curl() const { return *curl_; }
  // Hands a built transfer to the engine thread.
  void add(std::shared_ptr<AsyncExchange::State> state);
  // Takes a transfer off (closing its connection); nothing when it ended.
  void remove(std::shared_ptr<AsyncExchange::State> state);
  // Lets a paused transfer deliver its body again.
  void resume(std::shared_ptr<AsyncExchange::State> state);

 private:
  explicit TransferEngine(const CurlApi* curl, CURLM* multi) : curl_(curl), multi_(multi) {}
  void run();
  enum class CommandKind : std::uint8_t { kAdd, kRemove, kResume };
  struct Command {
    CommandKind kind;
    std::shared_ptr<AsyncExchange::State> state;
  };
  void post(Command command);

  const CurlApi* curl_;
  CURLM* multi_;
  std::mutex mutex_;
  std::vector<Command> commands_;
};

}  // namespace detail
}  // namespace qz::http
