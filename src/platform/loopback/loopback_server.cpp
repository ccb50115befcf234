// The listening side of a loopback server: binding, the accept loop with its
// connection cap, and stopping.

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <exception>
#include <new>

#include <fmt/core.h>

#include "core/log/log.hpp"
#include "platform/loopback/http_server.hpp"
#include "platform/loopback/http_server_internal.hpp"

namespace qz::loopback {

namespace {

using tcp = asio::ip::tcp;
using ServerState = ServerConnection::ServerState;

void refuse_over_capacity(tcp::socket& socket) {
  // Best effort and without waiting: the point is to shed load.
  static constexpr std::string_view kBusy =
      "HTTP/1.1 503 Service Unavailable\r\nConnection: close\r\nContent-Length: 0\r\n\r\n";
  beast::error_code ignored;
  socket.non_blocking(true, ignored);
  socket.write_some(asio::buffer(kBusy), ignored);
  socket.close(ignored);
}

// A connection that ran out of memory is dropped with its request; anything
// else thrown there (a panic inside a synchronous command) ends the loop the
// way it would end any other main-thread task.
struct ConnectionCompletion {
  std::weak_ptr<ServerState> state;
  void operator()(std::exception_ptr error) const {
    if (!error) return;
    try {
      std::rethrow_exception(error);
    } catch (const std::bad_alloc&) {
      if (auto locked = state.lock()) {
        QZ_LOG_WARN(locked->options.log_target, "{} connection ran out of memory; closed it",
                    locked->options.log_prefix);
      }
    }
  }
};

void rethrow_on_loop(std::exception_ptr error) {
  if (error) std::rethrow_exception(error);
}

asio::awaitable<void> accept_loop(std::shared_ptr<ServerState> state) {
  while (!state->stopped) {
    if (auto until = state->slots.wait_before_admitting(ConnectionSlots::Clock::now())) {
      // Newcomers stay in the listen queue until a place frees or the oldest
      // token-less connection has had its grace.
      asio::steady_timer wait(state->context, *until);
      // Also cleared when the loop's frame is destroyed while waiting.
      struct Unregister {
        ServerState& state;
        ~Unregister() { state.room_wait = nullptr; }
      } unregister{*state};
      state->room_wait = &wait;
      auto [ignored] = co_await wait.async_wait(kUseTuple);
      (void)ignored;
      continue;
    }
    auto [error, socket] = co_await state->acceptor.async_accept(kUseTuple);
    if (state->stopped) co_return;
    if (error) {
      if (error == asio::error::operation_aborted) co_return;
      // Out of descriptors or similar: back off briefly instead of spinning.
      QZ_LOG_WARN(state->options.log_target, "{} accept failed: {}", state->options.log_prefix, error.message());
      asio::steady_timer pause(state->context, std::chrono::milliseconds(50));
      co_await pause.async_wait(kUseTuple);
      continue;
    }
    auto admission = state->slots.admit(ConnectionSlots::Clock::now());
    if (admission.evicted) {
      if (auto found = state->connections.find(*admission.evicted); found != state->connections.end()) {
        found->second->close();
      }
    }
    if (!admission.admitted) {
      refuse_over_capacity(socket);
      continue;
    }
    beast::error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    // Responses are written at once when the socket takes them
    // (write_response); a write it cannot take must fail, not block the loop.
    socket.non_blocking(true, ignored);
    auto connection = std::make_unique<ServerConnection>(state, *admission.admitted, std::move(socket));
    asio::co_spawn(state->context, serve_connection(std::move(connection)), ConnectionCompletion{state});
  }
}

}  // namespace

ServerConnection::ServerConnection(std::shared_ptr<ServerState> server, std::uint64_t id, tcp::socket socket)
    : server_(std::move(server)), id_(id), socket_(std::move(socket)) {
  server_->connections.emplace(id_, this);
}

void ServerConnection::set_deadline(std::chrono::steady_clock::duration timeout) {
  deadline_ = std::chrono::steady_clock::now() + timeout;
  if (deadline_ < server_->deadline_timer_at) arm_deadline_timer(server_, deadline_);
}

namespace {

// Closes every connection whose deadline has passed and re-arms the timer
// for the earliest deadline still ahead.
void sweep_deadlines(const std::shared_ptr<ServerState>& state) {
  const auto now = std::chrono::steady_clock::now();
  auto next = std::chrono::steady_clock::time_point::max();
  for (auto& [id, connection] : state->connections) {
    if (connection->deadline() <= now) {
      connection->clear_deadline();
      connection->close();
    } else {
      next = std::min(next, connection->deadline());
    }
  }
  state->deadline_timer_at = std::chrono::steady_clock::time_point::max();
  if (next != std::chrono::steady_clock::time_point::max()) arm_deadline_timer(state, next);
}

}  // namespace

void arm_deadline_timer(const std::shared_ptr<ServerState>& state, std::chrono::steady_clock::time_point at) {
  state->deadline_timer_at = at;
  // Re-arming cancels the earlier wait, whose handler then does nothing.
  state->deadline_timer.expires_at(at);
  state->deadline_timer.async_wait([weak = std::weak_ptr<ServerState>(state)](const beast::error_code& error) {
    if (error) return;
    if (auto locked = weak.lock(); locked && !locked->stopped) sweep_deadlines(locked);
  });
}

ServerConnection::~ServerConnection() {
  server_->connections.erase(id_);
  server_->slots.release(id_);
  server_->room_changed();
}

const ServerOptions& ServerConnection::options() const { return server_->options; }

asio::io_context& ServerConnection::context() { return server_->context; }

bool ServerConnection::is_stopping() const { return server_->stopped; }

void ServerConnection::close() {
  beast::error_code ignored;
  socket_.close(ignored);
  if (parked_on_ != nullptr) parked_on_->cancel();
}

void ServerConnection::mark_proven() {
  server_->slots.authenticate(id_);
  server_->room_changed();
}

namespace {

enum class PeerSide { kGone, kQuiet, kSentMore };

// Looks without reading: the bytes stay for the next request.
PeerSide peek_at_peer(tcp::socket& socket) {
  char byte = 0;
  for (;;) {
    const ssize_t got = ::recv(socket.native_handle(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    if (got > 0) return PeerSide::kSentMore;
    if (got == 0) return PeerSide::kGone;
    if (errno == EINTR) continue;
    return errno == EAGAIN || errno == EWOULDBLOCK ? PeerSide::kQuiet : PeerSide::kGone;
  }
}

}  // namespace

void ServerConnection::release_place_on_hang_up() {
  if (watching_for_hang_up_ || !socket_.is_open()) return;
  watching_for_hang_up_ = true;
  watch_for_hang_up();
}

void ServerConnection::stop_watching_for_hang_up() {
  if (!watching_for_hang_up_) return;
  watching_for_hang_up_ = false;
  beast::error_code ignored;
  socket_.cancel(ignored);
}

void ServerConnection::watch_for_hang_up() {
  // The peek comes first: the reactor is edge-triggered, so a hang-up that
  // arrived with the request's last bytes would never wake the wait below.
  // On the one loop thread nothing can arrive unseen between the two.
  switch (peek_at_peer(socket_)) {
    case PeerSide::kGone:
      watching_for_hang_up_ = false;
      give_up_place();
      return;
    case PeerSide::kSentMore:
      watching_for_hang_up_ = false;
      return;
    case PeerSide::kQuiet:
      break;
  }
  socket_.async_wait(tcp::socket::wait_read,
                     [weak = std::weak_ptr<ServerState>(server_), id = id_](const beast::error_code& error) {
                       if (error == asio::error::operation_aborted) return;
                       auto state = weak.lock();
                       if (!state) return;
                       // The connection may have ended, or stopped watching
                       // after this completion was queued.
                       auto found = state->connections.find(id);
                       if (found == state->connections.end() || !found->second->watching_for_hang_up_) return;
                       found->second->watch_for_hang_up();
                     });
}

void ServerConnection::give_up_place() {
  QZ_LOG_DEBUG(server_->options.log_target, "{} peer of a waiting request hung up; freed its place",
               server_->options.log_prefix);
  close();
  server_->slots.release(id_);
  server_->room_changed();
}

Result<std::unique_ptr<LoopbackServer>, IoError> LoopbackServer::listen(asio::io_context& context,
                                                                         ServerOptions options) {
  auto token = generate_token();
  if (!token.has_value()) return fail(IoError::custom(token.error().display()));
  auto state = std::make_shared<ServerState>(context, std::move(options));
  state->token = std::move(*token);

  const tcp::endpoint endpoint(asio::ip::address_v4::loopback(), state->options.port);
  beast::error_code error;
  auto fail_listen = [&](const beast::error_code& cause) {
    return fail(IoError::custom(fmt::format("cannot listen on 127.0.0.1:{}: {}", state->options.port, cause.message())));
  };
  state->acceptor.open(endpoint.protocol(), error);
  if (error) return fail_listen(error);
  state->acceptor.set_option(tcp::acceptor::reuse_address(true), error);
  if (error) return fail_listen(error);
  state->acceptor.bind(endpoint, error);
  if (error) return fail_listen(error);
  state->acceptor.listen(asio::socket_base::max_listen_connections, error);
  if (error) return fail_listen(error);
  state->port = state->acceptor.local_endpoint().port();
  return std::unique_ptr<LoopbackServer>(new LoopbackServer(std::move(state)));
}

LoopbackServer::LoopbackServer(std::shared_ptr<ServerState> state) : state_(std::move(state)) {}

LoopbackServer::~LoopbackServer() { stop(); }

void LoopbackServer::serve(RequestHandler handler, HeadCheck head_check) {
  state_->handler = std::move(handler);
  state_->head_check = std::move(head_check);
  asio::co_spawn(state_->context, accept_loop(state_), rethrow_on_loop);
}

void LoopbackServer::stop() {
  auto& state = *state_;
  if (state.stopped) return;
  state.stopped = true;
  beast::error_code ignored;
  state.acceptor.close(ignored);
  state.deadline_timer.cancel();
  state.room_changed();
  for (auto& [id, connection] : state.connections) connection->close();
}

std::uint16_t LoopbackServer::port() const { return state_->port; }

const std::string& LoopbackServer::token() const { return state_->token; }

std::string LoopbackServer::url() const { return fmt::format("http://127.0.0.1:{}/", state_->port); }

}  // namespace qz::loopback
