#pragma once
// The two events about a dev server's terminal: "dev-server-detected" when
// its output first names a port, "dev-server-closed" when it has gone
// ("pty_eof", "pty_error" or "shutdown_requested"). Compact JSON objects,
// keys in declaration order.

#include <cstdint>
#include <string>
#include <string_view>

#include "core/json/record.hpp"

namespace qz::terminal {

inline constexpr std::string_view kDevServerDetectedEvent = "dev-server-detected";
inline constexpr std::string_view kDevServerClosedEvent = "dev-server-closed";
// Dev-server terminals are those of a session id starting with these bytes.
inline constexpr std::string_view kDevServerSessionPrefix = "devserver-";

[[nodiscard]] inline bool is_dev_server_session(std::string_view session_id) {
  return session_id.starts_with(kDevServerSessionPrefix);
}

struct DevServerDetected {
  std::string terminal_id;
  std::string session_id;
  std::uint16_t port = 0;
  std::string url;
};

struct DevServerClosed {
  std::string terminal_id;
  std::string session_id;
  std::string reason;
};

}  // namespace qz::terminal

template <>
struct qz::json::RecordTraits<qz::terminal::DevServerDetected> {
  using R = terminal::DevServerDetected;
  static constexpr std::string_view name = "DevServerDetected";
  static constexpr auto fields =
      std::make_tuple(field("terminalId", &R::terminal_id), field("sessionId", &R::session_id), field("port", &R::port),
                      field("url", &R::url));
};

template <>
struct qz::json::RecordTraits<qz::terminal::DevServerClosed> {
  using R = terminal::DevServerClosed;
  static constexpr std::string_view name = "DevServerClosed";
  static constexpr auto fields = std::make_tuple(field("terminalId", &R::terminal_id),
                                                 field("sessionId", &R::session_id), field("reason", &R::reason));
};
