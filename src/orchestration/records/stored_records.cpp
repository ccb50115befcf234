/*
 * Converts a raw result row into an approval, artifact, definition or merge-operation record.
 * Columns are read by position, so the indexes here and the matching column list in the header
 * form one contract: inserting a column in the middle shifts the later indexes. Decoding stops at
 * the first column that fails, and the half-filled record is dropped.
 */
#include "orchestration/records/stored_records.hpp"

#include "orchestration/records/json_column.hpp"
#include "storage/query/row.hpp"

namespace qz::orchestration {

// Optional readers are used where the record allows absence; a run-level approval, for example,
// has no step id at index 2. Index 9 uses the non-negative reader because timeout_ms is unsigned.
Result<OrchestrationApproval, storage::SqlError> decode_approval_row(const storage::Row& row) {
  OrchestrationApproval approval;
  QZ_TRY(approval.id, row.text(0));
  QZ_TRY(approval.run_id, row.text(1));
  QZ_TRY(approval.step_id, row.optional_text(2));
  QZ_TRY(approval.attempt, row.optional_int64(3));
  QZ_TRY(approval.snapshot_sha, row.optional_text(4));
  QZ_TRY(approval.binding_key, row.optional_text(5));
  QZ_TRY(approval.request_hash, row.optional_text(6));
  QZ_TRY(approval.command, row.optional_text(7));
  QZ_TRY(approval.cwd, row.optional_text(8));
  QZ_TRY(approval.timeout_ms, row.optional_non_negative(9));
  QZ_TRY(approval.kind, row.text(10));
  QZ_TRY(approval.prompt, row.text(11));
  QZ_TRY(approval.status, row.text(12));
  QZ_TRY(approval.requested_at, row.int64(13));
  QZ_TRY(approval.decided_at, row.optional_int64(14));
  QZ_TRY(approval.decided_by, row.optional_text(15));
  QZ_TRY(approval.note, row.optional_text(16));
  return approval;
}

// Index 8 holds JSON text and goes through read_json_column, so metadata arrives as a parsed
// value.
Result<OrchestrationArtifact, storage::SqlError> decode_artifact_row(const storage::Row& row) {
  OrchestrationArtifact artifact;
  QZ_TRY(artifact.id, row.text(0));
  QZ_TRY(artifact.run_id, row.text(1));
  QZ_TRY(artifact.step_id, row.optional_text(2));
  QZ_TRY(artifact.attempt, row.optional_int64(3));
  QZ_TRY(artifact.kind, row.text(4));
  QZ_TRY(artifact.name, row.text(5));
  QZ_TRY(artifact.uri, row.text(6));
  QZ_TRY(artifact.sha256, row.optional_text(7));
  QZ_TRY(artifact.metadata, read_json_column(row, 8));
  QZ_TRY(artifact.created_at, row.int64(9));
  return artifact;
}

// The plan at index 5 is likewise parsed while the row is decoded, so a plan that cannot be read
// fails the whole definition.
Result<OrchestrationDefinition, storage::SqlError> decode_definition_row(const storage::Row& row) {
  OrchestrationDefinition definition;
  QZ_TRY(definition.id, row.text(0));
  QZ_TRY(definition.project_path, row.optional_text(1));
  QZ_TRY(definition.name, row.text(2));
  QZ_TRY(definition.description, row.text(3));
  QZ_TRY(definition.version, row.int64(4));
  QZ_TRY(definition.plan, read_json_column(row, 5));
  QZ_TRY(definition.created_at, row.int64(6));
  QZ_TRY(definition.updated_at, row.int64(7));
  return definition;
}

// All nine columns are required; none may be absent.
Result<OrchestrationMergeOperation, storage::SqlError> decode_merge_operation_row(const storage::Row& row) {
  OrchestrationMergeOperation merge;
  QZ_TRY(merge.operation_key, row.text(0));
  QZ_TRY(merge.run_id, row.text(1));
  QZ_TRY(merge.step_id, row.text(2));
  QZ_TRY(merge.attempt, row.int64(3));
  QZ_TRY(merge.source_branch, row.text(4));
  QZ_TRY(merge.target_branch, row.text(5));
  QZ_TRY(merge.source_sha, row.text(6));
  QZ_TRY(merge.target_sha, row.text(7));
  QZ_TRY(merge.created_at, row.int64(8));
  return merge;
}

}  // namespace qz::orchestration
