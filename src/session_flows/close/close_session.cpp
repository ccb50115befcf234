/*
 * Ends one session in run_close, a single coroutine whose helpers hand database calls to the
 * blocking pool. It first collects the claims and refusals, then stops the agent, language
 * servers, builds and terminals, writes the durable close, and only after that decides about the
 * worktree and drops the in-memory registrations. A stop that can't be proven returns ahead of the
 * write. Strict and plain closes share this path; they differ in the prechecks, the worktree step
 * and whether some failures come back as a report or a rejection. The worktree lock sits in
 * guard_slot, which the worktree decisions empty and refill.
 */
#include "session_flows/close/close_session.hpp"

#include <utility>
#include <vector>

#include <fmt/format.h>

#include "agents/approval/approval_broker.hpp"
#include "agents/app_state.hpp"
#include "core/log/log.hpp"
#include "core/runtime/blocking_pool.hpp"
#include "core/text_debug.hpp"
#include "core/time/time_text.hpp"
#include "language_services/language_service_manager.hpp"
#include "merge_integration/repository_mutation_guard.hpp"
#include "session_flows/close/close_worktree_decisions.hpp"
#include "session_flows/close/pending_control_cleanup.hpp"
#include "session_flows/create/failed_start_cleanup.hpp"
#include "sessions/abort_safe_teardown.hpp"
#include "sessions/orchestration_ownership.hpp"
#include "storage/records/session_lookups.hpp"
#include "storage/records/session_updates.hpp"
#include "terminal/build/build_stop.hpp"
#include "terminal/session_terminal_shutdown.hpp"
#include "terminal/terminal_pool.hpp"
#include "worktree/lock/worktree_lifecycle_guard.hpp"

