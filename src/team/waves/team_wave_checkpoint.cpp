/*
 * Admits a wave of a run: it checks that the checkout stands at the run's saved checkpoint, judges
 * the dirty paths against the task scopes, then moves the saved checkpoint or base forward and
 * marks the wave in the live run. Ordinary runs commit the dirty paths; runs with scans_only
 * record them without a commit. Git work goes to the blocking pool and storage work through
 * on_team_database, while the locks taken at the start stay with the coroutine. The result is
 * false only when the wave was already marked.
 */
#include "team/waves/team_wave_checkpoint.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <optional>

#include "core/ids/ids.hpp"
#include "core/json/codec.hpp"
#include "core/log/log.hpp"
#include "core/runtime/blocking_pool.hpp"
#include "core/time/clock.hpp"
#include "git/commit_all/commit_all_changes.hpp"
#include "git/runner/git_wrappers.hpp"
#include "merge_integration/repository_mutation_guard.hpp"
#include "project_context/engine/session_touch_points.hpp"
#include "storage/records/team_members.hpp"
#include "storage/records/team_runs.hpp"
#include "team/state/team_registry.hpp"
#include "team/state/team_run_config.hpp"
#include "team/store/team_control.hpp"
#include "team/store/team_database_job.hpp"
#include "worktree/lock/workspace_write_gate.hpp"
#include "worktree/lock/worktree_lifecycle_guard.hpp"

