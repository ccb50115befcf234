/*
 * Sets up two devices that talk to one in-memory board and gives tests short calls for the sharing
 * steps. `share_and_join` has to run first, because it sets `board_id`, which the sync, flush and
 * outbox helpers read. After that an edit goes through `save` into one device's outbox, a flush
 * carries it to the cloud, and a sync on the other device brings it into that device's rows.
 * `owner_field_change` and `append` form a second route past the outbox, for tests that need to
 * build an operation by hand.
 */
#pragma once
// An owner and an editor device joined to one shared board over the loopback
// cloud, each with its own main database: the owner shares a folder of
// tasks, the editor requests the key, the owner seals it, the editor
// bootstraps. Operations of either side are made as a device would (sealed
// and signed with its own keys) and appended to the cloud's log.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "../membership/board_devices.hpp"
#include "core/ids/ids.hpp"
#include "core/json/json.hpp"
#include "project_tasks/store/project_tasks.hpp"
#include "remote/store/task_sync_journal.hpp"
#include "remote/task_share/edits/outbox_flush.hpp"
#include "remote/task_share/edits/shared_task_edits.hpp"
#include "remote/task_share/engine/closed_schema.hpp"
#include "remote/task_share/engine/local_board_state.hpp"
#include "remote/task_share/engine/sealed_operation.hpp"
#include "remote/task_share/membership/membership_commands.hpp"
#include "remote/task_share/membership/pending_connections.hpp"
#include "remote/task_share/share_lists.hpp"
#include "remote/task_share/sharing/share_creation.hpp"
#include "remote/task_share/sync/editor_bootstrap.hpp"
#include "remote/task_share/sync/inbox_sync.hpp"
#include "remote/task_share/sync/sync_wires.hpp"
#include "support/session_database.hpp"

namespace qz::remote::testing {

// The editor's account is used twice, for its device and for the board member that
// `share_and_join` adds, and the two have to agree.
inline constexpr char kOwnerAccount[] = "11111111-1111-4111-8111-111111111111";
inline constexpr char kEditorAccount[] = "22222222-2222-4222-8222-222222222222";
// Project path of the owner's rows. The editor keeps the same tasks under `editor_path()` instead.
inline constexpr char kFolder[] = "/work/repo-r";

// The same number gives the same row, so a test can find a task again by its number: 2 gives the
// id 00000002-0000-4000-8000-000000000000, the title "Task 2" and the times 1002.
inline project_tasks::ProjectTask folder_task(int n) {
  project_tasks::ProjectTask row;
  row.id = fmt::format("{:08d}-0000-4000-8000-000000000000", n);
  row.project_path = kFolder;
  row.title = "Task " + std::to_string(n);
  row.status = "todo";
  row.order_index = n;
  row.created_at = 1000 + n;
  row.updated_at = 1000 + n;
  return row;
}

// The order of the members matters: `board` comes before `owner` and `editor`, whose initialisers
// call it, and it is destroyed after them.
struct SharedBoardDevices {
  BoardCloud board;
  qz::testing::SessionDatabase owner_db;
  qz::testing::SessionDatabase editor_db;
  std::unique_ptr<BoardDevice> owner = board.device(kOwnerAccount);
  std::unique_ptr<BoardDevice> editor = board.device(kEditorAccount);
  // One set of locks per device, passed to that device's syncs and flushes, so two flushes of the
  // owner running at once meet on the same locks.
  BoardPathLocks owner_locks;
  BoardPathLocks editor_locks;
  std::string board_id;
  // Used by `owner_field_change` alone and counted apart from the numbers `save` reserves in the
  // owner's database. Both start at 1, so a test that mixes the two routes on the owner would give
  // out the same number twice.
  std::int64_t next_actor_seq = 1;

  // Shares the folder's tasks, joins the editor and (when asked) bootstraps it.
  void share_and_join(int tasks = 3, bool bootstrap_editor = true) {
    // The ASSERT macros leave this method only. A caller that carries on afterwards has to look
    // for a fatal failure itself.
    for (int n = 1; n <= tasks; ++n) {
      ASSERT_TRUE(project_tasks::upsert_project_task(*owner_db.database(), folder_task(n)).has_value());
    }
    auto created = board.run(create_task_share(owner->context(), owner_locks, owner_locks, owner_db.database(), kFolder,
                                               &unix_time_seconds));
    ASSERT_TRUE(created.has_value()) << created.error();
    board_id = created->shared_project_id;
    // The member starts as "key_pending", so the editor is on the board but cannot read it until
    // the request and the completion below have run. Tests use this membership id to assign a task
    // to the editor.
    board.cloud.add_board_member(
        board_id, {"aaaaaaaa-2222-4222-8222-222222222222", kEditorAccount, "Eve Editor", "editor", "key_pending"});
    auto requested = board.run(request_task_share_key(editor->context(), board_id));
    ASSERT_TRUE(requested.has_value()) << requested.error();
    auto completed = board.run(complete_pending_editor_connections(owner->context(), owner_db.database(), board_id));
    ASSERT_TRUE(completed.has_value()) << completed.error();
    ASSERT_EQ(*completed, 1u);
    // Stopping here leaves an editor whose key is sealed but whose database does not hold the
    // board yet; a test can then call `bootstrap` itself.
    if (!bootstrap_editor) return;
    auto joined = bootstrap();
    ASSERT_TRUE(joined.has_value()) << joined.error();
  }

  // Like the sync and flush helpers, returns the result unchecked, so that a test can also expect
  // the error.
  Result<storage::SharedTaskBoardBinding, std::string> bootstrap() {
    return board.run(bootstrap_task_share_editor(editor->context(), editor_locks, editor_db.database(), board_id));
  }
  Result<TaskShareInboxSyncResult, std::string> editor_sync() {
    return board.run(sync_task_share_inbox(editor->context(), editor_locks, editor_db.database(), board_id));
  }