namespace qz::session_flows {

namespace close_session_detail {

constexpr const char* kLogTarget = "quillarbor_lib::commands::session";

using sessions::SessionCloseReport;

// The session id is part of the event name, so a listener hears only the session it subscribed to.
// Nothing here checks that the percentages rise; the order of the calls in run_close does that.
void emit_close_progress(const shell::ApplicationHandle& app, const std::string& session_id, std::uint8_t percent,
                         std::string stage) {
  app.emit("session-close-progress-" + session_id,
           sessions::SessionProgressPayload{.percent = percent, .stage = std::move(stage)});
}

// Whether a stored message belongs to the session; a database error counts
// as none.
boost::asio::awaitable<bool> session_has_stored_messages(agents::AppState& state, const std::string& session_id) {
  auto ask = [database = state.database, session_id]() { return storage::session_has_messages(*database, session_id); };
  auto joined = co_await rt::run_blocking(std::move(ask));
  // Two layers can fail, the pool task and the query inside it, and both read as false. run_close
  // only logs the answer, so a false that stands for an error doesn't change how the session is
  // closed.
  co_return joined && joined->has_value() && **joined;
}

// The guard's own refusal is passed on word for word; only a pool task that failed gets the prefix
// below.
boost::asio::awaitable<Result<void, std::string>> guard_session_against_integration(agents::AppState& state,
                                                                                    const std::string& session_id) {
  auto guard = [database = state.database, session_id]() {
    return merge_integration::guard_session_mutation(*database, session_id);
  };
  auto joined = co_await rt::run_blocking(std::move(guard));
  if (!joined) co_return fail("Couldn't inspect supervised integration ownership: " + joined.error().display());
  co_return std::move(*joined);
}

// The agent stopped through the abort-safe teardown. A session without a
// registered agent has nothing to stop. With an isolated worktree the proof
// also finds what escaped the agent's tree but still works in the checkout.
// The session's language servers, builds and terminals are stopped and
// proven by the steps after this one, so they do not fail the agent's proof.
boost::asio::awaitable<Result<void, std::string>> stop_session_agent(agents::AppState& state,
                                                                     const std::string& session_id,
                                                                     const std::optional<std::string>& worktree_path) {
  sessions::ProcessAbsenceProof proof = &sessions::prove_session_agent_absent;
  if (worktree_path) {
    // The proof carries its own copy of the path, so it doesn't refer back to the caller's
    // optional while the teardown runs.
    proof = [workspace = *worktree_path](const std::string& id) {
      return sessions::prove_session_agent_absent_in(id, workspace);
    };
  }
  std::string id = session_id;
  auto stopped = co_await sessions::run_abort_safe_teardown(state, std::move(id), std::move(proof));
  // run_close returns on this failure before it reaches the language servers and builds, and
  // before anything is written as closed.
  if (!stopped) co_return fail("Could not prove the session process stopped: " + stopped.error());
  co_return Result<void, std::string>{};
}

// Takes its texts by value and moves them into the task, so the write refers to nothing in the
// caller's frame. A failed task and a failed write share one prefix, and an absent id or model is
// handed to storage as absent.
boost::asio::awaitable<Result<void, std::string>> persist_close(agents::AppState& state, const std::string& session_id,
                                                               std::optional<std::string> cli_session_id,
                                                               std::optional<std::string> model,
                                                               std::string closed_at) {
  auto write = [database = state.database, session_id, cli_session_id = std::move(cli_session_id),
                model = std::move(model), closed_at = std::move(closed_at)]() {
    return storage::close_session_with_details(*database, session_id, cli_session_id, model, closed_at);
  };
  auto joined = co_await rt::run_blocking(std::move(write));
  if (!joined) co_return fail("Failed to persist session close details: " + joined.error().display());
  if (!joined->has_value()) co_return fail("Failed to persist session close details: " + joined->error().display());
  co_return Result<void, std::string>{};
}

// Keeps an absent value apart from an empty one in the log: no value gives None, an empty string
// still gives Some(...).
std::string debug_option(const std::optional<std::string>& text) {
  return text ? fmt::format("Some({})", debug_quote(*text)) : std::string("None");
}

// session_id refers to the parameter in close_session's frame, which outlives this coroutine
// because it awaits it. require_terminals_stopped only selects the rejection sentence for unproven
// terminals, and strict takes precedence over it.
boost::asio::awaitable<Result<SessionCloseReport, std::string>> run_close(
    shell::ApplicationHandle app, agents::AppState& state, terminal::TerminalPool& terminals,
    language_services::LanguageServiceManager& languages, const std::string& session_id,
    bool require_terminals_stopped, bool strict) {
  std::string id_for_ownership = session_id;
  QZ_CO_TRY_VOID(co_await sessions::refuse_orchestration_managed_session(state, std::move(id_for_ownership), "closed"));
  // The claim isn't named again; holding it until the coroutine ends is its whole use.
  QZ_CO_TRY(auto claim, agents::begin_session_lifecycle_transition(state.lifecycle_transitions, session_id));
  // Declared after the claim: on every exit the worktree lock goes first,
  // then the claim.
  WorktreeGuardSlot guard_slot;
  QZ_CO_TRY(auto guard, co_await worktree::acquire_worktree_lifecycle_lock(state.worktree_lifecycle_gate));
  // Kept in a slot and not in a plain local because the strict prechecks and the worktree decision
  // move the lock into blocking tasks and put it back.
  guard_slot.emplace(std::move(guard));
  // Asked before the terminal shutdown begins, so a session refused here keeps its terminals
  // untouched.
  QZ_CO_TRY_VOID(co_await guard_session_against_integration(state, session_id));
  // Only begins the shutdown. The handle is needed again by finish_session_terminal_shutdown,
  // after the agent and the builds have been stopped.
  const auto terminal_shutdown = co_await terminal::begin_session_terminal_shutdown(terminals, session_id);

  std::optional<std::string> cli_session_id;
  {
    // Each table lock has its own block, so it is released before the next co_await and is never
    // held across a suspension.
    auto ids = state.cli_session_ids.lock();
    if (auto found = ids->find(session_id); found != ids->end()) cli_session_id = found->second;
  }
  // A snapshot: the later steps read project path, worktree path and model from this copy and
  // don't see changes to the table. It stays empty for a session that isn't registered, which then
  // skips the worktree step and stores no model.
  std::optional<agents::LiveSessionRecord> record;
  {
    auto records = state.live_sessions.lock();
    if (auto found = records->find(session_id); found != records->end()) record = found->second;
  }
  if (strict) {
    // A filled ended finishes the close here, before the agent is touched. It holds either a
    // refusal or the proof that an earlier strict close is already complete.
    QZ_CO_TRY(auto ended, co_await run_strict_close_prechecks(state, session_id, record, guard_slot));
    if (ended) co_return std::move(*ended);
  }

  emit_close_progress(app, session_id, 68, "Stopping agent");
  if (record && !record->project_path.empty() && state.recall_watchers) {
    state.recall_watchers->release(record->project_path);
  }
  // Without a path, the agent proof goes by session id alone, and both the second terminal check
  // and the worktree decision are skipped.
  const std::optional<std::string> worktree_path = record ? record->worktree_path : std::nullopt;
  QZ_CO_TRY_VOID(co_await stop_session_agent(state, session_id, worktree_path));
  co_await languages.shutdown_session(session_id);
  // process_closed starts as true because the agent's proof has just succeeded. The failure
  // reports for builds and terminals below are built separately and say false.
  SessionCloseReport report{.process_closed = true, .session_persisted = false, .worktree_sweep = std::nullopt,
                            .error = std::nullopt};
  agents::forget_codex_session_choices(state.codex_multi_agent_sessions, state.codex_service_tiers, session_id);
  // Its agent is gone: nothing will ask for its tools again, and the
  // per-session collections would otherwise grow with every closed session.
  if (state.approval_broker) {
    state.approval_broker->cancel_pending_of_session(session_id);
    state.approval_broker->set_response_only(session_id, false);
    state.approval_broker->clear_prompted_tools(session_id);
  }
  emit_close_progress(app, session_id, 76, "Closing workspace writers");
  // An unproven build ends the close before persist_close, so the session isn't stored as closed
  // while a build might still write to the checkout.
  if (auto builds = co_await terminal::stop_session_builds(terminals.builds, session_id, std::nullopt); !builds) {
    std::string message = fmt::format(
        "Build process-group cleanup could not be proven: {}. The durable session status and checkout were retained "
        "for attention.",
        builds.error());
    // A strict caller hears it in its report, as it does unproven terminals.
    if (strict) {
      co_return SessionCloseReport{.process_closed = false, .session_persisted = false, .worktree_sweep = std::nullopt,
                                   .error = std::move(message)};
    }
    co_return fail(std::move(message));
  }

  auto terminals_stopped = co_await terminal::finish_session_terminal_shutdown(terminals, terminal_shutdown);
  // A second check by workspace, made only when the first one passed. Its result replaces the
  // first, so a failure of either lands in the branch below.
  if (terminals_stopped && worktree_path) {
    std::string confirmed_session = session_id;
    std::string confirmed_workspace = *worktree_path;
    terminals_stopped = co_await terminal::confirm_session_terminals_stopped(terminals, std::move(confirmed_session),
                                                                             std::move(confirmed_workspace));
  }
  if (!terminals_stopped) {
    const std::string underlying = terminals_stopped.error().display();
    std::string message = fmt::format(
        "Integrated terminal cleanup could not be proven: {}. The durable session status and checkout were retained "
        "for attention.",
        underlying);
    // One failure has three answers: a strict caller gets a report, a caller that required stopped
    // terminals gets its own sentence, and a plain caller gets the message built above.
    if (strict) {
      co_return SessionCloseReport{.process_closed = false, .session_persisted = false, .worktree_sweep = std::nullopt,
                                   .error = std::move(message)};
    }
    if (require_terminals_stopped) {
      co_return fail("Session agent stopped, but terminal shutdown is not yet confirmed: " + underlying);
    }
    co_return fail(std::move(message));
  }
  emit_close_progress(app, session_id, 84, "Cleaning workspace");

  std::string closed_at = time::rfc3339(time::system_clock().now(), time::Fraction::kAuto, time::Offset::kNumericOffset);
  const bool has_messages_before = co_await session_has_stored_messages(state, session_id);
  const std::optional<std::string> model = record ? record->model : std::nullopt;
  // persist_close consumes these copies; the originals are still needed for the log line near the
  // end.
  std::optional<std::string> stored_cli_session_id = cli_session_id;
  std::optional<std::string> stored_model = model;
  auto persisted =
      co_await persist_close(state, session_id, std::move(stored_cli_session_id), std::move(stored_model),
                             std::move(closed_at));
  // Returning here leaves the live record's status and the worktree as they are, since both may
  // change only after a stored close. process_closed is true in the strict report because all the
  // stops were proven by now.
  if (!persisted) {
    if (!strict) co_return fail(std::move(persisted.error()));
    co_return SessionCloseReport{.process_closed = true, .session_persisted = false, .worktree_sweep = std::nullopt,
                                 .error = std::move(persisted.error())};
  }
  report.session_persisted = true;
  {
    // Looked up afresh because the coroutine has suspended many times since the snapshot and the
    // entry may be gone. The mark follows the durable write, and the strict prechecks read it to
    // recognise a repeated close.
    auto records = state.live_sessions.lock();
    if (auto found = records->find(session_id); found != records->end()) {
      found->second.status = agents::LiveSessionStatus::kClosed;
    }
  }

  // When this step is skipped, worktree_sweep stays empty, and a strict close then ends with the
  // error "The source worktree was not removed (None); the branch was kept."
  if (record && !record->project_path.empty() && worktree_path) {
    // Servers of other sessions may still run in the checkout; none may outlive its removal.
    co_await languages.release_checkout(*worktree_path);
    QZ_CO_TRY_VOID(co_await decide_worktree_after_close(state, session_id, record->project_path, *worktree_path,
                                                        strict, guard_slot, report));
  }
  // Frees the lock for other worktree work before the remaining bookkeeping. The slot can already
  // be empty here, after a strict sweep task that failed and took the lock with it; reset then
  // does nothing.
  guard_slot.reset();
  emit_close_progress(app, session_id, 94, "Saving session state");

  const bool has_messages_after = co_await session_has_stored_messages(state, session_id);
  QZ_LOG_INFO(kLogTarget, "[close_session] id={} cli_sid={} model={} has_messages_before={} has_messages_after={}",
              session_id, debug_option(cli_session_id), debug_option(model), has_messages_before,
              has_messages_after);

  // The registrations go only once the close has got this far. The earlier returns skip these
  // lines, so a repeated close still finds its entries.
  state.cli_session_ids.lock()->erase(session_id);
  drop_pending_control_requests(state, session_id);
  auto registrations = release_session_registrations(state, session_id);
  co_await std::move(registrations);
  agents::forget_session_message_lock(state.message_locks, session_id);
  emit_close_progress(app, session_id, 100, "Closed");

  // Comes after the bookkeeping, so a strict close that kept its worktree still releases the
  // session and reaches 100; the shortfall shows only in the report's error.
  if (strict) apply_strict_close_final_check(report);
  co_return report;
}

}  // namespace close_session_detail

// Owns the session id for the whole run, since run_close only refers to it. An absent option
// counts as false, so a call with neither option is a plain close that keeps the worktree.
boost::asio::awaitable<Result<sessions::SessionCloseReport, std::string>> close_session(
    shell::ApplicationHandle app, agents::AppState& state, terminal::TerminalPool& terminals,
    language_services::LanguageServiceManager& languages, std::string session_id,
    std::optional<bool> require_terminals_stopped, std::optional<bool> require_worktree_removed) {
  co_return co_await close_session_detail::run_close(std::move(app), state, terminals, languages, session_id,
                                                     require_terminals_stopped.value_or(false),
                                                     require_worktree_removed.value_or(false));
}

}  // namespace qz::session_flows
