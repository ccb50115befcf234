#pragma once
// The owner's signed request to remove one member and move the board to the
// next membership generation and key epoch in one step: the request's
// records (the replacement snapshot sealed under the next epoch's key, the
// editors who stay), their checks, the thirteen-member statement and its
// signature, and the cloud's receipt. The statement binds the removal to the
// counters the owner saw, so the cloud and every remaining device can tell
// who asked for which removal against which board state.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/record.hpp"
#include "core/result.hpp"
#include "remote/task_share/crypto/secret_bytes.hpp"
#include "remote/task_share/sharing/direct_create_wires.hpp"
#include "remote/task_share/task_share_records.hpp"

namespace qz::remote {

// The replacement snapshot travels as a creation snapshot does: the same
// eight members in the same order.
using TaskSyncV2RotationSnapshotUpload = DirectCreateSnapshotWire;

struct TaskSyncV2RemainingEditorBootstrap {
  std::string membership_id;
  std::string member_account_id;
  friend bool operator==(const TaskSyncV2RemainingEditorBootstrap&,
                         const TaskSyncV2RemainingEditorBootstrap&) = default;
};

struct RemoveAndRotateRequest {
  std::string project;
  std::string owner_account;
  std::string member_account;
  std::string owner_device;
  std::string target_membership;
  std::string idempotency_key;
  TaskSyncV2RotationSnapshotUpload replacement_snapshot;
  std::vector<TaskSyncV2RemainingEditorBootstrap> remaining_editor_bootstraps;
  std::uint64_t expected_old_high_water = 0;
  std::uint64_t expected_membership_generation = 0;
  std::uint64_t expected_key_epoch = 0;
};

// The body of the remove-and-rotate call.
struct TaskSyncV2MemberRemovalRequest {
  std::uint8_t v = 2;
  std::string owner_device_id;
  std::string target_membership_id;
  std::uint64_t expected_old_high_water = 0;
  std::uint64_t expected_membership_generation = 0;
  std::uint64_t expected_key_epoch = 0;
  TaskSyncV2RotationSnapshotUpload replacement_snapshot;
  std::vector<TaskSyncV2RemainingEditorBootstrap> remaining_editor_bootstraps;
  std::string signature;
};

inline constexpr std::string_view kClosedCollaborationSchema =
    "Task-sync-v2 plaintext does not satisfy the closed collaboration schema.";

// Every refusal is kClosedCollaborationSchema.
[[nodiscard]] Result<void, std::string> validate_remove_and_rotate(const RemoveAndRotateRequest& request);
[[nodiscard]] Result<json::Object, std::string> build_remove_and_rotate_statement(
    const RemoveAndRotateRequest& request);
// The 86-character signature over the statement label and the statement's
// canonical bytes.
[[nodiscard]] Result<std::string, std::string> sign_remove_and_rotate(const Key32& signing_seed,
                                                                      const RemoveAndRotateRequest& request);

// Unpadded Base64url of exactly 64 bytes.
[[nodiscard]] Result<void, std::string> require_signature_text(std::string_view text);

// What the receipt must say about the removal the owner asked for.
struct ExpectedMemberRemoval {
  std::string target_membership_id;
  std::string member_account_id;
  std::vector<TaskSyncV2RemainingEditorBootstrap> remaining_editors;
  std::uint64_t high_water = 0;
  std::uint64_t membership_generation = 0;  // the new one
  std::uint64_t key_epoch = 0;              // the new one
};

// The receipt's checks, in order: its id, its values, each member state,
// then the member states against the expected ones and the key state
// against their number. The receipt with its member states sorted.
[[nodiscard]] Result<TaskShareMemberRemovalWire, std::string> check_member_removal_receipt(
    const TaskShareMemberRemovalWire& receipt, const ExpectedMemberRemoval& expected);

}  // namespace qz::remote

namespace qz::json {

template <>
struct RecordTraits<remote::TaskSyncV2RemainingEditorBootstrap> {
  using R = remote::TaskSyncV2RemainingEditorBootstrap;
  static constexpr std::string_view name = "TaskSyncV2RemainingEditorBootstrap";
  static constexpr bool deny_unknown_fields = true;
  static constexpr auto fields =
      std::make_tuple(field("membership_id", &R::membership_id), field("member_account_id", &R::member_account_id));
};

template <>
struct RecordTraits<remote::TaskSyncV2MemberRemovalRequest> {
  using R = remote::TaskSyncV2MemberRemovalRequest;
  static constexpr std::string_view name = "TaskSyncV2MemberRemovalRequest";
  static constexpr auto fields = std::make_tuple(
      field("v", &R::v), field("owner_device_id", &R::owner_device_id),
      field("target_membership_id", &R::target_membership_id),
      field("expected_old_high_water", &R::expected_old_high_water),
      field("expected_membership_generation", &R::expected_membership_generation),
      field("expected_key_epoch", &R::expected_key_epoch), field("replacement_snapshot", &R::replacement_snapshot),
      field("remaining_editor_bootstraps", &R::remaining_editor_bootstraps), field("signature", &R::signature));
};

}  // namespace qz::json
