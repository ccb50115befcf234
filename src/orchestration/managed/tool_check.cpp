/*
 * Decides whether a managed session may use a tool and, for an allow, passes the locks it took on
 * inside the verdict. A check starts as one blocking job that reads the session's marker, tries
 * the turn lock and the run's fence, admits the session and decides by tool name. If either lock
 * is busy, the coroutine waits for both and runs the admission in a second job. A Claude Code step
 * leaves admission undecided, waits for its policy attestation with the locks held, and is decided
 * in a last job.
 */
#include "orchestration/managed/tool_check.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <fmt/format.h>

#include "core/runtime/blocking_pool.hpp"
#include "core/white_space.hpp"
#include "orchestration/lifecycle/run_lifecycle_registry.hpp"
#include "orchestration/managed/dispatch_guards.hpp"
#include "orchestration/managed/frozen_step_profile.hpp"
#include "orchestration/managed/tool_paths.hpp"
#include "storage/records/managed_session_binding.hpp"

namespace qz::orchestration::managed {
namespace {

using agents::ManagedToolVerdict;
using Kind = ManagedToolVerdict::Kind;

// A denial means that the rules refuse the tool, an error that the check could not reach a
// decision. Both leave out the deadline and the holds.
ManagedToolVerdict denied(std::string reason) { return {Kind::kDenied, std::move(reason), std::nullopt, nullptr}; }
ManagedToolVerdict error(std::string text) { return {Kind::kError, std::move(text), std::nullopt, nullptr}; }

// Allowed without a path check and whatever the workspace access, though the session must pass
// admission first. Names are matched exactly, case included.
bool is_bookkeeping_tool(const std::string& tool) {
  return tool == "TaskGet" || tool == "Monitor" || tool == "TodoRead" || tool == "TaskList";
}
bool is_mode_tool(const std::string& tool) {
  return tool == "ExitPlanMode" || tool == "EnterPlanMode" || tool == "AskUserQuestion";
}
bool is_read_tool(const std::string& tool) {
  return tool == "Read" || tool == "Glob" || tool == "Grep" || tool == "ListDirectory" || tool == "LS";
}
// A tool name found in none of these four lists, such as "Bash", ends in a denial or an error in
// decide_tool.
bool is_write_tool(const std::string& tool) { return tool == "Write" || tool == "Edit" || tool == "NotebookEdit"; }

// The settled flag is compared too, so a session that settles between the two reads counts as
// changed and the check ends in an error.
bool same_marker(const storage::ManagedSessionMarker& a, const storage::ManagedSessionMarker& b) {
  return a.session_id == b.session_id && a.run_id == b.run_id && a.step_id == b.step_id && a.attempt == b.attempt &&
         a.purpose == b.purpose && a.settled == b.settled;
}

// Settlement is tested first, so a settled session of another purpose is reported as settled.
std::optional<ManagedToolVerdict> marker_denial(const storage::ManagedSessionMarker& marker) {
  if (marker.settled) return denied("Settled orchestration sessions cannot use tools");
  if (marker.purpose != "agent_turn") return denied("This orchestration-managed session purpose cannot use tools");
  return std::nullopt;
}

// The first read: the marker, or the verdict when there is none to go on.
struct FirstRead {
  // One of the two is set, never both: a marker lets the check go on, a verdict ends it.
  std::optional<storage::ManagedSessionMarker> marker;
  std::optional<ManagedToolVerdict> verdict;
};

// A blank id, or an id with neither marker nor binding, yields a default-constructed verdict. A
// binding without a marker is denied, since the later steps take run, step and attempt from the
// marker. Failed reads become errors and are not taken for absence.
FirstRead read_first_marker(storage::Database& database, const std::string& session_id) {
  if (trim_white_space(session_id).empty()) return {std::nullopt, ManagedToolVerdict{}};
  auto marker = storage::read_managed_session_marker(database, session_id);
  if (!marker.has_value()) return {std::nullopt, error(marker.error().display())};
  if (*marker) return {std::move(*marker), std::nullopt};
  auto bound = storage::find_managed_session_binding(database, session_id);
  if (!bound.has_value()) return {std::nullopt, error(bound.error().display())};
  if (*bound) return {std::nullopt, denied("Legacy managed session has no verifiable permission marker")};
  return {std::nullopt, ManagedToolVerdict{}};
}

// Under both holds: the marker again, the live entry, the dispatch guard
// and the profile.
struct Admission {
  // Comes from the dispatch guard and reaches the caller as deadline_ms of an allowed verdict.
  PromptBudgetFence deadline;
  FrozenStepProfile profile;
};

Result<std::variant<Admission, ManagedToolVerdict>, std::string> admit_under_holds(
    ManagedSessionRegistry& registry, storage::Database& database, const std::string& session_id,
    const storage::ManagedSessionMarker& first, const OrchestrationAgentSessionOwner& owner) {
  using Outcome = std::variant<Admission, ManagedToolVerdict>;
  // The first read took place before the locks were held, so the marker may have moved on since.
  // Reading it again under them ties the rest of the admission to the marker that the check
  // started from.
  auto again = storage::read_managed_session_marker(database, session_id);
  if (!again.has_value()) return fail(again.error().display());
  if (!*again) return fail(std::string("Managed orchestration permission marker disappeared"));
  if (!same_marker(first, **again)) return fail(std::string("Managed orchestration permission marker changed during evaluation"));
  if (auto denial = marker_denial(**again)) return Outcome(std::move(*denial));
  QZ_TRY_VOID(registry.require_live_agent_turn_session(session_id, owner));
  QZ_TRY(PromptBudgetFence deadline, check_prompt_dispatch(database, session_id, owner));
  QZ_TRY(FrozenStepProfile profile,
         resolve_frozen_step_profile(database, owner, agents::OrchestrationSessionPurpose::kAgentTurn));
  return Outcome(Admission{deadline, std::move(profile)});
}

// The decision by tool name; paths read the file system.
ManagedToolVerdict decide_tool(const FrozenStepProfile& profile, const std::string& tool, const json::Value* input) {
  if (is_bookkeeping_tool(tool)) return {Kind::kAllowed, {}, std::nullopt, nullptr};
  if (is_mode_tool(tool)) return denied("Managed orchestration sessions cannot change mode or prompt the renderer");
  if (is_read_tool(tool)) {
    auto inside = check_managed_tool_paths(profile, tool, input);
    if (!inside.has_value()) return error(std::move(inside).error());
    return *inside ? ManagedToolVerdict{Kind::kAllowed, {}, std::nullopt, nullptr}
                   : denied("Managed read target is outside the frozen workspace");
  }
  if (profile.access == "read_only") return denied("Read-only orchestration sessions cannot use effectful tools");
  if (profile.access != "write") return error("Frozen orchestration workspace access is invalid");
  if (is_write_tool(tool)) {
    auto inside = check_managed_tool_paths(profile, tool, input);
    if (!inside.has_value()) return error(std::move(inside).error());
    return *inside ? ManagedToolVerdict{Kind::kAllowed, {}, std::nullopt, nullptr}
                   : denied("Managed write target is outside the frozen workspace");
  }
  // Both branches deny; the permission profile changes the reason and not the result.
  if (profile.permission_profile == std::optional<std::string>("autonomous")) {
    return denied("Managed orchestration does not authorize effectful tool " + tool);
  }
  return denied("Frozen orchestration permission profile does not auto-authorize this tool");
}

// What an allow keeps held; members leave in reverse order, holds first.
struct GrantHolds {
  std::shared_ptr<sync::AsyncMutex> turn_lock;
  std::shared_ptr<EffectFence> fence;
  // The guards stand after the mutex and the fence they belong to, so they are destroyed first.
  // With the members the other way round, a guard could release a lock whose last owner is already
  // gone.
  std::optional<sync::AsyncMutex::Guard> turn;
  std::optional<EffectFence::Hold> shared;
};

// Treats a pending attestation as a failure, which fits a last look once the wait has run out; the
// loop in await_policy_attestation takes pending as a reason to go on waiting.
Result<PolicyAttestation, std::string> require_attested(ManagedSessionRegistry& registry,
                                                        const std::string& session_id) {
  QZ_TRY(PolicyAttestation attestation, registry.read_policy_attestation(session_id));
  if (attestation.kind == PolicyAttestation::Kind::kPending) {
    return fail(std::string("Managed Claude policy attestation is pending"));
  }
  if (attestation.kind == PolicyAttestation::Kind::kRejected) {
    return fail("Managed Claude policy attestation was rejected: " + attestation.reason);
  }
  return attestation;
}

struct CheckInputs {
  // The registry and lifecycle pointers are borrowed and must outlive the jobs. The other members
  // are copies or shared, so a job does not depend on the coroutine's own parameters.
  ManagedSessionRegistry* registry;
  RunLifecycleRegistry* lifecycle;
  std::shared_ptr<storage::Database> database;
  std::string session_id;
  std::string tool_name;
  std::optional<json::Value> tool_input;
};

// Where a check stands after a blocking job: decided, waiting for a Claude
// policy attestation (with its holds), or sent to the waiting path.
struct Stage {
  // The caller tests contended first, then verdict, and otherwise dereferences attestation_pending
  // without a check, so a Stage must have exactly one of these three set.
  std::optional<ManagedToolVerdict> verdict;
  std::optional<Admission> attestation_pending;
  std::shared_ptr<GrantHolds> holds;
  std::optional<storage::ManagedSessionMarker> contended;
};

OrchestrationAgentSessionOwner owner_of(const storage::ManagedSessionMarker& marker) {
  return {marker.run_id, marker.step_id, marker.attempt};
}

Stage decided(ManagedToolVerdict verdict) { return Stage{std::move(verdict), std::nullopt, nullptr, std::nullopt}; }

// Under both holds: the admission, then the decision unless the step waits
// for its Claude policy attestation. An allow carries the holds.
Stage admit_and_decide(const CheckInputs& in, const storage::ManagedSessionMarker& marker,
                       std::shared_ptr<GrantHolds> holds) {
  auto admitted = admit_under_holds(*in.registry, *in.database, in.session_id, marker, owner_of(marker));
  if (!admitted.has_value()) return decided(error(std::move(admitted).error()));
  if (auto* verdict = std::get_if<ManagedToolVerdict>(&*admitted)) return decided(std::move(*verdict));
  Admission admission = std::get<Admission>(std::move(*admitted));
  // The wait for the attestation is left to the coroutine, because waiting here would tie up a
  // pool thread. The holds travel along in the Stage, so the admission just made stays under the
  // same locks.
  if (admission.profile.agent == agents::AgentId::kClaudeCode) {
    return Stage{std::nullopt, std::move(admission), std::move(holds), std::nullopt};
  }
  ManagedToolVerdict verdict = decide_tool(admission.profile, in.tool_name, in.tool_input ? &*in.tool_input : nullptr);
  if (verdict.kind == Kind::kAllowed) {
    // An allow alone takes the holds along; with a denial or an error this function's reference to
    // them simply goes away.
    verdict.deadline_ms = admission.deadline;
    verdict.holds = std::move(holds);
  }
  return decided(std::move(verdict));
}

// Runs on a pool thread, so it tries the locks and does not wait for them. The marker's own
// denials come first and cost no lock.
Stage decide_without_waiting(const CheckInputs& in) {
  FirstRead first = read_first_marker(*in.database, in.session_id);
  if (first.verdict) return decided(std::move(*first.verdict));
  const storage::ManagedSessionMarker marker = std::move(*first.marker);
  if (auto denial = marker_denial(marker)) return decided(std::move(*denial));
  // Despite its name, the call hands back the session's mutex without a guard; the try_lock below
  // is what takes it.
  auto turn_lock = in.registry->acquire_live_session_turn_lock(in.session_id, owner_of(marker));
  if (!turn_lock.has_value()) return decided(error(std::move(turn_lock).error()));
  auto holds = std::make_shared<GrantHolds>();
  holds->turn_lock = *turn_lock;
  holds->turn = holds->turn_lock->try_lock();
  if (!holds->turn) return Stage{std::nullopt, std::nullopt, nullptr, marker};
  auto fence = in.lifecycle->effect_fence(marker.run_id);
  if (!fence.has_value()) return decided(error(std::move(fence).error()));
  holds->fence = *fence;
  holds->shared = holds->fence->try_hold_shared();
  // Returning without the holds releases the turn lock taken just above. If it were kept, the
  // waiting path would wait for a lock that this same check holds.
  if (!holds->shared) return Stage{std::nullopt, std::nullopt, nullptr, marker};
  return admit_and_decide(in, marker, std::move(holds));
}

}  // namespace

boost::asio::awaitable<Result<void, std::string>> await_policy_attestation(ManagedSessionRegistry& registry,
                                                                           std::string session_id,
                                                                           std::chrono::milliseconds wait) {
  using namespace boost::asio::experimental::awaitable_operators;
  // Fixed once, outside the loop, so wake-ups that leave the state pending do not extend the wait:
  // with a wait of 5,000 ms, a wake-up at 3,000 ms leaves 2,000 ms.
  const auto deadline = std::chrono::steady_clock::now() + wait;
  QZ_CO_TRY(const std::string id, agents::parse_orchestration_session_id(session_id));
  while (true) {
    // Looked up again in each round, so a session that leaves the registry during the wait ends in
    // an error and not in a wait for the deadline.
    QZ_CO_TRY(const EntryHandle entry, registry.find(id));
    if (!entry) co_return fail(fmt::format("Session {} is not owned by the orchestrator", id));
    // Subscribed before the state is read, so a change that lands between the read and the wait
    // still falls within the subscription.
    auto changed = entry->policy_changed.subscribe();
    QZ_CO_TRY(const PolicyAttestation attestation, registry.read_policy_attestation(id));
    if (attestation.kind == PolicyAttestation::Kind::kAttested) co_return Result<void, std::string>{};
    if (attestation.kind == PolicyAttestation::Kind::kRejected) {
      co_return fail("Managed Claude policy attestation was rejected: " + attestation.reason);
    }
    boost::system::error_code timer_error;
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, deadline);
    auto due = timer.async_wait(boost::asio::redirect_error(boost::asio::use_awaitable, timer_error));
    auto notified = changed.notified();
    auto first_of = std::move(notified) || std::move(due);
    auto woken = co_await std::move(first_of);
    // Index 1 is the second operand of ||, the timer. One last read follows, so an attestation
    // that arrived together with the deadline still counts, while a pending one becomes an error.
    // Index 0 goes round the loop and reads the new state.
    if (woken.index() == 1) {
      QZ_CO_TRY_VOID(require_attested(registry, id));
      co_return Result<void, std::string>{};
    }
  }
}

