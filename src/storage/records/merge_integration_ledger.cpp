#include "storage/records/merge_integration_ledger.hpp"

#include <fmt/format.h>

#include <limits>
#include <utility>

#include "core/app_error.hpp"
#include "core/json/parse.hpp"
#include "core/json/value.hpp"
#include "core/json/writer.hpp"
#include "core/time/time_text.hpp"
#include "core/white_space.hpp"
#include "storage/database.hpp"
#include "storage/query/query.hpp"
#include "storage/query/row.hpp"
#include "storage/transaction.hpp"

namespace qz::storage {

namespace merge_integration_ledger_detail {

AppError invalid_run(std::string_view detail) {
  return AppError::database(fmt::format("Invalid merge integration run: {}", detail));
}

// C0 controls, DEL and the C1 controls (U+0080..U+009F, encoded C2 80..C2 9F).
bool has_control_character(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x20 || byte == 0x7F) return true;
    if (byte == 0xC2 && i + 1 < text.size()) {
      const auto next = static_cast<unsigned char>(text[i + 1]);
      if (next >= 0x80 && next <= 0x9F) return true;
    }
  }
  return false;
}

// The payload's texts that these callers read; a missing or mistyped one
// makes the payload malformed.
Result<MergeIntegrationRun, std::string> read_payload_run(const json::Object& payload) {
  MergeIntegrationRun run;
  const std::pair<std::string_view, std::string*> texts[] = {
      {"id", &run.id},
      {"sessionId", &run.session_id},
      {"projectPath", &run.project_path},
      {"worktreePath", &run.worktree_path},
      {"sourceBranch", &run.source_branch},
      {"baseBranch", &run.base_branch},
      {"intent", &run.intent},
      {"phase", &run.phase},
      {"status", &run.status},
      {"createdAt", &run.created_at},
      {"updatedAt", &run.updated_at},
  };
  for (const auto& [key, target] : texts) {
    const json::Value* value = payload.find(key);
    if (value == nullptr) return fail(fmt::format("missing field `{}`", key));
    const std::string* text = value->as_string();
    if (text == nullptr) return fail(fmt::format("invalid type for `{}`, expected a string", key));
    *target = *text;
  }
  if (const json::Value* tree = payload.find("sessionBaseTreeSha"); tree != nullptr && !tree->is_null()) {
    const std::string* text = tree->as_string();
    if (text == nullptr) return fail(std::string("invalid type for `sessionBaseTreeSha`, expected a string"));
    run.session_base_tree_sha = *text;
  }
  return run;
}

bool payload_matches_columns(const MergeIntegrationRun& run, const MergeIntegrationLedgerRow& row) {
  return row.run_id == run.id && row.current_session_id == run.session_id && row.project_path == run.project_path &&
         row.source_worktree_path == run.worktree_path && row.source_branch == run.source_branch &&
         row.base_branch == run.base_branch && row.session_base_tree_sha == run.session_base_tree_sha &&
         row.intent == run.intent && row.status == ledger_status_for(run.status) && row.created_at == run.created_at &&
         row.updated_at == run.updated_at;
}

Result<json::Value> parse_payload_object(const MergeIntegrationLedgerRow& row) {
  if (row.payload_json.size() > kMergeLedgerPayloadLimit) {
    return fail(invalid_run(fmt::format("stored run {} exceeds the payload boundary", row.run_id)));
  }
  auto payload = json::parse(row.payload_json);
  if (!payload.has_value()) {
    return fail(invalid_run(
        fmt::format("stored run {} has invalid payload JSON: {}", row.run_id, payload.error().display())));
  }
  if (payload->as_object() == nullptr) {
    return fail(invalid_run(fmt::format("stored run {} payload is not an object", row.run_id)));
  }
  return std::move(*payload);
}

Result<void> check_run_request(std::string_view run_id, std::int64_t expected_revision) {
  QZ_TRY_VOID(check_ledger_text("run_id", run_id, kMergeLedgerIdLimit));
  if (expected_revision < 1) return fail(invalid_run("expected_revision must be at least 1"));
  return {};
}

AppError compare_and_swap_failed(std::string_view run_id, std::int64_t expected, std::int64_t stored) {
  return AppError::database(fmt::format(
      "Merge integration run {} revision compare-and-swap failed: expected {}, found {}", run_id, expected, stored));
}

