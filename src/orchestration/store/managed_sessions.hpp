#pragma once
// The durable record that binds one agent session, by its id, to exactly one
// owner: a run, a step of it, one attempt and a purpose. It is reserved when
// the session is registered for the step, settled when the work ends (the
// session id is then retired for good: it can never be bound again), or
// released, leaving nothing, when the session never came into use. The
// atomic close closes the session's own row and settles the record in one
// transaction, so neither is ever seen without the other. Ownership lookups
// and the marker read are storage/records/managed_session_binding's. No
// operation here appends a run event.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "core/time/clock.hpp"

namespace qz::storage {
class Database;
}

namespace qz::orchestration {

// The five identifying values; the exact operations act only when all are
// equal to the stored row, byte for byte.
struct ManagedSessionOwner {
  std::string session_id;
  std::string run_id;
  std::string step_id;
  std::int64_t attempt = 0;
  std::string purpose;  // agent_turn, workspace_materialization or private_review
};

// True for a new record, false for the identical active one (a replay).
// The run must be running and the attempt the step's latest and active.
Result<bool> reserve_managed_session(storage::Database& database, const ManagedSessionOwner& owner,
                                     const time::Clock& clock = time::system_clock());

// The active session of one attempt and purpose.
Result<std::optional<std::string>> find_active_managed_session(storage::Database& database, std::string_view run_id,
                                                               std::string_view step_id, std::int64_t attempt,
                                                               std::string_view purpose);

// Each true only when this call settled (or released) the record.
Result<bool> settle_managed_session(storage::Database& database, std::string_view session_id,
                                    const time::Clock& clock = time::system_clock());
Result<bool> settle_exact_managed_session(storage::Database& database, const ManagedSessionOwner& owner,
                                          const time::Clock& clock = time::system_clock());
// Deletes the active record only while no session row, step attempt or
// review execution names the session.
Result<bool> release_exact_managed_session(storage::Database& database, const ManagedSessionOwner& owner);
// Settles a reviewer's record once its review execution completed with a result.
Result<bool> recover_completed_private_review_session(storage::Database& database, std::string_view session_id,
                                                      std::string_view run_id, std::string_view step_id,
                                                      std::int64_t attempt,
                                                      const time::Clock& clock = time::system_clock());

struct ManagedSessionClose {
  ManagedSessionOwner owner;
  std::optional<std::string> cli_session_id;  // none keeps the stored one
  std::optional<std::string> model;           // none keeps the stored one
  std::string closed_at;                      // stored as given (RFC 3339)
};

// True when this call closed the session row and settled the record; false
// when both were already done. One of the two without the other is refused
// as inconsistent.
Result<bool> close_managed_session_atomically(storage::Database& database, const ManagedSessionClose& close,
                                              const time::Clock& clock = time::system_clock());

struct ManagedSessionRecoveryRow {
  std::string session_id;
  std::string run_id;
  std::string step_id;
  std::int64_t attempt = 0;
  std::string purpose;
  // From the session row; was_open is absent exactly when the row is missing.
  std::optional<std::string> status;
  std::optional<std::string> cli_session_id;
  std::optional<std::string> model;
  std::optional<bool> was_open;
  std::optional<std::string> agent_id;
};

// The run's active records, oldest first, then by session id.
Result<std::vector<ManagedSessionRecoveryRow>> list_active_managed_sessions_for_recovery(storage::Database& database,
                                                                                         std::string_view run_id);

}  // namespace qz::orchestration
