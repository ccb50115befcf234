// An editor joining a shared board and following it over the loopback cloud:
// the bootstrap installs the owner's tasks under the editor's synthetic path,
// the inbox pulls, verifies, journals and applies the owner's operations and
// acknowledges them, and a page that fails any check stores nothing.

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <span>

#include "remote/task_share/crypto/board_frames.hpp"
#include "remote/task_share/crypto/digests.hpp"
#include "remote/task_share/crypto/epoch_key.hpp"
#include "remote/task_share/engine/signed_headers.hpp"
#include "remote/task_share/shared_board_rows.hpp"
#include "remote/task_share/sharing/direct_create_wires.hpp"
#include "shared_board_devices.hpp"
#include "storage/query/query.hpp"
#include "storage/records/shared_board_bindings.hpp"

namespace qz::remote {
namespace editor_sync_test {

using testing::SharedBoardDevices;

StoredTaskSyncV2OperationWire stored_wire(const remote::QueuedTaskSyncOperation& op, std::uint64_t sequence) {
  return {sequence,
          op.operation_id,
          op.actor_device_id,
          static_cast<std::uint64_t>(op.actor_sequence),
          static_cast<std::uint64_t>(op.membership_generation),
          static_cast<std::uint64_t>(op.key_epoch),
          static_cast<std::uint8_t>(op.schema_version),
          op.operation_class,
          op.ciphertext,
          op.ciphertext_hash,
          op.signature,
          json::decode_text<std::vector<std::string>>(op.asset_refs_json).value(),
          "2026-12-19T10:00:00Z"};
}

struct EditorSyncTest : ::testing::Test {
  void SetUp() override { devices.share_and_join(); }

  std::size_t pending_inbox() {
    return remote::load_pending_inbox_operations(*devices.editor_db.database(), devices.board_id, 100)->size();
  }
  remote::TaskSyncCursor editor_cursor() {
    return remote::load_task_sync_cursor(*devices.editor_db.database(), devices.board_id).value();
  }

  SharedBoardDevices devices;
};

TEST_F(EditorSyncTest, BootstrapInstallsTheOwnersTasksUnderTheEditorPath) {
  const auto rows = devices.editor_rows();
  ASSERT_EQ(rows.size(), 3u);
  for (int n = 0; n < 3; ++n) {
    EXPECT_EQ(rows[n].title, "Task " + std::to_string(n + 1));
    EXPECT_EQ(rows[n].order_index, n);
    EXPECT_EQ(rows[n].project_path, devices.editor_path());
  }
  const auto binding = find_shared_task_board_row(*devices.editor_db.database(), devices.board_id).value().value();
  EXPECT_EQ(binding.role, "editor");
  EXPECT_EQ(binding.state, "active");
  EXPECT_EQ(binding.board_path, devices.editor_path());
  EXPECT_EQ(binding.membership_id, "aaaaaaaa-2222-4222-8222-222222222222");
  EXPECT_EQ(binding.last_server_sequence, 0);

  auto synced = devices.editor_sync();
  ASSERT_TRUE(synced.has_value()) << synced.error();
  EXPECT_EQ(synced->downloaded_operations, 0u);
  EXPECT_EQ(synced->downloaded_high_water, 0u);

  // Joining again is the recovery path: the binding keeps its creation time.
  auto again = devices.bootstrap();
  ASSERT_TRUE(again.has_value()) << again.error();
  EXPECT_EQ(again->created_at, binding.created_at);
  EXPECT_EQ(devices.editor_rows().size(), 3u);
}

// The board's membership is taken as the cloud lists it: the binding keeps
// the title as written, and members the binding does not keep are not judged.
TEST_F(EditorSyncTest, TheMembershipIsTakenAsListed) {
  devices.board.cloud.script(
      "/v1/task-shares", 200,
      R"({"memberships":[{"id":"aaaaaaaa-2222-4222-8222-222222222222","shared_project_id":")" + devices.board_id +
          R"(","board_title":"  Team board  ","role":"editor","state":"active","joined_at":" ",)"
          R"("owner_display_name":"Owen"}]})");
  auto joined = devices.bootstrap();
  ASSERT_TRUE(joined.has_value()) << joined.error();
  EXPECT_EQ(joined->board_title, "  Team board  ");
  EXPECT_EQ(joined->owner_display_name, "Owen");
}