// Reads and decodes the row inside the caller's transaction.
Result<std::optional<std::pair<MergeIntegrationLedgerRow, StoredMergeIntegrationRun>>> read_decoded(
    Connection& connection, std::string_view run_id) {
  QZ_TRY(std::optional<MergeIntegrationLedgerRow> row, read_merge_integration_run(connection, run_id));
  if (!row.has_value()) return std::nullopt;
  QZ_TRY(StoredMergeIntegrationRun stored, decode_merge_integration_row(*row));
  return std::make_optional(std::make_pair(std::move(*row), std::move(stored)));
}

AppError run_not_found(std::string_view run_id) {
  return AppError::database(fmt::format("Merge integration run not found: {}", run_id));
}

Result<void> dismiss_locked(Connection& connection, std::string_view run_id, std::int64_t expected_revision) {
  QZ_TRY(Transaction transaction, with_context(Transaction::begin(connection, Transaction::Mode::kImmediate),
                                               "Begin merge integration dismissal failed: "));
  QZ_TRY(auto found, read_decoded(connection, run_id));
  if (!found.has_value()) return fail(run_not_found(run_id));
  const auto& [row, stored] = *found;
  if (stored.revision != expected_revision) {
    return fail(compare_and_swap_failed(run_id, expected_revision, stored.revision));
  }
  if (row.status != "completed" && row.status != "cancelled") {
    return fail(AppError::database(
        fmt::format("Merge integration run {} is active and cannot be dismissed", run_id)));
  }
  QZ_TRY(std::int64_t deleted,
         with_context(execute_sql_with_params(connection,
                                              "DELETE FROM merge_integration_runs WHERE run_id = ?1 AND revision = ?2 "
                                              "AND status IN ('completed', 'cancelled')",
                                              run_id, expected_revision),
                      "Dismiss merge integration run failed: "));
  QZ_TRY(std::optional<MergeIntegrationLedgerRow> left, read_merge_integration_run(connection, run_id));
  if (deleted != 1 || left.has_value()) {
    return fail(AppError::database(
        fmt::format("Merge integration run {} dismissal failed read-back verification", run_id)));
  }
  QZ_TRY_VOID(with_context(transaction.commit(), "Commit merge integration dismissal failed: "));
  return {};
}

Result<StoredMergeIntegrationRun> release_locked(Connection& connection, std::string_view run_id,
                                                 std::int64_t expected_revision, const std::string& now) {
  QZ_TRY(Transaction transaction, with_context(Transaction::begin(connection, Transaction::Mode::kImmediate),
                                               "Begin merge integration release failed: "));
  QZ_TRY(auto found, read_decoded(connection, run_id));
  if (!found.has_value()) return fail(run_not_found(run_id));
  const auto& [row, stored] = *found;
  if (stored.revision != expected_revision) {
    return fail(compare_and_swap_failed(run_id, expected_revision, stored.revision));
  }
  if (row.status != "active") {
    return fail(AppError::database(fmt::format("Merge integration run {} is already terminal ({})", run_id, row.status)));
  }
  if (expected_revision == std::numeric_limits<std::int64_t>::max()) {
    return fail(invalid_run("expected_revision cannot be incremented safely"));
  }
  // The payload keeps every other field as stored.
  QZ_TRY(json::Value payload, parse_payload_object(row));
  json::Object& fields = *payload.as_object();
  fields.insert_or_assign("phase", json::Value("cancelled"));
  fields.insert_or_assign("status", json::Value("cancelled"));
  fields.insert_or_assign("updatedAt", json::Value(now));
  const std::string payload_text = json::to_string(payload);
  const std::int64_t new_revision = expected_revision + 1;
  QZ_TRY(std::int64_t updated,
         with_context(execute_sql_with_params(connection,
                                              "UPDATE merge_integration_runs SET revision = ?3, status = 'cancelled', "
                                              "payload_json = ?4, updated_at = ?5 "
                                              "WHERE run_id = ?1 AND revision = ?2 AND status = 'active'",
                                              run_id, expected_revision, new_revision, payload_text, now),
                      fmt::format("Release merge integration run {} failed: ", run_id)));
  if (updated != 1) {
    return fail(AppError::database(fmt::format(
        "Merge integration run {} lost revision {} ownership during release", run_id, expected_revision)));
  }
  QZ_TRY(auto released, read_decoded(connection, run_id));
  if (!released.has_value() || released->first.status != "cancelled" || released->second.revision != new_revision ||
      released->first.payload_json != payload_text) {
    return fail(AppError::database(
        fmt::format("Merge integration run {} release failed read-back verification", run_id)));
  }
  QZ_TRY_VOID(with_context(transaction.commit(), "Commit merge integration release failed: "));
  return std::move(released->second);
}

}  // namespace merge_integration_ledger_detail

