/*
 * Builds and signs the statement that removes one board member and rotates the board's key, and
 * checks the cloud's receipt for it. On the way out, signing builds the statement and building
 * validates the request, so an invalid request yields neither statement nor signature. On the way
 * back, the receipt is compared with the expected removal, first value by value and then as a
 * sorted list of member states. Request failures share one schema text, while the receipt checks
 * have texts of their own. Nothing is kept between calls.
 */
#include "remote/task_share/membership/remove_and_rotate_statement.hpp"

#include <algorithm>
#include <tuple>
#include <utility>

#include "core/json/json.hpp"
#include "remote/task_share/crypto/base64url.hpp"
#include "remote/task_share/crypto/device_keys.hpp"
#include "remote/task_share/crypto/digests.hpp"
#include "remote/task_share/crypto/frames.hpp"
#include "remote/task_share/crypto/identifiers.hpp"
#include "remote/task_share/crypto/task_sync_labels.hpp"
#include "remote/task_share/engine/closed_schema.hpp"
#include "remote/task_share/engine/signed_headers.hpp"
#include "remote/task_share/member_key_states.hpp"

namespace qz::remote {
namespace {

constexpr std::string_view kInvalidRemovalResult = "Quillarbor Cloud returned an invalid V2 member-removal result.";
constexpr std::string_view kInconsistentRemovalResult =
    "Quillarbor Cloud returned an inconsistent V2 member-removal result.";

bool is_digest_text(std::string_view text) { return decode_key_32(text, "digest").has_value(); }

// Every inner check collapses into the one schema text: which rule broke is
// no business of the caller's.
bool request_holds(const RemoveAndRotateRequest& request) {
  for (std::string_view id : {std::string_view(request.project), std::string_view(request.owner_account),
                              std::string_view(request.member_account), std::string_view(request.owner_device),
                              std::string_view(request.target_membership), std::string_view(request.idempotency_key)}) {
    if (!is_canonical_uuid(id)) return false;
  }
  // The next value of each counter must still be a valid counter.
  constexpr std::uint64_t kLargestRotatable = kLargestTaskSyncInteger - 1;
  // The high-water mark may sit at the maximum and may be 0, because the removal carries it over
  // unchanged instead of raising it.
  if (request.expected_membership_generation < 1 || request.expected_membership_generation > kLargestRotatable ||
      request.expected_key_epoch < 1 || request.expected_key_epoch > kLargestRotatable ||
      request.expected_old_high_water > kLargestTaskSyncInteger) {
    return false;
  }
  const TaskSyncV2RotationSnapshotUpload& snapshot = request.replacement_snapshot;
  // The ciphertext hash is recomputed from snapshot_ciphertext itself, so the stated hash cannot
  // belong to another snapshot. The state hash is checked for its form alone.
  if (!is_canonical_uuid(snapshot.creator_device_id) ||
      !parse_task_sync_frame(snapshot.snapshot_ciphertext, TaskSyncFrameKind::kSnapshot) ||
      !is_digest_text(snapshot.state_hash) || !is_digest_text(snapshot.ciphertext_sha256) ||
      snapshot.ciphertext_sha256 != sha256_base64(snapshot.snapshot_ciphertext) || snapshot.membership_generation < 1 ||
      snapshot.membership_generation > kLargestTaskSyncInteger || snapshot.high_water > kLargestTaskSyncInteger ||
      !require_signature_text(snapshot.signature) || !check_asset_reference_list(snapshot.asset_refs)) {
    return false;
  }
  // Ties the snapshot to this request: made by the owner device, one generation ahead, at the same
  // high-water mark. With an expected generation of 7 and a mark of 120, it must carry 8 and 120.
  if (snapshot.creator_device_id != request.owner_device ||
      snapshot.membership_generation != request.expected_membership_generation + 1 ||
      snapshot.high_water != request.expected_old_high_water) {
    return false;
  }
  const std::string* previous = nullptr;
  for (const TaskSyncV2RemainingEditorBootstrap& editor : request.remaining_editor_bootstraps) {
    // Membership ids must rise strictly, which rules out duplicates and leaves one valid order for
    // a given set of editors. Ids starting with 1 then 2 pass; 2 then 1, or the same id twice,
    // fail. The removed member may not appear, and an empty list passes.
    if (!is_canonical_uuid(editor.membership_id) || !is_canonical_uuid(editor.member_account_id) ||
        editor.membership_id == request.target_membership ||
        (previous != nullptr && !(*previous < editor.membership_id))) {
      return false;
    }
    previous = &editor.membership_id;
  }
  return true;
}

}  // namespace

Result<void, std::string> validate_remove_and_rotate(const RemoveAndRotateRequest& request) {
  if (!request_holds(request)) return fail(std::string(kClosedCollaborationSchema));
  return {};
}

Result<json::Object, std::string> build_remove_and_rotate_statement(const RemoveAndRotateRequest& request) {
  QZ_TRY_VOID(validate_remove_and_rotate(request));
  // The expected counters are those before the removal; the generation after it appears inside
  // replacement_snapshot.
  return json::Object{
      {"expected_key_epoch", json::Value(request.expected_key_epoch)},
      {"expected_membership_generation", json::Value(request.expected_membership_generation)},
      {"expected_old_high_water", json::Value(request.expected_old_high_water)},
      {"idempotency_key", json::Value(request.idempotency_key)},
      {"member_account", json::Value(request.member_account)},
      {"owner_account", json::Value(request.owner_account)},
      {"owner_device", json::Value(request.owner_device)},
      {"project", json::Value(request.project)},
      {"remaining_editor_bootstraps", json::encode(request.remaining_editor_bootstraps)},
      {"replacement_snapshot", json::encode(request.replacement_snapshot)},
      {"schema", json::Value(std::uint64_t{2})},
      {"target_membership", json::Value(request.target_membership)},
      {"v", json::Value(std::uint64_t{2})},
  };
}

Result<std::string, std::string> sign_remove_and_rotate(const Key32& signing_seed,
                                                        const RemoveAndRotateRequest& request) {
  QZ_TRY(json::Object statement, build_remove_and_rotate_statement(request));
  auto message = signing_message(kMemberRemoveAndRotateLabel, statement);
  if (!message) return fail(std::string(kClosedCollaborationSchema));
  // An Ed25519 signature has 64 bytes: 63 of them give 84 characters and the last one gives 2,
  // hence 86 without padding.
  return base64url_encode(ed25519_sign(signing_seed, *message));
}

Result<void, std::string> require_signature_text(std::string_view text) {
  // Tests the form alone; no key takes part and no signature is verified here.
  auto decoded = decode_task_sync_base64url(text, "signature");
  if (!decoded || decoded->size() != 64) return fail(std::string(kClosedCollaborationSchema));
  return {};
}

Result<TaskShareMemberRemovalWire, std::string> check_member_removal_receipt(const TaskShareMemberRemovalWire& receipt,
                                                                             const ExpectedMemberRemoval& expected) {
  if (!receipt.receipt_id) return fail(std::string("Quillarbor Cloud did not return a member-removal receipt."));
  QZ_TRY_VOID(require_canonical_uuid(*receipt.receipt_id));
  // Either key state is accepted at this point; which of the two is right depends on the number of
  // members and is decided at the end.
  if (!receipt.ok || receipt.removed_membership_id != expected.target_membership_id ||
      receipt.high_water != expected.high_water || receipt.membership_generation != expected.membership_generation ||
      receipt.key_epoch != expected.key_epoch ||
      (receipt.key_state != "current" && receipt.key_state != "rotation_required")) {
    return fail(std::string(kInvalidRemovalResult));
  }
  for (const TaskShareMemberStateWire& member : receipt.member_states) {
    QZ_TRY_VOID(require_canonical_uuid(member.membership_id));
    QZ_TRY_VOID(require_canonical_uuid(member.member_account_id));
    if (member.state != "key_pending" && member.state != "revoked") return fail(std::string(kInvalidRemovalResult));
  }
  // Collects the editors who stay, so that the expected list can be built from them plus the
  // removed member as revoked.
  std::vector<std::pair<std::string, std::string>> staying;
  for (const TaskSyncV2RemainingEditorBootstrap& editor : expected.remaining_editors) {
    staying.emplace_back(editor.membership_id, editor.member_account_id);
  }
  std::vector<TaskShareMemberStateWire> wanted = key_pending_member_states(staying);
  wanted.push_back({expected.target_membership_id, expected.member_account_id, "revoked"});
  TaskShareMemberRemovalWire checked = receipt;
  const auto by_ids_then_state = [](const TaskShareMemberStateWire& a, const TaskShareMemberStateWire& b) {
    return std::tie(a.membership_id, a.member_account_id, a.state) <
           std::tie(b.membership_id, b.member_account_id, b.state);
  };
  // Both lists are sorted by the same three fields, so the order in which the cloud lists the
  // members has no effect on the comparison.
  std::sort(wanted.begin(), wanted.end(), by_ids_then_state);
  std::sort(checked.member_states.begin(), checked.member_states.end(), by_ids_then_state);
  const auto same = [](const TaskShareMemberStateWire& a, const TaskShareMemberStateWire& b) {
    return a.membership_id == b.membership_id && a.member_account_id == b.member_account_id && a.state == b.state;
  };
  // A matching list of one holds just the removed member, so nobody is left to wait for a new key.
  // With two editors staying, the list has three entries and rotation_required is expected.
  const std::string_view wanted_key_state = checked.member_states.size() == 1 ? "current" : "rotation_required";
  // The four-iterator form of std::equal also returns false for lists of different lengths, so a
  // missing, extra or repeated member is refused. An empty list fails too, since wanted holds at
  // least the removed member.
  if (!std::equal(wanted.begin(), wanted.end(), checked.member_states.begin(), checked.member_states.end(), same) ||
      checked.key_state != wanted_key_state) {
    return fail(std::string(kInconsistentRemovalResult));
  }
  return checked;
}

}  // namespace qz::remote