namespace qz::team {

namespace {

constexpr std::string_view kCheckpointLog = "quillarbor_lib::commands::team";

// A refused or failed guarded write as the wave's blocking reason: the
// record's sentence, then what git or the guard said.
std::string git_failure_text(const git::GitOpError& error) { return fmt::format("{} ({})", error.message, error.raw); }

// Waves count from 0 in the code and from 1 in the text, so wave 0 ends in "1". is_own_checkpoint
// compares the whole subject, so a changed format would no longer match commits made before the
// change.
std::string checkpoint_subject(std::uint64_t wave) { return fmt::format("{}{}", kTeamCheckpointSubjectPrefix, wave + 1); }

// HEAD is this run's own checkpoint commit of the wave when its subject is
// the wave's and its first parent the durable checkpoint: an earlier
// admission committed it and stopped before its settings were saved.
bool is_own_checkpoint(const std::filesystem::path& workspace, std::uint64_t wave, const std::string& checkpoint) {
  // Prints the parent hashes on one line, separated by spaces, and the subject on the next.
  auto facts = git::git_stdout_trimmed(workspace, {"log", "-1", "--format=%P%n%s", "HEAD"});
  if (!facts) return false;
  const auto line_end = facts->find('\n');
  if (line_end == std::string::npos) return false;
  const std::string parents = facts->substr(0, line_end);
  const std::string subject = facts->substr(line_end + 1);
  // With a single parent there is no space, find returns npos and substr keeps the whole line; "a
  // b" gives "a".
  const std::string first_parent = parents.substr(0, parents.find(' '));
  return subject == checkpoint_subject(wave) && first_parent == checkpoint;
}

// What git reports about the checkout, gathered in one blocking job. `dirty` keeps its empty
// default when HEAD is not acceptable, so it means something only after the HEAD checks have
// passed.
struct WorkspaceReading {
  std::optional<std::string> head;
  bool adopted = false;
  Result<std::vector<TeamDirtyEntry>, std::string> dirty = std::vector<TeamDirtyEntry>{};
};

std::string join_entries(const std::vector<std::string>& entries) { return fmt::format("{}", fmt::join(entries, ", ")); }

// Whether the run's last checkpointed wave is `wave`, after marking it so
// when `mark` is set.
boost::asio::awaitable<bool> wave_checkpointed(TeamRegistry& registry, const std::string& run_id,
                                               std::uint64_t wave, bool mark) {
  auto runs = co_await registry.runs.lock();
  auto found = runs->find(run_id);
  // A run that left the table counts as not checkpointed, and there is nothing to mark.
  if (found == runs->end()) co_return false;
  if (mark) found->second.checkpointed_wave = wave;
  co_return found->second.checkpointed_wave == wave;
}

}  // namespace

// The two scopes ask opposite questions. kEarlier returns entries outside the files of done tasks
// in earlier waves; kCurrent returns entries inside the files of unfinished tasks in this wave or
// later. Take wave 1, a done wave 0 task on src/a, an open wave 1 task on docs/x, and both paths
// dirty: each scope returns docs/x, the first because no finished task explains it, the second
// because open work would meet it.
std::vector<std::string> find_unexplained_dirty_paths(const std::vector<TeamTask>& tasks, std::uint64_t wave,
                                                      const std::vector<TeamDirtyEntry>& entries,
                                                      UnexplainedScope scope) {
  std::vector<std::string> scopes;
  for (const TeamTask& task : tasks) {
    const bool done = task.status == TeamTaskStatus::kDone;
    const bool selected =
        scope == UnexplainedScope::kEarlier ? done && task.wave_index < wave : !done && task.wave_index >= wave;
    if (selected) scopes.insert(scopes.end(), task.files.begin(), task.files.end());
  }
  std::vector<std::string> kept;
  for (const TeamDirtyEntry& entry : entries) {
    const bool inside = dirty_entry_in_scopes(entry, scopes);
    if (scope == UnexplainedScope::kEarlier ? !inside : inside) kept.push_back(entry.display());
  }
  // unique removes only neighbouring repeats, so the sort must come first. It also gives the error
  // messages a stable order.
  std::sort(kept.begin(), kept.end());
  kept.erase(std::unique(kept.begin(), kept.end()), kept.end());
  return kept;
}

// Every error return comes before the wave is marked, so a failed admission can be tried again. If
// it stopped between the commit and the saving of its settings, the next call finds that commit
// through is_own_checkpoint.
boost::asio::awaitable<Result<bool, std::string>> checkpoint_team_wave(shell::ApplicationHandle app,
                                                                       worktree::WorkspaceWriteGate& write_gate,
                                                                       agents::LiveAgents& live_agents,
                                                                       TeamRegistry& registry, std::string run_id,
                                                                       std::uint64_t wave, TeamWaveLimits limits) {
  // Taken before the check below and held to the end: a second call for the same run waits here,
  // then sees the finished wave's mark and returns false.
  auto lifecycle = co_await registry.lifecycle_locks.lock(run_id);
  if (co_await wave_checkpointed(registry, run_id, wave, false)) co_return false;
  auto read_run = [run_id](storage::Database& db) { return storage::get_team_run(db, run_id); };
  QZ_CO_TRY(auto row, co_await on_team_database(write_gate.database(), std::move(read_run)));
  if (!row) co_return fail(fmt::format("Unknown Team run {}", run_id));
  // Keyed by the workspace path, so runs that share a checkout ask for the same resource. The
  // value is not read again; it is kept until the coroutine ends.
  QZ_CO_TRY(auto resource,
            co_await wait_for_team_resource(registry, write_gate.database(), run_id, repository_resource_key(row->workspace_path),
                                            limits.resource));

  // Read after the waits above, so the tasks and members are those of now and not of when the call
  // began.
  QZ_CO_TRY(TeamRoster roster, co_await live_team_roster(registry, run_id));
  std::vector<TeamMember> members = std::move(roster.members);
  std::vector<TeamTask> tasks = std::move(roster.tasks);
  // Only tasks still to do call for an admission. Without one the call succeeds without touching
  // git, and the wave stays unmarked.
  const bool has_work = std::ranges::any_of(
      tasks, [&](const TeamTask& task) { return task.wave_index == wave && task.status == TeamTaskStatus::kTodo; });
  if (!has_work) co_return true;

  TeamRunConfig config = read_team_run_config(row->config_json);
  // Declared outside the branch so that the locks last until the coroutine returns, past the
  // commit.
  std::vector<sync::FifoMutex::Guard> prompt_locks;
  if (!config.scans_only) {
    QZ_CO_TRY(prompt_locks, co_await acquire_team_prompt_locks(registry, members, limits.prompt_locks));
    // Probed after the locks are held, since an idle answer from before them could be out of date
    // by then.
    QZ_CO_TRY_VOID(co_await check_team_members_idle(live_agents, members, limits.idle_probe));
  }

  const std::filesystem::path workspace(row->workspace_path);
  // Keeps the value the run was loaded with; config.checkpoint_sha is overwritten further down.
  const std::optional<std::string> checkpoint = config.checkpoint_sha;
  auto read_workspace = [workspace, wave, checkpoint] {
    WorkspaceReading reading;
    reading.head = git::git_stdout_trimmed(workspace, {"rev-parse", "HEAD"});
    if (reading.head && checkpoint && *reading.head != *checkpoint) {
      reading.adopted = is_own_checkpoint(workspace, wave, *checkpoint);
    }
    // The scan runs only when HEAD is the checkpoint or this wave's own commit; in other cases the
    // admission is refused anyway.
    if (reading.head && checkpoint && (*reading.head == *checkpoint || reading.adopted)) {
      reading.dirty = scan_workspace_dirty_entries(workspace);
    }
    return reading;
  };
  auto read = co_await rt::run_blocking(std::move(read_workspace));
  if (!read) co_return fail("Team HEAD inspection task failed: " + read.error().display());
  if (!read->head) co_return fail(std::string("Team checkpoint HEAD is unavailable"));
  // The dereferences of `checkpoint` below rely on this return.
  if (!checkpoint) co_return fail(std::string("Team run has no durable checkpoint SHA; wave admission is unsafe"));
  const std::string head = *read->head;
  // With checkpoint A, HEAD at A passes. HEAD at B passes only if B's first parent is A and its
  // subject is this wave's; any other commit means the checkout moved on without the run.
  if (head != *checkpoint && !read->adopted) {
    co_return fail(fmt::format("Team checkpoint is stale: expected HEAD {}, found {}", *checkpoint, head));
  }
  if (read->adopted) {
    QZ_LOG_INFO(kCheckpointLog, "[team {}] adopting its own checkpoint {} of wave {}", run_id, head, wave + 1);
  }
  if (!read->dirty) co_return fail(std::move(read->dirty.error()));
  const std::vector<TeamDirtyEntry>& dirty = *read->dirty;
  const std::int64_t now = time::unix_millis();

  // Nothing is committed in this mode, so dirty paths may remain as long as no unfinished task of
  // this or a later wave covers them.
  if (config.scans_only) {
    auto overlapping = find_unexplained_dirty_paths(tasks, wave, dirty, UnexplainedScope::kCurrent);
    if (!overlapping.empty()) {
      co_return fail(fmt::format("Wave {} overlaps unexplained dirty paths: {}", wave + 1, join_entries(overlapping)));
    }
    std::vector<std::string> texts;
    for (const TeamDirtyEntry& entry : dirty) texts.push_back(entry.display());
    const std::string dirty_json = json::encode_text(texts);
    const std::size_t count = dirty.size();
    auto advance = [run_id, head, dirty_json, count, wave, now](storage::Database& db) -> Result<void> {
      // A failure ends the job here, before any event is written. The event needs the generation
      // this call returns, so the order cannot be swapped.
      QZ_TRY(std::uint64_t generation, team::advance_team_base(db, run_id, head, dirty_json, now));
      (void)storage::insert_team_event(
          db, {"te-" + ids::new_uuid_v4(), run_id, now, "wave_scan_admitted", std::nullopt,
               fmt::format("{{\"wave\":{},\"dirtyPaths\":{},\"baseGeneration\":{}}}", wave, count, generation)});
      return Result<void>{};
    };
    QZ_CO_TRY_VOID(co_await on_team_database(write_gate.database(), std::move(advance)));
    (void)co_await wave_checkpointed(registry, run_id, wave, true);
    co_return true;
  }

  // The commit below takes all changes in the checkout, so each dirty path must first be explained
  // by a finished task of an earlier wave. Otherwise unrelated edits would end up in the
  // checkpoint.
  auto outside = find_unexplained_dirty_paths(tasks, wave, dirty, UnexplainedScope::kEarlier);
  if (!outside.empty()) {
    co_return fail(fmt::format("Wave {} found dirty paths outside completed earlier task scopes: {}", wave + 1,
                               join_entries(outside)));
  }
  // A checkout without dirty paths needs no commit: HEAD itself is saved as the checkpoint, and
  // the event says created is false. An adopted commit is saved this way too.
  std::string sha = head;
  bool created = false;
  if (!dirty.empty()) {
    // Held to the end of this block, so it covers the guard, the commit and the context refresh,
    // but not the saving of the settings.
    auto worktree_lock = co_await worktree::acquire_worktree_lifecycle_lock(write_gate.lifecycle_gate());
    if (!worktree_lock) {
      co_return fail(fmt::format(
          "Couldn't lock the Team checkout for its checkpoint. Nothing was committed or merged. ({})",
          worktree_lock.error()));
    }
    auto guard = [workspace = row->workspace_path](storage::Database& db) -> Result<void, std::string> {
      return merge_integration::guard_repository_mutation(db, workspace);
    };
    // Asked under the worktree lock and just before the commit, so the answer is as recent as
    // possible when git starts writing.
    auto guarded = co_await on_team_database(write_gate.database(), std::move(guard));
    if (!guarded) {
      co_return fail(git_failure_text(
          merge_integration::receipt_no_longer_authorizes(std::move(guarded).error(), "the Team checkpoint")));
    }
    QZ_LOG_INFO(kCheckpointLog, "[team {}] checkpoint commit of wave {} runs with repository hooks off", run_id,
                wave + 1);
    const std::string subject = checkpoint_subject(wave);
    auto commit = [workspace, subject] { return git::commit_all_changes(workspace, subject); };
    auto committed = co_await rt::run_blocking(std::move(commit));
    // Two layers can fail: the blocking task itself, handled here, and the git operation inside
    // it, handled by the next check.
    if (!committed) {
      co_return fail(fmt::format("The Team checkpoint task stopped before returning a result. Nothing was merged. ({})",
                                 committed.error().display()));
    }
    if (!committed->has_value()) co_return fail(git_failure_text(committed->error()));
    // The project context reads the checkout's history: the commit is news
    // to it, as any commit of the checkout is.
    if (auto* engine = app.state().try_get<project_context::PromptContextEngine>()) {
      co_await project_context::refresh_project_context(engine->shared_from_this(),
                                                        project_context::RefreshTrigger::kDeferred, row->workspace_path);
    }
    if (!(*committed)->new_sha) co_return fail(std::string("Team checkpoint did not return a commit SHA"));
    sha = *(*committed)->new_sha;
    created = true;
  }

  // Must be set before the settings are encoded, since they are saved as one JSON text together
  // with the SHA.
  config.checkpoint_sha = sha;
  const std::string config_json = json::encode_text(config);
  auto record = [run_id, config_json, sha](storage::Database& db) {
    return team::advance_team_checkpoint(db, run_id, config_json, sha, time::unix_millis());
  };
  // Saved only after the commit exists, so the stored SHA does not name a commit that was never
  // made.
  QZ_CO_TRY(std::uint64_t generation, co_await on_team_database(write_gate.database(), std::move(record)));
  const std::string payload = fmt::format("{{\"wave\":{},\"sha\":{},\"created\":{},\"dirtyPaths\":{},\"baseGeneration\":{}}}",
                                          wave, json_string_literal(sha), created, dirty.size(), generation);
  // The checkpoint is already saved by now, so a failure to store its event is dropped and does
  // not fail the admission.
  auto store = [run_id, payload, now](storage::Database& db) {
    return storage::insert_team_event(
        db, {"te-" + ids::new_uuid_v4(), run_id, now, "checkpoint_created", std::nullopt, payload});
  };
  (void)co_await on_team_database(write_gate.database(), std::move(store));
  // Uses the stored event's time and payload. The payload goes in as a string holding JSON, so a
  // receiver has to parse it a second time.
  json::Object event{{"runId", run_id},
                     {"ts", now},
                     {"kind", "checkpoint_created"},
                     {"actorSessionId", nullptr},
                     {"payload", payload}};
  app.emit_json("team:event", json::encode_text(json::Value(std::move(event))));
  (void)co_await wave_checkpointed(registry, run_id, wave, true);
  co_return true;
}

}  // namespace qz::team
