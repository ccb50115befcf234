/*
 * Runs one HTTP transfer for a coroutine while the libcurl work happens on the engine thread.
 * open_exchange turns the request into a shared State holding the easy handle and whatever libcurl
 * only points to, gives it to the engine and waits for the head. The two callbacks fill that State
 * from the engine thread under its mutex and then advance its `changed` counter; the coroutines
 * look under the same mutex and sleep until the counter moves. Body chunks queue in the State up
 * to a limit, past which the transfer pauses until next_chunk takes one. Destroying an exchange
 * whose transfer is unfinished removes it from the engine.
 */
#include "platform/http/async_exchange.hpp"

#include <string_view>
#include <utility>

#include "platform/http/header_checks.hpp"
#include "platform/http/transfer_engine_internal.hpp"

namespace qz::http {

namespace {

using State = AsyncExchange::State;

// Runs on the engine thread for every header line, the status lines of
// interim (1xx) answers and the blank line ending each head included.
std::size_t receive_header_line(char* data, std::size_t size, std::size_t count, void* target) {
  auto* state = static_cast<State*>(target);
  const std::size_t bytes = size * count;
  std::string_view line(data, bytes);
  // Each status line starts a new head, so lines gathered for an earlier answer are dropped here.
  // With a 103 followed by a 200, only the lines after the 200's status line reach the caller.
  if (line.starts_with("HTTP/")) {
    state->incoming_lines.clear();
    return bytes;
  }
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (!line.empty()) {
    state->incoming_lines.emplace_back(line);
    return bytes;
  }
  // The blank line carries no status itself, so it is asked of the handle, which has parsed the
  // status line by now.
  long status = 0;
  state->curl->easy_getinfo(state->easy, CURLINFO_RESPONSE_CODE, &status);
  if (status < 200) return bytes;  // an interim answer; the final one follows
  {
    std::lock_guard lock(state->mutex);
    state->head_ready = true;
    state->head.status = static_cast<std::uint16_t>(status);
    state->head.lines = std::move(state->incoming_lines);
  }
  state->incoming_lines.clear();
  // Advanced only after the head is stored, so a woken reader finds it, and outside the lock, so
  // that reader need not wait for this thread to let go.
  state->changed.advance();
  return bytes;
}

std::size_t receive_body(char* data, std::size_t size, std::size_t count, void* target) {
  auto* state = static_cast<State*>(target);
  const std::size_t bytes = size * count;
  {
    std::lock_guard lock(state->mutex);
    // The test comes before the new bytes are counted, so the buffer may pass the limit by up to
    // one delivery, but an empty buffer takes a piece of any size.
    if (state->buffered_bytes >= detail::kUnreadBodyLimit) {
      // libcurl hands the same bytes over again once resumed.
      state->paused = true;
      return CURL_WRITEFUNC_PAUSE;
    }
    state->chunks.emplace_back(data, bytes);
    state->buffered_bytes += bytes;
  }
  state->changed.advance();
  return bytes;
}

ExchangeFailure build_failure(std::string text) {
  return ExchangeFailure{ExchangeFailure::Stage::kBuild, std::move(text), false};
}

Result<std::shared_ptr<State>, ExchangeFailure> build_transfer(const detail::CurlApi& curl, ExchangeRequest request) {
  // All headers are checked before a handle exists, so a refused one leaves nothing to undo.
  for (const auto& header : request.headers) {
    if (has_line_break_or_nul(header.name) || has_line_break_or_nul(header.value)) {
      return fail(build_failure("a request header holds a line break or NUL character"));
    }
  }
  auto state = std::make_shared<State>();
  state->curl = &curl;
  state->easy = curl.easy_init();
  if (state->easy == nullptr) return fail(build_failure("libcurl could not create a request"));
  for (const auto& header : request.headers) {
    // libcurl drops a header whose value is empty or only blanks ("Name:"
    // removes one of its own); "Name;" is its way to send it anyway, and a
    // receiver strips those blanks around a value in any case.
    const bool blank = header.value.find_first_not_of(" \t\v\f") == std::string::npos;
    const std::string line = blank ? header.name + ";" : header.name + ": " + header.value;
    // A failed append returns null and leaves the old list intact. The result therefore goes
    // through `grown`, and header_list keeps pointing at a valid list on the early return.
    curl_slist* grown = curl.slist_append(state->header_list, line.c_str());
    if (grown == nullptr) return fail(build_failure("libcurl could not add a request header"));
    state->header_list = grown;
  }
  // No "Expect: 100-continue" pause before a large body.
  if (curl_slist* grown = curl.slist_append(state->header_list, "Expect:")) state->header_list = grown;
  CURL* easy = state->easy;
  // The body moves into the State because CURLOPT_POSTFIELDS keeps only a pointer. The string must
  // stay unchanged until the transfer ends, while the request dies with this call. The URL and
  // other string options are copied by libcurl.
  state->body = std::move(request.body);
  curl.easy_setopt(easy, CURLOPT_URL, request.url.c_str());
  curl.easy_setopt(easy, CURLOPT_PROTOCOLS_STR, request.protocols.c_str());
  curl.easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
  curl.easy_setopt(easy, CURLOPT_FORBID_REUSE, 1L);
  curl.easy_setopt(easy, CURLOPT_FRESH_CONNECT, 1L);
  // Transfers run in a threaded process, where libcurl's signal-based time-outs could disturb
  // other threads.
  curl.easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl.easy_setopt(easy, CURLOPT_NOPROXY, "127.0.0.1,localhost,::1");
  curl.easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connect_limit.count()));
  if (request.total_limit) curl.easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(request.total_limit->count()));
  curl.easy_setopt(easy, CURLOPT_ERRORBUFFER, state->error_buffer.data());
  curl.easy_setopt(easy, CURLOPT_HTTPHEADER, state->header_list);
  if (request.method == "GET") {
    curl.easy_setopt(easy, CURLOPT_HTTPGET, 1L);
  } else if (request.method == "HEAD") {
    // A HEAD answer has no body to wait for.
    curl.easy_setopt(easy, CURLOPT_NOBODY, 1L);
  } else {
    // The explicit size lets the body hold NUL bytes; without it libcurl would measure the data
    // with strlen.
    curl.easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(state->body.size()));
    curl.easy_setopt(easy, CURLOPT_POSTFIELDS, state->body.data());
    // Other methods, PUT for instance, are sent the way a POST is and change only the method name.
    if (request.method != "POST") curl.easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
  curl.easy_setopt(easy, CURLOPT_HEADERFUNCTION, &receive_header_line);
  // libcurl gets a raw pointer that owns nothing, so a shared_ptr must keep the State alive for as
  // long as the callbacks can run.
  curl.easy_setopt(easy, CURLOPT_HEADERDATA, state.get());
  curl.easy_setopt(easy, CURLOPT_WRITEFUNCTION, &receive_body);
  curl.easy_setopt(easy, CURLOPT_WRITEDATA, state.get());
  return state;
}

