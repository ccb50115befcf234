// The I/O of one language server: blocking threads for its three pipes,
// owned by the client (language_server_client.hpp), and an exit watcher task
// on the runtime. A thread ends on its own when its pipe does, or when the
// client stops it: then it leaves at once, closing nothing and posting
// nothing, because the client is being destroyed.

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <thread>

#include "agents/process/child_exit_watch.hpp"
#include "core/io_error.hpp"
#include "core/log/log.hpp"
#include "core/runtime/runtime.hpp"
#include "core/utf8.hpp"
#include "language_services/language_server_client.hpp"
#include "language_services/lsp_framing.hpp"
#include "platform/process/pipe_signal_block.hpp"

namespace qz::language_services {
namespace {

constexpr std::string_view kStopText = "stopped";

enum class Wait : std::uint8_t { kReady, kStopped };

// Waits until `fd` has one of `events` (or hung up, or failed: the read or
// write that follows tells) or the client's wake descriptor is readable.
Result<Wait, std::string> wait_for(int fd, short events, int wake) {
  pollfd watched[2] = {{wake, POLLIN, 0}, {fd, events, 0}};
  for (;;) {
    if (::poll(watched, 2, -1) >= 0) break;
    if (errno != EINTR) return fail(IoError::from_errno(errno).display());
  }
  if (watched[0].revents != 0) return Wait::kStopped;
  return Wait::kReady;
}

// Whether the client's wake descriptor became readable within `limit`.
bool woken_within(int wake, std::chrono::milliseconds limit) {
  pollfd watched{wake, POLLIN, 0};
  return ::poll(&watched, 1, static_cast<int>(limit.count())) > 0;
}

// A reader of `fd` that gives up (with "stopped") once the client stops its threads.
ByteReader stoppable_reader(int fd, int wake) {
  return [fd, wake, read_ready = fd_reader(fd)](char* buffer,
                                                std::size_t capacity) -> Result<std::size_t, std::string> {
    QZ_TRY(const Wait waited, wait_for(fd, POLLIN, wake));
    if (waited == Wait::kStopped) return fail(std::string(kStopText));
    return read_ready(buffer, capacity);
  };
}

// The framed message written whole to the non-blocking `fd`, waiting for
// room beside the wake descriptor: a server that stops reading cannot keep
// the writer from being stopped.
Result<void, TransportError> write_stoppable(int fd, const json::Value& message, int wake) {
  QZ_TRY(std::string framed, frame_message(message));
  std::string_view rest = framed;
  while (!rest.empty()) {
    const ssize_t written = ::write(fd, rest.data(), rest.size());
    if (written >= 0) {
      rest.remove_prefix(static_cast<std::size_t>(written));
      continue;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN) return fail(TransportError{TransportErrorKind::kIo, IoError::from_errno(errno).display()});
    auto waited = wait_for(fd, POLLOUT, wake);
    if (!waited) return fail(TransportError{TransportErrorKind::kIo, std::move(waited).error()});
    if (*waited == Wait::kStopped) return fail(TransportError{TransportErrorKind::kIo, std::string(kStopText)});
  }
  return {};
}

boost::asio::awaitable<void> close_keeping_alive(std::shared_ptr<LanguageServerClient> client, std::string reason) {
  co_await client->close_transport(std::move(reason));
}

// The end of a thread whose pipe ended: the client closes with `reason`, and
// the process clean-up runs on the runtime in a task that keeps the client
// alive. The last thing a thread does with its client: if the reference
// taken here turns out to be the last, the client is destroyed on this thread.
void close_from_io_thread(LanguageServerClient& client, const boost::asio::any_io_executor& executor,
                          std::string_view reason) {
  (void)client.mark_closed(reason);
  if (!client.needs_close()) return;
  // Empty while the client is being destroyed, which stops this thread anyway.
  std::shared_ptr<LanguageServerClient> owned = client.weak_from_this().lock();
  if (owned) rt::spawn_detached(executor, close_keeping_alive(std::move(owned), std::string(reason)));
}

void run_writer(LanguageServerClient& client, OutgoingQueue& queue,
                const std::shared_ptr<LanguageServerClient::InputPipe>& input, fs::UniqueFd stdin_pipe, int wake,
                const boost::asio::any_io_executor& executor) {
  std::optional<TransportError> failure;
  bool stopped = false;
  {
    const process::PipeSignalBlock no_sigpipe;
    while (!stopped && queue.wait_for_item()) {
      // Taken under the pipe's lock, so that a sender writing by itself never overtakes a queued message.
      std::lock_guard held(input->lock);
      auto item = queue.try_pop();
      if (!item) continue;
      if (!item->has_value()) {
        stopped = true;  // the stop marker
        break;
      }
      if (auto written = write_stoppable(stdin_pipe.get(), **item, wake); !written) {
        failure = std::move(written).error();
        break;
      }
    }
    std::lock_guard held(input->lock);
    input->fd = -1;
    stdin_pipe.reset();
  }
  queue.close();
  // The stop marker is queued only by a stop, which closes the client with
  // its own reason once the process is gone.
  if (stopped || client.io_stopping()) return;
  if (failure) QZ_LOG_WARN(kLanguageClientLogTarget, "[language-service] writer stopped: {}", failure->display());
  // Closed here and now, so that no later cause (the process's end) takes the place of this one.
  close_from_io_thread(client, executor, "language server input closed");
}

void run_reader(LanguageServerClient& client, fs::UniqueFd stdout_pipe, int wake,
                const boost::asio::any_io_executor& executor) {
  FrameInput input(stoppable_reader(stdout_pipe.get(), wake));
  bool clean_end = false;
  for (;;) {
    auto message = read_message(input);
    if (!message) {
      if (client.io_stopping()) return;
      clean_end = message.error().kind == TransportErrorKind::kStreamClosed;
      if (!clean_end) {
        QZ_LOG_WARN(kLanguageClientLogTarget, "[language-service] reader stopped: {}", message.error().display());
      }
      break;
    }
    client.dispatch_incoming(std::move(*message));
  }
  if (clean_end) {
    // A server's output usually ends because its process did: give the exit
    // watcher the moment it needs to report that, the truer reason, and a
    // stop that is ending the process the whole of its clean-up.
    const auto until = std::chrono::steady_clock::now() + client.timings().exit_report_grace;
    while (client.alive() && (client.process_ending() || std::chrono::steady_clock::now() < until)) {
      if (woken_within(wake, std::chrono::milliseconds(5))) return;
    }
  }
  if (client.io_stopping()) return;
  close_from_io_thread(client, executor, "language server output closed");
}

void run_stderr_reader(LanguageServerClient& client, fs::UniqueFd stderr_pipe, int wake) {
  FrameInput input(stoppable_reader(stderr_pipe.get(), wake));
  for (;;) {
    std::string line;
    auto read = input.read_line(line, kStderrLineBytes, true);
    if (!read && client.io_stopping()) return;
    if (!read) {
      QZ_LOG_DEBUG(kLanguageClientLogTarget, "[language-service] stderr reader stopped: {}", read.error());
      client.stderr_drained.store(true);
      return;
    }
    if (*read == 0) {
      client.stderr_drained.store(true);
      return;
    }
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    auto tail = client.stderr_tail.lock();
    if (tail->size() >= kStderrTailLines) tail->pop_front();
    tail->push_back(to_valid_utf8(line));
  }
}

}  // namespace

LanguageServerClient::~LanguageServerClient() { stop_io(); }

Result<void, std::string> LanguageServerClient::start_io(fs::UniqueFd stdin_pipe, fs::UniqueFd stdout_pipe,
                                                         fs::UniqueFd stderr_pipe) {
  fs::UniqueFd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!wake) return fail(IoError::from_errno(errno).display());
  // The writer waits for room in poll, beside the wake descriptor, never in write.
  const int flags = ::fcntl(stdin_pipe.get(), F_GETFL);
  if (flags < 0 || ::fcntl(stdin_pipe.get(), F_SETFL, flags | O_NONBLOCK) < 0) {
    return fail(IoError::from_errno(errno).display());
  }
  io_wake_ = std::move(wake);
  input_->fd = stdin_pipe.get();
  const int wake_fd = io_wake_.get();
  writer_ = std::thread(run_writer, std::ref(*this), std::ref(outgoing_), input_, std::move(stdin_pipe), wake_fd,
                        executor_);
  reader_ = std::thread(run_reader, std::ref(*this), std::move(stdout_pipe), wake_fd, executor_);
  stderr_reader_ = std::thread(run_stderr_reader, std::ref(*this), std::move(stderr_pipe), wake_fd);
  rt::spawn_detached(executor_, shared_from_this()->watch_exit());
  return {};
}

void LanguageServerClient::stop_io() {
  io_stopping_.store(true, std::memory_order_release);
  if (io_wake_) {
    const std::uint64_t one = 1;
    [[maybe_unused]] auto written = ::write(io_wake_.get(), &one, sizeof one);
  }
  outgoing_.close();  // wakes a writer waiting for a message
  for (std::thread* thread : {&writer_, &reader_, &stderr_reader_}) {
    if (!thread->joinable()) continue;
    if (thread->get_id() == std::this_thread::get_id()) {
      thread->detach();
    } else {
      thread->join();
    }
  }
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
