/*
 * Turns one result row of the cursor, inbox or reconstruction table into its record. The read
 * templates in the header hand these mappers to query_optional_row. Columns are taken by position,
 * so the indexes here and the select lists there must change together; the first column that fails
 * to read ends the mapping with its error.
 */
#include "remote/store/task_sync_reads.hpp"

namespace qz::remote {

Result<TaskSyncCursor, storage::SqlError> map_task_sync_cursor_row(const storage::Row& row) {
  TaskSyncCursor c;
  QZ_TRY(c.shared_project_id, row.text(0));
  QZ_TRY(c.downloaded_high_water, row.int64(1));
  QZ_TRY(c.applied_high_water, row.int64(2));
  QZ_TRY(c.acknowledged_high_water, row.int64(3));
  QZ_TRY(c.updated_at, row.int64(4));
  return c;
}

// Indexes follow kTaskSyncInboxSelect, not the record's field order: operation_class is column 7
// though the struct declares it fourth.
Result<TaskSyncInboxRow, storage::SqlError> map_task_sync_inbox_row(const storage::Row& row) {
  TaskSyncInboxRow r;
  QZ_TRY(r.shared_project_id, row.text(0));
  QZ_TRY(r.operation_id, row.text(1));
  QZ_TRY(r.actor_device_id, row.text(2));
  QZ_TRY(r.actor_sequence, row.int64(3));
  QZ_TRY(r.membership_generation, row.int64(4));
  QZ_TRY(r.key_epoch, row.int64(5));
  QZ_TRY(r.schema_version, row.int64(6));
  QZ_TRY(r.operation_class, row.text(7));
  QZ_TRY(r.ciphertext, row.text(8));
  QZ_TRY(r.ciphertext_hash, row.text(9));
  QZ_TRY(r.signature, row.text(10));
  QZ_TRY(r.asset_refs_json, row.text(11));
  return r;
}

Result<ReconstructionStateRow, storage::SqlError> map_reconstruction_state_row(const storage::Row& row) {
  ReconstructionStateRow s;
  QZ_TRY(s.shared_project_id, row.text(0));
  QZ_TRY(s.canonical_state, row.text(1));
  QZ_TRY(s.high_water, row.int64(2));
  QZ_TRY(s.membership_generation, row.int64(3));
  QZ_TRY(s.key_epoch, row.int64(4));
  QZ_TRY(s.updated_at, row.int64(5));
  return s;
}

}  // namespace qz::remote
