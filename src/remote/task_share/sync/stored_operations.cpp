/*
 * Vets operations on their way from the cloud's log to the inbox and from an inbox row to a signed
 * header. verify_queued_operation checks a reply's operation against the local binding without any
 * network call and builds the row. verify_operation_signer rebuilds the header from such a row
 * through operation_header_from_row, looks up the signer's device, checks the signature and pins
 * the keys. The second relies on the first having matched the ciphertext to its hash, because the
 * signature check is given the hash and not the ciphertext.
 */
#include "remote/task_share/sync/stored_operations.hpp"

#include <utility>
#include <vector>

#include "core/app_error.hpp"
#include "core/json/json.hpp"
#include "core/white_space.hpp"
#include "remote/store/device_key_pins.hpp"
#include "remote/task_share/crypto/base64url.hpp"
#include "remote/task_share/crypto/digests.hpp"
#include "remote/task_share/crypto/frames.hpp"
#include "remote/task_share/crypto/identifiers.hpp"
#include "remote/task_share/engine/closed_schema.hpp"
#include "remote/task_share/membership/board_requests.hpp"
#include "remote/task_share/membership/cloud_record_checks.hpp"
#include "remote/task_share/share_lists.hpp"
#include "remote/task_share/task_share_messages.hpp"

namespace qz::remote {
namespace {

constexpr std::string_view kInvalidStoredOperation = "Quillarbor Cloud returned an invalid task-sync-v2 operation.";

}  // namespace

Result<AcceptedStoredOperation, std::string> verify_queued_operation(const StoredTaskSyncV2OperationWire& wire,
                                                                     std::string_view shared_project_id,
                                                                     const storage::SharedTaskBoardBinding& binding) {
  // Shape and range checks come before the comparisons with the binding, and the range checks also
  // make the casts to signed integers further down possible.
  QZ_TRY_VOID(require_canonical_uuid(shared_project_id));
  if (wire.server_sequence < 1 || wire.server_sequence > kLargestTaskSyncInteger) {
    return fail(std::string("Task-sync server sequence is outside the uint53 range."));
  }
  QZ_TRY_VOID(require_canonical_uuid(wire.operation_id));
  QZ_TRY_VOID(require_canonical_uuid(wire.actor_device_id));
  QZ_TRY_VOID(require_safe_integer(wire.membership_generation, "membership generation"));
  QZ_TRY_VOID(require_safe_integer(wire.key_epoch, "key epoch"));
  QZ_TRY_VOID(parse_task_sync_frame(wire.ciphertext, TaskSyncFrameKind::kData));
  // Only the form of the hash is checked here; its value is compared with the ciphertext further
  // down.
  QZ_TRY_VOID(decode_key_32(wire.ciphertext_hash, "operation ciphertext hash"));
  QZ_TRY(std::string signature, decode_task_sync_base64url(wire.signature, "signature"));
  if (!check_asset_reference_list(wire.asset_refs)) return fail(closed_schema_error());
  // The signature must decode to exactly 64 bytes. received_at has to hold more than white space
  // although its value is not kept. The binding itself must be on protocol task-sync-v2 and schema
  // 2.
  if (signature.size() != 64 || trim_white_space(wire.received_at).empty() ||
      binding.protocol_version != "task-sync-v2" || binding.schema_version != 2) {
    return fail(std::string(kInvalidStoredOperation));
  }
  // A negative stored counter is reported as a local fault. Cast first, -1 would become the
  // largest uint64 value, and the mismatch would be blamed on the cloud's operation.
  if (binding.membership_generation < 0) return fail(std::string(kLocalGenerationInvalid));
  if (static_cast<std::uint64_t>(binding.membership_generation) != wire.membership_generation) {
    return fail(std::string(kInvalidStoredOperation));
  }
  if (binding.key_epoch < 0) return fail(std::string(kLocalKeyEpochInvalid));
  // The hash is recomputed from the ciphertext and compared as text. This ties the ciphertext to
  // the signature, which verify_operation_signer checks against the hash alone.
  if (static_cast<std::uint64_t>(binding.key_epoch) != wire.key_epoch || wire.schema_version != 2 ||
      sha256_base64(wire.ciphertext) != wire.ciphertext_hash) {
    return fail(std::string(kInvalidStoredOperation));
  }
  // The board id comes from the caller, since the wire operation carries none; an operation signed
  // for another board therefore yields a header its signature does not fit.
  const TaskSyncV2OperationHeader header{std::string(shared_project_id), wire.operation_id, wire.actor_device_id,
                                         wire.operation_class,           wire.asset_refs,   wire.actor_sequence,
                                         wire.membership_generation,     wire.key_epoch,    wire.schema_version};
  QZ_TRY_VOID(check_operation_header(header));
  QZ_TRY_VOID(require_safe_counter(static_cast<std::int64_t>(wire.actor_sequence), "actor sequence"));
  // Kept as JSON text in the row; operation_header_from_row decodes it again for the header.
  auto refs_json = json::encode_text(wire.asset_refs);
  AcceptedStoredOperation accepted;
  accepted.server_sequence = static_cast<std::int64_t>(wire.server_sequence);
  // Filled by position, so the order must follow the row's members. The closing 2 is the schema
  // version already required of the wire.
  accepted.operation = {std::string(shared_project_id),
                        wire.operation_id,
                        wire.actor_device_id,
                        wire.operation_class,
                        wire.ciphertext,
                        wire.ciphertext_hash,
                        wire.signature,
                        std::move(refs_json),
                        static_cast<std::int64_t>(wire.actor_sequence),
                        static_cast<std::int64_t>(wire.membership_generation),
                        static_cast<std::int64_t>(wire.key_epoch),
                        2};
  return accepted;
}

// Repeats the range checks because the row may come from the database and not straight from
// verify_queued_operation. Nothing is cast to unsigned before its sign is known.
Result<TaskSyncV2OperationHeader, std::string> operation_header_from_row(const remote::QueuedTaskSyncOperation& row) {
  auto refs = json::decode_text<std::vector<std::string>>(row.asset_refs_json);
  if (!refs) return fail(std::string("The task-sync-v2 operation asset references are invalid."));
  if (row.actor_sequence < 0) return fail(std::string("The task-sync operation sequence is invalid."));
  if (row.membership_generation < 0) return fail(std::string("The task-sync membership generation is invalid."));
  if (row.key_epoch < 0) return fail(std::string("The task-sync key epoch is invalid."));
  // The header holds the version in eight bits; without the upper bound a stored 258 would be cut
  // to 2 and pass for the current schema.
  if (row.schema_version < 0 || row.schema_version > 255) return fail(std::string("The task-sync schema is invalid."));
  TaskSyncV2OperationHeader header{row.shared_project_id,
                                   row.operation_id,
                                   row.actor_device_id,
                                   row.operation_class,
                                   std::move(*refs),
                                   static_cast<std::uint64_t>(row.actor_sequence),
                                   static_cast<std::uint64_t>(row.membership_generation),
                                   static_cast<std::uint64_t>(row.key_epoch),
                                   static_cast<std::uint8_t>(row.schema_version)};
  QZ_TRY_VOID(check_operation_header(header));
  return header;
}

// `call`, `row` and the message view are not copied into the coroutine, so they must stay alive
// until it has finished.
boost::asio::awaitable<Result<TaskSyncV2OperationHeader, std::string>> verify_operation_signer(
    const CloudCall& call, std::shared_ptr<storage::Database> database, const remote::QueuedTaskSyncOperation& row,
    std::string_view signer_not_current) {
  QZ_CO_TRY(TaskSyncV2OperationHeader header, operation_header_from_row(row));
  QZ_CO_TRY(ParticipantDeviceBinding signer,
            co_await fetch_participant_device(call, row.shared_project_id, row.actor_device_id));
  // Compared before the signature, so a signer whose binding has moved on gets the caller's own
  // message and not a signature error.
  if (signer.membership_generation != header.generation || signer.key_epoch != header.key_epoch) {
    co_return fail(std::string(signer_not_current));
  }
  // Must precede the pin: keys are pinned only after one of them has verified an operation.
  QZ_CO_TRY_VOID(
      verify_task_operation_signature(signer.signing_public_key, header, row.ciphertext_hash, row.signature));
  // A device keeps for the board the keys its first verified operation was
  // signed with; the cloud only relays and could list other keys later.
  auto pin = [database, row, signer]() -> Result<bool, std::string> {
    auto pinned = remote::pin_task_sync_device_keys(*database, row.shared_project_id, signer.device_id,
                                                     {signer.signing_public_key, signer.wrapping_public_key},
                                                     unix_time_seconds());
    if (!pinned) return fail(pinned.error().display());
    return *pinned;
  };
  // Only failure matters here; the bool a successful pin returns is dropped.
  QZ_CO_TRY_VOID(co_await blocking_step(std::move(pin)));
  co_return header;
}

}  // namespace qz::remote
