#pragma once
// Tying an isolated agent checkout to the durable records. The binding writes
// the worktree path and branch of the step's managed session into its
// running attempt once; every later call must present the same checkout
// (compared by canonical path, the exact bytes of the real path) and writes
// nothing. The authority check decides whether the checkout a settled
// managed session retained may be finalized: a writer's only when it agrees
// with the step's completed merge proof, a materialization's only when it
// changed nothing. Paths are resolved on disk before the lock is taken.

#include <cstdint>
#include <string>

#include "core/result.hpp"
#include "core/time/clock.hpp"
#include "orchestration/records/step_attempt.hpp"

namespace qz::storage {
class Database;
}

namespace qz::orchestration {

Result<OrchestrationStepAttempt> bind_admitted_step_workspace(storage::Database& database, std::string_view run_id,
                                                              std::string_view step_id, std::int64_t attempt,
                                                              std::string_view session_id,
                                                              const time::Clock& clock = time::system_clock());

struct ManagedWorktreeFinalization {
  std::string session_id;
  std::string run_id;
  std::string step_id;
  std::int64_t attempt = 0;
  std::string expected_branch;
  std::string expected_source_sha;
  std::string target_branch;
  std::string expected_target_sha;
};

Result<void> check_managed_worktree_authority(storage::Database& database, const ManagedWorktreeFinalization& request);

}  // namespace qz::orchestration