TEST_F(EditorSyncTest, OperationsAfterTheSnapshotArriveThroughTheBootstrapAndTheInbox) {
  const std::string first = testing::folder_task(1).id;
  const std::string third = testing::folder_task(3).id;
  devices.append({devices.owner_title_change(first, "Renamed once")});

  auto synced = devices.editor_sync();
  ASSERT_TRUE(synced.has_value()) << synced.error();
  EXPECT_EQ(synced->downloaded_operations, 1u);
  EXPECT_EQ(synced->downloaded_high_water, 1u);
  EXPECT_EQ(devices.editor_rows()[0].title, "Renamed once");
  const remote::TaskSyncCursor cursor = editor_cursor();
  EXPECT_EQ(cursor.downloaded_high_water, 1);
  EXPECT_EQ(cursor.applied_high_water, 1);
  EXPECT_EQ(cursor.acknowledged_high_water, 1);
  const std::string editor_device = devices.editor->credentials.registered_device_id(testing::kEditorAccount).value();
  EXPECT_EQ(devices.board.cloud.acknowledged_mark(devices.board_id, editor_device), 1u);

  // A board rejoined with operations in the log journals and applies them.
  devices.append({devices.owner_title_change(third, "Renamed third")});
  auto rejoined = devices.bootstrap();
  ASSERT_TRUE(rejoined.has_value()) << rejoined.error();
  EXPECT_EQ(rejoined->last_server_sequence, 2);
  EXPECT_EQ(devices.editor_rows()[0].title, "Renamed once");
  EXPECT_EQ(devices.editor_rows()[2].title, "Renamed third");
  auto quiet = devices.editor_sync();
  ASSERT_TRUE(quiet.has_value()) << quiet.error();
  EXPECT_EQ(quiet->downloaded_operations, 0u);
  EXPECT_EQ(quiet->downloaded_high_water, 2u);
}

TEST_F(EditorSyncTest, PagesThatFailACheckStoreNothing) {
  const std::string first = testing::folder_task(1).id;
  const remote::QueuedTaskSyncOperation op = devices.owner_title_change(first, "Never seen");
  const remote::QueuedTaskSyncOperation later = devices.owner_title_change(first, "Never seen either");
  const std::string owner_device = op.actor_device_id;
  auto page = [&](std::vector<StoredTaskSyncV2OperationWire> ops, std::uint64_t high_water) {
    return json::encode_text(TaskSyncV2OperationsWire{std::move(ops), high_water});
  };
  auto edited = [&](std::function<void(StoredTaskSyncV2OperationWire&)> edit) {
    StoredTaskSyncV2OperationWire wire = stored_wire(op, 1);
    edit(wire);
    return wire;
  };
  std::string off_by_one = op.ciphertext_hash;
  off_by_one[5] = off_by_one[5] == 'A' ? 'B' : 'A';
  const std::vector<StoredTaskSyncV2OperationWire> hundred_and_one(101, stored_wire(op, 1));
  const std::string signer_path = "/v1/task-shares/" + devices.board_id + "/participant-devices/" + owner_device;
  const std::string signer_on_epoch_2 =
      R"({"device_id":")" + owner_device + R"(","signing_public_key":")" +
      devices.owner->credentials.signing_key(testing::kOwnerAccount)->public_key +
      R"(","wrapping_public_key":"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA","protocol_version":"task-sync-v2",)"
      R"("membership_generation":1,"key_epoch":2})";
  const struct {
    const char* name;
    std::string body;
    std::string signer_reply;
    std::string message;
  } cases[] = {
      {"unordered", page({stored_wire(later, 2), stored_wire(op, 2)}, 2), "",
       "Quillarbor Cloud returned unordered task-sync-v2 operations."},
      {"high water past the page", page({stored_wire(op, 1)}, 2), "",
       "Quillarbor Cloud returned an inconsistent task-sync-v2 high-water mark."},
      {"empty page ahead", page({}, 3), "", "Quillarbor Cloud returned an inconsistent task-sync-v2 high-water mark."},
      {"101 operations", page(hundred_and_one, 1), "",
       "Quillarbor Cloud returned an invalid task-sync-v2 pull response."},
      {"high water of 2^53", page({}, 9007199254740992ULL), "",
       "Quillarbor Cloud returned an invalid task-sync-v2 high-water mark."},
      {"hash one character off", page({edited([&](auto& w) { w.ciphertext_hash = off_by_one; })}, 1), "",
       "Quillarbor Cloud returned an invalid task-sync-v2 operation."},
      {"sequence zero", page({stored_wire(op, 0)}, 0), "", "Task-sync server sequence is outside the uint53 range."},
      {"newer generation", page({edited([](auto& w) { w.membership_generation = 2; })}, 1), "",
       "Quillarbor Cloud returned an invalid task-sync-v2 operation."},
      {"signer on another epoch", page({stored_wire(op, 1)}, 1), signer_on_epoch_2,
       "The task-sync-v2 operation signer does not have the current board binding."},
      {"signature of another operation", page({edited([&](auto& w) { w.signature = later.signature; })}, 1), "",
       "Task-sync-v2 signature verification failed."},
  };
  const std::string pull_path = "/v1/task-shares/" + devices.board_id + "/v2/operations";
  for (const auto& c : cases) {
    devices.board.cloud.script(pull_path, 200, c.body);
    if (!c.signer_reply.empty()) devices.board.cloud.script(signer_path, 200, c.signer_reply);
    auto synced = devices.editor_sync();
    ASSERT_FALSE(synced.has_value()) << c.name;
    EXPECT_EQ(synced.error(), c.message) << c.name;
    EXPECT_EQ(pending_inbox(), 0u) << c.name;
    EXPECT_EQ(editor_cursor().downloaded_high_water, 0) << c.name;
    EXPECT_EQ(devices.editor_rows()[0].title, "Task 1") << c.name;
  }
}

