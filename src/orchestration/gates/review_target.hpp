#pragma once
// Before a reviewer starts, the backend proves that a review request names
// exactly what the run froze and what the repository holds now: the writer
// attempt with its retained checkout and branch, the review gate with the
// agent route the reviewer must use, a writer checkout still clean on the
// source commit and branch, a target branch still at the target commit, and
// a single merge base of the two. All git work is read-only and bounded by
// the contained runner's 10 s; every failure is one text for the review.
// Blocking: call from the blocking pool.

#include <optional>
#include <string>
#include <string_view>

#include "agents/agent_id.hpp"
#include "core/json/value.hpp"
#include "core/result.hpp"
#include "orchestration/gates/review_gate_input.hpp"

namespace qz::storage {
class Database;
}

namespace qz::orchestration {

struct PrivateReviewTarget {
  std::string project_path;  // where every target-side git command runs
  std::string writer_worktree_path = {};
  std::string writer_branch = {};
  agents::AgentId agent = agents::AgentId::kClaudeCode;
  std::optional<std::string> model = {};   // trimmed; absent when the route names none
  std::optional<std::string> effort = {};  // trimmed; absent when the route inherits
};

struct ReviewMergeBaseProof {
  std::string source_sha = {};
  std::string target_sha = {};
  std::string merge_base_sha = {};  // as git printed it
};

// The first node of the frozen plan's `nodes` whose string `id` is `gate_id`
// byte for byte, or nullptr.
[[nodiscard]] const json::Value* find_review_gate_node(const json::Value& plan, std::string_view gate_id);

// Exactly "claude_code", "codex", "opencode" or "grok"; otherwise "Frozen
// review gate {gate} uses unsupported agent {text}".
Result<agents::AgentId, std::string> parse_review_agent(std::string_view gate_id, std::string_view agent);

// The reviewer's agent, model, effort and time limit against the gate node's
// frozen route, compared untrimmed.
Result<void, std::string> check_frozen_review_route(const json::Value& node, std::string_view gate_id,
                                                    agents::AgentId agent, const std::optional<std::string>& model,
                                                    const std::optional<std::string>& effort,
                                                    std::uint64_t timeout_ms);

Result<PrivateReviewTarget, std::string> resolve_private_review_target(storage::Database& database,
                                                                       const OrchestrationReviewGateInput& input);

Result<void, std::string> verify_review_branches(const PrivateReviewTarget& target,
                                                 const OrchestrationReviewGateInput& input);

// `git merge-base --all target source`: exactly one base (a criss-cross
// history with two is refused), a full object id that the repository holds.
Result<ReviewMergeBaseProof, std::string> resolve_private_review_merge_base(const PrivateReviewTarget& target,
                                                                           const OrchestrationReviewGateInput& input);

}  // namespace qz::orchestration
