// The I/O of one language server: blocking threads for its three pipes, and
// an exit watcher task on the runtime. Each keeps the client alive while it
// runs and ends on its own.

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <thread>

#include "agents/process/child_exit_watch.hpp"
#include "core/log/log.hpp"
#include "core/runtime/runtime.hpp"
#include "core/utf8.hpp"
#include "language_services/language_server_client.hpp"
#include "language_services/lsp_framing.hpp"
#include "platform/process/pipe_signal_block.hpp"

// g++ 12 misreports the frame release of some coroutines here as a
// mismatched new/delete pair once they are inlined into their callers.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace qz::language_services {
namespace {


void run_writer(std::shared_ptr<LanguageServerClient> client, OutgoingQueue* queue,
                std::shared_ptr<LanguageServerClient::InputPipe> input, fs::UniqueFd stdin_pipe,
                boost::asio::any_io_executor executor) {
  std::optional<TransportError> failure;
  {
    const process::PipeSignalBlock no_sigpipe;
    bool stopped = false;
    while (!stopped && queue->wait_for_item()) {
      // Taken under the pipe's lock, so that a sender writing by itself never overtakes a queued message.
      std::lock_guard held(input->lock);
      auto item = queue->try_pop();
      if (!item) continue;
      if (!item->has_value()) {
        stopped = true;  // the stop marker
        break;
      }
      if (auto written = write_message(stdin_pipe.get(), **item); !written) {
        failure = std::move(written).error();
        break;
      }
    }
    std::lock_guard held(input->lock);
    input->fd = -1;
    stdin_pipe.reset();
  }
  queue->close();
  if (failure) QZ_LOG_WARN(kLanguageClientLogTarget, "[language-service] writer stopped: {}", failure->display());
  // Closed here and now, so that no later cause (the process's end) takes the place of this one.
  (void)client->mark_closed("language server input closed");
  if (client->needs_close()) rt::spawn_detached(executor, client->close_transport("language server input closed"));
}

void run_reader(std::shared_ptr<LanguageServerClient> client, fs::UniqueFd stdout_pipe,
                boost::asio::any_io_executor executor) {
  FrameInput input(fd_reader(stdout_pipe.get()));
  bool clean_end = false;
  for (;;) {
    auto message = read_message(input);
    if (!message) {
      clean_end = message.error().kind == TransportErrorKind::kStreamClosed;
      if (!clean_end) {
        QZ_LOG_WARN(kLanguageClientLogTarget, "[language-service] reader stopped: {}", message.error().display());
      }
      break;
    }
    client->dispatch_incoming(std::move(*message));
  }
  if (clean_end) {
    // A server's output usually ends because its process did: give the exit
    // watcher the moment it needs to report that, the truer reason.
    const auto until = std::chrono::steady_clock::now() + client->timings().exit_report_grace;
    while (client->alive() && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  (void)client->mark_closed("language server output closed");
  if (client->needs_close()) {
    rt::spawn_detached(executor, client->close_transport("language server output closed"));
  }
  stdout_pipe.reset();
}

void run_stderr_reader(std::shared_ptr<LanguageServerClient> client, fs::UniqueFd stderr_pipe) {
  FrameInput input(fd_reader(stderr_pipe.get()));
  for (;;) {
    std::string line;
    auto read = input.read_line(line, kStderrLineBytes, true);
    if (!read) {
      QZ_LOG_DEBUG(kLanguageClientLogTarget, "[language-service] stderr reader stopped: {}", read.error());
      client->stderr_drained.store(true);
      return;
    }
    if (*read == 0) {
      client->stderr_drained.store(true);
      return;
    }
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    auto tail = client->stderr_tail.lock();
    if (tail->size() >= kStderrTailLines) tail->pop_front();
    tail->push_back(to_valid_utf8(line));
  }
}

}  // namespace

void LanguageServerClient::start_io(fs::UniqueFd stdin_pipe, fs::UniqueFd stdout_pipe, fs::UniqueFd stderr_pipe) {
  auto self = shared_from_this();
  input_->fd = stdin_pipe.get();
  std::thread(run_writer, self, &outgoing_, input_, std::move(stdin_pipe), executor_).detach();
  std::thread(run_reader, self, std::move(stdout_pipe), executor_).detach();
  std::thread(run_stderr_reader, self, std::move(stderr_pipe)).detach();
  rt::spawn_detached(executor_, self->watch_exit());
}

boost::asio::awaitable<void> LanguageServerClient::watch_exit() {
  auto self = shared_from_this();
  // Nobody releases the watch: it ends with the child, whoever ends it.
  sync::CancellationToken never_released;
  auto watched = co_await agents::watch_shared_child(process_.child, never_released, std::chrono::milliseconds(200));
  const std::string label = "language-server:" + server_id_;
  switch (watched.end) {
    case agents::ChildWatchEnd::kTakenElsewhere:
      co_return;
    case agents::ChildWatchEnd::kUninspectable:
    case agents::ChildWatchEnd::kOrphaned:
      QZ_LOG_WARN(kLanguageClientLogTarget, "[language-service] process poll failed: {}", watched.error);
      if (claim_cleanup() && watched.taken) {
        (void)co_await agents::kill_and_reap_direct_child(*watched.taken, "language-server direct-child fallback");
      }
      break;
    case agents::ChildWatchEnd::kExited:
      if (claim_cleanup()) {
        auto ended = co_await agents::end_process_job(process_.job);
        if (ended) {
          (void)co_await agents::settle_reaped_child(*process_.receipt, label);
        } else {
          QZ_LOG_WARN(kLanguageClientLogTarget,
                      "[language-service] process-tree termination could not be proved; retaining receipt: {}",
                      ended.error());
        }
      }
      break;
  }
  // The last words of a server that ended are what its failure shows: let
  // the standard-error thread read what is still in the pipe.
  const auto until = std::chrono::steady_clock::now() + timings_.exit_report_grace;
  boost::asio::steady_timer pause(co_await boost::asio::this_coro::executor);
  while (!stderr_drained.load() && std::chrono::steady_clock::now() < until) {
    pause.expires_after(std::chrono::milliseconds(5));
    co_await pause.async_wait(boost::asio::use_awaitable);
  }
  (void)mark_closed("language server exited");
}

}  // namespace qz::language_services

#pragma GCC diagnostic pop
