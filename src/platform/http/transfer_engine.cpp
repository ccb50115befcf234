/*
 * Runs HTTP transfers on one background thread. Callers queue add, remove and resume commands
 * through post, which wakes the thread; run takes the queue, applies it in order, lets libcurl
 * make progress, reports ended transfers and sleeps again. `active` holds a reference to each
 * running transfer's state, so the state outlives the callbacks that write to it. An ended
 * transfer is published by setting `finished` under the state's mutex and then advancing
 * `changed`.
 */
#include <map>
#include <thread>
#include <utility>

#include "core/panic/thread_name.hpp"
#include "platform/http/transfer_engine_internal.hpp"

namespace qz::http {

AsyncExchange::State::~State() {
  // Only reached once the engine has let go of the handle (or never had it).
  if (easy != nullptr) curl->easy_cleanup(easy);
  // The list goes after the handle, because libcurl keeps a pointer to a header list and not a
  // copy.
  if (header_list != nullptr) curl->slist_free_all(header_list);
}

namespace detail {

namespace {

// Call with state.mutex held. A received head decides the stage before the code is looked at:
// whatever goes wrong after it is a body failure. Codes not named here leave the stage at its
// default.
void record_failure(AsyncExchange::State& state, const CurlApi& curl, CURLcode code) {
  ExchangeFailure failure;
  failure.text = state.error_buffer[0] != '\0' ? std::string(state.error_buffer.data()) : curl.easy_strerror(code);
  failure.timed_out = code == CURLE_OPERATION_TIMEDOUT;
  if (state.head_ready) {
    failure.stage = ExchangeFailure::Stage::kBody;
  } else if (code == CURLE_URL_MALFORMAT || code == CURLE_UNSUPPORTED_PROTOCOL || code == CURLE_BAD_FUNCTION_ARGUMENT) {
    failure.stage = ExchangeFailure::Stage::kBuild;
  }
  state.failure = std::move(failure);
}

}  // namespace

TransferEngine* TransferEngine::get(std::string& failure) {
  static std::once_flag started;
  static TransferEngine* engine = nullptr;
  static std::string start_failure;
  // Runs once per process. When libcurl cannot be loaded or gives no multi handle, that outcome is
  // final: later calls return null with the same text.
  std::call_once(started, [] {
    const CurlApi* curl = load_curl(start_failure);
    if (curl == nullptr) return;
    CURLM* multi = curl->multi_init();
    if (multi == nullptr) {
      start_failure = "libcurl could not create a transfer engine";
      return;
    }
    // Lives as long as the process, like the blocking pool.
    engine = new TransferEngine(curl, multi);
    std::thread([] {
      set_current_thread_name("qz-http-engine");
      engine->run();
    }).detach();
  });
  if (engine == nullptr) failure = start_failure;
  return engine;
}

void TransferEngine::add(std::shared_ptr<AsyncExchange::State> state) { post({CommandKind::kAdd, std::move(state)}); }

void TransferEngine::remove(std::shared_ptr<AsyncExchange::State> state) {
  post({CommandKind::kRemove, std::move(state)});
}

void TransferEngine::resume(std::shared_ptr<AsyncExchange::State> state) {
  post({CommandKind::kResume, std::move(state)});
}

void TransferEngine::post(Command command) {
  {
    std::lock_guard lock(mutex_);
    commands_.push_back(std::move(command));
  }
  // A wakeup sent while the engine is not polling makes its next poll return at once, so a command
  // queued just after the swap does not wait out the timeout.
  curl_->multi_wakeup(multi_);
}

void TransferEngine::run() {
  std::map<CURL*, std::shared_ptr<AsyncExchange::State>> active;
  auto detach = [&](std::map<CURL*, std::shared_ptr<AsyncExchange::State>>::iterator entry) {
    // libcurl requires a handle to leave its multi handle before it is cleaned up.
    curl_->multi_remove_handle(multi_, entry->first);
    // Cleaning the handle up here closes its connection at once (a transfer
    // never shares or keeps one), whoever still holds the state.
    curl_->easy_cleanup(entry->first);
    // Null keeps ~State from freeing the handle twice, and makes a late remove or resume find no
    // entry.
    entry->second->easy = nullptr;
    active.erase(entry);
  };
  std::vector<Command> commands;
  for (;;) {
    {
      std::lock_guard lock(mutex_);
      commands.swap(commands_);
    }
    for (auto& command : commands) {
      auto& state = command.state;
      auto entry = active.find(state->easy);
      switch (command.kind) {
        case CommandKind::kAdd:
          if (state->easy == nullptr) break;
          // A refused handle never enters `active`; it stays in the state, whose destructor frees
          // it.
          if (curl_->multi_add_handle(multi_, state->easy) != CURLM_OK) {
            {
              std::lock_guard lock(state->mutex);
              state->finished = true;
              state->failure = ExchangeFailure{ExchangeFailure::Stage::kBuild, "libcurl refused the transfer", false};
            }
            state->changed.advance();
            break;
          }
          active.emplace(state->easy, state);
          break;
        case CommandKind::kRemove:
          // A removed transfer is not marked finished and `changed` does not move, so nobody
          // waiting on it is woken from here.
          if (entry != active.end() && entry->second == state) detach(entry);
          break;
        case CommandKind::kResume:
          if (entry != active.end() && entry->second == state) curl_->easy_pause(state->easy, CURLPAUSE_CONT);
          break;
      }
    }
    // The next swap hands this vector back to commands_, so leftovers would run again. Clearing
    // also drops the references to their states.
    commands.clear();
    int running = 0;
    curl_->multi_perform(multi_, &running);
    int queued = 0;
    while (CURLMsg* message = curl_->multi_info_read(multi_, &queued)) {
      if (message->msg != CURLMSG_DONE) continue;
      auto entry = active.find(message->easy_handle);
      if (entry == active.end()) continue;
      auto state = entry->second;
      // The result and the state are copied first, because detach invalidates the message and
      // erases the map entry.
      const CURLcode code = message->data.result;
      detach(entry);
      {
        std::lock_guard lock(state->mutex);
        state->finished = true;
        if (code != CURLE_OK) record_failure(*state, *curl_, code);
      }
      state->changed.advance();
    }
    curl_->multi_poll(multi_, nullptr, 0, 1000, nullptr);
  }
}

}  // namespace detail
}  // namespace qz::http
