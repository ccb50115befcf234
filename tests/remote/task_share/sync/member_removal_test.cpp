// Removing a collaborator from a shared board: the owner moves the board to
// the next membership generation and key epoch in one signed request (the
// loopback cloud verifies the statement), the removed device is shut out,
// the editor who stays receives the new key and reads on. Every refusal
// comes before the cloud is asked; a receipt that does not hold changes
// nothing; a failure after the cloud rotated is finished from the recorded
// receipt, on a retry or at the next start.

#include "remote/task_share/edits/member_removal.hpp"

#include <gtest/gtest.h>

#include "remote/store/pending_rotations.hpp"
#include "remote/task_share/crypto/epoch_key.hpp"
#include "remote/task_share/membership/remove_and_rotate_statement.hpp"
#include "remote/task_share/shared_board_rows.hpp"
#include "shared_board_devices.hpp"

namespace qz::remote {
namespace member_removal_test {

using testing::kEditorAccount;
using testing::kOwnerAccount;
using testing::SharedBoardDevices;

constexpr char kThirdAccount[] = "33333333-3333-4333-8333-333333333333";
constexpr char kThirdMembership[] = "aaaaaaaa-3333-4333-8333-333333333333";

struct MemberRemovalTest : ::testing::Test {
  void SetUp() override { devices.share_and_join(); }

  Result<TaskShareMemberRemovalWire, std::string> remove(const std::string& account) {
    return devices.board.run(remove_task_share_member(devices.owner->context(), devices.owner_locks,
                                                      devices.owner_db.database(), devices.board_id, account,
                                                      &unix_time_seconds));
  }
  storage::SharedTaskBoardBinding owner_binding() {
    return find_shared_task_board_row(*devices.owner_db.database(), devices.board_id).value().value();
  }
  int removal_requests() {
    return devices.board.cloud.count("/v1/task-shares/" + devices.board_id + "/v2/members/" + kEditorAccount +
                                     "/remove-and-rotate");
  }
  std::optional<remote::PendingBoardRotation> pending_rotation() {
    return remote::load_pending_rotation(*devices.owner_db.database(), devices.board_id).value();
  }

