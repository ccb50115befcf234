/*
 * Holds the socket side of the browser callback: reserving a random loopback port, waiting for one
 * connection, reading once and answering. The two waits have the same shape: an I/O coroutine
 * races a timer coroutine, and both give the same result type, so the end value alone tells what
 * happened. Socket errors become end values and not exceptions. The listener is open from reserve
 * onwards, so the port is held before its number is passed on.
 */
#include "remote/cloud/callback_listener.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <array>
#include <variant>

#include "platform/crypto/libsodium.hpp"

namespace qz::remote::cloud {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
// Delivers the error code as the first tuple element instead of throwing. This matters for the
// races below: `||` waits for a branch that ends without an exception, so a failed accept ends the
// wait at once and not at the time limit.
constexpr auto kUseTuple = asio::as_tuple(asio::use_awaitable);

// Any failing step gives nullopt, and the acceptor's destructor closes what was opened.
std::optional<tcp::acceptor> bind_listener(const asio::any_io_executor& executor, const tcp::endpoint& endpoint) {
  tcp::acceptor acceptor(executor);
  boost::system::error_code error;
  acceptor.open(endpoint.protocol(), error);
  if (error) return std::nullopt;
  acceptor.bind(endpoint, error);
  if (error) return std::nullopt;
  acceptor.listen(asio::socket_base::max_listen_connections, error);
  if (error) return std::nullopt;
  return acceptor;
}

asio::awaitable<CallbackListener::Accepted> accept_on(tcp::acceptor& acceptor) {
  auto [error, socket] = co_await acceptor.async_accept(kUseTuple);
  if (error) co_return CallbackListener::Accepted{CallbackListener::WaitEnd::kFailed, std::nullopt};
  CallbackListener::Accepted accepted{CallbackListener::WaitEnd::kAccepted, std::nullopt};
  accepted.socket.emplace(std::move(socket));
  co_return accepted;
}

asio::awaitable<CallbackListener::Accepted> time_out(std::chrono::milliseconds limit) {
  asio::steady_timer timer(co_await asio::this_coro::executor, limit);
  // The wait's error is ignored: if the timer was cancelled because the other branch won, this
  // result is dropped anyway.
  auto [ignored] = co_await timer.async_wait(kUseTuple);
  (void)ignored;
  co_return CallbackListener::Accepted{CallbackListener::WaitEnd::kTimedOut, std::nullopt};
}

}  // namespace

Result<CallbackListener, std::string> CallbackListener::reserve(const asio::any_io_executor& executor) {
  for (int attempt = 0; attempt < kPortReservationAttempts; ++attempt) {
    std::uint32_t draw = 0;
    crypto::libsodium().random_bytes(&draw, sizeof draw);
    // A draw of 0 gives 49152, 0x80000000 gives 0xE000 (57344), and 0xFFFFFFFF gives 65535.
    const std::uint16_t port = callback_port_of(draw);
    // The cloud sends the browser back to 127.0.0.1, so that is the one
    // address that listens.
    auto listener = bind_listener(executor, {asio::ip::address_v4::loopback(), port});
    // Every failure leads to a new draw, not just a port in use. A draw may repeat an earlier
    // port, which simply uses up one more attempt.
    if (!listener) continue;
    return CallbackListener(std::move(*listener), port);
  }
  return fail(std::string(
      "Could not reserve a secure local callback port. On Windows, allow Quillarbor through the firewall and try "
      "again."));
}

asio::awaitable<CallbackListener::Accepted> CallbackListener::wait_for_callback_connection(
    std::chrono::milliseconds limit) {
  using namespace asio::experimental::awaitable_operators;
  auto first = co_await (accept_on(listener_) || time_out(limit));
  // Both alternatives of the variant are Accepted, so one visitor moves out whichever branch
  // finished first.
  co_return std::visit([](Accepted& accepted) { return std::move(accepted); }, first);
}

bool is_loopback_peer(const tcp::socket& socket) {
  boost::system::error_code error;
  const tcp::endpoint peer = socket.remote_endpoint(error);
  // A peer whose address can no longer be read counts as not local.
  if (error) return false;
  const asio::ip::address address = peer.address();
  if (address.is_v4()) return address.to_v4().to_bytes()[0] == 127;
  // An IPv4-mapped IPv6 address gives false here, even one that maps a 127 address.
  return address.is_v6() && address.to_v6() == asio::ip::address_v6::loopback();
}

asio::awaitable<CallbackRead> read_callback_request(tcp::socket& socket, std::chrono::milliseconds limit) {
  using namespace asio::experimental::awaitable_operators;
  std::array<char, kCallbackReadLimit> buffer{};
  auto read_once = [&]() -> asio::awaitable<CallbackRead> {
    auto [error, count] = co_await socket.async_read_some(asio::buffer(buffer), kUseTuple);
    // A close without data counts as a read with no bytes, which parse_browser_callback then
    // refuses for having no request line.
    if (error == asio::error::eof) co_return CallbackRead{CallbackReadEnd::kRead, {}};
    if (error) co_return CallbackRead{CallbackReadEnd::kFailed, {}};
    CallbackRead read{CallbackReadEnd::kRead, {}};
    // Copies just the received bytes, at most 8192; the buffer ends with this coroutine.
    read.bytes.assign(buffer.data(), count);
    co_return read;
  };
  auto wait = [limit]() -> asio::awaitable<CallbackRead> {
    asio::steady_timer timer(co_await asio::this_coro::executor, limit);
    auto [ignored] = co_await timer.async_wait(kUseTuple);
    (void)ignored;
    (void)ignored;
    co_return CallbackRead{CallbackReadEnd::kTimedOut, {}};
  };
  // Both lambdas are named locals because their coroutines reach the captures through the lambda
  // objects, which must live until the race is over.
  auto first = co_await (read_once() || wait());
  co_return std::visit([](CallbackRead& read) { return std::move(read); }, first);
}

// Takes the text by value so that the buffer stays valid while the write is suspended.
asio::awaitable<void> send_callback_answer(tcp::socket& socket, std::string answer) {
  auto [error, written] = co_await asio::async_write(socket, asio::buffer(answer), kUseTuple);
  (void)error;
  (void)written;
  boost::system::error_code ignored;
  // Tells the browser that no more data follows, in line with the "Connection: close" header.
  socket.shutdown(tcp::socket::shutdown_send, ignored);
}

}  // namespace qz::remote::cloud
