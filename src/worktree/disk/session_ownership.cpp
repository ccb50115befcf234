/*
 * Answers who holds a session by consulting the stored rows and the in-memory tables of live
 * sessions, agents, lifecycle transitions and recovery authorities. Database reads go to the
 * blocking pool and the tables are read on the coroutine. Two checks settle a single session, the
 * debug or the support one, while read_cleanup_session_snapshot copies all the sources for the
 * clean-up rules to judge. The sources are read one after another, so an answer does not describe
 * a single moment across them.
 */
#include "worktree/disk/session_ownership.hpp"

#include <algorithm>
#include <array>

#include "agents/session_tables/lifecycle_transitions.hpp"
#include "agents/session_tables/live_agents.hpp"
#include "agents/session_tables/live_sessions.hpp"
#include "agents/session_tables/process_recovery_authorities.hpp"
#include "agents/startup_recovery.hpp"
#include "core/runtime/blocking_pool.hpp"
#include "core/white_space.hpp"
#include "storage/records/session_lookups.hpp"
#include "storage/records/session_rows.hpp"
#include "worktree/disk/session_arguments.hpp"

namespace qz::worktree {
namespace session_ownership_detail {

constexpr const char* kOwned = "debugSessionOwned: the low-disk session id is already owned by backend state";
constexpr const char* kLifecycleUnavailable = "Session lifecycle registry is unavailable";
constexpr const char* kSupportGone = "supportSessionUnavailable: the support session is no longer registered";
constexpr const char* kSupportNotReady = "supportSessionUnavailable: the support session is not connected or idle";
constexpr const char* kSupportElsewhere =
    "supportSessionProjectMismatch: the support session belongs to a different project";
constexpr const char* kSupportNoAgent =
    "supportSessionUnavailable: the support session no longer has a live agent process";

// Uses the enum's numeric value as the index, so the texts must stay in the order of the
// enumerators: value 2 gives "idle". A status beyond the fifth entry makes at() throw.
std::string live_status_text(agents::LiveSessionStatus status) {
  constexpr std::array<const char*, 5> kTexts = {"starting", "connected", "idle", "handover-source", "closed"};
  return kTexts.at(static_cast<std::size_t>(status));
}

// The stored rows, read on the blocking pool.
boost::asio::awaitable<Result<std::vector<storage::PersistedSession>, std::string>> stored_session_rows(
    storage::Database& database) {
  // Captures the database's address instead of anything in this frame, so the job does not depend
  // on the coroutine's locals. The database itself must outlive the job.
  auto read = [database = &database]() -> Result<std::vector<storage::PersistedSession>, std::string> {
    auto rows = storage::list_session_rows(*database);
    if (!rows) return fail(rows.error().display());
    return std::move(*rows);
  };
  auto joined = co_await rt::run_blocking(std::move(read));
  // The outer failure is the pool job's, the inner one the storage layer's; both reach the caller
  // as plain text.
  if (!joined) co_return fail(joined.error().display());
  co_return std::move(*joined);
}

boost::asio::awaitable<Result<std::set<std::string>, std::string>> open_row_ids(storage::Database& database) {
  auto read = [database = &database]() -> Result<std::set<std::string>, std::string> {
    auto ids = storage::list_open_session_ids(*database);
    if (!ids) return fail(ids.error().display());
    return std::set<std::string>(std::make_move_iterator(ids->begin()), std::make_move_iterator(ids->end()));
  };
  auto joined = co_await rt::run_blocking(std::move(read));
  if (!joined) co_return fail(joined.error().display());
  co_return std::move(*joined);
}

// Copies the ids out, so callers can search them without holding the table's lock. A lock that
// cannot be had is an error and not an empty set, which would read as no session being in
// transition.
Result<std::set<std::string>, std::string> lifecycle_ids(agents::LifecycleTransitions& transitions) {
  auto table = transitions.table().lock();
  if (!table) return fail(std::string(kLifecycleUnavailable));
  return std::set<std::string>((*table)->begin(), (*table)->end());
}

}  // namespace session_ownership_detail

// Returns the canonical id when no source knows it. Each look-up stands to the left of `|| owned`,
// so it runs even after an owner was found; an unavailable lifecycle registry is therefore
// reported even for an id already known to be owned.
boost::asio::awaitable<Result<std::string, std::string>> ensure_low_disk_session_unowned(
    const CleanupSessionSources& sources, std::string debug_session_id) {
  using namespace session_ownership_detail;
  auto parsed = parse_debug_session_id(debug_session_id);
  if (!parsed) co_return fail(std::move(parsed.error()));
  const std::string id = std::move(*parsed);

  QZ_CO_TRY(const auto rows, co_await stored_session_rows(sources.database));
  bool owned = std::ranges::any_of(rows, [&](const storage::PersistedSession& row) { return row.id == id; });
  owned = sources.live_sessions.lock()->contains(id) || owned;
  {
    // The block ends this lock before the recovery authorities and the lifecycle table are
    // consulted.
    auto agents_table = co_await sources.live_agents.lock();
    owned = agents_table->contains(id) || owned;
  }
  owned = sources.process_recovery_authorities.owned_by(id) || owned;
  QZ_CO_TRY(const auto transitions, lifecycle_ids(sources.lifecycle_transitions));
  owned = transitions.contains(id) || owned;
  if (owned) co_return fail(std::string(kOwned));
  co_return id;
}

// An absent or blank id succeeds with no session, since a support session is optional. A named one
// must pass in order: registered, connected or idle, same project, running agent. The first
// failure decides the text.
boost::asio::awaitable<Result<std::optional<std::string>, std::string>> check_support_session(
    const CleanupSessionSources& sources, std::string project_path, std::optional<std::string> support_session_id) {
  using namespace session_ownership_detail;
  if (!support_session_id) co_return std::nullopt;
  const std::string id(trim_white_space(*support_session_id));
  if (id.empty()) co_return std::nullopt;
  std::string support_project;
  {
    auto live = sources.live_sessions.lock();
    auto found = live->find(id);
    if (found == live->end()) co_return fail(std::string(kSupportGone));
    const auto status = found->second.status;
    // Refuses the remaining states too: starting, handover-source and closed.
    if (status != agents::LiveSessionStatus::kConnected && status != agents::LiveSessionStatus::kIdle) {
      co_return fail(std::string(kSupportNotReady));
    }
    support_project = found->second.project_path;
  }
  // Canonicalising touches the file system: outside the registry's lock.
  if (!same_path(support_project, project_path)) co_return fail(std::string(kSupportElsewhere));
  {
    auto agents_table = co_await sources.live_agents.lock();
    auto found = agents_table->find(id);
    // A table entry alone is not enough: its handle may be null or its process no longer running,
    // and both count as having no agent.
    if (found == agents_table->end() || !found->second || !found->second->is_running()) {
      co_return fail(std::string(kSupportNoAgent));
    }
  }
  co_return id;
}

// Reads the flag once and does not wait, so a caller refused here has to ask again later.
Result<void, std::string> ensure_session_recovery_complete(const agents::StartupRecovery& recovery) {
  if (recovery.done.load()) return {};
  return fail(std::string("Session recovery is still in progress; cleanup is not yet safe"));
}

// Collects owners, not tokens: two authorities held by the same session give one id.
std::set<std::string> recovering_process_session_ids(agents::ProcessRecoveryAuthorities& authorities) {
  std::set<std::string> ids;
  for (const auto& [token, authority] : *authorities.lock()) {
    ids.insert(authority.owner_session_id);
  }
  return ids;
}

// The three reads that can fail come first, and a failure in any of them returns its text with no
// partial snapshot.
boost::asio::awaitable<Result<CleanupSessionSnapshot, std::string>> read_cleanup_session_snapshot(
    const CleanupSessionSources& sources) {
  using namespace session_ownership_detail;
  CleanupSessionSnapshot snapshot;
  QZ_CO_TRY(snapshot.rows, co_await stored_session_rows(sources.database));
  QZ_CO_TRY(snapshot.open_row_ids, co_await open_row_ids(sources.database));
  QZ_CO_TRY(snapshot.lifecycle_ids, lifecycle_ids(sources.lifecycle_transitions));
  for (const auto& [id, record] : *sources.live_sessions.lock()) {
    // Records of every status are taken, closed ones included; the rules that use the snapshot
    // decide what a status means.
    snapshot.live_sessions.push_back(LiveSessionView{id, live_status_text(record.status), record.worktree_path});
  }
  {
    auto agents_table = co_await sources.live_agents.lock();
    // Takes each id in the table without asking whether its agent still runs, unlike
    // check_support_session. A session whose process has stopped thus stays processOwned until its
    // entry is removed.
    for (const auto& [id, agent] : *agents_table) snapshot.agent_handle_ids.insert(id);
  }
  snapshot.recovering_ids = recovering_process_session_ids(sources.process_recovery_authorities);
  co_return snapshot;
}

}  // namespace qz::worktree
