#pragma once
// Asking the Claude Code CLI for the account's usage without a prompt: the
// stream-json control protocol's initialize, then get_usage. A CLI that does
// not know get_usage says so in its error text; the sync then runs a
// one-line wake turn and collects the rate_limit_info of its
// rate_limit_event lines instead.

#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "agents/claude_code/stream/stream_records.hpp"
#include "remote/usage/probe_channel.hpp"
#include "remote/usage/usage_payloads.hpp"

namespace qz::remote {

// The control-request probe's ten arguments (no MCP server of the user's
// configuration is started).
[[nodiscard]] std::vector<std::string> claude_usage_probe_args();
// The wake turn's ten arguments: its prompt follows "-p".
[[nodiscard]] std::vector<std::string> claude_wake_turn_args();

struct ClaudeUsageUnsupported {};
// The get_usage answer (an empty record when it carried no rate_limits), or
// the CLI's word that it does not know the request.
using ClaudeUsageProbeOutcome = std::variant<GetUsageRateLimits, ClaudeUsageUnsupported>;

[[nodiscard]] bool is_unsupported_control_request(std::string_view text);

// Writes the handshake, waits for its answer whatever its subtype, writes
// the query and reads its answer. Lines of other shapes are skipped.
ProbeResult<ClaudeUsageProbeOutcome> probe_claude_usage(ProbeChannel& channel);
// The wake turn's rate_limit_info records in arrival order, up to its
// "result" line or the end of its output.
ProbeResult<std::vector<agents::claude_code::RateLimitInfo>> collect_rate_limit_events(ProbeChannel& channel);

}  // namespace qz::remote
