// Shared task boards and the local side of their end-to-end encrypted sync:
// bindings, outbox, inbox, cursors, reconstruction state and actor
// sequences. No foreign keys: a board's rows are tied by shared_project_id
// and removed explicitly.
#include "storage/schema/schema_internal.hpp"

#include "storage/schema/schema_text_internal.hpp"

namespace qz::storage::schema {

const std::string_view kCreateSharedTaskBoards = R"sql(
CREATE TABLE IF NOT EXISTS shared_task_boards (
  shared_project_id TEXT PRIMARY KEY,
  board_path TEXT NOT NULL UNIQUE,
  board_title TEXT NOT NULL DEFAULT '',
  role TEXT NOT NULL CHECK (role IN ('owner', 'editor')),
  owner_display_name TEXT NOT NULL DEFAULT '',
  membership_id TEXT NOT NULL DEFAULT '',
  state TEXT NOT NULL CHECK (state IN ('key_pending', 'active', 'paused', 'left', 'revoked')),
  membership_generation INTEGER NOT NULL DEFAULT 1,
  key_epoch INTEGER NOT NULL DEFAULT 1,
  last_server_sequence INTEGER NOT NULL DEFAULT 0,
  protocol_version TEXT NOT NULL DEFAULT 'task-sync-v2',
  schema_version INTEGER NOT NULL DEFAULT 2,
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_shared_task_boards_visible ON shared_task_boards(state, updated_at DESC);
)sql";

constexpr std::string_view kTaskSyncOutboxColumns = R"sql(
  operation_id TEXT PRIMARY KEY,
  shared_project_id TEXT NOT NULL,
  actor_device_id TEXT NOT NULL,
  actor_sequence INTEGER NOT NULL,
  membership_generation INTEGER NOT NULL,
  key_epoch INTEGER NOT NULL,
  schema_version INTEGER NOT NULL,
  operation_class TEXT NOT NULL CHECK (operation_class IN (
    'task.create', 'task.fields.patch', 'task.workflow.set', 'task.position.set',
    'task.delete', 'task.restore', 'task.assignment.set', 'task.assets.set'
  )),
  ciphertext TEXT NOT NULL,
  ciphertext_hash TEXT NOT NULL,
  signature TEXT NOT NULL,
  asset_refs_json TEXT NOT NULL DEFAULT '[]',
  state TEXT NOT NULL CHECK (state IN ('pending', 'accepted', 'rejected')),
  server_sequence INTEGER,
  rejection_code TEXT NOT NULL DEFAULT '',
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL,
  UNIQUE (shared_project_id, actor_device_id, actor_sequence)
)sql";

constexpr std::string_view kCreateTaskSyncOutboxIndex =
    "CREATE INDEX IF NOT EXISTS idx_task_sync_outbox_flush "
    "ON task_sync_outbox(shared_project_id, state, created_at ASC);\n";

constexpr std::string_view kTaskSyncInboxColumns = R"sql(
  shared_project_id TEXT NOT NULL,
  server_sequence INTEGER NOT NULL,
  operation_id TEXT NOT NULL UNIQUE,
  actor_device_id TEXT NOT NULL,
  actor_sequence INTEGER NOT NULL,
  membership_generation INTEGER NOT NULL,
  key_epoch INTEGER NOT NULL,
  schema_version INTEGER NOT NULL,
  operation_class TEXT NOT NULL CHECK (operation_class IN (
    'task.create', 'task.fields.patch', 'task.workflow.set', 'task.position.set',
    'task.delete', 'task.restore', 'task.assignment.set', 'task.assets.set'
  )),
  ciphertext TEXT NOT NULL,
  ciphertext_hash TEXT NOT NULL,
  signature TEXT NOT NULL,
  asset_refs_json TEXT NOT NULL DEFAULT '[]',
  state TEXT NOT NULL CHECK (state IN ('pending', 'applied', 'quarantined')),
  received_at INTEGER NOT NULL,
  applied_at INTEGER,
  PRIMARY KEY (shared_project_id, server_sequence)
)sql";

constexpr std::string_view kCreateTaskSyncInboxIndex =
    "CREATE INDEX IF NOT EXISTS idx_task_sync_inbox_apply "
    "ON task_sync_inbox(shared_project_id, state, server_sequence ASC);\n";

namespace schema_task_sync_detail {
constexpr std::string_view kCreateTaskSyncCursors = R"sql(
CREATE TABLE IF NOT EXISTS task_sync_cursors (
  shared_project_id TEXT PRIMARY KEY,
  downloaded_high_water INTEGER NOT NULL DEFAULT 0,
  applied_high_water INTEGER NOT NULL DEFAULT 0,
  acknowledged_high_water INTEGER NOT NULL DEFAULT 0,
  updated_at INTEGER NOT NULL
);
)sql";
}  // namespace schema_task_sync_detail

const std::string_view kCreateTaskSyncJournal =
    kJoinedSql<kCreateTableIfMissing<"task_sync_outbox", kTaskSyncOutboxColumns>, kCreateTaskSyncOutboxIndex,
               kCreateTableIfMissing<"task_sync_inbox", kTaskSyncInboxColumns>, kCreateTaskSyncInboxIndex,
               schema_task_sync_detail::kCreateTaskSyncCursors>;

const std::string_view kCreateTaskSyncReconstructionState = R"sql(
CREATE TABLE IF NOT EXISTS task_sync_reconstruction_state (
  shared_project_id TEXT PRIMARY KEY,
  canonical_state TEXT NOT NULL,
  high_water INTEGER NOT NULL,
  membership_generation INTEGER NOT NULL,
  key_epoch INTEGER NOT NULL,
  updated_at INTEGER NOT NULL
);
)sql";

const std::string_view kCreateTaskSyncActorSequences = R"sql(
CREATE TABLE IF NOT EXISTS task_sync_actor_sequences (
  shared_project_id TEXT NOT NULL,
  actor_device_id TEXT NOT NULL,
  next_sequence INTEGER NOT NULL,
  PRIMARY KEY (shared_project_id, actor_device_id)
);
)sql";

// The keys each peer device of a board was first verified with: a device
// that later signs with another key is refused rather than believed.
const std::string_view kCreateTaskSyncDeviceKeys = R"sql(
CREATE TABLE IF NOT EXISTS task_sync_device_keys (
  shared_project_id TEXT NOT NULL,
  device_id TEXT NOT NULL,
  signing_public_key TEXT NOT NULL,
  wrapping_public_key TEXT NOT NULL,
  pinned_at INTEGER NOT NULL,
  PRIMARY KEY (shared_project_id, device_id)
);
)sql";

// A member removal the cloud has confirmed but this device has not yet
// installed: the checked receipt and the successor state, so the install can
// be finished after a failure or a restart instead of being lost while the
// cloud already moved the board on.
const std::string_view kCreateTaskSyncPendingRotations = R"sql(
CREATE TABLE IF NOT EXISTS task_sync_pending_rotations (
  shared_project_id TEXT PRIMARY KEY,
  member_account_id TEXT NOT NULL,
  receipt_json TEXT NOT NULL,
  canonical_state TEXT NOT NULL,
  recorded_at INTEGER NOT NULL
);
)sql";

}  // namespace qz::storage::schema
