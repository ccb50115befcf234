/*
 * Starts a helper agent and takes it through three stages of ownership: admitted id, recovery
 * authority, live agent. The id is resolved first, then the rest runs under the worktree lifecycle
 * lock: stale state is cleared, the request is checked, workspaces are made, the agent is started
 * and finally published. Checks that need no cleanup come before the first workspace or table
 * entry. After that, each failure path decides whether the sidecars and the helper table entry may
 * go, depending on what is known about the process.
 */
#include "documentation/spec_writer/spec_writer_create.hpp"

#include <filesystem>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "agents/agent_adapter.hpp"
#include "agents/approval/approval_broker.hpp"
#include "agents/session_tables/hidden_repository_writers.hpp"
#include "agents/session_tables/live_agents.hpp"
#include "agents/session_tables/live_sessions.hpp"
#include "agents/session_tables/process_recovery_authorities.hpp"
#include "agents/session_tables/session_modes.hpp"
#include "core/ids/ids.hpp"
#include "core/io_error.hpp"
#include "core/log/log.hpp"
#include "core/runtime/blocking_pool.hpp"
#include "core/white_space.hpp"
#include "documentation/spec_writer/spec_writer_publication.hpp"
#include "documentation/spec_writer/spec_writer_sessions.hpp"
#include "documentation/spec_writer/spec_writer_sidecars.hpp"
#include "merge_integration/repository_mutation_guard.hpp"
#include "sessions/abort_safe_teardown.hpp"
#include "sessions/helper_workspaces.hpp"
#include "sessions/response_only_workspaces.hpp"
#include "sessions/session_core.hpp"
#include "settings/narrow_readers.hpp"
#include "worktree/disk/session_arguments.hpp"
#include "worktree/lock/worktree_lifecycle_guard.hpp"