namespace detail = merge_integration_ledger_detail;

Result<void> check_ledger_text(std::string_view field, std::string_view text, std::size_t limit) {
  if (is_blank(text)) return fail(detail::invalid_run(fmt::format("{} must not be empty", field)));
  if (text.size() > limit) {
    return fail(detail::invalid_run(fmt::format("{} exceeds the {}-byte limit", field, limit)));
  }
  if (detail::has_control_character(text)) {
    return fail(detail::invalid_run(fmt::format("{} contains control characters", field)));
  }
  return {};
}

std::string_view ledger_status_for(std::string_view run_status) {
  if (run_status == "completed") return "completed";
  if (run_status == "cancelled") return "cancelled";
  return "active";
}

Result<StoredMergeIntegrationRun> decode_merge_integration_row(const MergeIntegrationLedgerRow& row) {
  if (row.schema_version != 1) {
    return fail(detail::invalid_run(
        fmt::format("stored run {} has unsupported schema version {}", row.run_id, row.schema_version)));
  }
  if (row.revision < 1) {
    return fail(detail::invalid_run(fmt::format("stored run {} has invalid revision {}", row.run_id, row.revision)));
  }
  QZ_TRY_VOID(check_ledger_text("stored source_session_id", row.source_session_id, kMergeLedgerIdLimit));
  QZ_TRY(json::Value payload, detail::parse_payload_object(row));
  auto run = detail::read_payload_run(*payload.as_object());
  if (!run.has_value()) {
    return fail(detail::invalid_run(fmt::format("stored run {} payload is malformed: {}", row.run_id, run.error())));
  }
  if (!detail::payload_matches_columns(*run, row)) {
    return fail(detail::invalid_run(
        fmt::format("stored run {} payload does not match its checked identity/status columns", row.run_id)));
  }
  return StoredMergeIntegrationRun{.run = std::move(*run), .revision = row.revision, .updated_at = row.updated_at};
}

Result<std::vector<StoredMergeIntegrationRun>> list_merge_integration_runs(Database& database,
                                                                          bool include_finished) {
  constexpr ListSentences kSentences{"Prepare merge integration ledger query failed: ",
                                     "Query merge integration ledger failed: ",
                                     "Decode merge integration ledger row failed: "};
  const std::string sql = fmt::format("SELECT {} FROM merge_integration_runs {} ORDER BY created_at ASC, run_id ASC",
                                      kMergeIntegrationLedgerColumns,
                                      include_finished ? "" : "WHERE status = 'active'");
  // Only the copy of the rows holds the database lock; decoding them does not need it.
  QZ_TRY(auto rows,
         database.with_connection([&](Connection& connection) -> Result<std::vector<MergeIntegrationLedgerRow>> {
           return query_list(connection, sql, kSentences, map_merge_integration_ledger_row);
         }));
  std::vector<StoredMergeIntegrationRun> runs;
  runs.reserve(rows.size());
  for (const auto& row : rows) {
    QZ_TRY(auto decoded, decode_merge_integration_row(row));
    runs.push_back(std::move(decoded));
  }
  return runs;
}

Result<void> dismiss_merge_integration_run(Database& database, std::string_view run_id,
                                           std::int64_t expected_revision) {
  QZ_TRY_VOID(detail::check_run_request(run_id, expected_revision));
  return database.with_connection(
      [&](Connection& connection) { return detail::dismiss_locked(connection, run_id, expected_revision); });
}

Result<StoredMergeIntegrationRun> release_stranded_merge_integration_run(Database& database, std::string_view run_id,
                                                                        std::int64_t expected_revision,
                                                                        const time::Clock& clock) {
  QZ_TRY_VOID(detail::check_run_request(run_id, expected_revision));
  const std::string now = time::rfc3339(clock.now(), time::Fraction::kMillis, time::Offset::kZ);
  return database.with_connection(
      [&](Connection& connection) { return detail::release_locked(connection, run_id, expected_revision, now); });
}

}  // namespace qz::storage
