/*
 * Takes an integrated session from its verified boundary to a removed worktree, going on to each
 * next stage only when the one before is proven. `reconcile` claims the session and the worktree
 * lock, has the boundary checked, stops the agent, language servers, hidden writers, builds and
 * terminals, proves the process gone, closes the row, and only then sweeps the worktree. Each
 * helper returns a reason on failure, which `reconcile` wraps in a report that says how far things
 * got. The in-memory registrations are dropped last, after a sweep without error, so a run that
 * stops early leaves them in place.
 */
#include "session_flows/close/cleanup_reconciliation.hpp"

#include <fmt/format.h>

#include <filesystem>
#include <memory>
#include <utility>
#include <vector>

#include "agents/approval/approval_broker.hpp"
#include "agents/app_state.hpp"
#include "core/log/log.hpp"
#include "core/runtime/blocking_pool.hpp"
#include "core/time/time_text.hpp"
#include "core/white_space.hpp"
#include "git/guards/repository_lock.hpp"
#include "language_services/language_service_manager.hpp"
#include "session_flows/close/pending_control_cleanup.hpp"
#include "session_flows/history/stored_session_rows.hpp"
#include "sessions/abort_safe_teardown.hpp"
#include "sessions/cleanup/cleanup_identity.hpp"
#include "sessions/cleanup/proven_worktree_cleanup.hpp"
#include "sessions/orchestration_ownership.hpp"
#include "storage/records/session_updates.hpp"
#include "terminal/build/build_stop.hpp"
#include "terminal/session_terminal_shutdown.hpp"
#include "terminal/terminal_pool.hpp"
#include "utils/workspace_directory.hpp"
#include "worktree/lock/worktree_lifecycle_guard.hpp"
#include "worktree/receipts/workspace_receipts.hpp"