// For use only once TransferEngine::get has succeeded, as it has for an exchange made by
// open_exchange; the pointer is not checked.
detail::TransferEngine& engine_of_started() {
  std::string ignored;
  return *detail::TransferEngine::get(ignored);
}

}  // namespace

AsyncExchange::AsyncExchange(std::shared_ptr<State> state) : state_(std::move(state)) {}

AsyncExchange::AsyncExchange(AsyncExchange&&) noexcept = default;

AsyncExchange& AsyncExchange::operator=(AsyncExchange&& other) noexcept {
  if (this != &other) {
    // `gone` takes over the old transfer and ends it at the close of this block, through the
    // destructor. The self-assignment test keeps an exchange from dropping its own transfer.
    AsyncExchange gone(std::move(*this));
    state_ = std::move(other.state_);
    head_ = std::move(other.head_);
  }
  return *this;
}

AsyncExchange::~AsyncExchange() {
  // A moved-from exchange has no state and nothing to remove.
  if (!state_) return;
  bool finished = false;
  {
    std::lock_guard lock(state_->mutex);
    finished = state_->finished;
  }
  if (!finished) engine_of_started().remove(std::move(state_));
}

boost::asio::awaitable<Result<AsyncExchange, ExchangeFailure>> open_exchange(ExchangeRequest request) {
  std::string failure;
  detail::TransferEngine* engine = detail::TransferEngine::get(failure);
  if (engine == nullptr) co_return fail(build_failure(std::move(failure)));
  auto built = build_transfer(engine->curl(), std::move(request));
  if (!built) co_return fail(std::move(built.error()));
  // Made before the transfer is added, so that a failure or a cancelled wait below runs the
  // destructor, which takes the transfer off the engine.
  AsyncExchange exchange(*built);
  engine->add(*built);
  State& state = **built;
  for (;;) {
    std::uint64_t seen = 0;
    {
      std::lock_guard lock(state.mutex);
      // Looked at before the failure: if the head arrived and the body then broke off, the caller
      // still gets the head and meets the failure in next_chunk.
      if (state.head_ready) {
        exchange.head_ = state.head;
        co_return std::move(exchange);
      }
      if (state.failure) co_return fail(*state.failure);
      if (state.finished) co_return fail(ExchangeFailure{ExchangeFailure::Stage::kSend, "no answer arrived", false});
      // The epoch is read under the lock that guards the data. Anything stored after this look
      // advances the counter past `seen`, so the wait below cannot miss it.
      seen = state.changed.epoch();
    }
    co_await state.changed.wait_past(seen);
  }
}

