#pragma once
// The record of one project's dev server, the synthetic session id its
// terminals run under, and how its dev command becomes a program and
// arguments. Pure.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/record.hpp"
#include "preview/dev_server_status.hpp"

namespace qz::preview {

struct DevServerInfo {
  std::string terminal_id;
  std::string synthetic_session_id;
  std::optional<std::uint16_t> port = std::nullopt;
  std::optional<std::string> url = std::nullopt;
  DevServerStatus status = DevServerStatus::kScanning;
};

// "devserver-" and the first eight lower-case hexadecimal digits (no
// leading zeros) of the project path's SipHash-1-3: the same path gives the
// same id in every run, paths differing in any byte give different ids.
[[nodiscard]] std::string dev_server_session_id(std::string_view project_path);

inline constexpr std::string_view kDefaultDevCommand = "npm run dev";

struct DevCommand {
  std::string program;
  std::vector<std::string> args;
  friend bool operator==(const DevCommand&, const DevCommand&) = default;
};

// The dev command split into words at runs of Unicode white space outside
// quotes. A single- or double-quoted stretch belongs to its word with the
// quotes removed and nothing inside expanded or escaped ("a b"c is the one
// word `a bc`); a quote left open runs to the end. No word at all (absent,
// empty, blank) runs "npm run dev".
[[nodiscard]] DevCommand split_dev_command(const std::optional<std::string>& command);

}  // namespace qz::preview

template <>
struct qz::json::RecordTraits<qz::preview::DevServerInfo> {
  using R = preview::DevServerInfo;
  static constexpr std::string_view name = "DevServerInfo";
  static constexpr auto fields =
      std::make_tuple(field("terminalId", &R::terminal_id), field("syntheticSessionId", &R::synthetic_session_id),
                      field("port", &R::port), field("url", &R::url), field("status", &R::status));
};
