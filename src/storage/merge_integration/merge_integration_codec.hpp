#pragma once
// The ledger's side of a run record: the canonical path keys of its
// directories, the stored payload text, the decoding of a raw row into a
// verified run, the reads of one row and of the active ledger, and the check
// that a durable session owns a run's identity. Every failure is a database
// AppError; the ledger's own rule failures read "Invalid merge integration
// run: {detail}". Blocking (database, file system).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "core/time/clock.hpp"
#include "storage/merge_integration/merge_integration_run.hpp"
#include "storage/records/merge_integration_owners.hpp"

namespace qz::storage {

class Connection;
class Database;

inline constexpr std::size_t kMergeIntegrationPayloadLimit = 262144;

// The resolved directory path (realpath; links followed; no case or
// separator folding, so `Repo` and `repo` differ): "{label} cannot be
// resolved exactly: {error}", "{label} is not a directory", "{label}
// resolves to a path that is not valid UTF-8".
Result<std::string> canonical_path_key(std::string_view path, std::string_view label);

// Now in UTC, RFC 3339 with three fractional digits and "Z".
[[nodiscard]] std::string merge_integration_timestamp_now(const time::Clock& clock = time::system_clock());

// The compact payload text of a valid run: the rules' failure, "payload
// exceeds the 262144-byte limit", "payload does not round-trip to the
// supplied run" (and the re-read's texts).
Result<std::string> encode_merge_integration_payload(const MergeIntegrationRun& run);

// A verified run from a raw row: schema version 1, revision >= 1, the
// stored source session id, the payload's size, JSON object and record
// reader (a repeated key is refused), the rules, the columns against the
// payload, the path keys (a directory that no longer resolves skips its
// comparison). Texts "stored run {id} ...".
Result<StoredMergeIntegrationRun> decode_merge_integration_row(const MergeIntegrationLedgerRow& row);

// On a connection the caller holds: the row decoded, or none.
Result<std::optional<StoredMergeIntegrationRun>> load_merge_integration_record(Connection& connection,
                                                                               std::string_view run_id);

// The run id checked (label run_id, 128 bytes), then the row read and
// decoded under the database lock, outside any transaction.
Result<std::optional<StoredMergeIntegrationRun>> load_authoritative_merge_integration_record(Database& database,
                                                                                             std::string_view run_id);

// The active rows, oldest first (created_at, run_id). The rows are copied
// under the lock; decoding them (path resolution included) runs after it
// is released. A row that does not decode is listed with its failure text.
// "Prepare merge integration guard query failed: ", "Query merge integration
// guards failed: ", "Decode merge integration guard row failed: ".
Result<std::vector<ActiveMergeIntegrationEntry>> list_active_merge_integration_entries(Database& database);

// The same in two halves, for a caller that reads inside its own
// transaction: the active rows as stored, on a connection the caller holds,
// and their decoding once the lock is released.
Result<std::vector<MergeIntegrationLedgerRow>> list_active_merge_integration_rows(Connection& connection);
[[nodiscard]] std::vector<ActiveMergeIntegrationEntry> decode_active_merge_integration_rows(
    std::vector<MergeIntegrationLedgerRow> rows);

// Succeeds only when the session's durable row owns exactly this identity:
// isolation "worktree", the same project and worktree keys, branch and base
// tree. "Load durable session identity for merge integration failed: ",
// "session_id {id} does not identify a durable session", the key failures
// (labels "session project_path", "session worktree_path"), "session_id {id}
// has no durable worktree_path", "session_id {id} does not own the canonical
// project/worktree/source-branch identity". On the caller's connection.
Result<void> verify_durable_session_identity(Connection& connection, std::string_view session_id,
                                             std::string_view project_path_key,
                                             std::string_view source_worktree_key, std::string_view source_branch,
                                             const std::optional<std::string>& session_base_tree_sha);

}  // namespace qz::storage
