/*
 * Saves an artifact row together with its "artifact.created" event, and reads a run's artifacts
 * back in order. A save checks and encodes its input first, then enters one store transaction that
 * confirms the run, inserts the row, reloads it and appends the event, so that row and event share
 * one commit. The listing is a single query under the store lock. Both build their SELECT from
 * kArtifactColumns and decode with decode_artifact_row, so the column list and the decoder must
 * change together.
 */
#include "orchestration/store/run_artifacts.hpp"

#include <fmt/format.h>

#include "core/ids/ids.hpp"
#include "core/white_space.hpp"
#include "orchestration/model/orchestration_errors.hpp"
#include "orchestration/records/json_column.hpp"
#include "orchestration/records/run_reads.hpp"
#include "orchestration/store/store_frame.hpp"
#include "storage/query/query.hpp"

namespace qz::orchestration {

Result<SavedArtifact> save_orchestration_artifact(storage::Database& database, const SaveOrchestrationArtifactInput& in,
                                                  const time::Clock& clock) {
  if (is_blank(in.kind)) return fail(invalid_orchestration_request("artifact kind must not be empty"));
  if (is_blank(in.name)) return fail(invalid_orchestration_request("artifact name must not be empty"));
  // A blank id counts as absent, but any other is kept exactly as sent, surrounding spaces
  // included; the run id of a start, by contrast, is trimmed.
  const std::string id = in.id && !is_blank(*in.id) ? *in.id : ids::new_uuid_v4();
  QZ_TRY(const std::string metadata, encode_json_column(in.metadata, "artifact metadata"));
  // One clock reading serves both the row and its event, so their times agree.
  const std::int64_t now = time::unix_millis(clock);
  static constexpr StoreContexts kContexts{.begin = "Begin artifact save failed",
                                           .commit = "Commit orchestration artifact failed"};
  return in_store_transaction(
      database, kContexts, [&](storage::Connection& connection, StoreCommit&) -> Result<SavedArtifact> {
        // An unknown run ends the save here, before anything is written.
        QZ_TRY(const OrchestrationRun run, read_orchestration_run(connection, in.run_id));
        (void)run;  // only its existence matters
        auto inserted = storage::execute_sql_with_params(connection,
                                                         "INSERT INTO orchestration_artifacts (id, run_id, step_id, "
                                                         "attempt, kind, name, uri, sha256, metadata_json, "
                                                         "created_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)",
                                                         id, in.run_id, in.step_id, in.attempt, in.kind, in.name,
                                                         in.uri, in.sha256, metadata, now);
        if (!inserted)
          return fail(orchestration_sqlite_error("Insert orchestration artifact failed", inserted.error()));
        // The caller gets the row as the database holds it, not an echo of the input.
        static const std::string reload_sql =
            fmt::format("SELECT {} FROM orchestration_artifacts WHERE id = ?1", kArtifactColumns);
        auto stored = storage::query_one_row(connection, reload_sql, decode_artifact_row, id);
        if (!stored) return fail(orchestration_sqlite_error("Reload orchestration artifact failed", stored.error()));
        // The payload leaves out uri, sha256 and metadata; a consumer of the event that needs them
        // has to list the run's artifacts.
        QZ_TRY(OrchestrationEvent event,
               append_run_event(connection, in.run_id, in.step_id, "artifact.created",
                                json::Object{{"artifactId", id}, {"kind", in.kind}, {"name", in.name}}, now));
        return SavedArtifact{std::move(*stored), std::move(event)};
      });
}

Result<std::vector<OrchestrationArtifact>> list_orchestration_artifacts(storage::Database& database,
                                                                        std::string_view run_id) {
  // Two saves in the same millisecond tie on created_at. The id then fixes a repeatable order,
  // though with random ids not necessarily the order of saving.
  static const std::string sql =
      fmt::format("SELECT {} FROM orchestration_artifacts WHERE run_id = ?1 ORDER BY created_at, id", kArtifactColumns);
  static constexpr storage::ListSentences kSentences{
      "Prepare orchestration artifact list failed: ", "List orchestration artifacts failed: ",
      "Decode orchestration artifacts failed: "};
  return with_store_lock(database, kLockOrchestrationDatabase, [&](storage::Connection& connection) {
    return storage::query_list(connection, sql, kSentences, decode_artifact_row, run_id);
  });
}

}  // namespace qz::orchestration