// An operation signed by the owner but sealed under a key that is not the
// board's: every check of the pull passes, the application cannot open it.
remote::QueuedTaskSyncOperation unreadable_title_change(SharedBoardDevices& devices, const std::string& task_id) {
  remote::QueuedTaskSyncOperation unreadable = devices.owner_title_change(task_id, "Never readable");
  const std::string device = devices.owner->credentials.registered_device_id(testing::kOwnerAccount).value();
  const TaskSyncV2StateTask state = devices.owner_state().at(task_id);
  TaskSyncV2EventPayload payload{state.task, state.field_writers, {"title", "updatedAt"}, std::nullopt};
  payload.task.title = "Never readable";
  payload.task.updated_at += 1;
  for (const char* field : {"title", "updatedAt"}) {
    payload.task.field_versions[field] += 1;
    payload.field_writers[field] = {device, unreadable.operation_id};
  }
  auto event = build_local_task_event(devices.board_id, device, unreadable.operation_id,
                                      {1, 1, unreadable.actor_sequence}, "task.fields.patch", std::move(payload));
  EXPECT_TRUE(event.has_value()) << event.error();
  const Key32 wrong_key = Key32(std::span<const unsigned char, 32>(std::array<unsigned char, 32>{9}.data(), 32));
  return seal_signed_operation(*event, wrong_key,
                               devices.owner->credentials.signing_key(testing::kOwnerAccount).value().seed)
      .value();
}

// A row that fails its application stays pending and fails the same way
// each time: nothing after it applies, and nothing of the board is lost.
TEST_F(EditorSyncTest, AnOperationThatCannotBeOpenedStaysPendingAndHoldsBackTheLaterOnes) {
  const std::string first = testing::folder_task(1).id;
  devices.append({unreadable_title_change(devices, first)});
  auto failed = devices.editor_sync();
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(pending_inbox(), 1u);

  devices.append({devices.owner_title_change(first, "Readable")});
  auto again = devices.editor_sync();
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error(), failed.error());
  EXPECT_EQ(pending_inbox(), 2u);
  EXPECT_EQ(devices.editor_rows()[0].title, "Task 1");
  EXPECT_EQ(editor_cursor().applied_high_water, 0);
  EXPECT_EQ(editor_cursor().downloaded_high_water, 2);
}

