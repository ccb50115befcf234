/*
 * Builds the diagnostics snapshot in two stages. The coroutine first copies the session's registry
 * record and looks up its CLI id and agent, taking one lock at a time; it then sends the blocking
 * probes as a single job to the blocking pool. The probes append to one shared findings object, so
 * their call order sets the order of warnings, and a failed probe does not stop the later ones.
 * Afterwards the coroutine moves the findings into the answer. Because the stages run at different
 * moments, the registry can change between them, and the parts need not describe the same instant.
 */
#include "sessions/recovery/session_diagnostics.hpp"

#include <filesystem>
#include <optional>
#include <unordered_set>
#include <utility>
#include <vector>

#include "agents/app_state.hpp"
#include "core/app_version.hpp"
#include "core/time/time_text.hpp"
#include "git/handover/store/handover_runs.hpp"
#include "platform/dirs/app_paths.hpp"
#include "sessions/recovery/app_log_tail.hpp"
#include "sessions/recovery/checkout_path_match.hpp"
#include "sessions/recovery/owned_session_processes.hpp"
#include "sessions/recovery/session_git_inspection.hpp"
#include "sessions/recovery/session_recovery_internal.hpp"
#include "storage/records/merge_integration_ledger.hpp"

namespace qz::sessions {

namespace session_diagnostics_detail {

using namespace session_recovery;

// SessionDiagnosticsApp::version is a std::string built from this pointer, which reads up to a
// terminating null, so the constant behind it has to end with one.
constexpr const char* kAppVersion = kApplicationVersion.data();
constexpr const char* kPlatform = "linux";
#if defined(__x86_64__)
constexpr const char* kBuildArchitecture = "x86_64";
#elif defined(__aarch64__)
constexpr const char* kBuildArchitecture = "aarch64";
#else
constexpr const char* kBuildArchitecture = "unknown";
#endif

// RFC 3339 with a numeric zero offset; a text that does not parse as it was.
std::string with_numeric_offset(const std::string& created_at) {
  auto parsed = time::parse_rfc3339(created_at);
  if (!parsed) return created_at;
  return time::rfc3339(*parsed, time::Fraction::kAuto, time::Offset::kNumericOffset);
}

// has_cli_session_id is filled in by the caller, because that fact lives in a different table with
// its own lock; the record passed in cannot answer it.
sessions::SessionDiagnosticsSession describe_session(const std::string& id, const agents::LiveSessionRecord& live) {
  return {.id = id,
          .name = live.name,
          .agent_id = std::string(agents::debug_name(live.agent_id)),
          .status = std::string(agents::debug_name(live.status)),
          .model = live.model,
          .isolation = live.isolation,
          .project_path = live.project_path,
          .worktree_path = live.worktree_path,
          .workspace_path = live.workspace_path,
          .branch = live.branch,
          .base_tree_sha = live.base_tree_sha,
          .has_cli_session_id = false,
          .created_at = with_numeric_offset(live.created_at)};
}

// What the blocking probes find, in probe order.
struct ProbeFindings {
  std::vector<std::uint32_t> owned_pids;
  sessions::SessionDiagnosticsGit git;
  std::vector<sessions::SessionOwnershipEntry> ownership;
  std::vector<std::string> log_tail;
  std::vector<std::string> warnings;
};

void add_handover_owners(storage::Database& database, const std::string& checkout,
                         const std::unordered_set<std::string>& registered, ProbeFindings& found) {
  auto runs = git::list_active_handover_runs(database);
  if (!runs.has_value()) {
    found.warnings.push_back("Handover ownership could not be read (" + runs.error().display() + ").");
    return;
  }
  for (auto& run : *runs) {
    if (!same_checkout_path(run.source_workspace_path, checkout)) continue;
    // Has to be looked up before the entry is built, since the session id is moved out of `run`
    // there.
    const bool live = registered.contains(run.source_session_id);
    found.ownership.push_back({.kind = "handover",
                               .run_id = std::move(run.run_id),
                               .phase = std::move(run.phase),
                               .status = std::move(run.status),
                               .workspace_path = std::move(run.source_workspace_path),
                               .session_id = std::move(run.source_session_id),
                               .updated_at = std::move(run.updated_at),
                               .owner_session_live = live});
  }
}

void add_merge_integration_owners(storage::Database& database, const std::string& checkout,
                                  const std::unordered_set<std::string>& registered, ProbeFindings& found) {
  auto runs = storage::list_merge_integration_runs(database, false);
  if (!runs.has_value()) {
    found.warnings.push_back("Merge-integration ownership could not be read (" + runs.error().display() + ").");
    return;
  }
  for (auto& stored : *runs) {
    auto& run = stored.run;
    // A run counts when either its worktree or its project folder is the checkout. The entry
    // reports the worktree path in both cases, so after a match on the project path the shown
    // workspace can differ from the inspected checkout.
    if (!same_checkout_path(run.worktree_path, checkout) && !same_checkout_path(run.project_path, checkout)) continue;
    const bool live = registered.contains(run.session_id);
    found.ownership.push_back({.kind = "merge_integration",
                               .run_id = std::move(run.id),
                               .phase = std::move(run.phase),
                               .status = std::move(run.status),
                               .workspace_path = std::move(run.worktree_path),
                               .session_id = std::move(run.session_id),
                               .updated_at = std::move(run.updated_at),
                               .owner_session_live = live});
  }
}

ProbeFindings run_probes(agents::AppState& state, const std::string& session_id, const std::string& checkout,
                         const std::optional<std::filesystem::path>& log_dir) {
  ProbeFindings found;
  auto pids = list_owned_session_pids(session_id);
  if (pids.has_value()) {
    found.owned_pids = std::move(*pids);
  } else {
    found.warnings.push_back("Owned process ids could not be read (" + pids.error().display() + ").");
  }
  found.git = inspect_session_git(checkout, found.warnings);
  // Both owner passes use this one copy of the ids, so a session that closes between them cannot
  // appear live in one and gone in the other.
  const auto registered = registered_session_ids(state);
  add_handover_owners(*state.database, checkout, registered, found);
  add_merge_integration_owners(*state.database, checkout, registered, found);
  found.log_tail = read_app_log_tail(log_dir, found.warnings);
  return found;
}

}  // namespace session_diagnostics_detail

boost::asio::awaitable<Result<sessions::SessionDiagnostics, std::string>> collect_session_diagnostics(
    agents::AppState& state, shell::ApplicationHandle app, std::string session_id) {
  namespace detail = session_diagnostics_detail;
  std::optional<std::filesystem::path> log_dir;
  // Without a registered AppPaths `log_dir` stays empty, and the log reader then turns that into a
  // warning instead of failing the snapshot.
  if (const auto* paths = app.state().try_get<platform::AppPaths>()) log_dir = paths->log_dir();

  auto live = session_recovery::copy_registered_session(state, session_id);
  if (!live) co_return fail(session_recovery::no_registered_session(session_id));
  sessions::SessionDiagnostics diagnostics;
  diagnostics.session = detail::describe_session(session_id, *live);
  {
    // The inner block releases this lock before the co_await below; holding it across a suspension
    // would keep other users of the table waiting.
    auto cli_ids = state.cli_session_ids.lock();
    diagnostics.session.has_cli_session_id = cli_ids->contains(session_id);
  }
  const session_recovery::AgentLookup agent = co_await session_recovery::look_up_agent(state, session_id);
  diagnostics.process.registered = agent.registered;
  diagnostics.process.running = agent.running;

  // The job runs on another thread, so it owns copies of the id, the checkout and the log folder.
  // `state` is captured by reference and has to outlive the job.
  auto probe = [&state, session_id, checkout = session_recovery::session_checkout(*live), log_dir] {
    // run_probes reports trouble through its warnings, so this result is a success; the error side
    // exists because run_recovery_job needs it to report a job that did not finish.
    return Result<detail::ProbeFindings, std::string>(detail::run_probes(state, session_id, checkout, log_dir));
  };
  auto probed = co_await session_recovery::run_recovery_job(std::move(probe));
  if (!probed.has_value()) co_return fail(std::move(probed).error());
  diagnostics.process.owned_pids = std::move(probed->owned_pids);
  diagnostics.git = std::move(probed->git);
  diagnostics.ownership = std::move(probed->ownership);
  diagnostics.log_tail = std::move(probed->log_tail);
  diagnostics.collection_warnings = std::move(probed->warnings);
  diagnostics.app = {.version = detail::kAppVersion, .platform = detail::kPlatform,
                     .os_version = detail::kBuildArchitecture};
  diagnostics.stderr_tail = std::nullopt;
  co_return diagnostics;
}

}  // namespace qz::sessions
