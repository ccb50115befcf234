#pragma once
// The command log source: a local program (such as `docker compose logs
// --since {since}`) run once per scan in its own session, its standard output
// matched for error lines. The run is bounded: a time-out ends the whole
// session, and each stream keeps at most 16 MiB.

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "monitor/log_events.hpp"

namespace qz::monitor {

inline constexpr std::size_t kCommandStreamCap = 16 * 1024 * 1024;
inline constexpr const char* kEpochSince = "1970-01-01T00:00:00Z";

struct CommandSourceConfig {
  std::string program;
  std::vector<std::string> args;
  std::vector<std::string> error_patterns;
  std::uint64_t timeout_secs = 60;
  std::size_t context_lines = 40;
};

struct CommandSourceRead {
  std::uint64_t events_matched = 0;
  std::vector<std::string> warnings;
  std::string next_since;
};

// `{since}` in each argument becomes `since` (the epoch on a first run).
// Failures are "exec: …" texts: the spawn, a wait, a time-out, or a non-zero
// exit with the tail of standard error.
Result<CommandSourceRead, std::string> run_command_source(const CommandSourceConfig& config, std::string_view since,
                                                          std::string_view now, EventAggregator& aggregator);

// A duration in its shortest exact unit: "60s", "1m" is written "60s" too;
// "0ns" for zero.
[[nodiscard]] std::string timeout_text(std::uint64_t seconds);

}  // namespace qz::monitor
