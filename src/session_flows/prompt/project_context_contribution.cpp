/*
 * Builds the project-context contribution in two stages. The first runs synchronously: it checks
 * that engine, configuration, task text and paths allow a packet, finds the scope and its entry,
 * and either settles on a skipped contribution or returns a request with the time left. The second
 * compiles that request on the blocking pool, waits no longer than that time and maps the outcome
 * to a contribution. Both stages report to the same engine's telemetry.
 */
#include "session_flows/prompt/project_context_contribution.hpp"

#include <boost/asio/this_coro.hpp>

#include <algorithm>
#include <optional>
#include <utility>

#include "core/log/log.hpp"
#include "core/runtime/blocking_pool.hpp"
#include "core/sync/join_handle.hpp"
#include "core/white_space.hpp"
#include "project_context/engine/session_touch_points.hpp"

namespace qz::session_flows {
namespace {

namespace pc = project_context;

constexpr std::string_view kPacketTarget = "quillarbor_lib::commands::session";

// The reason is accepted but not kept: every abstention gives the same skipped contribution, and
// callers that want the reason recorded do so themselves.
ProjectContextContribution abstained_packet(pc::PacketAbstention) {
  return {.contribution = empty_context_contribution(ContextContributionKind::kProjectContext,
                                                     ContributionStatus::kSkipped),
          .parts = {}};
}

ProjectContextContribution packet_contribution(pc::PacketOutcome outcome) {
  if (auto* compiled = std::get_if<pc::CompiledPacket>(&outcome)) {
    std::vector<std::string> items;
    items.reserve(compiled->parts.size());
    // One item per part, in part order. The texts are copied, not moved, because the parts are
    // handed on whole below.
    for (const auto& part : compiled->parts) items.push_back(part.first_text);
    auto contribution = make_context_contribution(ContextContributionKind::kProjectContext,
                                                  std::move(compiled->text), std::move(items));
    return {.contribution = std::move(contribution), .parts = std::move(compiled->parts)};
  }
  const auto status = std::holds_alternative<pc::PacketAbstained>(outcome) ? ContributionStatus::kSkipped
                                                                          : ContributionStatus::kFailed;
  return {.contribution = empty_context_contribution(ContextContributionKind::kProjectContext, status), .parts = {}};
}

// The compile step on the blocking pool, with a panic (or a lost task)
// turned into "unavailable".
boost::asio::awaitable<pc::PacketOutcome> compile_packet_contained(std::shared_ptr<pc::PromptContextEngine> engine,
                                                                   pc::PacketCompileRequest request) {
  // The job holds its own reference to the engine and owns the request, since it can outlive a
  // caller that stopped waiting at the deadline.
  auto job = [engine, request = std::move(request)] { return engine->compile_packet(request); };
  auto compiled = co_await rt::run_blocking(std::move(job));
  if (!compiled) {
    QZ_LOG_WARN(kPacketTarget, "project context compilation panicked and was contained");
    co_return pc::PacketUnavailable{.reason = "panic"};
  }
  co_return std::move(*compiled);
}

}  // namespace

PacketBudget packet_budget(std::uint32_t automatic_context_budget_chars) {
  // A setting of 0 is raised to 2000, so it does not switch the packet off. Multiplying before
  // dividing loses less: 2000 gives 4000 / 3 = 1333, where dividing first would give 1332. The
  // clamp keeps the product at 24000 or less, so it cannot overflow.
  const std::uint32_t budget = std::clamp<std::uint32_t>(automatic_context_budget_chars, 2000, 12000);
  return {.budget_chars = budget, .selection_chars = budget * 2 / 3};
}

std::variant<ProjectContextContribution, PendingPacketCompilation> prepare_project_context_contribution(
    std::shared_ptr<pc::PromptContextEngine> engine, pc::SessionContextIdentity identity, std::string_view prompt) {
  if (!engine) return abstained_packet(pc::PacketAbstention::kDisabled);

  // The path list and the classification change nothing and serve only a
  // compilation, so a prompt with project context off (as it is by default)
  // does not pay for them.
  const settings::ProjectContextConfig config = engine->snapshot_config();
  if (!config.enabled) return abstained_packet(pc::PacketAbstention::kDisabled);
  std::vector<std::string> session_paths = engine->session_work_paths(identity.session_id);
  pc::TaskClassification classification = engine->classify_task_text(prompt);
  std::string phase = classification.phase.value_or("initial");
  if (is_blank(classification.task_text)) return abstained_packet(pc::PacketAbstention::kEmptyTask);
  if (is_blank(identity.project_path)) return abstained_packet(pc::PacketAbstention::kScopeUnresolved);

  engine->mark_activity("prompt_dispatch");
  // The deadline counts from here, so the path list and the classification above are not charged
  // to it. Both readings must come from the engine's clock for their difference to mean anything.
  const auto started = engine->steady_now();

  // The exits above leave no telemetry; those below go through this lambda. It captures by
  // reference, so it may be called only before identity and phase are moved away at the end.
  auto abstain_recorded = [&](pc::PacketAbstention reason, const pc::ContextScopeKeys& scope) {
    const pc::PacketOutcome outcome = pc::PacketAbstained{.reason = reason};
    engine->record_compile_telemetry(outcome, identity, phase, scope);
    return abstained_packet(reason);
  };

  std::optional<std::string_view> workspace;
  // A blank workspace path is passed on as absent, not as an empty path. The view points into
  // identity, which must stay unmoved until the scope is identified.
  if (!is_blank(identity.workspace_path)) workspace = identity.workspace_path;
  auto scope = engine->identify_scope(identity.project_path, workspace);
  if (!scope) return abstain_recorded(pc::PacketAbstention::kScopeUnresolved, {});
  // Done before the coverage lookup, so the session's scope is recorded even when no entry is
  // found and the packet is given up.
  engine->record_session_scope(identity.session_id, *scope);
  auto entry = engine->lookup_scope_entry(*scope);
  if (!entry) return abstain_recorded(pc::PacketAbstention::kNoCoverage, *scope);

  const auto elapsed = engine->steady_now() - started;
  if (elapsed >= kPacketDeadline) return abstain_recorded(pc::PacketAbstention::kDeadline, *scope);
  // The cast drops fractions of a millisecond: after 30.4 ms, 119.6 ms are left and 119 are passed
  // on. The check above rules out a negative result, but 0 is possible.
  const auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(kPacketDeadline - elapsed);

  const PacketBudget budget = packet_budget(config.automatic_context_budget_chars);
  const std::uint64_t change_generation = pc::workspace_change_generation(*engine, scope->workspace_key);
  pc::PacketCompileRequest request{.scope = std::move(*scope),
                                   .config = config,
                                   .classification = std::move(classification),
                                   .entry = std::move(entry),
                                   .change_generation = change_generation,
                                   .identity = std::move(identity),
                                   .session_paths = std::move(session_paths),
                                   .selection_budget_chars = budget.selection_chars,
                                   .budget_chars = budget.budget_chars,
                                   .remaining = remaining};
  return PendingPacketCompilation{
      .engine = std::move(engine), .phase = std::move(phase), .request = std::move(request)};
}

boost::asio::awaitable<ProjectContextContribution> compile_project_context_contribution(
    PendingPacketCompilation pending) {
  std::shared_ptr<pc::PromptContextEngine> engine = pending.engine;
  // Copies, because the request is moved into the compile task while the telemetry below still
  // needs its identity and scope.
  const pc::SessionContextIdentity identity = pending.request.identity;
  const pc::ContextScopeKeys scope = pending.request.scope;
  const std::chrono::milliseconds remaining = pending.request.remaining;
  auto executor = co_await boost::asio::this_coro::executor;
  auto compile = compile_packet_contained(engine, std::move(pending.request));
  auto task = rt::spawn(executor, std::move(compile));
  // On the deadline the task is left running and its handle dropped: the
  // late result is never looked at.
  auto finished = co_await task.join_with_deadline(remaining, sync::OnDeadline::kLeaveRunning);
  // There are two levels of emptiness. An empty finished means the deadline passed, which ends as
  // skipped. A finished holding an empty result means the task ended without an outcome; it keeps
  // the unavailable default set below and ends as failed.
  if (!finished) {
    const pc::PacketOutcome outcome = pc::PacketAbstained{.reason = pc::PacketAbstention::kDeadline};
    engine->record_compile_telemetry(outcome, identity, pending.phase, scope);
    co_return abstained_packet(pc::PacketAbstention::kDeadline);
  }
  pc::PacketOutcome outcome = pc::PacketUnavailable{.reason = "panic"};
  if (*finished) outcome = std::move(**finished);
  engine->record_compile_telemetry(outcome, identity, pending.phase, scope);
  co_return packet_contribution(std::move(outcome));
}

boost::asio::awaitable<ProjectContextContribution> build_project_context_contribution(
    std::shared_ptr<pc::PromptContextEngine> engine, pc::SessionContextIdentity identity, std::string prompt) {
  auto prepared = prepare_project_context_contribution(std::move(engine), std::move(identity), prompt);
  if (auto* settled = std::get_if<ProjectContextContribution>(&prepared)) co_return std::move(*settled);
  auto pending = std::get<PendingPacketCompilation>(std::move(prepared));
  ProjectContextContribution compiled = co_await compile_project_context_contribution(std::move(pending));
  co_return compiled;
}

}  // namespace qz::session_flows
