/*
 * Answers the pending key requests of one shared board by sealing the board's epoch key to each
 * requesting device and uploading the envelopes. The public coroutine loads the local binding,
 * lists and validates the requests, then hands their ids one at a time to distribute_epoch_key,
 * which loads the binding, the account and the request list anew. From there the order matters:
 * counters and device bindings are compared and the editor's keys are pinned before secrets are
 * loaded and the key is sealed. The first failure ends the whole run.
 */
#include "remote/task_share/membership/pending_connections.hpp"

#include <chrono>
#include <optional>
#include <utility>

#include "remote/store/device_key_pins.hpp"
#include "remote/task_share/client/task_sync_request.hpp"
#include "remote/task_share/crypto/digests.hpp"
#include "remote/task_share/crypto/epoch_key.hpp"
#include "remote/task_share/crypto/identifiers.hpp"
#include "remote/task_share/crypto/key_envelope.hpp"
#include "remote/task_share/membership/board_requests.hpp"
#include "remote/task_share/membership/cloud_record_checks.hpp"
#include "remote/task_share/shared_board_rows.hpp"
#include "remote/task_share/task_share_messages.hpp"
#include "storage/database.hpp"

namespace qz::remote {
namespace {

using storage::SharedTaskBoardBinding;

constexpr std::string_view kBindingNotStored = "This shared-board binding is not stored locally.";

Result<void, std::string> refused(std::string_view sentence) { return fail(std::string(sentence)); }

boost::asio::awaitable<Result<SharedTaskBoardBinding, std::string>> load_binding(
    std::shared_ptr<storage::Database> database, std::string shared_project_id) {
  auto find = [database, shared_project_id] { return find_shared_task_board_row(*database, shared_project_id); };
  QZ_CO_TRY(std::optional<SharedTaskBoardBinding> row, co_await blocking_step(std::move(find)));
  if (!row) co_return fail(std::string(kBindingNotStored));
  co_return std::move(*row);
}

std::int64_t unix_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

bool is_active_owner(const SharedTaskBoardBinding& binding) {
  return binding.role == "owner" && binding.state == "active";
}

// The board's current counter pair, which must be one value: the epoch key
// is derived for the generation the members were verified at.
Result<std::uint64_t, std::string> current_key_epoch(const SharedTaskBoardBinding& binding) {
  // Checked here as well as in the public coroutine, because the binding is loaded again for each
  // request and may have changed in between.
  if (!is_active_owner(binding))
    return fail(std::string("Only the active original board owner can distribute an epoch key."));
  // Negative values are refused before the casts: -1 would otherwise become 18446744073709551615
  // as an unsigned number.
  if (binding.membership_generation < 0) return fail(std::string(kLocalGenerationInvalid));
  if (binding.key_epoch < 0) return fail(std::string(kLocalKeyEpochInvalid));
  const auto generation = static_cast<std::uint64_t>(binding.membership_generation);
  const auto epoch = static_cast<std::uint64_t>(binding.key_epoch);
  QZ_TRY_VOID(require_safe_integer(generation, "membership generation"));
  QZ_TRY_VOID(require_safe_integer(epoch, "key epoch"));
  // With both counters at 4 the result is 4; a generation of 5 beside an epoch of 4 is refused.
  if (generation != epoch) return fail(std::string("The local shared-board generation and key epoch do not match."));
  return epoch;
}

// The two ids are taken by reference, so the caller must keep the strings alive until this
// coroutine finishes. The public coroutine does so by awaiting each call while its own id and
// request list are still in its frame.
boost::asio::awaitable<Result<void, std::string>> distribute_epoch_key(TaskShareContext context,
                                                                       std::shared_ptr<storage::Database> database,
                                                                       const std::string& shared_project_id,
                                                                       const std::string& key_request_id) {
  QZ_CO_TRY_VOID(require_canonical_uuid(shared_project_id));
  QZ_CO_TRY_VOID(require_canonical_uuid(key_request_id));
  QZ_CO_TRY(SharedTaskBoardBinding binding, co_await load_binding(database, shared_project_id));
  QZ_CO_TRY(std::uint64_t key_epoch, current_key_epoch(binding));
  QZ_CO_TRY(cloud::CloudAccount account, co_await signed_in_account(context));
  auto read_device = [context, account_id = account.account_id] {
    return context.credentials.registered_device_id(account_id);
  };
  QZ_CO_TRY(std::string sender_device, co_await blocking_step(std::move(read_device)));
  QZ_CO_TRY(CloudCall call, co_await begin_cloud_call(context));
  QZ_CO_TRY(TaskShareKeyRequestsWire listed, co_await fetch_task_share_key_requests(call, shared_project_id));
  // The pointer refers into listed, which lives in this coroutine until it ends. Without a match
  // it stays null and the request is refused; if an id appeared twice, the later entry would be
  // used.
  const TaskShareKeyRequestWire* request = nullptr;
  for (const auto& candidate : listed.requests) {
    if (candidate.key_request_id == key_request_id) request = &candidate;
  }
  if (request == nullptr) co_return refused("That editor key request is no longer pending.");
  QZ_CO_TRY_VOID(validate_key_request(*request));
  if (request->key_epoch != key_epoch)
    co_return refused("The editor key request belongs to a different task-board epoch.");
  // The cast cannot wrap, because current_key_epoch has already refused a negative generation for
  // this same binding.
  const auto generation = static_cast<std::uint64_t>(binding.membership_generation);
  QZ_CO_TRY(ParticipantDeviceBinding editor,
            co_await fetch_participant_device(call, shared_project_id, request->recipient_device_id));
  // The request and the device binding are separate answers from the cloud. Both public keys must
  // agree between them and both counters must equal the local ones, or the key could be sealed for
  // a device state the board no longer has.
  if (editor.membership_generation != generation || editor.key_epoch != key_epoch ||
      editor.signing_public_key != request->recipient_signing_public_key ||
      editor.wrapping_public_key != request->recipient_wrapping_public_key) {
    co_return refused("The editor device no longer has the verified current key binding.");
  }
  // The cloud may list other keys for the same device later; the keys this
  // envelope is sealed to are the ones the device keeps for this board.
  auto pin = [database, shared_project_id, editor, now = unix_now()]() -> Result<bool, std::string> {
    auto pinned = remote::pin_task_sync_device_keys(*database, shared_project_id, editor.device_id,
                                                     {editor.signing_public_key, editor.wrapping_public_key}, now);
    if (!pinned) return fail(pinned.error().display());
    return *pinned;
  };
  QZ_CO_TRY_VOID(co_await blocking_step(std::move(pin)));
  QZ_CO_TRY(ParticipantDeviceBinding owner, co_await fetch_participant_device(call, shared_project_id, sender_device));
  if (owner.membership_generation != generation || owner.key_epoch != key_epoch) {
    co_return refused("This owner device no longer has the verified current key binding.");
  }
  const KeyEnvelopeHeader header{shared_project_id, request->recipient_device_id, sender_device, key_epoch, 1};
  // Project root, epoch key and device secrets are loaded and used within this one step, and the
  // sealed envelope is what comes back to the coroutine. The recipient key is the one from the
  // device binding compared above.
  auto seal = [context, account_id = account.account_id, header,
               recipient_key = editor.wrapping_public_key]() -> Result<SealedKeyEnvelope, std::string> {
    QZ_TRY(Key32 root, context.credentials.require_owner_project_root(account_id, header.project));
    QZ_TRY(Key32 epoch_key, derive_board_epoch_key(root, header.project, header.key_epoch));
    QZ_TRY(Key32 wrapping, context.credentials.wrapping_secret(account_id));
    QZ_TRY(TaskSyncSigningKey signing, context.credentials.signing_key(account_id));
    return seal_epoch_key_envelope(wrapping, signing.seed, recipient_key, header, epoch_key);
  };
  QZ_CO_TRY(SealedKeyEnvelope envelope, co_await blocking_step(std::move(seal)));
  TaskSyncKeyEnvelopeUploadRequest body{request->recipient_device_id, sender_device, envelope.frame, envelope.signature,
                                        envelope.ciphertext_hash};
  QZ_CO_TRY(TaskSyncKeyEnvelopeUploadedWire uploaded,
            co_await task_sync_call<TaskSyncKeyEnvelopeUploadedWire>(
                call.endpoints, "POST", "/v1/task-shares/" + shared_project_id + "/key-envelopes", call.access_token,
                json::encode_text(body)));
  // The answer must name the epoch that was sealed. A refusal here comes after the POST was sent,
  // so an error does not prove that the cloud kept nothing.
  if (!uploaded.ok || uploaded.key_epoch != key_epoch) {
    co_return refused("Quillarbor Cloud returned an invalid task-board key-envelope result.");
  }
  co_return Result<void, std::string>{};
}

}  // namespace

boost::asio::awaitable<Result<std::uint64_t, std::string>> complete_pending_editor_connections(
    TaskShareContext context, std::shared_ptr<storage::Database> database, std::string shared_project_id) {
  QZ_CO_TRY_VOID(require_canonical_uuid(shared_project_id));
  QZ_CO_TRY(SharedTaskBoardBinding binding, co_await load_binding(database, shared_project_id));
  if (!is_active_owner(binding)) co_return std::uint64_t{0};
  QZ_CO_TRY(CloudCall call, co_await begin_cloud_call(context));
  QZ_CO_TRY(TaskShareKeyRequestsWire listed, co_await fetch_task_share_key_requests(call, shared_project_id));
  for (const auto& request : listed.requests) QZ_CO_TRY_VOID(validate_key_request(request));
  // Each answer checks the board's counters and both devices again just
  // before it seals.
  std::uint64_t uploaded = 0;
  // Requests are handled one after another, and the first error leaves the coroutine. If the
  // second of three fails, the first envelope is already uploaded, the third is not tried, and the
  // caller receives the error instead of a count of 1.
  for (const auto& request : listed.requests) {
    QZ_CO_TRY_VOID(co_await distribute_epoch_key(context, database, shared_project_id, request.key_request_id));
    ++uploaded;
  }
  co_return uploaded;
}

}  // namespace qz::remote
