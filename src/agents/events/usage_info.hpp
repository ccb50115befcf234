#pragma once
// The token usage an agent reports for a message or a turn, as the stream
// records decode it and every family's interface events carry it.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qz::agents {

struct UsageIteration {
  std::optional<std::uint64_t> input_tokens = {};
  std::optional<std::uint64_t> output_tokens = {};
  std::optional<std::uint64_t> cache_read_input_tokens = {};
  std::optional<std::uint64_t> cache_creation_input_tokens = {};
  std::optional<std::string> type = {};
  friend bool operator==(const UsageIteration&, const UsageIteration&) = default;
};

struct ServerToolUse {
  std::optional<std::uint32_t> web_search_requests = {};
  std::optional<std::uint32_t> web_fetch_requests = {};
  friend bool operator==(const ServerToolUse&, const ServerToolUse&) = default;
};

// The token usage the CLI reports; its member names are fixed and it keeps
// nothing it does not name.
struct UsageInfo {
  std::optional<std::uint64_t> input_tokens = {};
  std::optional<std::uint64_t> output_tokens = {};
  std::optional<std::uint64_t> cache_creation_input_tokens = {};
  std::optional<std::uint64_t> cache_read_input_tokens = {};
  std::optional<std::string> service_tier = {};
  std::optional<ServerToolUse> server_tool_use = {};
  std::optional<std::vector<UsageIteration>> iterations = {};
  // Codex's own figures; the Claude Code stream never carries them, and the
  // event writer leaves each out when absent.
  std::optional<std::uint64_t> reasoning_output_tokens = {};
  std::optional<std::uint64_t> model_context_window = {};
  std::optional<std::uint64_t> cumulative_input_tokens = {};
  std::optional<std::uint64_t> cumulative_output_tokens = {};
  std::optional<std::uint64_t> cumulative_reasoning_output_tokens = {};
  friend bool operator==(const UsageInfo&, const UsageInfo&) = default;
};

}  // namespace qz::agents
