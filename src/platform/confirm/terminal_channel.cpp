/*
 * Serves confirmation requests to one connected helper, keeping the changing state on one strand
 * instead of behind locks. listen starts accept_loop, which starts a read_loop for the helper it
 * accepts; write_loop runs only while that helper's outbox has lines. ask queues a Pending and
 * sleeps on its timer. settle stores an outcome and cancels that timer, so an answer, a lost
 * helper and a shutdown all wake the caller the same way.
 */
#include "platform/confirm/terminal_channel.hpp"

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <algorithm>
#include <cerrno>
#include <deque>
#include <optional>

#include "core/log/log.hpp"
#include "platform/confirm/confirm_socket.hpp"
#include "platform/confirm/confirm_wire.hpp"

namespace qz::confirm {
namespace terminal_channel_detail {

namespace asio = boost::asio;
using Socket = asio::local::stream_protocol::socket;

constexpr const char* kChannelLogTarget = "quillarbor_lib::platform::confirm";
// An answer line is a few dozen bytes; anything this long is not a helper.
constexpr std::size_t kMaxAnswerLine = 4096;

// One ask in progress, shared by the queue and the waiting coroutine, so it outlives its removal
// from the queue.
struct Pending {
  Pending(std::uint64_t id_, ConfirmRequest request_, const asio::strand<asio::any_io_executor>& strand)
      : id(id_), request(std::move(request_)), wake(strand) {}
  std::uint64_t id;
  ConfirmRequest request;
  std::optional<ConfirmOutcome> outcome;
  // Set by show_next when the request goes to the helper; only the front of the queue can have it
  // set.
  bool shown = false;
  asio::steady_timer wake;  // cancelled when the outcome is known
};

struct Helper {
  explicit Helper(Socket socket_) : socket(std::move(socket_)) {}
  Socket socket;
  // The front line is the buffer of the write in progress and must stay in place until that write
  // ends.
  std::deque<std::string> outbox;
  // True from the moment a write_loop is spawned until it ends, so two writes never overlap on the
  // socket.
  bool writing = false;
};

}  // namespace terminal_channel_detail

struct TerminalChannel::Impl : std::enable_shared_from_this<TerminalChannel::Impl> {
  using Strand = boost::asio::strand<boost::asio::any_io_executor>;

  Impl(Strand strand_, std::filesystem::path path)
      : strand(std::move(strand_)), acceptor(strand), socket_path(std::move(path)) {}

  Strand strand;
  boost::asio::local::stream_protocol::acceptor acceptor;
  std::filesystem::path socket_path;
  // Null when no helper is connected. The loops hold their own pointer, and comparing it with this
  // one tells the current helper from a former one.
  std::shared_ptr<terminal_channel_detail::Helper> helper;
  std::deque<std::shared_ptr<terminal_channel_detail::Pending>> queue;
  // Ids are not reused, so a late answer to a withdrawn request cannot match a newer one.
  std::uint64_t next_id = 1;
  bool stopped = false;

