// The seed-restore snapshot of a merge-handover run: what the target session
// was before seeding, so that it can be put back. Stored only while the run
// is active at seed-target, exactly as the interface sent it.

#include <array>
#include <string>

#include "core/json/parse.hpp"
#include "core/json/value.hpp"
#include "git/handover/store/merge_handover_fields.hpp"
#include "git/handover/store/merge_handover_store.hpp"
#include "git/handover/store/merge_handover_store_internal.hpp"
#include "storage/database.hpp"
#include "storage/query/query.hpp"

namespace qz::git {
namespace merge_handover_seed_detail {

// Exactly 65536 bytes still passes. The limit applies to the text as sent, white space included.
constexpr std::size_t kMaxSeedRestoreSnapshotBytes = 65536;

// The accepted texts are matched exactly, case included. A mode missing from this list makes the
// whole snapshot invalid, so a new mode has to be added here before a session using it can be
// saved.
constexpr std::array<std::string_view, 7> kSessionModes = {"plan",   "auto",     "normal",           "review",
                                                           "dont-ask", "auto-accept", "bypass-permissions"};
constexpr std::array<std::string_view, 3> kSandboxes = {"read-only", "workspace-write", "danger-full-access"};
constexpr std::array<std::string_view, 3> kApprovals = {"untrusted", "on-request", "never"};

// The session and agent ids come from the stored run, so a snapshot is checked against the ledger
// and not against what the caller claims.
constexpr std::string_view kReadSeedIdentity =
    "SELECT target_session_id, source_agent_id, stage, status FROM merge_handover_runs WHERE run_id = ?1";

// The status and stage conditions repeat the checks made under the same hold
// of the lock: a snapshot can never land on a run that has moved on.
constexpr std::string_view kSaveSeedRestore = R"sql(
UPDATE merge_handover_runs SET seed_restore_snapshot = ?2, updated_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now')
WHERE run_id = ?1 AND status = 'active' AND stage = 'seed-target'
)sql";

// What a save needs to know about the run: the two ids that the snapshot must repeat, and the
// state that permits the write.
struct SeedIdentity {
  std::string target_session_id;
  std::string source_agent_id;
  std::string stage;
  std::string status;
};

// Read by position, in the column order of kReadSeedIdentity.
Result<SeedIdentity, storage::SqlError> read_seed_identity_row(const storage::Row& row) {
  SeedIdentity identity;
  QZ_TRY(identity.target_session_id, row.text(0));
  QZ_TRY(identity.source_agent_id, row.text(1));
  QZ_TRY(identity.stage, row.text(2));
  QZ_TRY(identity.status, row.text(3));
  return identity;
}

// A null pointer stands for a key that was not found. A missing key, a value that is not a string
// and a text outside the list all give false, so callers need no null check of their own.
template <std::size_t N>
bool is_string_in(const json::Value* value, const std::array<std::string_view, N>& allowed) {
  const std::string* text = value == nullptr ? nullptr : value->as_string();
  if (text == nullptr) return false;
  for (std::string_view item : allowed) {
    if (item == *text) return true;
  }
  return false;
}

bool is_string_equal_to(const json::Value* value, std::string_view expected) {
  const std::string* text = value == nullptr ? nullptr : value->as_string();
  return text != nullptr && *text == expected;
}

// Tests the type only: false is as acceptable as true, but a missing key or the string "true" is
// not.
bool is_boolean(const json::Value* value) { return value != nullptr && value->is_bool(); }

// Must run inside with_connection. It finds the run, checks its state, checks the snapshot against
// the run's ids and only then writes, so a refused snapshot leaves the stored one in place.
Result<void> save_seed_locked(storage::Connection& connection, std::string_view run_id,
                              std::optional<std::string_view> snapshot) {
  QZ_TRY(
      std::optional<SeedIdentity> identity,
      storage::with_context(storage::query_optional_row(connection, kReadSeedIdentity, read_seed_identity_row, run_id),
                            "Load merge handover seed identity failed: "));
  if (!identity.has_value()) {
    return fail(AppError::database("Merge handover run not found: " + std::string(run_id)));
  }
  // Comes before the snapshot check, so a run that has moved on is reported as such even when the
  // snapshot is malformed as well.
  if (identity->status != "active" || identity->stage != "seed-target") {
    return fail(AppError::database("Merge handover run " + std::string(run_id) +
                                   " can save seed restoration only while active at seed-target"));
  }
  // An absent snapshot has nothing to check, yet it still goes to the update below. That makes
  // this the way to clear a stored snapshot while the run stays at seed-target.
  if (snapshot.has_value()) {
    QZ_TRY_VOID(validate_seed_restore_snapshot(*snapshot, identity->target_session_id, identity->source_agent_id));
  }
  QZ_TRY(std::int64_t changed,
         storage::with_context(storage::execute_sql_with_params(connection, kSaveSeedRestore, run_id, snapshot),
                               "Save merge handover seed restoration failed: "));
  // No changed row means the run was not active at seed-target when the update ran, so nothing was
  // stored.
  if (changed != 1) {
    return fail(AppError::database("Merge handover run " + std::string(run_id) + " lost seed-target ownership"));
  }
  return {};
}

}  // namespace merge_handover_seed_detail

