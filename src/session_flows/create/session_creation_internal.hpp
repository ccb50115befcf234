#pragma once
// The working values of one create_session run, filled in step order, and
// the steps after the workspace is ready (durable rows, bindings, agent
// start, finalisation), shared by the two files of the flow.

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "agents/agent_adapter.hpp"
#include "agents/agent_id.hpp"
#include "agents/agent_spawn_config.hpp"
#include "agents/session_record.hpp"
#include "agents/session_tables/lifecycle_transitions.hpp"
#include "core/result.hpp"
#include "core/sync/join_handle.hpp"
#include "session_flows/create/create_session_request.hpp"
#include "session_flows/create/session_creation.hpp"
#include "session_flows/create/start_rollback.hpp"
#include "sessions/store/recovery_transfer.hpp"
#include "storage/records/stored_session_row.hpp"
#include "worktree/create/isolated_worktree.hpp"
#include "worktree/lock/worktree_lifecycle_guard.hpp"
#include "worktree/share/env_files.hpp"

namespace qz::session_flows::session_creation_detail {

inline constexpr std::string_view kLogTarget = "quillarbor_lib::commands::session";

struct TeamWorkerBinding {
  std::string run_id;
  std::uint32_t slot = 0;
};

struct CreationContext {
  shell::ApplicationHandle app = {};
  agents::AppState* state = nullptr;
  CreateSessionRequest request = {};
  SessionCreationHooks hooks = {};

  std::string session_id = {};
  std::optional<std::string> superseded_id = {};
  bool recovery_in_place = false;
  std::optional<std::string> initial_context = {};
  // Released in reverse order at the end of the run: the worktree guard,
  // then the superseded id's claim, then the new id's claim.
  std::optional<agents::SessionLifecycleClaim> claim = {};
  std::optional<agents::SessionLifecycleClaim> superseded_claim = {};
  std::optional<worktree::WorktreeLifecycleGuard> guard = {};

  std::optional<std::string> recovery_base_tree = {};
  agents::AgentId agent = agents::AgentId::kClaudeCode;
  std::optional<TeamWorkerBinding> team = {};
  std::optional<std::string> model = {};
  std::optional<std::string> effort = {};
  agents::AdapterHandle adapter = {};
  // The agent's CLI looked for (its version probe) from the claims on,
  // beside the lock wait and the checks; the availability check takes its
  // answer.
  std::optional<sync::JoinHandle<Result<std::string, agents::AgentError>>> cli_lookup = {};
  std::string cli_path = {};
  std::string name = {};
  std::int32_t icon_index = 0;
  std::string created_at = {};

  // Workspace.
  std::string admission_isolation = {};
  std::optional<std::string> reattach_path = {};
  std::optional<std::string> reattach_branch = {};
  std::string session_isolation = {};
  bool exact_recovery = false;
  std::optional<std::string> exact_base = {};
  bool auto_fallback = false;
  std::optional<worktree::ReviewedSource> review = {};
  bool superseded_pinned = false;
  bool superseded_auto_continue = false;
  std::optional<std::string> worktree_path = {};
  // The data folder holding this start's record (session_start_record.hpp),
  // once it is written; the record goes when the run ends.
  std::optional<std::filesystem::path> start_record_dir = {};
  std::optional<std::string> branch = {};
  std::optional<std::string> reattached_worktree_path = {};
  bool reattach_replaced = false;
  std::optional<FailedStartBranch> failed_start_branch = {};
  std::optional<std::string> base_tree = {};
  std::optional<std::string> workspace_path = {};  // the opened project inside the checkout
  // The start wrote the checkout's files through the repository's filters:
  // its index is settled before the agent starts.
  bool index_to_settle = false;
  // The project's ignored-files listing read when the worktree was made,
  // for the worktree policy text.
  std::optional<worktree::IgnoredListing> ignored_listing = {};

  // Durable records and bindings.
  std::optional<sessions::RecoverySourceSnapshot> receipt = {};
  // The stored row the session's own row was written over (a session
  // reopened under its id): a failed start puts it back instead of deleting
  // the user's session.
  std::optional<storage::StoredSessionRow> replaced_row = {};
  std::optional<std::uint16_t> approval_port = {};
  std::optional<std::string> start_context = {};
  // Set once the orchestration reserved and claimed the session for its
  // owner: a roll-back then settles that reservation.
  bool managed_spawn_reserved = false;
  // The project-context tool server the session's lease handed over.
  std::vector<agents::InternalMcpServer> context_servers = {};

  [[nodiscard]] agents::AppState& app_state() const { return *state; }
  [[nodiscard]] std::filesystem::path project() const { return request.project_path; }
};

// The run's worktree guard handed on (to a clean-up that takes it over);
// the run holds none afterwards.
inline std::optional<worktree::WorktreeLifecycleGuard> take_guard(CreationContext& run) {
  std::optional<worktree::WorktreeLifecycleGuard> taken;
  if (run.guard) {
    taken.emplace(std::move(*run.guard));
    run.guard.reset();
  }
  return taken;
}

// The worktree a failed start takes away again: only one this start made.
// A reattached checkout is the stored session's own (or its lead's) and
// stays for it.
inline std::optional<std::string> provisional_worktree(const CreationContext& run) {
  if (run.reattached_worktree_path) return std::nullopt;
  return run.worktree_path;
}

// The provisional worktree of a refused start taken away, and with it the
// fresh branch this start made, so that the same session can be started
// again (a branch left behind refuses it: "A branch called … already
// exists"). The branch goes only once the worktree went and the start's
// rows are gone; the branch clean-up still keeps one a session names or
// whose tip moved. Answers whether the worktree went.
boost::asio::awaitable<bool> remove_refused_start_workspace(CreationContext& run, bool rows_removed = true);

// Part of the flow after "Starting agent": registers the session, writes
// its rows, binds it, admits the disk again, starts the agent and connects
// it; every failure is rolled back before it is returned.
boost::asio::awaitable<Result<agents::SessionRecord, std::string>> start_prepared_session(CreationContext& run);

}  // namespace qz::session_flows::session_creation_detail