// A waiting row is read by its own envelope first: a counter no envelope can
// hold answers its own text, not the mismatch with the binding.
TEST_F(EditorSyncTest, APendingRowsEnvelopeIsCheckedBeforeItIsMatchedToTheBinding) {
  devices.append({unreadable_title_change(devices, testing::folder_task(1).id)});
  ASSERT_FALSE(devices.editor_sync().has_value());
  const struct {
    const char* column;
    std::int64_t value;
    std::string message;
  } cases[] = {
      {"key_epoch", -1, "The task-sync key epoch is invalid."},
      {"membership_generation", -1, "The task-sync membership generation is invalid."},
      {"key_epoch", 2, "The durable task-sync-v2 operation does not match this board binding."},
  };
  for (const auto& c : cases) {
    auto edited = devices.editor_db.database()->with_connection([&](storage::Connection& connection) -> Result<void> {
      QZ_TRY_VOID(storage::with_context(
          storage::execute_sql_with_params(connection,
                                           "UPDATE task_sync_inbox SET key_epoch = 1, membership_generation = 1, " +
                                               std::string(c.column) + " = ?1 WHERE state = 'pending'",
                                           c.value),
          "edit: "));
      return {};
    });
    ASSERT_TRUE(edited.has_value()) << edited.error().display();
    auto synced = devices.editor_sync();
    ASSERT_FALSE(synced.has_value()) << c.column;
    EXPECT_EQ(synced.error(), c.message) << c.column << " " << c.value;
    EXPECT_EQ(pending_inbox(), 1u) << c.column;
  }
}

// Each operation fits its own frame; the two long texts together outgrow
// the board's one snapshot, so the batch cannot be stored and applies
// nothing, now or on a later pass.
TEST_F(EditorSyncTest, ABatchThatWouldOverfillTheBoardAppliesNothing) {
  const std::string first = testing::folder_task(1).id;
  const std::string second = testing::folder_task(2).id;
  const std::string long_text(100000, 'x');
  const auto long_details = [&](TaskSyncV2Projection& task) { task.details = long_text; };
  devices.append({devices.owner_field_change(first, "details", long_details),
                  devices.owner_field_change(second, "details", long_details)});
  for (int pass = 0; pass < 2; ++pass) {
    auto refused = devices.editor_sync();
    ASSERT_FALSE(refused.has_value()) << pass;
    EXPECT_EQ(refused.error(), "Task-sync-v2 plaintext does not satisfy the closed collaboration schema.");
    EXPECT_EQ(pending_inbox(), 2u) << pass;
    EXPECT_EQ(editor_cursor().applied_high_water, 0) << pass;
    EXPECT_EQ(devices.editor_rows()[0].details, "") << pass;
  }
  const auto stored = remote::load_task_sync_reconstruction(*devices.editor_db.database(), devices.board_id);
  ASSERT_TRUE(stored.has_value() && stored->has_value());
  EXPECT_EQ((*stored)->high_water, 0);
}

TEST_F(EditorSyncTest, AFailedAcknowledgementIsSentAgainAndDuplicatesNothing) {
  const std::string first = testing::folder_task(1).id;
  devices.append({devices.owner_title_change(first, "Acknowledged later")});
  const std::string cursor_path = "/v1/task-shares/" + devices.board_id + "/cursors/" +
                                  devices.editor->credentials.registered_device_id(testing::kEditorAccount).value();
  devices.board.cloud.script(cursor_path, 503, R"({"error":{"code":"UNAVAILABLE","message":"Try later."}})");
  ASSERT_FALSE(devices.editor_sync().has_value());
  // Applied and stored; only the cloud has not heard of it.
  EXPECT_EQ(devices.editor_rows()[0].title, "Acknowledged later");
  EXPECT_EQ(editor_cursor().applied_high_water, 1);
  EXPECT_EQ(editor_cursor().acknowledged_high_water, 0);

  auto again = devices.editor_sync();
  ASSERT_TRUE(again.has_value()) << again.error();
  EXPECT_EQ(again->downloaded_operations, 0u);
  EXPECT_EQ(editor_cursor().acknowledged_high_water, 1);
  EXPECT_EQ(devices.board.cloud.acknowledged_mark(
                devices.board_id, devices.editor->credentials.registered_device_id(testing::kEditorAccount).value()),
            1u);
  EXPECT_EQ(devices.editor_rows().size(), 3u);
  EXPECT_EQ(pending_inbox(), 0u);
}

