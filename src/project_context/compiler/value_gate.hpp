#pragma once
// The value gate: walks the ranked candidates once and keeps what is worth
// the agent's attention and the packet's characters (85 % of the cap),
// dropping the stale, conflicted, excluded, worthless, trivial, ungrounded,
// restating, risky, repeated, overlong and near-duplicate ones; then caps
// "MUST FOLLOW" and "LANDMINES". Single precision. Pure.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "project_context/compiler/context_candidate.hpp"
#include "project_context/engine/prompt_context_engine.hpp"

namespace qz::project_context {

struct ValueGateResult {
  std::vector<ContextCandidate> kept = {};  // acceptance order
  std::uint64_t stale_excluded = 0;
  std::uint64_t conflict_excluded = 0;
};

[[nodiscard]] ValueGateResult gate_packet_value(std::vector<ContextCandidate> ranked, const TaskClassification& task,
                                                std::uint64_t max_chars, std::string_view agent_id);

// The task's text tokens with its keywords and symbols, lower-cased, sorted.
[[nodiscard]] std::vector<std::string> task_terms(const TaskClassification& task);
[[nodiscard]] float task_relevance(const ContextCandidate& candidate, const std::vector<std::string>& terms,
                                   const std::vector<std::string>& task_paths);
[[nodiscard]] bool is_agent_instruction_file(std::string_view agent_id, std::string_view path);
[[nodiscard]] bool is_risky_install_command(std::string_view text);
// The distinct backquoted spans that look like commands, in order.
[[nodiscard]] std::vector<std::string> extract_command_spans(std::string_view text);
[[nodiscard]] std::string normalize_command(std::string_view command);

}  // namespace qz::project_context