boost::asio::awaitable<ManagedToolVerdict> check_managed_session_tool(ToolCheckContext context,
                                                                     std::string session_id, std::string tool_name,
                                                                     std::optional<json::Value> tool_input) {
  // Without a database there is no marker to read, and the caller gets the default verdict.
  if (!context.database) co_return ManagedToolVerdict{};
  auto database = context.database;
  const CheckInputs inputs{&context.registry, &context.lifecycle, database, session_id, tool_name, tool_input};
  // Uncontended, the whole decision is one blocking job; a turn lock or a
  // fence that is taken sends the check to the waiting path.
  auto fast = [inputs] { return decide_without_waiting(inputs); };
  auto attempt = co_await rt::run_blocking(std::move(fast));
  if (!attempt.has_value()) co_return error(attempt.error().display());
  Stage stage = std::move(*attempt);

  if (stage.contended) {
    // Refers into stage, which is replaced at the end of this block; the job below therefore
    // captures a copy, and the reference must not be read after that assignment.
    const storage::ManagedSessionMarker& marker = *stage.contended;
    const OrchestrationAgentSessionOwner owner = owner_of(marker);
    auto turn_lock = context.registry.acquire_live_session_turn_lock(session_id, owner);
    if (!turn_lock.has_value()) co_return error(std::move(turn_lock).error());
    auto holds = std::make_shared<GrantHolds>();
    holds->turn_lock = *turn_lock;
    // Taken in the same order as on the fast path, turn lock before fence. A different order here
    // could let two callers each hold what the other is waiting for.
    holds->turn.emplace(co_await holds->turn_lock->lock());
    auto fence = context.lifecycle.effect_fence(marker.run_id);
    if (!fence.has_value()) co_return error(std::move(fence).error());
    holds->fence = *fence;
    holds->shared.emplace(co_await holds->fence->hold_shared());
    // The wait for the locks has no limit here, so the job compares a fresh marker with the one
    // read before it; a session that settled in the meantime is turned away.
    auto admit = [inputs, marker, holds] { return admit_and_decide(inputs, marker, holds); };
    auto admitted = co_await rt::run_blocking(std::move(admit));
    if (!admitted.has_value()) co_return error(admitted.error().display());
    stage = std::move(*admitted);
  }
  if (stage.verdict) co_return std::move(*stage.verdict);

  // A Claude Code step: its policy attestation first, the holds kept.
  Admission admission = std::move(*stage.attestation_pending);
  // The holds stay in stage during this wait, so other work on the session's turn lock is held up
  // for as long as it lasts. An error return destroys stage and releases them.
  auto attested = co_await await_policy_attestation(context.registry, session_id, context.attestation_wait);
  if (!attested.has_value()) co_return error(std::move(attested).error());
  // Moves out the profile alone; admission.deadline stays usable for the verdict below. The
  // decision goes back to the pool because path checks read the file system.
  auto decide = [profile = std::move(admission.profile), tool_name, tool_input] {
    return decide_tool(profile, tool_name, tool_input ? &*tool_input : nullptr);
  };
  auto decided = co_await rt::run_blocking(std::move(decide));
  if (!decided.has_value()) co_return error(decided.error().display());
  ManagedToolVerdict verdict = std::move(*decided);
  // An allow carries the holds to the caller, who keeps the locks for as long as it keeps the
  // verdict. After a denial or an error they are released with stage when the coroutine ends.
  if (verdict.kind == Kind::kAllowed) {
    verdict.deadline_ms = admission.deadline;
    verdict.holds = std::move(stage.holds);
  }
  co_return verdict;
}

}  // namespace qz::orchestration::managed