TEST_F(EditorSyncTest, AKeyOtherThanTheOnePinnedIsRefused) {
  const std::string first = testing::folder_task(1).id;
  const remote::QueuedTaskSyncOperation op = devices.owner_title_change(first, "Pinned");
  devices.append({op});
  const std::string signer_path = "/v1/task-shares/" + devices.board_id + "/participant-devices/" + op.actor_device_id;
  // The same signing key, another wrapping key: the cloud swapped the record.
  const std::string swapped =
      R"({"device_id":")" + op.actor_device_id + R"(","signing_public_key":")" +
      devices.owner->credentials.signing_key(testing::kOwnerAccount)->public_key +
      R"(","wrapping_public_key":"BBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBA","protocol_version":"task-sync-v2",)"
      R"("membership_generation":1,"key_epoch":1})";
  devices.board.cloud.script(signer_path, 200, swapped);
  auto synced = devices.editor_sync();
  ASSERT_FALSE(synced.has_value());
  EXPECT_NE(synced.error().find("presented keys other than"), std::string::npos) << synced.error();
  EXPECT_EQ(pending_inbox(), 0u);
}

// The board's snapshot and an owner's operation sealed again under `key`
// with the owner's signatures made again, as a device sealing that way would
// have sent them.
struct SealedUnder {
  SharedBoardDevices& devices;
  const Key32& key;

  [[nodiscard]] Key32 epoch_key() const {
    return devices.owner->credentials.load_board_epoch_key(testing::kOwnerAccount, devices.board_id, 1).value();
  }
  [[nodiscard]] Key32 seed() const { return devices.owner->credentials.signing_key(testing::kOwnerAccount)->seed; }

  void reseal_snapshot() const {
    auto wire = json::decode_text<DirectCreateSnapshotWire>(devices.board.cloud.board_snapshot(devices.board_id));
    ASSERT_TRUE(wire.has_value());
    const TaskSyncV2SnapshotHeader header{devices.board_id, wire->creator_device_id, wire->state_hash, wire->asset_refs,
                                          wire->high_water, wire->membership_generation, 1, 2};
    const std::string associated = snapshot_associated_data(header).value();
    const std::string plaintext = open_board_frame(epoch_key(), devices.board_id, 1, associated,
                                                   wire->snapshot_ciphertext, TaskSyncFrameKind::kSnapshot)
                                      .value();
    wire->snapshot_ciphertext =
        seal_task_sync_frame_random_nonce(key, associated, plaintext, TaskSyncFrameKind::kSnapshot).value();
    wire->ciphertext_sha256 = sha256_base64(wire->snapshot_ciphertext);
    wire->signature = sign_board_snapshot(seed(), header, wire->ciphertext_sha256).value();
    devices.board.cloud.set_board_snapshot(devices.board_id, json::encode_text(*wire));
  }

  [[nodiscard]] remote::QueuedTaskSyncOperation reseal(remote::QueuedTaskSyncOperation op) const {
    const TaskSyncV2OperationHeader header{op.shared_project_id,
                                           op.operation_id,
                                           op.actor_device_id,
                                           op.operation_class,
                                           json::decode_text<std::vector<std::string>>(op.asset_refs_json).value(),
                                           static_cast<std::uint64_t>(op.actor_sequence),
                                           static_cast<std::uint64_t>(op.membership_generation),
                                           static_cast<std::uint64_t>(op.key_epoch),
                                           static_cast<std::uint8_t>(op.schema_version)};
    const std::string associated = operation_associated_data(header).value();
    const std::string plaintext =
        open_board_frame(epoch_key(), header.project, 1, associated, op.ciphertext, TaskSyncFrameKind::kData).value();
    op.ciphertext = seal_task_sync_frame_random_nonce(key, associated, plaintext, TaskSyncFrameKind::kData).value();
    op.ciphertext_hash = sha256_base64(op.ciphertext);
    op.signature = sign_task_operation(seed(), header, op.ciphertext_hash).value();
    return op;
  }
};

