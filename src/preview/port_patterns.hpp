#pragma once
// Recognising the local port a dev server announces in one line of its
// output: Vite and Next.js "Local:" lines, the Next.js "ready" line, a plain
// URL on localhost / 127.0.0.1 / 0.0.0.0, "listening on" and "server
// running" lines, and Uvicorn's start line; and the port a line says is
// already taken. The patterns are compiled once
// per process (by the first caller; others wait) and shared read-only.
// Pure apart from debug logging; callable from any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qz::preview {

struct DetectedPort {
  std::uint16_t port = 0;
  std::string url;  // "http://localhost:<port>"

  friend bool operator==(const DetectedPort&, const DetectedPort&) = default;
};

// The seven patterns tried in order against an already cleaned line: only
// each pattern's first match counts; its group 1 must be ASCII digits up to
// 65535 and at least 1024, else the next pattern is tried.
[[nodiscard]] std::optional<DetectedPort> match_port_patterns(std::string_view line);

// One line of dev-server output (without its line break): terminal escape
// sequences are removed, a line reporting a port already in use gives
// nothing, otherwise the patterns decide.
[[nodiscard]] std::optional<DetectedPort> detect_dev_server_port(std::string_view line);

// The port an already-in-use line complains about (the number after "port",
// else after ":::" or "port "), at least 1024; none for any other line.
[[nodiscard]] std::optional<std::uint16_t> extract_occupied_port(std::string_view line);

// Exposed for the table test: compiles a pattern as the table does, or the
// fatal message "PORT_PATTERNS[<label>]: invalid regex: <engine text>".
[[nodiscard]] std::optional<std::string> port_pattern_compile_error(std::string_view pattern, std::string_view label);

}  // namespace qz::preview
