#pragma once
// One private reviewer, from its immutable snapshot to its judged verdict:
// the snapshot is created at the writer commit, a reviewer agent of the
// gate's route is started there with the fixed read-only instructions and
// published in the live session table, restricted (read-only policy and
// plan mode for Codex, session mode plan for every kind), sent the frozen
// review request once under the run's effect fence after the dispatch is
// recorded durably, and its events collected until the turn ends within the
// gate's limit. Its cost report is checked, the target re-checked, and the
// verdict lines judged.
//
// A plain failure text means nothing reached the provider (or the durable
// dispatch record was undone); a text opening with "Provider usage
// attestation unavailable after dispatch:" means the request may have
// reached it without attested usage. The live session table's lock is never
// held across the send: the reviewer's identity and process generation are
// read under it, the delivery is prepared, the lock released, and the
// delivery runs under the reviewer's turn gate, bounded by the run's
// deadline or, without one, by the gate's limit; the generation is checked
// again after it.

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "agents/acp/acp_start_gates.hpp"
#include "agents/agent_adapter.hpp"
#include "agents/agent_error.hpp"
#include "agents/agent_spawn_config.hpp"
#include "core/json/record.hpp"
#include "core/result.hpp"
#include "core/time/clock.hpp"
#include "orchestration/gates/private_review_ownership.hpp"
#include "orchestration/gates/review_gate_input.hpp"
#include "orchestration/gates/review_target.hpp"
#include "platform/shell/application_handle.hpp"
#include "worktree/lock/worktree_lifecycle_guard.hpp"

namespace qz::sessions {
class SessionCore;
}

namespace qz::orchestration {

class RunLifecycleRegistry;

// The fixed read-only instructions every reviewer is started with; the
// OpenCode start refuses a reviewer carrying any other text.
inline constexpr std::string_view kReviewerInstructions = agents::acp::kReviewerContract;

// How a reviewer agent is found and started; the adapters' own by default.
struct ReviewerLauncher {
  std::function<boost::asio::awaitable<Result<std::string, agents::AgentError>>(agents::AgentId)> locate;
  std::function<boost::asio::awaitable<Result<agents::AgentHandle, agents::AgentError>>(
      agents::AgentId, shell::ApplicationHandle, std::string cli_path, std::optional<std::uint16_t> approval_port,
      agents::AgentSpawnConfig)>
      start;
};
[[nodiscard]] ReviewerLauncher default_reviewer_launcher();

struct OrchestrationReviewGateResult {
  std::string execution_id;
  bool success = false;
  std::string output;
  std::optional<std::string> error;
  std::uint64_t duration_ms = 0;
  std::optional<double> cost_usd;
  std::uint64_t input_tokens = 0;
  std::uint64_t output_tokens = 0;
};

struct PrivateReviewDispatch {
  shell::ApplicationHandle app;
  sessions::SessionCore& core;
  RunLifecycleRegistry& lifecycle;
  // Released once the reviewer is published, or when the dispatch ends.
  std::optional<worktree::WorktreeLifecycleGuard>& lifecycle_guard;
  const PrivateReviewTarget& target;
  const OrchestrationReviewGateInput& input;
  const ReviewMergeBaseProof& merge_base;
  PrivateReviewOwnership& ownership;
  std::string snapshot_path;
  std::string session_id;
  std::string execution_id;
  bool& published;
  const ReviewerLauncher& launcher;
  const time::Clock& clock;
};

// "private review ended after provider enqueue without complete terminal
// usage: {text}" in the usage-attestation form, unless it already is one.
[[nodiscard]] std::string unattested_review_error(std::string_view text);

boost::asio::awaitable<Result<OrchestrationReviewGateResult, std::string>> dispatch_private_review(
    PrivateReviewDispatch request);

}  // namespace qz::orchestration

namespace qz::json {

template <>
struct RecordTraits<orchestration::OrchestrationReviewGateResult> {
  using R = orchestration::OrchestrationReviewGateResult;
  static constexpr std::string_view name = "OrchestrationReviewGateResult";
  static constexpr auto fields = std::make_tuple(
      field("executionId", &R::execution_id), field("success", &R::success), field("output", &R::output),
      field("error", &R::error), field("durationMs", &R::duration_ms), field("costUsd", &R::cost_usd),
      field("inputTokens", &R::input_tokens), field("outputTokens", &R::output_tokens));
};

}  // namespace qz::json
