/*
 * Builds the three ownership checks as closures over one database, for a caller that runs them
 * later. Failures come back as display text rather than as database errors.
 */
#include "disk_cleanup/session_binding_checks.hpp"

#include "core/white_space.hpp"
#include "merge_integration/repository_mutation_guard.hpp"
#include "storage/database.hpp"
#include "storage/records/managed_session_binding.hpp"

namespace qz::disk_cleanup {

worktree::SessionBindingChecks session_binding_checks(storage::Database& main_database) {
  worktree::SessionBindingChecks checks;
  // The closures copy this pointer, so they stay usable after this function returns, for as long
  // as the database lives.
  storage::Database* database = &main_database;
  checks.managed_binding = [database](const std::string& session_id) -> Result<bool, std::string> {
    if (is_blank(session_id)) return false;
    auto bound = storage::find_managed_session_binding(*database, session_id);
    // A failed look-up stays an error, so it is not taken for "not bound".
    if (!bound) return fail(bound.error().display());
    return *bound;
  };
  checks.session_mutation = [database](const std::string& session_id) -> Result<void, std::string> {
    return merge_integration::guard_session_mutation(*database, session_id);
  };
  checks.repository_mutation = [database](const std::string& project_path) -> Result<void, std::string> {
    return merge_integration::guard_repository_mutation(*database, project_path);
  };
  return checks;
}

}  // namespace qz::disk_cleanup