// Accepts an object with a boolean seedConfirmed and an inner object snapshot. The inner object
// holds sessionId, agentId, previousMode and the object previousCodexPolicy. Keys beyond those
// looked up are not refused. The parsed form serves the checks only; the text itself is what gets
// stored.
Result<void> validate_seed_restore_snapshot(std::string_view snapshot, std::string_view target_session_id,
                                            std::string_view source_agent_id) {
  using namespace merge_handover_seed_detail;
  // The size is tested before parsing, so an oversized text is never parsed.
  if (snapshot.empty() || snapshot.size() > kMaxSeedRestoreSnapshotBytes) {
    return fail(invalid_merge_handover_run_error("seed_restore_snapshot is empty or exceeds the 64 KiB limit"));
  }
  auto parsed = json::parse(snapshot);
  if (!parsed.has_value()) {
    return fail(invalid_merge_handover_run_error("seed_restore_snapshot is not valid JSON: " +
                                                 parsed.error().display()));
  }
  // root, inner and policy all refer into parsed, which must stay alive until the last check.
  const json::Value& root = *parsed;
  if (!root.is_object()) return fail(invalid_merge_handover_run_error("seed_restore_snapshot must be a JSON object"));
  const json::Value* inner = root.find("snapshot");
  if (inner == nullptr || !inner->is_object()) {
    return fail(invalid_merge_handover_run_error("seed_restore_snapshot.snapshot is missing"));
  }
  // seedConfirmed is looked up on the outer object, the other three keys on the inner one. All
  // four share one message, so an unknown previousMode is also reported as an identity mismatch.
  if (!is_string_equal_to(inner->find("sessionId"), target_session_id) ||
      !is_string_equal_to(inner->find("agentId"), source_agent_id) ||
      !is_string_in(inner->find("previousMode"), kSessionModes) || !is_boolean(root.find("seedConfirmed"))) {
    return fail(invalid_merge_handover_run_error("seed_restore_snapshot does not match the durable target identity"));
  }
  // The policy is required whichever agent the run names: a snapshot for claude_code without it is
  // refused as well.
  const json::Value* policy = inner->find("previousCodexPolicy");
  if (policy == nullptr || !policy->is_object()) {
    return fail(invalid_merge_handover_run_error("seed_restore_snapshot.previousCodexPolicy is missing"));
  }
  // All three policy values must be present. For example, sandbox "read-only", approval "never"
  // and network_access false pass together, while leaving out network_access fails.
  if (!is_string_in(policy->find("sandbox"), kSandboxes) || !is_string_in(policy->find("approval"), kApprovals) ||
      !is_boolean(policy->find("network_access"))) {
    return fail(invalid_merge_handover_run_error("seed_restore_snapshot.previousCodexPolicy is malformed"));
  }
  return {};
}

Result<MergeHandoverRun> save_merge_handover_seed_restore_record(storage::Database& database, std::string_view run_id,
                                                                 std::optional<std::string_view> snapshot) {
  using namespace merge_handover_store_detail;
  QZ_TRY_VOID(require_bounded_text(kRunIdLimitName, run_id, kRunIdLimit));
  // The state check, the snapshot check and the update run in one with_connection call, so the run
  // that was checked is the run that is written.
  QZ_TRY_VOID(database.with_connection([&](storage::Connection& connection) {
    return merge_handover_seed_detail::save_seed_locked(connection, run_id, snapshot);
  }));
  // Reads the run back after the write, so the caller sees the stored snapshot and the new
  // updated_at.
  return reload_written_merge_handover_run(database, run_id,
                                           "Saved merge handover seed restoration could not be loaded afterwards");
}

}  // namespace qz::git