// Queued chunks go out before a failure or the end is reported, so bytes that arrived ahead of a
// break are still delivered. The exchange must not be moved from and must outlive the wait.
boost::asio::awaitable<Result<std::optional<std::string>, ExchangeFailure>> AsyncExchange::next_chunk() {
  State& state = *state_;
  for (;;) {
    std::uint64_t seen = 0;
    std::optional<std::string> chunk;
    bool resume = false;
    {
      std::lock_guard lock(state.mutex);
      if (!state.chunks.empty()) {
        chunk = std::move(state.chunks.front());
        state.chunks.pop_front();
        state.buffered_bytes -= chunk->size();
        // Clearing the flag in the same step means one pause yields one resume. A single chunk
        // taken is enough; if the buffer is still at its limit, receive_body pauses again.
        resume = std::exchange(state.paused, false);
      } else if (state.failure) {
        co_return fail(*state.failure);
      } else if (state.finished) {
        co_return std::optional<std::string>();
      }
      seen = state.changed.epoch();
    }
    if (chunk) {
      // Outside the state's lock: the engine's queue is never taken under it.
      if (resume) engine_of_started().resume(state_);
      co_return chunk;
    }
    co_await state.changed.wait_past(seen);
  }
}

boost::asio::awaitable<Result<ExchangeBody, ExchangeFailure>> AsyncExchange::read_body(std::size_t max_bytes) {
  ExchangeBody body;
  for (;;) {
    auto chunk = co_await next_chunk();
    if (!chunk) co_return fail(std::move(chunk.error()));
    if (!chunk->has_value()) co_return body;
    const std::string& piece = **chunk;
    // With a cap of 10, 8 bytes held and a piece of 5, the first 2 are kept and the body is marked
    // truncated. A body of exactly 10 is not. The held size never exceeds the cap, so the
    // subtraction cannot wrap.
    if (body.bytes.size() + piece.size() > max_bytes) {
      body.bytes.append(piece, 0, max_bytes - body.bytes.size());
      body.truncated = true;
      engine_of_started().remove(state_);
      co_return body;
    }
    body.bytes += piece;
  }
}

}  // namespace qz::http