namespace qz::documentation {

namespace spec_writer_create_detail {

constexpr const char* kLogTarget = "quillarbor_lib::commands::session";
constexpr const char* kExists = "A session with the requested id already exists";

// An absent id gives a new v4 UUID, while one that does not parse is an error and is not replaced
// by a fresh one. The parser's text is passed on, not the caller's string.
Result<std::string, std::string> resolve_rorarazivo_session_id(const std::optional<std::string>& requested) {
  if (!requested) return ids::new_uuid_v4();
  auto parsed = worktree::parse_uuid_text(*requested);
  if (!parsed) return fail(std::string("requestedSessionId must be a valid UUID"));
  return std::move(*parsed);
}

// Blank means no choice: "  abc " gives "abc", while "" and "   " give nothing, which the closing
// log line shows as "<cli-default>".
std::optional<std::string> normalize_rorarazivo_model(std::string_view model) {
  auto trimmed = trim_white_space(model);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

// `canonical` resolves symbolic links and fails for a path that does not exist, so the stored path
// is absolute and existed at this moment. The directory test also answers false when it cannot
// read the path, and that case gets the second message.
Result<std::string, std::string> resolve_repository_writer_path(const std::string& path) {
  std::error_code error;
  auto canonical = std::filesystem::canonical(path, error);
  if (error) {
    return fail(fmt::format("Could not resolve repository writer path {}: {}", path,
                            IoError::from_errno(error.value()).display()));
  }
  if (!std::filesystem::is_directory(canonical, error)) {
    return fail(fmt::format("Repository writer path is not a directory: {}", path));
  }
  return canonical.string();
}

// The cross-instance proof run on the blocking pool: the outer failure is
// the task's, the inner one the proof's.
boost::asio::awaitable<Result<Result<void, std::string>, std::string>> prove_absent(std::string session_id) {
  // The closure owns its copy of the id, so the pool job does not depend on a string of the
  // caller.
  auto proof = [session_id = std::move(session_id)]() { return sessions::prove_session_process_absent(session_id); };
  auto joined = co_await rt::run_blocking(std::move(proof));
  if (!joined) co_return fail(joined.error().display());
  co_return std::move(*joined);
}

// Steps 3.1 to 3.6: nothing else may own the id, and stale state of an
// earlier helper with the id goes once its process is proven absent.
boost::asio::awaitable<Result<void, std::string>> admit_session_id(sessions::SessionCore& core,
                                                                   sessions::ResponseOnlyWorkspaces& workspaces,
                                                                   documentation::SpecWriterSessions& helpers,
                                                                   const std::string& session_id) {
  // Leftover recovery authorities of the id are dealt with before the ownership checks, and a
  // teardown that fails ends the creation here.
  std::string owner = session_id;
  QZ_CO_TRY_VOID(co_await core.tear_down_session_recovery_authorities(std::move(owner)));
  std::string managed_id = session_id;
  // An orchestration, an ordinary session and a live agent are looked for in turn, and all three
  // answer with the same text. A failed orchestration lookup also stops the creation instead of
  // counting as "not managed".
  QZ_CO_TRY(bool managed, co_await core.is_orchestration_managed_session(std::move(managed_id)));
  if (managed) co_return fail(std::string(kExists));
  if (core.live_sessions().lock()->contains(session_id)) co_return fail(std::string(kExists));
  {
    auto live = co_await core.live_agents().lock();
    if (live->contains(session_id)) co_return fail(std::string(kExists));
  }
  std::string proven_id = session_id;
  auto proven = co_await prove_absent(std::move(proven_id));
  if (!proven) co_return fail("RoraRazivo process-absence proof task failed: " + proven.error());
  // Without the proof an earlier helper may still be running under this id, so its sidecars,
  // writer entry and table entry are all left alone.
  if (!*proven) {
    co_return fail(fmt::format("Requested RoraRazivo session id {} has a live or unverifiable cross-instance process: {}",
                               session_id, proven->error()));
  }
  std::string stale_id = session_id;
  co_await release_rorarazivo_sidecars(core.session_modes(), core.approval_broker(), workspaces,
                                       std::move(stale_id));
  {
    // An earlier helper may have written in a repository where the new one does not. Erasing here
    // matters because publication sets an entry only for a helper with a writer path and would
    // leave an old one standing.
    auto writers = co_await core.hidden_repository_writers().lock();
    writers->erase(session_id);
  }
  helpers.remove(session_id);
  co_return Result<void, std::string>{};
}

// A failed start: the sidecars go only when the process is proven absent.
boost::asio::awaitable<std::string> contain_failed_start(sessions::SessionCore& core,
                                                         sessions::ResponseOnlyWorkspaces& workspaces,
                                                         documentation::SpecWriterSessions& helpers,
                                                         const std::string& session_id, std::string start_error) {
  // The start gave no agent handle, so there is no recovery token to tear down by, and the
  // cross-instance proof is the one way to learn whether a process was left behind. When it fails,
  // the helper table entry stays too, which lets close_rorarazivo_session accept the id later.
  std::string proven_id = session_id;
  auto proven = co_await prove_absent(std::move(proven_id));
  if (!proven) {
    co_return fmt::format("{}; process-absence proof task failed, so RoraRazivo security sidecars were retained: {}",
                          start_error, proven.error());
  }
  if (!*proven) {
    co_return fmt::format("{}; process absence could not be proven, so RoraRazivo security sidecars were retained: {}",
                          start_error, proven->error());
  }
  std::string released_id = session_id;
  co_await release_rorarazivo_sidecars(core.session_modes(), core.approval_broker(), workspaces,
                                       std::move(released_id));
  helpers.remove(session_id);
  co_return start_error;
}

// After a failure past the start: the sidecars go only when nothing of the
// helper is registered any more (no recovery authority, no live agent).
boost::asio::awaitable<void> release_sidecars_if_unregistered(sessions::SessionCore& core,
                                                              sessions::ResponseOnlyWorkspaces& workspaces,
                                                              documentation::SpecWriterSessions& helpers,
                                                              const std::string& session_id) {
  // Either registration means that something can still reach the agent, so the sidecars must stay
  // with it. The live agents are locked just for the lookup and are free again before the release
  // is awaited.
  if (core.process_recovery_authorities().owned_by(session_id)) co_return;
  {
    auto live = co_await core.live_agents().lock();
    if (live->contains(session_id)) co_return;
  }
  std::string released_id = session_id;
  co_await release_rorarazivo_sidecars(core.session_modes(), core.approval_broker(), workspaces,
                                       std::move(released_id));
  helpers.remove(session_id);
}

boost::asio::awaitable<Result<std::string, std::string>> create_under_lock(
    shell::ApplicationHandle app, sessions::SessionCore& core, sessions::ResponseOnlyWorkspaces& workspaces,
    documentation::SpecWriterSessions& helpers, const std::string& session_id, SpecWriterRequest request) {
  QZ_CO_TRY_VOID(co_await admit_session_id(core, workspaces, helpers, session_id));

  // A request that names no agent gets Claude Code, whatever the other options are.
  const agents::AgentId agent_id = request.agent_id.value_or(agents::AgentId::kClaudeCode);
  const std::optional<std::string> model = normalize_rorarazivo_model(request.model);
  std::optional<std::string> writer_path;
  // Only a helper with both switches off works in the repository itself. With either one on,
  // `writer_path` stays empty, the path is not resolved, the mutation guard is not asked and
  // publication adds no hidden writer.
  if (!request.isolated_workspace && !request.response_only) {
    QZ_CO_TRY(auto resolved, resolve_repository_writer_path(request.project_path));
    writer_path = std::move(resolved);
    // Only a switch read as off skips the guard; an unreadable one guards.
    if (!settings::read_supervised_git_integration_switch().is_off()) {
      auto guard = [database = core.database(), path = request.project_path]() {
        return merge_integration::guard_repository_mutation(*database, path);
      };
      // The outer failure is the pool job's and gets a prefix; the inner one is the guard's
      // refusal and is passed on unchanged.
      auto joined = co_await rt::run_blocking(std::move(guard));
      if (!joined) co_return fail("Couldn't inspect supervised integration ownership: " + joined.error().display());
      QZ_CO_TRY_VOID(std::move(*joined));
    }
  }

  // The adapter, its support for developer instructions and its command line tool are checked
  // while nothing has been created yet, so these returns have nothing to undo.
  const agents::AdapterHandle adapter = agents::adapter_for(agent_id);
  if (!adapter) co_return fail(agents::adapter_not_registered_message(agent_id));
  if (!adapter->capabilities().supports_developer_instructions) {
    co_return fail(agents::cannot_host_rorarazivo_message(agent_id));
  }
  auto located = co_await adapter->locate_cli();
  if (!located) co_return fail(located.error().display());

  // This local owns the workspace until it is moved into the table further down. If the isolated
  // folder cannot be made in between, the workspace goes with the local.
  std::optional<sessions::ResponseOnlyWorkspace> response_only_workspace;
  if (request.response_only) {
    QZ_CO_TRY(auto created, sessions::create_response_only_workspace(agent_id));
    response_only_workspace.emplace(std::move(created));
  }
  // The two private folders are separate. A response-only helper that is not isolated still gets
  // the project path here and its empty folder through `config.working_dir`; one that is both gets
  // the isolated folder here instead.
  std::string working_directory = request.project_path;
  if (request.isolated_workspace) {
    QZ_CO_TRY(auto folder, sessions::create_isolated_rorarazivo_workspace(session_id));
    working_directory = folder.string();
  }

  // Entered before the start, so the id already counts as a helper's while the agent is coming up.
  // From here on, a failure has to remove this entry or keep it on purpose.
  helpers.add(session_id);
  const std::optional<std::uint16_t> approval_port =
      core.approval_broker() ? core.approval_broker()->approval_port() : std::nullopt;
  std::optional<std::string> opened_project;
  if (response_only_workspace) {
    // The path is read first because the workspace is moved into the table below, after which this
    // local must not be used.
    opened_project = response_only_workspace->path().string();
    std::optional<sessions::ResponseOnlyWorkspace> replaced;  // deleted after the lock is released
    {
      auto table = co_await workspaces.table.lock();
      // An entry under the same id is moved out and erased first, so that `emplace` finds the key
      // free.
      if (auto found = table->find(session_id); found != table->end()) {
        replaced.emplace(std::move(found->second));
        table->erase(found);
      }
      table->emplace(session_id, std::move(*response_only_workspace));
    }
  }
  // Set before the agent starts, so that the broker already knows the helper as response-only when
  // the process begins to run.
  if (request.response_only && core.approval_broker()) core.approval_broker()->set_response_only(session_id, true);

  agents::AgentSpawnConfig config;
  config.session_id = session_id;
  config.workspace_path = working_directory;
  config.working_dir = opened_project;
  config.cli_session_name = "RoraRazivo";
  config.model = model;
  config.effort = request.effort;
  config.system_prompt = request.system_prompt;
  config.response_only = request.response_only;
  std::string cli_path = std::move(*located);
  auto started = co_await adapter->start_session(app, std::move(cli_path), approval_port, std::move(config));
  if (!started) {
    std::string start_error = started.error().display();
    std::string text = co_await contain_failed_start(core, workspaces, helpers, session_id, std::move(start_error));
    co_return fail(std::move(text));
  }

  // The agent moves straight into a recovery authority, with no suspension point between a
  // successful start and this registration. From here on the token, not a handle, is how the
  // read-only lock, the publication and the teardowns reach it.
  StartedSpecWriter helper{.session_id = session_id,
                           .recovery_token = core.process_recovery_authorities().register_authority(
                               session_id, std::move(*started)),
                           .agent_id = agent_id,
                           .isolated = request.isolated_workspace,
                           .repository_writer_path = writer_path};
  // `sidecars_releasable` is true just when the teardown after a failed lock succeeded. Otherwise
  // the sidecars and the table entry stay, and the text says how far it got.
  if (request.isolated_workspace) {
    auto locked = co_await lock_isolated_helper_read_only(core, helper);
    if (!locked) {
      if (locked.error().sidecars_releasable) {
        std::string released_id = session_id;
        co_await release_rorarazivo_sidecars(core.session_modes(), core.approval_broker(), workspaces,
                                             std::move(released_id));
        helpers.remove(session_id);
      }
      co_return fail(std::move(locked.error().text));
    }
  }
  // Recorded before publication, so the plan mode is already in the table when the agent appears
  // among the live agents.
  core.session_modes().lock()->insert_or_assign(session_id, agents::PermissionMode::kPlan);

  auto published = co_await publish_spec_writer(core, helper);
  // Unlike the read-only lock, a failed publication carries no flag about the process, so the
  // decision is taken from the tables: after a completed teardown nothing should be registered,
  // after a failed one the authority may be.
  if (!published) {
    co_await release_sidecars_if_unregistered(core, workspaces, helpers, session_id);
    co_return fail(std::move(published.error()));
  }
  QZ_LOG_INFO(kLogTarget,
              "RoraRazivo session created: id={}, model={}, agent={}, project={}, isolated={}, response_only={}",
              session_id, model.value_or("<cli-default>"), agents::debug_name(agent_id), request.project_path,
              request.isolated_workspace, request.response_only);
  co_return session_id;
}

}  // namespace spec_writer_create_detail

boost::asio::awaitable<Result<std::string, std::string>> create_rorarazivo_session(
    shell::ApplicationHandle app, sessions::SessionCore& core, sessions::ResponseOnlyWorkspaces& workspaces,
    documentation::SpecWriterSessions& helpers, SpecWriterRequest request) {
  using namespace spec_writer_create_detail;
  // Resolved before the lock, so a malformed id is refused without waiting for other worktree
  // work.
  QZ_CO_TRY(const std::string session_id, resolve_rorarazivo_session_id(request.requested_session_id));
  // Held to the end of the run, whatever the outcome, across the agent start.
  QZ_CO_TRY(auto guard, co_await worktree::acquire_worktree_lifecycle_lock(core.worktree_lifecycle_gate()));
  // Awaiting here keeps this frame alive, and with it `guard` and the `session_id` that the inner
  // coroutine takes by reference. Handing back the inner awaitable unawaited would end both too
  // early.
  co_return co_await create_under_lock(std::move(app), core, workspaces, helpers, session_id, std::move(request));
}

}  // namespace qz::documentation