  SharedBoardDevices devices;
};

TEST_F(MemberRemovalTest, TheOnlyEditorIsShutOutAndTheOwnerWritesUnderTheNewEpoch) {
  auto removed = remove(kEditorAccount);
  ASSERT_TRUE(removed.has_value()) << removed.error();
  EXPECT_EQ(removed->key_state, "current");
  EXPECT_NE(json::encode_text(*removed).find("\"receiptId\":\""), std::string::npos);
  ASSERT_EQ(removed->member_states.size(), 1u);
  EXPECT_EQ(removed->member_states[0].state, "revoked");
  EXPECT_EQ(removed->member_states[0].member_account_id, kEditorAccount);
  EXPECT_EQ(removed->membership_generation, 2u);
  EXPECT_EQ(removed->key_epoch, 2u);

  const storage::SharedTaskBoardBinding binding = owner_binding();
  EXPECT_EQ(binding.membership_generation, 2);
  EXPECT_EQ(binding.key_epoch, 2);
  EXPECT_EQ(binding.state, "active");
  EXPECT_EQ(devices.board.cloud.board_counters(devices.board_id), (std::pair<std::uint64_t, std::uint64_t>{2, 2}));
  EXPECT_FALSE(pending_rotation().has_value());
  EXPECT_EQ(devices.owner_rows().size(), 3u);
  // The replacement snapshot carries no shared files, so nothing was staged.
  for (const auto& request : devices.board.cloud.requests()) {
    EXPECT_EQ(request.path.find("rotation-staging"), std::string::npos) << request.path;
  }
  // The new epoch's key is the root-derived one, and the owner's next edit
  // goes out under it.
  const Key32 root = devices.owner->credentials.require_owner_project_root(kOwnerAccount, devices.board_id).value();
  EXPECT_EQ(devices.owner->credentials.load_board_epoch_key(kOwnerAccount, devices.board_id, 2).value(),
            derive_board_epoch_key(root, devices.board_id, 2).value());
  project_tasks::ProjectTask edited = devices.owner_rows().front();
  edited.title = "After the rotation";
  ASSERT_TRUE(devices.save(true, edited).has_value());
  auto flushed = devices.owner_flush();
  ASSERT_TRUE(flushed.has_value()) << flushed.error();
  EXPECT_EQ(flushed->accepted_operations, 1u);

  // The removed editor can no longer read the board.
  auto refused = devices.editor_sync();
  ASSERT_FALSE(refused.has_value());
  EXPECT_NE(refused.error().find("HTTP 403"), std::string::npos) << refused.error();
}

TEST_F(MemberRemovalTest, TheEditorWhoStaysGetsTheNewKeyAndReadsOn) {
  auto third = devices.board.device(kThirdAccount);
  devices.board.cloud.add_board_member(devices.board_id,
                                       {kThirdMembership, kThirdAccount, "Fay Third", "editor", "key_pending"});
  ASSERT_TRUE(devices.board.run(request_task_share_key(third->context(), devices.board_id)).has_value());
  ASSERT_EQ(devices.board
                .run(complete_pending_editor_connections(devices.owner->context(), devices.owner_db.database(),
                                                         devices.board_id))
                .value(),
            1u);

  // An edit the editor has not sent yet belongs to the old epoch: the
  // successor board must not carry it, nor wedge on it.
  project_tasks::ProjectTask unsent = devices.editor_rows().front();
  unsent.title = "Written before the rotation";
  ASSERT_TRUE(devices.save(false, unsent).has_value());
  ASSERT_EQ(devices.pending_outbox(false), 1u);

  auto removed = remove(kThirdAccount);
  ASSERT_TRUE(removed.has_value()) << removed.error();
  EXPECT_EQ(removed->key_state, "rotation_required");
  ASSERT_EQ(removed->member_states.size(), 2u);
  for (const TaskShareMemberStateWire& member : removed->member_states) {
    EXPECT_EQ(member.state, member.member_account_id == kThirdAccount ? "revoked" : "key_pending");
  }

  // The editor who stays asks for the new key; the owner seals it; the
  // editor installs the successor board and sees the owner's next change.
  ASSERT_TRUE(devices.board.run(request_task_share_key(devices.editor->context(), devices.board_id)).has_value());
  ASSERT_EQ(devices.board
                .run(complete_pending_editor_connections(devices.owner->context(), devices.owner_db.database(),
                                                         devices.board_id))
                .value(),
            1u);
  auto rejoined = devices.bootstrap();
  ASSERT_TRUE(rejoined.has_value()) << rejoined.error();
  EXPECT_EQ(rejoined->key_epoch, 2);
  EXPECT_EQ(devices.pending_outbox(false), 0u);
  auto flushed = devices.editor_flush();
  ASSERT_TRUE(flushed.has_value()) << flushed.error();
  EXPECT_EQ(flushed->accepted_operations, 0u);
  project_tasks::ProjectTask edited = devices.owner_rows().front();
  edited.title = "Seen by the editor who stayed";
  ASSERT_TRUE(devices.save(true, edited).has_value());
  ASSERT_TRUE(devices.owner_flush().has_value());
  ASSERT_TRUE(devices.editor_sync().has_value());
  bool seen = false;
  for (const auto& row : devices.editor_rows()) seen = seen || row.title == "Seen by the editor who stayed";
  EXPECT_TRUE(seen);
}

TEST_F(MemberRemovalTest, RefusalsComeBeforeAnyCloudWrite) {
  auto set_counters = [&](std::int64_t generation, std::int64_t epoch, std::int64_t high_water) {
    storage::SharedTaskBoardBinding binding = owner_binding();
    binding.membership_generation = generation;
    binding.key_epoch = epoch;
    binding.last_server_sequence = high_water;
    ASSERT_TRUE(storage::upsert_shared_task_board(*devices.owner_db.database(), binding).has_value());
  };
  const std::string members = "/v1/task-shares/" + devices.board_id + "/members";
  struct Case {
    std::string name;
    std::function<void()> arrange;
    std::string member;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"self", [] {}, kOwnerAccount, "The board owner cannot remove themselves. Unshare the board instead."},
      {"upper-case member", [] {}, "22222222-2222-4222-8222-22222222222A",
       "Task-sync identifiers must be canonical lowercase UUIDs."},
      {"roster moved on",
       [&] { devices.board.cloud.script(members, 200, R"({"members":[],"membership_generation":2,"key_epoch":2})"); },
       kEditorAccount, "The board membership changed before removal could begin. Refresh the board and retry."},
      {"not on the board", [] {}, kThirdAccount, "The selected collaborator is no longer on this board."},
      {"unsynchronised", [&] { set_counters(1, 1, 5); }, kEditorAccount,
       "The local V2 board is not synchronized. Sync the board and try again."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange();
    auto refused = remove(c.member);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), c.expected);
    EXPECT_EQ(removal_requests(), 0);
    set_counters(1, 1, 0);
  }

  // A board whose generation and epoch went apart would be rotated in the
  // cloud and then stranded here: refused before the request.
  auto stored = remote::load_task_sync_reconstruction(*devices.owner_db.database(), devices.board_id).value().value();
  stored.membership_generation = 2;
  set_counters(2, 1, 0);
  ASSERT_TRUE(
      remote::persist_board_reconstruction(*devices.owner_db.database(), owner_binding(), devices.owner_rows(), stored)
          .has_value());
  auto apart = remove(kEditorAccount);
  ASSERT_FALSE(apart.has_value());
  EXPECT_EQ(apart.error(), "Task-sync rotation has invalid board state.");
  EXPECT_EQ(removal_requests(), 0);

