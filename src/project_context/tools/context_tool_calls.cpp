#include "project_context/tools/context_tool_calls.hpp"

#include <algorithm>
#include <chrono>
#include <optional>
#include <utility>

#include "core/log/log.hpp"
#include "core/runtime/blocking_pool.hpp"
#include "core/white_space.hpp"
#include "agents/session_tables/command_result_ledger.hpp"
#include "project_context/engine/session_touch_points.hpp"
#include "project_context/evidence/git/live_git_state.hpp"
#include "project_context/model/context_metrics.hpp"
#include "project_context/tools/evidence_wait.hpp"
#include "project_context/tools/query_tool.hpp"
#include "project_context/tools/report_intake.hpp"
#include "project_context/tools/tool_catalogue.hpp"
#include "project_context/tools/workspace_containment.hpp"
#include "project_context/tools/workspace_git_head.hpp"

namespace qz::project_context {
namespace {

// The call's arguments; absent arguments read as an empty object.
json::Value arguments_of(const json::Value& params) {
  const json::Value* arguments = params.find("arguments");
  if (arguments == nullptr || arguments->is_null()) return json::Object{};
  return *arguments;
}

template <class R>
R read_or_default(Result<R, std::string> read, std::string_view tool) {
  if (read) return std::move(*read);
  // The agent is not told; the log keeps the trace of what was dropped.
  QZ_LOG_DEBUG(kToolCallLogTarget, "[project-context] {} arguments unreadable, served as empty: {}", tool,
               read.error());
  return R{};
}

boost::asio::awaitable<DispatchOutcome> call_context_tool(std::weak_ptr<PromptContextEngine> weak, BridgeGrant grant,
                                                          json::Value params, std::chrono::milliseconds query_time_limit) {
  std::string_view name = trim_white_space(*params.find("name")->as_string());
  constexpr std::string_view kQualified = "mcp__quillarbor_project_context__";
  if (name.starts_with(kQualified)) name.remove_prefix(kQualified.size());
  const json::Value arguments = arguments_of(params);
  std::shared_ptr<PromptContextEngine> engine = weak.lock();
  if (name == kQueryToolName) {
    QueryInput input = read_or_default(read_query_input(arguments), "query");
    QueryOutput answer = co_await run_query_tool(std::move(engine), std::move(grant), std::move(input), query_time_limit);
    co_return mcp_tool_result_json(write_query_output(answer));
  }
  ReportInput input = read_or_default(read_report_input(arguments), "report");
  ReportOutput answer = co_await run_report_tool(std::move(engine), std::move(grant), std::move(input));
  co_return mcp_tool_result_json(write_report_output(answer));
}

CheckoutVersion checkout_version_of(const agents::CommandResultVersion& version) {
  return {.is_git = version.is_git,
          .branch = version.branch,
          .detached = version.detached,
          .head_commit = version.head_commit,
          .dirty_generation = version.dirty_generation.value_or(0),
          .workspace_generation = version.workspace_generation};
}

// Each git run of the report's own live-state read; the report stays well
// inside the bridge's deadline.
constexpr std::chrono::milliseconds kReportLiveStateLimit{500};

bool lacks_dirty_state(const RuntimeProofs& proofs) {
  return std::any_of(proofs.verified.begin(), proofs.verified.end(), [](const RuntimeProofRecord& record) {
    return record.provenance && record.provenance->version.is_git && !record.provenance->version.dirty_generation;
  });
}

// A command result that came in without its checkout's dirty state is filed
// under the one live now, read as a packet reads it: the workspace has not
// changed since as long as its change generation is the result's, and once
// it is not, no packet asks for that version again. An incomplete read
// leaves it unknown (0).
void fill_dirty_state(RuntimeProofs& proofs, const std::optional<LiveGitState>& live) {
  for (RuntimeProofRecord& record : proofs.verified) {
    if (!record.provenance || record.provenance->version.dirty_generation) continue;
    record.provenance->version.dirty_generation = live && !live->partial ? live->live_state_generation : 0;
  }
}

// The checkout as the agent reports on it, from git's own files and the
// engine's change generation: what a proof without a command result of its
// own is filed under. Its dirty state is not read; such a proof is kept
// unverified and no look-up by version returns it.
CheckoutVersion reported_checkout_version(const GitHeadState& head, std::uint64_t generation) {
  return {.is_git = head.head.has_value(),
          .branch = head.branch,
          .detached = head.head.has_value() && !head.branch.has_value(),
          .head_commit = head.head.value_or(""),
          .dirty_generation = 0,
          .workspace_generation = generation};
}

// One proof as the store files it: a corroborated one under the version its
// command ran against, any other under the reported checkout.
VersionedRuntimeProof filed_runtime_proof(const RuntimeProofRecord& record, const CheckoutVersion& reported) {
  const bool corroborated = record.verified && record.provenance.has_value();
  return {.proof = {.id = record.id,
                    .command_or_check = record.command_or_check,
                    .outcome = record.outcome,
                    .scope = record.scope,
                    .session_id = record.session_id,
                    .recorded_at = record.recorded_at,
                    .evidence_ref = record.evidence_ref,
                    .corroborated = corroborated},
          .version = corroborated ? checkout_version_of(record.provenance->version) : reported};
}

// The verified proofs followed by the provisional ones.
std::vector<VersionedRuntimeProof> filed_runtime_proofs(const RuntimeProofs& proofs, const CheckoutVersion& reported) {
  std::vector<VersionedRuntimeProof> out;
  out.reserve(proofs.verified.size() + proofs.provisional.size());
  for (const auto* list : {&proofs.verified, &proofs.provisional}) {
    for (const auto& record : *list) out.push_back(filed_runtime_proof(record, reported));
  }
  return out;
}

std::vector<std::string> ids_of(const std::vector<RuntimeProofRecord>& proofs) {
  std::vector<std::string> ids;
  ids.reserve(proofs.size());
  for (const auto& proof : proofs) ids.push_back(proof.id);
  return ids;
}

}  // namespace

ToolCallHandler context_tool_call_handler(std::weak_ptr<PromptContextEngine> engine,
                                          std::chrono::milliseconds query_time_limit) {
  return [engine = std::move(engine), query_time_limit](BridgeGrant grant, json::Value params) {
    return call_context_tool(engine, std::move(grant), std::move(params), query_time_limit);
  };
}

boost::asio::awaitable<ReportOutput> run_report_tool(std::shared_ptr<PromptContextEngine> engine, BridgeGrant grant,
                                                     ReportInput input) {
  const auto started = std::chrono::steady_clock::now();
  if (!engine || engine->is_shut_down()) co_return ReportOutput{.status = "unavailable"};
  const auto config = engine->snapshot_config();
  if (!config.enabled || !config.agent_learning_enabled) co_return ReportOutput{.status = "disabled"};

  // The checks read the workspace: off the bridge's thread.
  auto check = [&input, &grant] { return collect_reported_observations(input, grant); };
  auto checked = co_await rt::run_blocking(std::move(check));
  if (!checked) co_return ReportOutput{.status = "unavailable"};
  ReportedObservations observations = std::move(*checked);

  agents::CommandResultLedger& ledger = agents::command_result_ledger();
  const auto wait_until = evidence_wait_deadline(started, std::chrono::steady_clock::now());
  co_await wait_for_cited_results(ledger, grant.session_id, awaited_evidence_refs(input.runtime_proofs), wait_until);
  RuntimeProofs proofs = collect_runtime_proofs(input.runtime_proofs, grant, ledger);
  if (lacks_dirty_state(proofs)) {
    auto read_live = [request = LiveGitRequest{.project_key = grant.project_key,
                                               .workspace_key = grant.workspace_key,
                                               .workspace_path = workspace_root_of(grant.workspace_path,
                                                                                   grant.project_path),
                                               .is_git = true,
                                               .include_untracked = config.include_safe_untracked,
                                               .limit = kReportLiveStateLimit}] {
      return read_live_git_state(request);
    };
    auto live = co_await rt::run_blocking(std::move(read_live));
    fill_dirty_state(proofs, live.has_value() ? std::optional<LiveGitState>(std::move(*live)) : std::nullopt);
  }

  std::vector<std::string> accepted_ids;
  for (const auto& observation : observations.accepted) accepted_ids.push_back(observation.id);
  const std::string packet_id = input.packet_id ? std::string(trim_white_space(*input.packet_id)) : std::string();
  if (!input.citations_used.empty() && !packet_id.empty()) {
    engine->record_used_citations(grant.session_id, packet_id, input.citations_used);
  }
  if (!observations.accepted.empty() && !is_blank(grant.project_key)) {
    engine->record_agent_observations({.project_key = grant.project_key, .workspace_key = grant.workspace_key},
                                      std::move(observations.accepted));
  }
  if (!proofs.verified.empty() || !proofs.provisional.empty()) {
    GitHeadState head;
    if (!proofs.provisional.empty()) {  // only they are filed under the reported checkout
      auto read_head = [root = workspace_root_of(grant.workspace_path, grant.project_path)] {
        return read_workspace_git_head(root);
      };
      if (auto read = co_await rt::run_blocking(std::move(read_head))) head = std::move(*read);
    }
    const CheckoutVersion reported =
        reported_checkout_version(head, workspace_change_generation(*engine, grant.workspace_key));
    engine->record_runtime_proofs({.project_key = grant.project_key, .workspace_key = grant.workspace_key},
                                  filed_runtime_proofs(proofs, reported));
  }
  if (ContextMetrics* metrics = engine->tool_metrics()) {
    for (std::size_t i = 0; i < accepted_ids.size(); ++i) metrics->record_report_outcome(grant.session_id, true);
    for (std::size_t i = 0; i < observations.discarded.size(); ++i) {
      metrics->record_report_outcome(grant.session_id, false);
    }
    if (!proofs.verified.empty()) metrics->add_counter("runtime_proofs_verified", proofs.verified.size());
    if (!proofs.provisional.empty()) {
      metrics->add_counter("runtime_proofs_provisional", proofs.provisional.size());
    }
  }
  co_return build_report_output(std::move(accepted_ids), std::move(observations.discarded),
                                ids_of(proofs.verified), ids_of(proofs.provisional));
}

}  // namespace qz::project_context
