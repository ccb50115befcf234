/*
 * Starts contained children so that a program runs only once its ownership record exists, and ends
 * the sessions they lead. start_owned_child spawns the child held, registers it under its tree
 * mark and then releases it. A failed registration abandons the held child, while a failed release
 * retires the record just written. The mark ties both halves together, as terminate_process_job
 * finds the tree by it.
 */
#include <signal.h>

#include "agents/process/ended_trees.hpp"
#include "agents/process/owned_child.hpp"
#include "agents/process/ownership_claim.hpp"
#include "core/ids/ids.hpp"
#include "platform/process/session_tree.hpp"

namespace qz::agents {

Result<void, std::string> terminate_process_job(const ProcessJob& job) {
  if (job.leader == 0) return {};
  QZ_TRY_VOID(process::terminate_session(job.leader, job.mark));
  // Reached only after the session was proven gone; an early return above leaves nothing
  // remembered.
  remember_tree_ended(job.leader, job.mark);
  return {};
}

std::string new_tree_mark() { return ids::new_uuid_v4(); }

Result<PersistedProcessRecord, std::string> register_spawned_child(process::HeldChild& child, OwnedProcessKind kind,
                                                                   std::string_view session_id,
                                                                   std::string_view workspace_path) {
  const pid_t pid = child.pid();
  // Checked before the cast and the signal below, as 0 names no child.
  if (pid == 0) return fail(std::string("spawned child has no OS process id"));
  auto registered =
      register_process_ownership(static_cast<std::uint32_t>(pid), kind, session_id, workspace_path, child.tree_mark());
  if (registered.has_value()) return std::move(*registered);
  // The child never ran; a group's session is ended too, should anything of
  // it have started.
  if (is_process_group_kind(kind)) (void)process::signal_session(pid, SIGKILL, child.tree_mark());
  child.abandon();
  return fail("could not persist ownership for spawned PID " + std::to_string(pid) + ": " + registered.error().display());
}

Result<OwnedChild, std::string> start_owned_child(const process::ContainedSpawnOptions& options, OwnedProcessKind kind,
                                                  std::string_view session_id, std::string_view workspace_path) {
  const std::string program = options.argv.empty() ? std::string() : options.argv.front();
  process::ContainedSpawnOptions marked = options;
  // Set before the spawn, because the processes carry the mark from their start and the record
  // takes it as its id.
  if (marked.tree_mark.empty()) marked.tree_mark = new_tree_mark();
  auto held = process::spawn_held(marked);
  if (!held.has_value()) return fail("could not start " + program + ": " + held.error().display());
  QZ_TRY(auto registration, register_spawned_child(*held, kind, session_id, workspace_path));
  // The pid and the pipes are taken now, since the release consumes the held child.
  const pid_t leader = held->pid();
  auto stdin_pipe = held->take_stdin();
  auto stdout_pipe = held->take_stdout();
  auto stderr_pipe = held->take_stderr();
  auto child = std::move(*held).release();
  if (!child.has_value()) {
    // The child has been reaped: its record goes with it.
    (void)retire_owned_process_record(registration);
    return fail("could not start " + program + ": " + child.error().display());
  }
  ProcessJob job{leader, registration.record_id};
  return OwnedChild{std::move(*child),      std::move(registration), std::move(job), std::move(stdin_pipe),
                    std::move(stdout_pipe), std::move(stderr_pipe)};
}

}  // namespace qz::agents