  boost::asio::awaitable<void> accept_loop();
  boost::asio::awaitable<void> read_loop(std::shared_ptr<terminal_channel_detail::Helper> reader);
  boost::asio::awaitable<void> write_loop(std::shared_ptr<terminal_channel_detail::Helper> writer);
  boost::asio::awaitable<ConfirmOutcome> ask(ConfirmRequest request);
  void send(const std::shared_ptr<terminal_channel_detail::Helper>& to, std::string line);
  void show_next();
  // By value: callers pass elements of the queue, which this removes.
  void settle(std::shared_ptr<terminal_channel_detail::Pending> pending, ConfirmOutcome outcome);
  void helper_gone(const std::shared_ptr<terminal_channel_detail::Helper>& gone);
  void shut_down();
};

namespace terminal_channel_detail {

// Detached: nobody receives the coroutine's result, so the loops take socket errors as error codes
// and handle them themselves.
template <class F>
void spawn_on(const TerminalChannel::Impl::Strand& strand, F make) {
  asio::co_spawn(strand, make(), asio::detached);
}

}  // namespace terminal_channel_detail

boost::asio::awaitable<void> TerminalChannel::Impl::accept_loop() {
  using namespace terminal_channel_detail;
  auto self = shared_from_this();
  while (!stopped) {
    boost::system::error_code error;
    Socket socket(strand);
    co_await acceptor.async_accept(socket, asio::redirect_error(asio::use_awaitable, error));
    // shut_down closes the acceptor, which ends a pending accept with operation_aborted; the
    // stopped check also catches a connection accepted just before that.
    if (stopped || error == asio::error::operation_aborted) co_return;
    if (error) {
      QZ_LOG_WARN(kChannelLogTarget, "[confirm] accept on {} failed: {}", socket_path.string(), error.message());
      continue;
    }
    // The user check comes before the busy check, so another user's process gets no reply and
    // cannot take the helper's place.
    auto peer = socket_peer_uid(socket.native_handle());
    if (!peer.has_value() || !is_permitted_peer(*peer, ::geteuid())) {
      QZ_LOG_WARN(kChannelLogTarget, "[confirm] refused a connection from another user ({})",
                  peer.has_value() ? std::to_string(*peer) : peer.error().display());
      continue;  // the socket closes as it goes out of scope
    }
    // The notice bypasses the outbox, since this socket has no Helper. MSG_NOSIGNAL keeps a peer
    // that has already closed from raising SIGPIPE.
    if (helper) {
      // A fresh connection's buffer is empty: this short line always fits.
      const std::string busy = encode_busy_notice();
      (void)::send(socket.native_handle(), busy.data(), busy.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      continue;
    }
    helper = std::make_shared<Helper>(std::move(socket));
    QZ_LOG_INFO(kChannelLogTarget, "[confirm] a confirmation helper connected");
    spawn_on(strand, [self, reader = helper] { return self->read_loop(reader); });
    // Requests that queued up while no helper was connected start moving here.
    show_next();
  }
}

boost::asio::awaitable<void> TerminalChannel::Impl::read_loop(std::shared_ptr<terminal_channel_detail::Helper> reader) {
  using namespace terminal_channel_detail;
  auto self = shared_from_this();
  std::string buffer;
  while (true) {
    boost::system::error_code error;
    // The size limit turns an overlong line into an error, which drops the helper instead of
    // growing the buffer. Bytes read past the first line stay in the buffer for the next round.
    const std::size_t length = co_await asio::async_read_until(
        reader->socket, asio::dynamic_buffer(buffer, kMaxAnswerLine), '\n', asio::redirect_error(asio::use_awaitable, error));
    if (error) break;
    // The length includes the line feed: for "yes" and a line feed it is 4, and the line is the
    // first 3 bytes.
    const std::string line = buffer.substr(0, length - 1);
    buffer.erase(0, length);
    auto answer = decode_channel_answer(line);
    if (!answer.has_value()) {
      QZ_LOG_WARN(kChannelLogTarget, "[confirm] the confirmation helper sent an unreadable answer: {}", answer.error());
      break;
    }
    // Checking shown as well as the id stops a helper from answering a request it has not been
    // sent yet.
    auto shown = std::find_if(queue.begin(), queue.end(), [&](const auto& p) { return p->shown && p->id == answer->id; });
    // An answer to a withdrawn request comes too late: nobody waits for it.
    if (shown == queue.end()) continue;
    settle(*shown, answer->confirmed ? ConfirmOutcome::kConfirmed : ConfirmOutcome::kCancelled);
    show_next();
  }
  helper_gone(reader);
}

boost::asio::awaitable<void> TerminalChannel::Impl::write_loop(std::shared_ptr<terminal_channel_detail::Helper> writer) {
  using namespace terminal_channel_detail;
  auto self = shared_from_this();
  while (!writer->outbox.empty()) {
    boost::system::error_code error;
    // send may append lines during this wait: push_back on a deque leaves references to its
    // elements valid, so the buffer still points at the front line.
    co_await asio::async_write(writer->socket, asio::buffer(writer->outbox.front()),
                               asio::redirect_error(asio::use_awaitable, error));
    if (error) {
      writer->outbox.clear();
      helper_gone(writer);
      break;
    }
    writer->outbox.pop_front();
  }
  // Nothing is awaited between finding the outbox empty and this line, so send cannot slip in a
  // line that no loop would write.
  writer->writing = false;
}

void TerminalChannel::Impl::send(const std::shared_ptr<terminal_channel_detail::Helper>& to, std::string line) {
  to->outbox.push_back(std::move(line));
  if (to->writing) return;
  to->writing = true;
  terminal_channel_detail::spawn_on(strand, [self = shared_from_this(), to] { return self->write_loop(to); });
}

// Does nothing without a helper or while the front request is already shown, so it can be called
// after any change to the queue or the helper.
void TerminalChannel::Impl::show_next() {
  if (!helper || queue.empty() || queue.front()->shown) return;
  queue.front()->shown = true;
  send(helper, encode_request_notice(queue.front()->id, queue.front()->request));
}

void TerminalChannel::Impl::settle(std::shared_ptr<terminal_channel_detail::Pending> pending,
                                   ConfirmOutcome outcome) {
  // Set before the timer is cancelled, because ask tells an outcome from a timeout by this field
  // alone.
  pending->outcome = outcome;
  std::erase(queue, pending);
  pending->wake.cancel();
}

void TerminalChannel::Impl::helper_gone(const std::shared_ptr<terminal_channel_detail::Helper>& gone) {
  // Both loops of a helper can report its loss, and a new helper may have connected by the second
  // report, which must not disconnect it.
  if (helper != gone) return;
  helper.reset();
  boost::system::error_code ignored;
  gone->socket.close(ignored);
  QZ_LOG_INFO(terminal_channel_detail::kChannelLogTarget, "[confirm] the confirmation helper disconnected");
  // Only the request on display fails. No show_next follows, as there is no helper now;
  // accept_loop calls it for the next one.
  if (!queue.empty() && queue.front()->shown) settle(queue.front(), ConfirmOutcome::kClosedUnexpectedly);
}

void TerminalChannel::Impl::shut_down() {
  if (stopped) return;
  stopped = true;
  boost::system::error_code ignored;
  acceptor.close(ignored);
  // Closing the socket ends the loops' pending operations. With helper cleared, their helper_gone
  // calls return early, and the request on display ends as kUnavailable like the rest.
  if (helper) helper->socket.close(ignored);
  helper.reset();
  while (!queue.empty()) settle(queue.front(), ConfirmOutcome::kUnavailable);
  ::unlink(socket_path.c_str());
}

boost::asio::awaitable<ConfirmOutcome> TerminalChannel::Impl::ask(ConfirmRequest request) {
  using namespace terminal_channel_detail;
  auto self = shared_from_this();
  if (stopped) co_return ConfirmOutcome::kUnavailable;
  auto pending = std::make_shared<Pending>(next_id++, std::move(request), strand);
  // The clock starts on queueing, so time spent behind other requests or without a helper counts
  // against the wait.
  pending->wake.expires_after(pending->request.wait);
  queue.push_back(pending);
  show_next();
  boost::system::error_code ignored;
  // Completes on expiry or on settle's cancel. The error is ignored because the outcome decides,
  // even if it was set after the timer fired but before this coroutine resumed.
  co_await pending->wake.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
  if (pending->outcome) co_return *pending->outcome;
  // The wait ended without an answer.
  const bool was_shown = pending->shown;
  // Must precede show_next, which looks at the front. A request that was never shown may leave
  // from the middle of the queue and needs no notice.
  std::erase(queue, pending);
  if (was_shown && helper) send(helper, encode_withdrawn_notice(pending->id));
  if (was_shown) show_next();
  QZ_LOG_WARN(kChannelLogTarget, "[confirm] no answer from the terminal channel within {} ms{}",
              pending->request.wait.count(), helper ? "" : " (no confirmation helper connected)");
  co_return ConfirmOutcome::kUnavailable;
}

Result<std::unique_ptr<TerminalChannel>, IoError> TerminalChannel::listen(boost::asio::any_io_executor executor,
                                                                          std::filesystem::path socket_path) {
  namespace asio = boost::asio;
  struct stat existing {};
  // lstat does not follow links, so a symbolic link here is refused with EEXIST even if it points
  // to a socket.
  if (::lstat(socket_path.c_str(), &existing) == 0) {
    if (!S_ISSOCK(existing.st_mode)) return fail(IoError::from_errno(EEXIST));
    // bind fails on a path that exists, so the old socket file has to go first.
    if (::unlink(socket_path.c_str()) != 0) return fail(IoError::from_errno(errno));
  }
  auto impl = std::make_shared<Impl>(asio::make_strand(executor), socket_path);
  boost::system::error_code error;
  const asio::local::stream_protocol::endpoint endpoint(socket_path.string());
  impl->acceptor.open(endpoint.protocol(), error);
  if (!error) impl->acceptor.bind(endpoint, error);
  if (error) return fail(IoError::from_errno(error.value()));
  // The folder is private already; the socket is owner-only as well.
  if (::chmod(socket_path.c_str(), 0600) != 0) {
    // Saved first, because unlink may overwrite errno.
    const int chmod_error = errno;
    ::unlink(socket_path.c_str());
    return fail(IoError::from_errno(chmod_error));
  }
  // Connections are refused until this call, so none can arrive before the mode has been narrowed.
  impl->acceptor.listen(asio::socket_base::max_listen_connections, error);
  if (error) {
    ::unlink(socket_path.c_str());
    return fail(IoError::from_errno(error.value()));
  }
  terminal_channel_detail::spawn_on(impl->strand, [impl] { return impl->accept_loop(); });
  return std::unique_ptr<TerminalChannel>(new TerminalChannel(std::move(impl)));
}

TerminalChannel::~TerminalChannel() { stop(); }

// The handler holds its own pointer to the state, so it can finish after the destructor has
// returned. A second call ends at the stopped check in shut_down.
void TerminalChannel::stop() {
  // Posted: the strand's own thread may be the caller's.
  boost::asio::dispatch(impl_->strand, [impl = impl_] { impl->shut_down(); });
}

// Runs ask on the channel's strand, while the caller resumes on its own executor.
boost::asio::awaitable<ConfirmOutcome> TerminalChannel::answer(ConfirmRequest request) {
  co_return co_await boost::asio::co_spawn(impl_->strand, impl_->ask(std::move(request)), boost::asio::use_awaitable);
}

std::string TerminalChannel::describe() const { return "terminal channel at " + impl_->socket_path.string(); }

}  // namespace qz::confirm
