#pragma once
// Whether anything answers HTTP on a local port: GET http://127.0.0.1:<port>
// and http://[::1]:<port> at once (no proxy, no redirect, 5 s each), true
// when either gives any HTTP answer, whatever its status. Failures are only
// logged at debug level.

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>

namespace qz::preview {

inline constexpr std::chrono::milliseconds kPortProbeTimeLimit{5'000};

boost::asio::awaitable<bool> probe_port(std::uint16_t port,
                                        std::chrono::milliseconds time_limit = kPortProbeTimeLimit);

}  // namespace qz::preview
