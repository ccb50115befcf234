#include "project_context/tools/context_tool_calls.hpp"

#include <chrono>
#include <utility>

#include "core/log/log.hpp"
#include "core/runtime/blocking_pool.hpp"
#include "core/white_space.hpp"
#include "agents/session_tables/command_result_ledger.hpp"
#include "project_context/context_metrics.hpp"
#include "project_context/tools/evidence_wait.hpp"
#include "project_context/tools/query_tool.hpp"
#include "project_context/tools/report_intake.hpp"
#include "project_context/tools/tool_catalogue.hpp"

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
          .dirty_generation = version.dirty_generation,
          .workspace_generation = version.workspace_generation};
}

std::vector<VerifiedRuntimeProof> stored_runtime_proofs(const std::vector<RuntimeProofRecord>& verified) {
  std::vector<VerifiedRuntimeProof> out;
  for (const auto& record : verified) {
    if (!record.provenance) continue;
    out.push_back({.proof = {.id = record.id,
                             .command_or_check = record.command_or_check,
                             .outcome = record.outcome,
                             .scope = record.scope,
                             .session_id = record.session_id,
                             .recorded_at = record.recorded_at,
                             .evidence_ref = record.evidence_ref,
                             .corroborated = true},
                   .version = checkout_version_of(record.provenance->version)});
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
  const auto wait_until = started + evidence_wait_budget(std::chrono::steady_clock::now() - started);
  co_await wait_for_cited_results(ledger, grant.session_id, awaited_evidence_refs(input.runtime_proofs), wait_until);
  RuntimeProofs proofs = collect_runtime_proofs(input.runtime_proofs, grant, ledger);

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
  if (!proofs.verified.empty()) {
    engine->record_verified_runtime_proofs({.project_key = grant.project_key, .workspace_key = grant.workspace_key},
                                           stored_runtime_proofs(proofs.verified));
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
