#pragma once
// Wave verification jobs, keyed by fingerprint and shared by all runs, and
// the per-run verdict cache: a verification is paid for once. A claim
// reserves the job, or reports it in flight or completed; every later change
// is guarded by the owner (fingerprint, run, wave). Times are Unix
// milliseconds and `updated_at` never moves backwards.

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "core/result.hpp"

namespace qz::storage {
class Connection;
class Database;
}  // namespace qz::storage

namespace qz::team {

struct TeamVerificationReserved {
  friend bool operator==(const TeamVerificationReserved&, const TeamVerificationReserved&) = default;
};
struct TeamVerificationInFlight {
  std::string owner_run_id;
  std::int64_t owner_wave = 0;
  std::string state;  // reserved or running
  friend bool operator==(const TeamVerificationInFlight&, const TeamVerificationInFlight&) = default;
};
struct TeamVerificationCompleted {
  std::string status;        // "unknown" when none was stored
  std::string verdict_json;  // "{}" when none was stored
  friend bool operator==(const TeamVerificationCompleted&, const TeamVerificationCompleted&) = default;
};
// The answer to a claim. (`TeamVerificationClaim` names the stored job's
// claim columns, read by team_turn_readers.)
using TeamVerificationClaimAnswer =
    std::variant<TeamVerificationReserved, TeamVerificationInFlight, TeamVerificationCompleted>;

struct TeamVerificationCacheEntry {
  std::string_view run_id{};
  std::int64_t wave = 0;
  std::string_view fingerprint{};
  std::string_view status{};
  std::string_view verdict_json{};
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;
};

Result<TeamVerificationClaimAnswer> claim_team_verification_job(
    storage::Database& database, std::string_view fingerprint, std::string_view policy_version,
    std::string_view head_sha, std::string_view owner_run_id, std::int64_t owner_wave,
    std::string_view verifier_session_id, std::int64_t now_ms);
// "Team verification dispatch lost its durable ownership" unless the owner's
// job is reserved or running; the first dispatch time stays.
Result<void> mark_team_verification_dispatched(storage::Database& database, std::string_view fingerprint,
                                               std::string_view owner_run_id, std::int64_t owner_wave,
                                               std::int64_t now_ms);
// Succeeds also when the same outcome was recorded already; "Team
// verification completion did not own the fingerprint" otherwise.
Result<void> complete_team_verification_job(storage::Database& database, std::string_view fingerprint,
                                            std::string_view owner_run_id, std::int64_t owner_wave,
                                            std::string_view status, std::string_view verdict_json,
                                            std::int64_t now_ms);
// True when the owner's reserved (never running or completed) job was deleted.
Result<bool> release_team_verification_reservation(storage::Database& database, std::string_view fingerprint,
                                                   std::string_view owner_run_id, std::int64_t owner_wave);
// Every reserved or running job the run owns is deleted (the run stopped,
// completed or was resumed: nobody will finish them); how many.
Result<std::uint64_t> release_team_verification_jobs_of_run(storage::Database& database, std::string_view owner_run_id);
Result<std::uint64_t> release_team_verification_jobs_of_run(storage::Connection& connection,
                                                            std::string_view owner_run_id);

// A job whose owner is no longer live changes hands only when it is still
// exactly as seen (owner, wave, state): true when this claim took it, now
// reserved for the new owner.
struct TeamVerificationReclaim {
  std::string_view fingerprint{};
  std::string_view stale_owner_run_id{};
  std::int64_t stale_owner_wave = 0;
  std::string_view stale_state{};
  std::string_view owner_run_id{};
  std::int64_t owner_wave = 0;
  std::string_view verifier_session_id{};
  std::string_view head_sha{};
  std::int64_t now_ms = 0;
};
Result<bool> reclaim_team_verification_job(storage::Database& database, const TeamVerificationReclaim& reclaim);

// A verdict older than the stored one is kept out.
Result<void> upsert_team_verification_cache(storage::Database& database, const TeamVerificationCacheEntry& entry);

}  // namespace qz::team