  Result<TaskShareInboxSyncResult, std::string> owner_sync() {
    return board.run(sync_task_share_inbox(owner->context(), owner_locks, owner_db.database(), board_id));
  }
  Result<TaskShareOutboxFlushResult, std::string> owner_flush() {
    return board.run(flush_task_share_outbox(owner->context(), owner_locks, owner_db.database(), board_id));
  }
  Result<TaskShareOutboxFlushResult, std::string> editor_flush() {
    return board.run(flush_task_share_outbox(editor->context(), editor_locks, editor_db.database(), board_id));
  }
  // A save through the shared board, as the task commands hand it over.
  Result<SharedBoardEdit, std::string> save(bool as_owner, project_tasks::ProjectTask task, std::int64_t now = 5000) {
    // The device and the database have to be picked together, since the edit is signed with the
    // one's keys and queued in the other. The default time 5000 is later than the times of the
    // rows from `folder_task`, such as 1003 for task 3.
    BoardDevice& device = as_owner ? *owner : *editor;
    auto& db = as_owner ? owner_db : editor_db;
    return board.run(require_v2_board(device.context(), db.database(), std::move(task), now));
  }
  std::vector<project_tasks::ProjectTask> owner_rows() {
    return project_tasks::list_project_task_rows(*owner_db.database(), kFolder).value();
  }
  // Counts at most 100 operations, so a result of 100 means a hundred or more.
  std::size_t pending_outbox(bool as_owner) {
    auto& db = as_owner ? owner_db : editor_db;
    return remote::load_pending_outbox_operations(*db.database(), board_id, 100)->size();
  }

  // The editor has no folder for the board, so its rows are filed under a path made from the board
  // id. It has to match the path the bootstrap writes, or `editor_rows` finds nothing.
  [[nodiscard]] std::string editor_path() const { return "shared-board:" + board_id; }

  std::vector<project_tasks::ProjectTask> editor_rows() {
    return project_tasks::list_project_task_rows(*editor_db.database(), editor_path()).value();
  }

  // The owner's verified state of the board.
  TaskSyncV2BoardState owner_state() {
    // The first `value()` unwraps the read and the second the row itself, which is absent when the
    // board has no stored state.
    const auto stored = remote::load_task_sync_reconstruction(*owner_db.database(), board_id).value().value();
    return load_reconstruction_state({stored.shared_project_id, stored.canonical_state, stored.high_water,
                                      stored.membership_generation, stored.key_epoch})
        .value();
  }

  // A title change of `task_id` by the owner device, sealed and signed.
  remote::QueuedTaskSyncOperation owner_title_change(const std::string& task_id, const std::string& title) {
    return owner_field_change(task_id, "title", [&](TaskSyncV2Projection& task) { task.title = title; });
  }

  // A change of one field of `task_id` by the owner device, made on the
  // owner's stored state, sealed and signed.
  remote::QueuedTaskSyncOperation owner_field_change(const std::string& task_id, const char* field,
                                                      const std::function<void(TaskSyncV2Projection&)>& change) {
    // The change is not written back to the owner's state. Two calls for one task without a sync
    // between them therefore start from the same field versions.
    const std::string device = owner->credentials.registered_device_id(kOwnerAccount).value();
    const TaskSyncV2StateTask state = owner_state().at(task_id);
    const std::string op_id = ids::new_uuid_v4();
    TaskSyncV2EventPayload payload{state.task, state.field_writers, {field, "updatedAt"}, std::nullopt};
    change(payload.task);
    payload.task.updated_at += 1;
    // A changed field moves one version up and names this device and operation as its writer, and
    // so does "updatedAt": a title at version 4 goes out at version 5.
    for (const char* changed : {field, "updatedAt"}) {
      payload.task.field_versions[changed] += 1;
      payload.field_writers[changed] = {device, op_id};
    }
    auto event = build_local_task_event(board_id, device, op_id, {1, 1, next_actor_seq++}, "task.fields.patch",
                                        std::move(payload));
    EXPECT_TRUE(event.has_value()) << event.error();
    // The key of epoch 1 is loaded by number, so this helper suits a board that is still in its
    // first epoch.
    const Key32 epoch_key = owner->credentials.load_board_epoch_key(kOwnerAccount, board_id, 1).value();
    const Key32 seed = owner->credentials.signing_key(kOwnerAccount).value().seed;
    auto sealed = seal_signed_operation(*event, epoch_key, seed);
    EXPECT_TRUE(sealed.has_value()) << sealed.error();
    return *sealed;
  }

  static TaskSyncV2AppendOperationWire append_wire(const remote::QueuedTaskSyncOperation& op) {
    // Filled by position, so the order has to follow the wire type's fields. The queue keeps the
    // asset references as JSON text, while the wire takes a list.
    return {op.operation_id,
            op.actor_device_id,
            op.actor_sequence,
            op.membership_generation,
            op.key_epoch,
            op.schema_version,
            op.operation_class,
            op.ciphertext,
            op.ciphertext_hash,
            op.signature,
            json::decode_text<std::vector<std::string>>(op.asset_refs_json).value()};
  }

  // The request names the device of the first operation, so one call should hold operations of a
  // single device. The outbox is not touched and no receipt is checked.
  void append(const std::vector<remote::QueuedTaskSyncOperation>& ops) {
    TaskSyncV2AppendRequest body{ops.empty() ? "" : ops.front().actor_device_id, {}};
    for (const auto& op : ops) body.operations.push_back(append_wire(op));
    board.cloud.append_operations(board_id, json::encode_text(body));
  }
};

}  // namespace qz::remote::testing