namespace qz::session_flows {
namespace cleanup_reconciliation_detail {

constexpr const char* kLogTarget = "quillarbor_lib::commands::session";
// Ends the reports made while the writers are being stopped and proven gone. It holds there
// because the row is first written in close_durably and the checkout is first touched by the
// sweep, both of which come later.
constexpr std::string_view kRetained = "The durable session status and checkout were retained for attention.";

using sessions::SessionCloseReport;
using worktree::WorktreeSweepOutcome;

// The session id is part of the event name, so for a session "s1" the listener subscribes to
// "session-close-progress-s1". The stages send 68, 74, 82 and 100; a run that stops early sends no
// closing event, and the last value stays where it was.
void emit_progress(const shell::ApplicationHandle& app, const std::string& session_id, std::uint8_t percent,
                   std::string stage) {
  app.emit("session-close-progress-" + session_id,
           sessions::SessionProgressPayload{.percent = percent, .stage = std::move(stage)});
}

// A report of the stopping and proving steps: nothing was closed or swept.
SessionCloseReport stopped_short(std::string error, bool persisted) {
  // `persisted` is the row's state from before this run, since these steps do not write it. A
  // repeated run on an already closed row that fails here therefore reports process_closed false
  // together with session_persisted true.
  return SessionCloseReport{.process_closed = false, .session_persisted = persisted, .error = std::move(error)};
}

// Takes the session's agent out of the registry and stops it on a task of
// its own; a session without one has nothing to stop.
boost::asio::awaitable<Result<void, std::string>> stop_session_agent(agents::AppState& state,
                                                                     const std::string& session_id) {
  agents::AgentHandle handle;
  {
    // The handle is moved out and its entry erased under one lock, so no other task can pick up
    // the same agent. The inner scope releases the table before the teardown is awaited, which may
    // take a while.
    auto table = co_await state.live_agents.lock();
    if (auto found = table->find(session_id); found != table->end()) {
      handle = std::move(found->second);
      table->erase(found);
    }
  }
  // An empty handle means that no entry was found. That is not taken as proof that no process
  // runs: `reconcile` asks for that proof separately before the durable close.
  if (!handle) co_return Result<void, std::string>{};
  std::string id = session_id;
  auto stopped = co_await sessions::spawn_agent_teardown_task(std::move(id), std::move(handle));
  if (!stopped.has_value()) co_return fail("Could not prove the session process stopped: " + stopped.error());
  co_return Result<void, std::string>{};
}

// The spec writer's hidden helpers working in the source worktree: stopped
// one after another, each then proven gone; only when every proof held are
// they forgotten. The failure is the reason the report names.
boost::asio::awaitable<Result<void, std::string>> stop_hidden_writers(agents::AppState& state,
                                                                      const std::string& worktree_path) {
  // Works on a snapshot, so the table is not locked during the slow stops and proofs. The entries
  // themselves stay registered until the end of this function.
  agents::HiddenRepositoryWriters::Table writers;
  {
    auto table = co_await state.hidden_repository_writers.lock();
    writers = *table;
  }
  if (writers.empty()) co_return Result<void, std::string>{};
  auto directory = utils::resolve_workspace_directory(worktree_path);
  if (!directory.has_value()) co_return fail("Could not resolve source checkout identity: " + directory.error());
  const std::filesystem::path source(*directory);
  std::vector<std::string> selected;
  for (const auto& [id, path] : writers) {
    // Path comparison is by spelling, component by component, without asking the file system. The
    // session's path has been resolved first, so a registered path matches only if it is written
    // in that same resolved form; "/w/a" and "/w/./a" would differ.
    if (std::filesystem::path(path) == source) selected.push_back(id);
  }
  if (selected.empty()) co_return Result<void, std::string>{};

  // The handles are collected under one lock and stopped after it is released. A selected id
  // without a live agent adds no handle but stays in `selected`, so its absence is still proven
  // below.
  std::vector<std::pair<std::string, agents::AgentHandle>> handles;
  {
    auto table = co_await state.live_agents.lock();
    for (const auto& id : selected) {
      if (auto found = table->find(id); found != table->end()) {
        handles.emplace_back(id, std::move(found->second));
        table->erase(found);
      }
    }
  }
  for (auto& [id, handle] : handles) {
    std::string stopped_id = id;
    // The first teardown that fails leaves the function with that error. The writers are then
    // still in the hidden-writer table, so a later run selects them again.
    QZ_CO_TRY_VOID(co_await sessions::spawn_agent_teardown_task(std::move(stopped_id), std::move(handle)));
  }
  // Goes over `selected`, not `handles`: a writer whose agent entry is already gone, for example
  // after an earlier run that failed halfway, must be proven absent as well.
  for (const auto& id : selected) {
    auto prove = [id] { return sessions::prove_session_process_absent(id); };
    auto proven = co_await rt::run_blocking(std::move(prove));
    if (!proven.has_value()) {
      co_return fail(fmt::format("Hidden writer absence proof task failed for {}: {}", id, proven.error().display()));
    }
    if (!proven->has_value()) {
      co_return fail(fmt::format("Hidden writer {} could not be proven absent: {}", id, proven->error()));
    }
  }
  // Reached only when every selected id passed its proof. Erasing earlier would make a repeated
  // run overlook a writer that may still be working in the checkout.
  auto table = co_await state.hidden_repository_writers.lock();
  for (const auto& id : selected) table->erase(id);
  co_return Result<void, std::string>{};
}

// Stops every language server working in the source checkout, then proves
// from the ownership records that none of their processes is left. The
// failure is the reason the report names.
boost::asio::awaitable<Result<void, std::string>> release_source_language_servers(
    language_services::LanguageServiceManager& languages, const std::string& worktree_path) {
  // The directory lookup goes to the blocking pool with its own copy of the path. Its result has
  // two layers: the pool task's failure gets a prefix, while the lookup's own error is passed on
  // unchanged by the QZ_CO_TRY below.
  auto resolve = [worktree_path] { return utils::resolve_workspace_directory(worktree_path); };
  auto resolved = co_await rt::run_blocking(std::move(resolve));
  if (!resolved.has_value()) co_return fail("Language-service checkout task failed: " + resolved.error().display());
  QZ_CO_TRY(std::string directory, std::move(*resolved));
  co_await languages.release_checkout(directory);
  // The release call gives no result to check, so success rests on this separate proof, made for
  // the same resolved directory that was released.
  auto prove = [directory] { return worktree::prove_workspace_language_servers_absent(directory); };
  auto proven = co_await rt::run_blocking(std::move(prove));
  if (!proven.has_value()) co_return fail("Language-server absence proof task failed: " + proven.error().display());
  if (!proven->has_value()) co_return fail("Language-server absence proof failed: " + proven->error().display());
  co_return Result<void, std::string>{};
}

// No language-server process of the source checkout is left once its
// hidden writers are gone too.
boost::asio::awaitable<Result<void, std::string>> prove_source_language_servers_absent(const std::string& worktree_path) {
  auto prove = [worktree_path] { return worktree::prove_workspace_language_servers_absent(worktree_path); };
  auto proven = co_await rt::run_blocking(std::move(prove));
  if (!proven.has_value()) co_return fail("proof task failed: " + proven.error().display());
  if (!proven->has_value()) co_return fail(proven->error().display());
  co_return Result<void, std::string>{};
}

// The session's in-memory registrations, dropped once its worktree is gone.
void forget_session(agents::AppState& state, const std::string& session_id) {
  // Each registry is locked only for its own statement, so no two of these locks are held
  // together. The order of the lines therefore carries no locking rule, but other tasks can see
  // the session gone from one registry and still present in the next.
  state.live_sessions.lock()->erase(session_id);
  state.cli_session_ids.lock()->erase(session_id);
  if (state.approval_broker) {
    state.approval_broker->set_response_only(session_id, false);
    state.approval_broker->clear_prompted_tools(session_id);
  }
  drop_pending_control_requests(state, session_id);
}

// The durable close of step "closing", and its verification against the
// identity. A report when either fails; the rejection texts otherwise.
boost::asio::awaitable<Result<std::optional<SessionCloseReport>, std::string>> close_durably(
    agents::AppState& state, const CleanupReceiptIdentity& identity, storage::PersistedSession row) {
  // A row that is already closed is not written again, so a repeated run keeps the closing time
  // first stored. It still has to pass the check at the end of this function.
  if (row.status != "closed") {
    // The closure holds its own copy of the row and writes back that row's CLI session id and
    // model along with the closing time, which is taken when the worker runs.
    auto close = [database = state.database, row] {
      const std::string closed_at =
          time::rfc3339(time::system_clock().now(), time::Fraction::kAuto, time::Offset::kNumericOffset);
      return storage::close_session_with_details(*database, row.id, row.cli_session_id, row.model, closed_at);
    };
    auto joined = co_await rt::run_blocking(std::move(close));
    // Folds both layers into one text: the pool task's error if it did not complete, else the
    // storage error, else empty for success.
    const std::string failure =
        !joined.has_value() ? joined.error().display() : (joined->has_value() ? "" : joined->error().display());
    if (!failure.empty()) {
      co_return SessionCloseReport{.process_closed = true,
                                   .session_persisted = false,
                                   .error = "The source process is absent, but its durable close failed: " + failure};
    }
    // The write's own success is not taken as proof. The row is read back and replaces the local
    // copy, so the check below judges what is stored. Failing to read it, or not finding it, is a
    // command failure and not a report, since nothing can then be said about the row.
    auto rows = co_await read_session_rows(state);
    if (!rows.has_value()) co_return fail("Couldn't verify the durable cleanup close: " + rows.error());
    const auto* reread = find_session_row(*rows, identity.session_id);
    if (reread == nullptr) co_return fail(std::string("The source session disappeared while verifying its durable close."));
    row = *reread;
  }
  const sessions::CleanupIdentity expected{.session_id = identity.session_id,
                                           .project_path = identity.project_path,
                                           .worktree_path = identity.worktree_path,
                                           .branch = identity.branch,
                                           .base_tree_sha = identity.base_tree_sha};
  // Three things must hold together: the row still matches the identity, its status is "closed",
  // and it has a closing time that is not blank. A row that arrived as "closed" with no closing
  // time skips the write above and so ends in the unproven report.
  const bool proven = sessions::row_matches_cleanup_identity(row, expected) && row.status == "closed" &&
                      row.closed_at && !trim_white_space(*row.closed_at).empty();
  if (!proven) {
    co_return SessionCloseReport{.process_closed = true,
                                 .session_persisted = false,
                                 .error = std::string("The durable source close could not be proven after persistence.")};
  }
  // No report means that the close is proven and the caller may go on to remove the worktree.
  co_return std::nullopt;
}

// What the proven worktree clean-up answered, as the report says it.
SessionCloseReport sweep_report(const std::string& session_id, Result<sessions::ProvenCleanup, std::string> swept) {
  // Both flags can start as true because this is called only after the process was proven absent
  // and the durable close was verified. A failed sweep does not take either of them back.
  SessionCloseReport report{.process_closed = true, .session_persisted = true};
  if (!swept.has_value()) {
    // The clean-up gave an error instead of an outcome, so the worktree is reported as kept debris
    // with that error as the reason.
    report.worktree_sweep = WorktreeSweepOutcome::kKeptDebris;
    report.error = std::move(swept.error());
    return report;
  }
  report.worktree_sweep = swept->outcome;
  if (swept->outcome == WorktreeSweepOutcome::kRemoved) {
    // With the worktree removed, a remaining text is only logged. Putting it in `error` would make
    // the caller stop before it drops the session's registrations.
    if (swept->text) QZ_LOG_WARN(kLogTarget, "[session-cleanup] {}: {}", session_id, *swept->text);
    return report;
  }
  std::string error = fmt::format("The exact source worktree was not safe to remove ({}); it was kept.",
                                  worktree::sweep_outcome_debug_name(swept->outcome));
  if (swept->text) error += " " + *swept->text;
  report.error = std::move(error);
  return report;
}

// The order of the steps is the safety rule here: whatever could write to the worktree is stopped
// and proven gone before the row is closed, and the row is closed before the worktree is removed.
// A refusal or failed proof returns at once with a report, and a task or query that could not
// complete returns as a command failure.
boost::asio::awaitable<Result<SessionCloseReport, std::string>> reconcile(shell::ApplicationHandle app,
                                                                          agents::AppState& state,
                                                                          terminal::TerminalPool& terminals,
                                                                          language_services::LanguageServiceManager& languages,
                                                                          const CleanupReceiptIdentity& identity) {
  const std::string& session_id = identity.session_id;
  // The session claim and the worktree lock are taken before the boundary is checked, as
  // verify_cleanup_boundary requires of its caller. Checked earlier, its evidence could be out of
  // date by the time something is stopped.
  QZ_CO_TRY(auto claim, agents::begin_session_lifecycle_transition(state.lifecycle_transitions, session_id));
  QZ_CO_TRY(auto lock, co_await worktree::acquire_worktree_lifecycle_lock(state.worktree_lifecycle_gate));
  // Put behind a shared pointer so that ownership can later pass into the sweep closure, which
  // runs on another thread.
  auto guard = std::make_shared<worktree::WorktreeLifecycleGuard>(std::move(lock));
  const auto terminal_shutdown = co_await terminal::begin_session_terminal_shutdown(terminals, session_id);

  // Nothing of the session's agent, servers, writers or builds has been stopped yet, so a refusal
  // can be returned as it is.
  QZ_CO_TRY(auto boundary, co_await verify_cleanup_boundary(state, identity));
  if (auto* refused = std::get_if<SessionCloseReport>(&boundary)) co_return std::move(*refused);
  const auto row = std::get<storage::PersistedSession>(std::move(boundary));
  const bool persisted = row.status == "closed";

  emit_progress(app, session_id, 68, "Stopping agent");
  // A live session holds its project's recall watcher, as the ordinary close
  // gives it back here; the identity checks made its project the expected one.
  if (state.recall_watchers && state.live_sessions.lock()->contains(session_id)) {
    state.recall_watchers->release(identity.project_path);
  }
  if (auto stopped = co_await stop_session_agent(state, session_id); !stopped.has_value()) {
    co_return stopped_short(std::move(stopped.error()), persisted);
  }
  // Servers are stopped in two ways: first by session id, then by checkout directory, which also
  // reaches servers in this worktree that the session id alone does not lead to.
  co_await languages.shutdown_session(session_id);
  if (auto released = co_await release_source_language_servers(languages, identity.worktree_path);
      !released.has_value()) {
    co_return stopped_short(fmt::format("Source-scoped language-server cleanup could not be proven: {}. {}",
                                        released.error(), kRetained),
                            persisted);
  }
  // The per-session agent settings, as the ordinary close clears them at
  // this point, and the session's prompt lock.
  agents::forget_codex_session_choices(state.codex_multi_agent_sessions, state.codex_service_tiers, session_id);
  agents::forget_session_message_lock(state.message_locks, session_id);
  emit_progress(app, session_id, 74, "Closing workspace writers");

  if (auto writers = co_await stop_hidden_writers(state, identity.worktree_path); !writers.has_value()) {
    co_return stopped_short(fmt::format("A hidden source-worktree writer could not be proven absent: {}. {}",
                                        writers.error(), kRetained),
                            persisted);
  }
  // The proof made earlier dates from when hidden writers could still be running. It is repeated
  // now that they are proven gone, so that no server has appeared in between.
  if (auto absent = co_await prove_source_language_servers_absent(identity.worktree_path); !absent.has_value()) {
    co_return stopped_short(fmt::format("Source-scoped language-server absence could not be proven: {}. {}",
                                        absent.error(), kRetained),
                            persisted);
  }
  if (auto builds = co_await terminal::stop_session_builds(terminals.builds, session_id, identity.worktree_path);
      !builds) {
    co_return stopped_short(fmt::format("Build process-group cleanup could not be proven: {}. {}", builds.error(),
                                        kRetained),
                            persisted);
  }
  // Completes the shutdown begun before the boundary check, using the value that call returned.
  // The confirmation by session and worktree runs only if this succeeded, and it reuses the same
  // variable so that one report covers either failure.
  auto terminals_stopped = co_await terminal::finish_session_terminal_shutdown(terminals, terminal_shutdown);
  if (terminals_stopped.has_value()) {
    std::string confirmed_session = session_id;
    std::string confirmed_workspace = identity.worktree_path;
    terminals_stopped = co_await terminal::confirm_session_terminals_stopped(terminals, std::move(confirmed_session),
                                                                             std::move(confirmed_workspace));
  }
  if (!terminals_stopped.has_value()) {
    co_return stopped_short(fmt::format("Integrated terminal cleanup could not be proven: {}. {}",
                                        terminals_stopped.error().display(), kRetained),
                            persisted);
  }
  emit_progress(app, session_id, 82, "Proving process shutdown");

  // Asked for whether or not a live agent was found earlier, because an empty registry entry says
  // nothing about the operating system's processes. A proof task that does not complete is a
  // command failure here, while a proof that says no is a report.
  auto prove = [session_id] { return sessions::prove_session_process_absent(session_id); };
  auto proven = co_await rt::run_blocking(std::move(prove));
  if (!proven.has_value()) co_return fail("Process absence proof task failed: " + proven.error().display());
  if (!proven->has_value()) {
    co_return stopped_short(
        fmt::format("The source agent or integrated terminal process group is not proven absent: {}. {}",
                    proven->error(), kRetained),
        persisted);
  }

  // From here on the reports say process_closed true, which the proof just above justifies. A
  // returned report means that the close failed or could not be verified, and the worktree is then
  // left untouched.
  QZ_CO_TRY(auto unproven_close, co_await close_durably(state, identity, row));
  if (unproven_close) co_return std::move(*unproven_close);

  sessions::ProvenCleanupRequest request{.repository = identity.project_path,
                                         .worktree = identity.worktree_path,
                                         .source_branch = identity.branch,
                                         .base_branch = identity.base_branch,
                                         .source_commit = identity.source_tip};
  // The closure takes over the worktree lifecycle guard, so that lock is held for as long as the
  // removal is working. The repository mutex is taken inside the worker, after the lifecycle lock,
  // and is handed to the clean-up, which needs it held throughout.
  auto sweep = [guard = std::move(guard), request = std::move(request)] {
    auto repository = git::lock_repository_mutex(request.repository);
    return sessions::prove_worktree_cleanup(repository, request);
  };
  auto swept = co_await rt::run_blocking(std::move(sweep));
  // The durable row is already closed at this point. A later run can start from that state,
  // because the boundary check accepts a closed row and close_durably then skips the write.
  if (!swept.has_value()) co_return fail("Worktree cleanup reconciliation task failed: " + swept.error().display());
  auto report = sweep_report(session_id, std::move(*swept));
  // Any kept worktree carries an error, so the live registrations survive and the final progress
  // event is not sent. Only a removed worktree gets past this line.
  if (report.error) co_return report;

  forget_session(state, session_id);
  emit_progress(app, session_id, 100, "Closed");
  co_return report;
}

}  // namespace cleanup_reconciliation_detail

// The identity is taken by value and lives in this coroutine's frame. `reconcile` receives it by
// reference, which stays valid across its suspensions because this frame waits for it to finish.
boost::asio::awaitable<Result<sessions::SessionCloseReport, std::string>> reconcile_session_cleanup(
    shell::ApplicationHandle app, agents::AppState& state, terminal::TerminalPool& terminals,
    language_services::LanguageServiceManager& languages, CleanupReceiptIdentity identity) {
  std::string owner_id = identity.session_id;
  // Sessions managed by an orchestration are turned away before any claim or lock is taken, so the
  // refusal leaves nothing to undo.
  QZ_CO_TRY_VOID(co_await sessions::refuse_orchestration_managed_session(state, std::move(owner_id), "reconciled"));
  co_return co_await cleanup_reconciliation_detail::reconcile(std::move(app), state, terminals, languages, identity);
}

}  // namespace qz::session_flows
