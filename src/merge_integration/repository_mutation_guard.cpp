/*
 * Stands between writers and an active supervised integration by serialising them with the
 * lifecycle lock and asking the ledger who owns a path or session. await_repository_mutation_guard
 * joins both parts: it takes the lock, checks the paths on the blocking pool, and returns the lock
 * for the caller to hold during its write. The guard functions read the ledger themselves, then
 * pass the result to the refuse functions, which also serve callers that have already read it. The
 * lock must come first, or a run could be reserved between the check and the write.
 */
#include "merge_integration/repository_mutation_guard.hpp"

#include <fmt/format.h>

#include "core/app_error.hpp"
#include "core/log/log.hpp"
#include "core/runtime/blocking_pool.hpp"
#include "core/white_space.hpp"
#include "merge_integration/integration_ownership.hpp"
#include "merge_integration/path_identity.hpp"
#include "settings/narrow_readers.hpp"
#include "storage/merge_integration/merge_integration_codec.hpp"
#include "storage/records/merge_integration_owners.hpp"
#include "worktree/lock/worktree_lifecycle_guard.hpp"

namespace qz::merge_integration {
namespace {

// The refusal itself is the caller's answer; its note is for a debugging log.
constexpr const char* kMergeIntegrationTarget = "quillarbor_lib::commands::merge_integration";

// Switched off, no run is asked about: every write and every session passes.
// An unreadable switch may hide an "on", so the ledger is asked as if it were.
bool integration_switched_off() { return settings::read_supervised_git_integration_switch().is_off(); }

std::string owned_repository_message(const std::string& run_id) {
  return fmt::format("Supervised Git integration {} owns this repository/worktree. Continue or safely cancel its "
                     "persistent receipt before running another repository write.",
                     run_id);
}

}  // namespace

boost::asio::awaitable<Result<RepositoryMutationGuard, std::string>> take_worktree_lifecycle_lock() {
  auto gate = worktree::process_worktree_lifecycle_gate();
  auto guard = co_await worktree::acquire_worktree_lifecycle_lock(std::move(gate));
  if (!guard) co_return fail(std::move(guard.error()));
  // The shared pointer to void hides the lock's type from callers but still destroys it correctly,
  // because the deleter is fixed when make_shared creates the real object. Dropping the last copy
  // therefore releases the lock.
  co_return RepositoryMutationGuard(std::make_shared<worktree::WorktreeLifecycleGuard>(std::move(*guard)));
}

git::GitOpError receipt_no_longer_authorizes(std::string refusal, std::string_view operation) {
  return git::GitOpError{
      .kind = git::GitOpErrorKind::kBranchMismatch,
      .message =
          fmt::format("The supervised integration receipt no longer authorizes {}. Nothing was changed.", operation),
      .raw = std::move(refusal),
      .files = {}};
}

Result<void, std::string> guard_repository_mutation(storage::Database& database, const std::string& checkout_path,
                                                    const std::optional<std::string>& canonical_path) {
  // Asked before the ledger is read, so no query is made while the feature is off. The function
  // called below asks again because it can also be entered directly.
  if (integration_switched_off()) return {};
  return refuse_owned_repository(storage::list_active_merge_integration_entries(database), checkout_path,
                                 canonical_path);
}

Result<void, std::string> refuse_owned_repository(const Result<std::vector<storage::ActiveMergeIntegrationEntry>>& runs,
                                                  const std::string& checkout_path,
                                                  const std::optional<std::string>& canonical_path) {
  if (integration_switched_off()) return {};
  if (!runs.has_value()) return fail("Couldn't inspect supervised integration ownership: " + runs.error().display());
  // Returns before the path is resolved, which spares the file system access when no run is
  // active.
  if (runs->empty()) return {};
  // Resolved once for every entry.
  const std::optional<std::string> canonical =
      canonical_path.has_value() ? canonical_path : canonical_stored_path(checkout_path);
  // The first owning entry decides, and its run id is named in the refusal. If the path could not
  // be resolved, canonical is empty and ownership is judged with the path as given. The id is read
  // from the entry itself, so a row that failed to decode can still be named.
  for (const auto& entry : *runs) {
    if (!integration_owns_path(entry, checkout_path, canonical)) continue;
    QZ_LOG_DEBUG(kMergeIntegrationTarget,
                 "[merge-integration] guard rejected repository mutation: run={} path={} decodable={}", entry.run_id,
                 checkout_path, entry.decoded.has_value());
    return fail(owned_repository_message(entry.run_id));
  }
  return {};
}

Result<void, std::string> guard_session_mutation(storage::Database& database, const std::string& session_id) {
  if (integration_switched_off()) return {};
  return refuse_owned_session(storage::find_active_merge_integration_run_for_session(database, session_id), session_id);
}

Result<void, std::string> refuse_owned_session(const Result<std::optional<std::string>>& run,
                                               const std::string& session_id) {
  if (integration_switched_off()) return {};
  // The outer result is a failed read and refuses; the inner optional is empty when no active run
  // has the session, which passes.
  if (!run.has_value()) return fail("Couldn't inspect supervised integration ownership: " + run.error().display());
  if (!run->has_value()) return {};
  QZ_LOG_WARN("quillarbor_lib::merge_integration",
              "[merge-integration] guard rejected session mutation: run={} session={} decodable=true", **run,
              session_id);
  return fail(fmt::format("Supervised Git integration {} owns this session. Continue or safely cancel its persistent "
                          "receipt before changing the session.",
                          **run));
}

boost::asio::awaitable<Result<RepositoryMutationGuard, std::string>> await_repository_mutation_guard(
    storage::Database* database, std::vector<std::string> repository_paths) {
  QZ_CO_TRY(auto guard, co_await take_worktree_lifecycle_lock());
  // Without a database the caller still gets the lock, so writers remain serialised even though no
  // ownership can be checked.
  if (database == nullptr) co_return guard;
  // The paths move into the job, which stops at the first refusal. For {"", "/w/a", "/w/b"} the
  // blank is skipped, and if "/w/a" is owned, "/w/b" is not looked at.
  auto check = [database, paths = std::move(repository_paths)]() -> Result<void, std::string> {
    for (const auto& path : paths) {
      if (!is_blank(path)) QZ_TRY_VOID(guard_repository_mutation(*database, path));
    }
    return {};
  };
  auto checked = co_await rt::run_blocking(std::move(check));
  // A check that could not run counts as a refusal. Either early return drops the local guard, so
  // the lock is freed when the caller gets an error.
  if (!checked.has_value()) co_return fail("Couldn't inspect supervised integration ownership: " + checked.error().display());
  QZ_CO_TRY_VOID(std::move(*checked));
  co_return guard;
}

}  // namespace qz::merge_integration
