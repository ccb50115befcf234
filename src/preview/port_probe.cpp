/*
 * Sends one HTTP request to each loopback address of a port at the same time and joins the
 * outcomes into one yes or no. A failed exchange is a result without a value, which becomes false
 * instead of an error for the caller.
 */
#include "preview/port_probe.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <fmt/core.h>

#include <string>

#include "core/log/log.hpp"
#include "platform/http/async_exchange.hpp"
#include "preview/preview_log.hpp"

namespace qz::preview {
namespace port_probe_detail {

// Takes the URL by value: the coroutine body first runs when awaited, after the formatted
// temporary is gone.
boost::asio::awaitable<bool> answers(std::string url, std::chrono::milliseconds time_limit) {
  http::ExchangeRequest request;
  request.url = std::move(url);
  request.protocols = "http";
  request.connect_limit = time_limit;
  request.total_limit = time_limit;
  auto exchange = co_await http::open_exchange(std::move(request));
  co_return exchange.has_value();
}

}  // namespace port_probe_detail

boost::asio::awaitable<bool> probe_port(std::uint16_t port, std::chrono::milliseconds time_limit) {
  using namespace boost::asio::experimental::awaitable_operators;
  auto ipv4 = port_probe_detail::answers(fmt::format("http://127.0.0.1:{}/", port), time_limit);
  auto ipv6 = port_probe_detail::answers(fmt::format("http://[::1]:{}/", port), time_limit);
  // `&&` waits for both results, so a quick IPv4 answer still waits for IPv6. `||` could finish on
  // the first false.
  auto both = std::move(ipv4) && std::move(ipv6);
  const auto [v4, v6] = co_await std::move(both);
  if (v4) {
    QZ_LOG_DEBUG(kPortDetectorLogTarget, "Port {} responding on IPv4 (127.0.0.1)", port);
  } else if (v6) {
    QZ_LOG_DEBUG(kPortDetectorLogTarget, "Port {} responding on IPv6 (::1)", port);
  } else {
    QZ_LOG_DEBUG(kPortDetectorLogTarget, "Port {} probe failed on both IPv4 and IPv6", port);
  }
  co_return v4 || v6;
}

}  // namespace qz::preview