// Frames under the epoch's frame key, as every device seals them, and under
// the epoch key itself, as desktops sealed them before (a board shared then
// keeps its snapshot and log): the editor joins and follows either.
TEST(EditorSyncFrameKeys, TheEditorReadsFramesUnderTheFrameKeyAndUnderTheEpochKeyItself) {
  for (const bool frame_key : {true, false}) {
    SCOPED_TRACE(frame_key ? "frame key" : "epoch key");
    SharedBoardDevices devices;
    devices.share_and_join(3, false);
    const Key32 epoch_key =
        devices.owner->credentials.load_board_epoch_key(testing::kOwnerAccount, devices.board_id, 1).value();
    const Key32 key = frame_key ? derive_epoch_frame_key(epoch_key, devices.board_id, 1).value() : epoch_key;
    const SealedUnder sealed{devices, key};
    sealed.reseal_snapshot();
    auto joined = devices.bootstrap();
    ASSERT_TRUE(joined.has_value()) << joined.error();
    ASSERT_EQ(devices.editor_rows().size(), 3u);
    EXPECT_EQ(devices.editor_rows()[2].title, "Task 3");

    devices.append({sealed.reseal(devices.owner_title_change(testing::folder_task(1).id, "Renamed"))});
    auto synced = devices.editor_sync();
    ASSERT_TRUE(synced.has_value()) << synced.error();
    EXPECT_EQ(devices.editor_rows()[0].title, "Renamed");
  }
}

TEST_F(EditorSyncTest, BootstrapRefusalsBeforeTheSnapshotIsProvedLeaveNothingInstalled) {
  SharedBoardDevices fresh;
  fresh.share_and_join(1, false);
  const std::string path = "/v1/task-shares/" + fresh.board_id + "/v2/bootstrap";
  auto snapshot = json::decode_text<DirectCreateSnapshotWire>(fresh.board.cloud.board_snapshot(fresh.board_id));
  ASSERT_TRUE(snapshot.has_value());
  auto reply = [&](std::function<void(StoredTaskSyncV2SnapshotWire&)> edit, std::uint64_t high_water = 0) {
    StoredTaskSyncV2SnapshotWire stored{0,
                                        1,
                                        1,
                                        2,
                                        snapshot->snapshot_ciphertext,
                                        snapshot->ciphertext_sha256,
                                        snapshot->state_hash,
                                        snapshot->signature,
                                        snapshot->creator_device_id,
                                        snapshot->asset_refs};
    edit(stored);
    return json::encode_text(TaskSyncV2BootstrapWire{stored, {}, high_water});
  };
  std::string other_hash = snapshot->state_hash;
  other_hash[3] = other_hash[3] == 'A' ? 'B' : 'A';
  const struct {
    std::string body;
    std::string message;
  } cases[] = {
      {R"({"snapshot":null,"operations":[],"high_water":0})",
       "Quillarbor Cloud returned an invalid task-sync response."},
      {reply([](auto&) {}, 9007199254740992ULL), "Quillarbor Cloud returned an invalid task-sync-v2 bootstrap cursor."},
      {reply([](auto& s) { s.high_water = 1; }),
       "Quillarbor Cloud returned an invalid task-sync-v2 bootstrap snapshot."},
      {reply([](auto& s) { s.schema_version = 1; }),
       "Quillarbor Cloud returned an invalid task-sync-v2 bootstrap snapshot."},
      {reply([&](auto& s) { s.state_hash = other_hash; }), "Task-sync-v2 snapshot signature verification failed."},
      {reply([&](auto& s) { s.ciphertext_hash = snapshot->state_hash; }),
       "The task-sync-v2 snapshot ciphertext hash is invalid."},
  };
  for (const auto& c : cases) {
    fresh.board.cloud.script(path, 200, c.body);
    auto joined = fresh.bootstrap();
    ASSERT_FALSE(joined.has_value());
    EXPECT_EQ(joined.error(), c.message);
    EXPECT_FALSE(find_shared_task_board_row(*fresh.editor_db.database(), fresh.board_id).value().has_value())
        << c.message;
  }
  // A cursor that does not close the operations is found once the snapshot,
  // which stands on its own signature, is installed: the board stays usable
  // and its next inbox sync pulls from the snapshot on.
  fresh.board.cloud.script(path, 200, reply([](auto&) {}, 4));
  auto refused = fresh.bootstrap();
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "Quillarbor Cloud returned an inconsistent task-sync-v2 bootstrap cursor.");
  const auto installed = find_shared_task_board_row(*fresh.editor_db.database(), fresh.board_id).value();
  ASSERT_TRUE(installed.has_value());
  EXPECT_EQ(installed->state, "active");
  EXPECT_EQ(installed->last_server_sequence, 0);
  EXPECT_EQ(fresh.editor_rows().size(), 1u);
  auto joined = fresh.bootstrap();
  ASSERT_TRUE(joined.has_value()) << joined.error();
}

}  // namespace editor_sync_test
}  // namespace qz::remote