  // An editor's binding cannot remove anyone.
  auto from_editor = devices.board.run(remove_task_share_member(devices.editor->context(), devices.editor_locks,
                                                                devices.editor_db.database(), devices.board_id,
                                                                kThirdAccount, &unix_time_seconds));
  ASSERT_FALSE(from_editor.has_value());
  EXPECT_EQ(from_editor.error(), "Only the original board owner can remove collaborators.");
}

TEST_F(MemberRemovalTest, AReceiptThatDoesNotHoldChangesNothing) {
  const std::string path =
      "/v1/task-shares/" + devices.board_id + "/v2/members/" + kEditorAccount + "/remove-and-rotate";
  const std::string target = "aaaaaaaa-2222-4222-8222-222222222222";
  auto receipt = [&](std::string_view receipt_id, int high_water, std::string_view key_state) {
    return std::string(R"({"ok":true,)") + std::string(receipt_id) + R"("removed_membership_id":")" + target +
           R"(","high_water":)" + std::to_string(high_water) +
           R"(,"membership_generation":2,"key_epoch":2,"key_state":")" + std::string(key_state) +
           R"(","member_states":[{"membership_id":")" + target + R"(","member_account_id":")" + kEditorAccount +
           R"(","state":"revoked"}]})";
  };
  const std::string id = R"("receipt_id":"bbbbbbbb-0000-4000-8000-000000000001",)";
  struct Case {
    std::string body;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {receipt("", 0, "current"), "Quillarbor Cloud did not return a member-removal receipt."},
      {receipt(id, 1, "current"), "Quillarbor Cloud returned an invalid V2 member-removal result."},
      {receipt(id, 0, "rotation_required"), "Quillarbor Cloud returned an inconsistent V2 member-removal result."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    devices.board.cloud.script(path, 200, c.body);
    auto refused = remove(kEditorAccount);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), c.expected);
    EXPECT_EQ(owner_binding().key_epoch, 1);
    EXPECT_FALSE(pending_rotation().has_value());
  }
}

TEST_F(MemberRemovalTest, AFailureAfterTheCloudRotatedIsFinishedOnRetryAndAtStart) {
  // Another key already verified for the next epoch: the install stops
  // after the cloud has rotated.
  const std::string entry = epoch_key_entry_name(kOwnerAccount, devices.board_id, 2).value();
  ASSERT_TRUE(devices.owner->store->write(kTaskSyncCredentialService, entry, std::string(43, 'A')).has_value());
  auto stopped = remove(kEditorAccount);
  ASSERT_FALSE(stopped.has_value());
  EXPECT_EQ(stopped.error(),
            "A different verified task-board epoch key is already stored locally. Reconnect this shared board before "
            "continuing.");
  EXPECT_EQ(devices.board.cloud.board_counters(devices.board_id), (std::pair<std::uint64_t, std::uint64_t>{2, 2}));
  EXPECT_EQ(owner_binding().key_epoch, 1);
  ASSERT_TRUE(pending_rotation().has_value());

  // Still broken: the retry keeps the record.
  auto again = remove(kEditorAccount);
  ASSERT_FALSE(again.has_value());
  EXPECT_TRUE(pending_rotation().has_value());

  // Mended, then the application starts again: the start finishes it.
  ASSERT_TRUE(devices.owner->store->remove(kTaskSyncCredentialService, entry).has_value());
  auto restarted = devices.board.device(kOwnerAccount);
  auto finished = devices.board.run(finish_pending_rotations(restarted->context(), devices.owner_locks,
                                                             devices.owner_db.database(), &unix_time_seconds));
  ASSERT_TRUE(finished.has_value()) << finished.error();
  EXPECT_EQ(*finished, 1);
  EXPECT_EQ(owner_binding().key_epoch, 2);
  EXPECT_EQ(owner_binding().membership_generation, 2);
  EXPECT_FALSE(pending_rotation().has_value());
  EXPECT_EQ(removal_requests(), 1);
}

TEST_F(MemberRemovalTest, ARetryOfTheSameRemovalAnswersFromTheRecordedReceipt) {
  const std::string entry = epoch_key_entry_name(kOwnerAccount, devices.board_id, 2).value();
  ASSERT_TRUE(devices.owner->store->write(kTaskSyncCredentialService, entry, std::string(43, 'A')).has_value());
  ASSERT_FALSE(remove(kEditorAccount).has_value());
  ASSERT_TRUE(devices.owner->store->remove(kTaskSyncCredentialService, entry).has_value());
  auto retried = remove(kEditorAccount);
  ASSERT_TRUE(retried.has_value()) << retried.error();
  EXPECT_EQ(retried->key_epoch, 2u);
  EXPECT_EQ(owner_binding().key_epoch, 2);
  EXPECT_EQ(removal_requests(), 1);
}

}  // namespace member_removal_test
}  // namespace qz::remote
