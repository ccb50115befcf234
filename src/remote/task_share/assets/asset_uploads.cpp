/*
 * Uploads each asset by sending its chunks in order, checking its manifest digest and then sending
 * its finalize, and stops at the first step that fails. send_chunk and send_finalize build the
 * family's path and body, derive the step's idempotency key, hand the encoded body to post and
 * compare the receipt with what was sent. post turns a failed request into the family's text
 * through request_failure, while a reply that arrives but does not match gets one of the receipt
 * texts. Nothing is kept between calls.
 */
#include "remote/task_share/assets/asset_uploads.hpp"

#include "core/white_space.hpp"
#include "remote/task_share/assets/asset_idempotency.hpp"
#include "remote/task_share/assets/asset_wires.hpp"
#include "remote/task_share/client/task_sync_request.hpp"
#include "remote/task_share/crypto/digests.hpp"
#include "remote/task_share/crypto/identifiers.hpp"
#include "remote/task_share/membership/cloud_record_checks.hpp"

namespace qz::remote {
namespace {

constexpr std::string_view kBoardChunkRefused = "Quillarbor Cloud did not accept an encrypted task attachment chunk.";
constexpr std::string_view kBoardReceiptInvalid = "Quillarbor Cloud returned an invalid encrypted attachment receipt.";
constexpr std::string_view kCreationReceiptInvalid =
    "Quillarbor Cloud returned an invalid encrypted board-creation receipt. No board was created.";
constexpr std::string_view kRotationReceiptInvalid =
    "Quillarbor Cloud returned an invalid encrypted member-removal staging receipt. No collaborator was removed.";

// Expiry times are tested only for being present, so a text of nothing but white space counts as
// missing and the time itself is not parsed.
bool blank(std::string_view text) { return trim_white_space(text).empty(); }

// A failed request as the family reports it.
std::string request_failure(AssetUploadFamily family, const TaskSyncRequestError& error) {
  const std::string text = error.display();
  switch (family) {
    case AssetUploadFamily::kBoard:
      return text;
    case AssetUploadFamily::kCreationStaging:
      // The status is found by searching the displayed text, so this branch depends on display()
      // writing "HTTP 404" in just that form; other failures get the general text with the details
      // added.
      if (text.find("HTTP 404") != std::string::npos) {
        return "Quillarbor Cloud is not ready for direct encrypted board creation. Update Quillarbor Cloud, then try "
               "sharing again. No board was created.";
      }
      return "Quillarbor could not prepare every encrypted task file and image. No shared board was created. " + text;
    case AssetUploadFamily::kRotationStaging:
      if (text.find("HTTP 404") != std::string::npos) {
        return "Quillarbor Cloud is not ready to rotate encrypted shared-board files. Refresh the board, then retry. "
               "No collaborator was removed.";
      }
      return "Quillarbor could not re-encrypt every shared task file and image for the updated member list. No "
             "collaborator was removed. " +
             text;
  }
  return text;
}

// The board id stands before "v2" for an existing board and a rotation, but after "v2/staging" for
// a creation. send_chunk adds "/chunks/0" for the first chunk, and send_finalize adds "/finalize".
std::string asset_path(const AssetUploadTarget& target, const std::string& asset_id) {
  switch (target.family) {
    case AssetUploadFamily::kBoard:
      return "/v1/task-shares/" + target.board + "/v2/assets/" + asset_id;
    case AssetUploadFamily::kCreationStaging:
      return "/v1/task-shares/v2/staging/" + target.board + "/assets/" + asset_id;
    case AssetUploadFamily::kRotationStaging:
      return "/v1/task-shares/" + target.board + "/v2/rotation-staging/assets/" + asset_id;
  }
  return {};
}

// Holds references to its arguments while the request is suspended, so they must outlive the
// await; only the body is taken by value.
template <class Reply>
boost::asio::awaitable<Result<Reply, std::string>> post(const CloudCall& call, const AssetUploadTarget& target,
                                                        const std::string& path, std::string body) {
  auto reply = co_await send_task_sync_request<Reply>(call.endpoints, "POST", path, call.access_token, std::move(body));
  if (!reply) co_return fail(request_failure(target.family, reply.error()));
  co_return std::move(*reply);
}

boost::asio::awaitable<Result<void, std::string>> send_chunk(const CloudCall& call, const AssetUploadTarget& target,
                                                             const std::string& asset_id, std::uint64_t ordinal,
                                                             const std::string& frame) {
  const std::string path = asset_path(target, asset_id) + "/chunks/" + std::to_string(ordinal);
  const std::string hash = sha256_base64(frame);
  if (target.family == AssetUploadFamily::kCreationStaging) {
    // The bodies are filled by position, so the values must follow the member order of the wire
    // struct; frame and hash are both strings, and a swap would still compile.
    const StagedAssetChunkRequest body{target.device_id, frame, hash,
                                       derive_idempotency_key(asset_id, "direct-create-stage-chunk", ordinal)};
    QZ_CO_TRY(TaskSyncV2DirectCreateAssetChunkUploadedWire reply,
              co_await post<TaskSyncV2DirectCreateAssetChunkUploadedWire>(call, target, path, json::encode_text(body)));
    // A creation receipt must also name the sending device. The reply's idempotent flag is left
    // unread, so a repeated chunk passes by the same checks as a new one.
    if (!reply.accepted || blank(reply.expires_at) || reply.task_sync_device_id != target.device_id) {
      co_return fail(std::string(kCreationReceiptInvalid));
    }
    co_return Result<void, std::string>{};
  }
  const bool rotation = target.family == AssetUploadFamily::kRotationStaging;
  // Each family has its own label, so the same chunk of the same asset gets different keys in a
  // board upload and a rotation: the first chunk's hashed text ends in "/chunk/0" or
  // "/rotation-stage-chunk/0".
  const AssetChunkRequest body{target.device_id,
                               target.membership_generation,
                               target.key_epoch,
                               frame,
                               hash,
                               derive_idempotency_key(asset_id, rotation ? "rotation-stage-chunk" : "chunk", ordinal)};
  if (rotation) {
    QZ_CO_TRY(TaskSyncV2RotationStageChunkUploadedWire reply,
              co_await post<TaskSyncV2RotationStageChunkUploadedWire>(call, target, path, json::encode_text(body)));
    if (!reply.accepted || blank(reply.expires_at)) co_return fail(std::string(kRotationReceiptInvalid));
    co_return Result<void, std::string>{};
  }
  QZ_CO_TRY(TaskSyncV2AssetChunkUploadedWire reply,
            co_await post<TaskSyncV2AssetChunkUploadedWire>(call, target, path, json::encode_text(body)));
  if (!reply.accepted) co_return fail(std::string(kBoardChunkRefused));
  co_return Result<void, std::string>{};
}

// The asset id goes out as the manifest's digest as well; this holds because
// upload_encrypted_assets has just compared the two. The key takes no ordinal, as an asset has one
// finalize.
boost::asio::awaitable<Result<void, std::string>> send_finalize(const CloudCall& call, const AssetUploadTarget& target,
                                                                const EncryptedTaskAsset& asset) {
  const std::string path = asset_path(target, asset.asset_id) + "/finalize";
  const std::uint64_t chunks = asset.chunk_ciphertexts.size();
  const std::string& manifest = asset.manifest_ciphertext;
  if (target.family == AssetUploadFamily::kCreationStaging) {
    const StagedAssetFinalizeRequest body{target.device_id, manifest, asset.asset_id, chunks,
                                          derive_idempotency_key(asset.asset_id, "direct-create-stage-finalize")};
    QZ_CO_TRY(TaskSyncV2DirectCreateAssetFinalizedWire reply,
              co_await post<TaskSyncV2DirectCreateAssetFinalizedWire>(call, target, path, json::encode_text(body)));
    // The receipt must give back the same id and chunk count, so a reply that counts two chunks
    // where three were sent is refused.
    if (reply.asset_id != asset.asset_id || reply.state != "staged" || reply.chunk_count != chunks ||
        blank(reply.expires_at) || reply.task_sync_device_id != target.device_id) {
      co_return fail(std::string(kCreationReceiptInvalid));
    }
    co_return Result<void, std::string>{};
  }
  const bool rotation = target.family == AssetUploadFamily::kRotationStaging;
  const AssetFinalizeRequest body{
      target.device_id,
      target.membership_generation,
      target.key_epoch,
      manifest,
      asset.asset_id,
      chunks,
      derive_idempotency_key(asset.asset_id, rotation ? "rotation-stage-finalize" : "finalize")};
  if (rotation) {
    QZ_CO_TRY(TaskSyncV2RotationStageFinalizedWire reply,
              co_await post<TaskSyncV2RotationStageFinalizedWire>(call, target, path, json::encode_text(body)));
    if (reply.asset_id != asset.asset_id || reply.state != "staged" || reply.chunk_count != chunks ||
        blank(reply.expires_at)) {
      co_return fail(std::string(kRotationReceiptInvalid));
    }
    co_return Result<void, std::string>{};
  }
  QZ_CO_TRY(TaskSyncV2AssetFinalizedWire reply,
            co_await post<TaskSyncV2AssetFinalizedWire>(call, target, path, json::encode_text(body)));
  // A board's own store must answer "finalized" where the staging families answer "staged", and
  // its receipt has no expiry to check.
  if (reply.asset_id != asset.asset_id || reply.state != "finalized" || reply.chunk_count != chunks) {
    co_return fail(std::string(kBoardReceiptInvalid));
  }
  co_return Result<void, std::string>{};
}

}  // namespace

// An empty list succeeds without a request. A failure leaves the steps already sent as they are; a
// new call with the same assets starts again from the first chunk and sends the same keys. The
// three references must stay valid until the coroutine ends.
boost::asio::awaitable<Result<void, std::string>> upload_encrypted_assets(
    const CloudCall& call, const AssetUploadTarget& target, const std::vector<EncryptedTaskAsset>& assets) {
  for (const EncryptedTaskAsset& asset : assets) {
    for (std::size_t ordinal = 0; ordinal < asset.chunk_ciphertexts.size(); ++ordinal) {
      QZ_CO_TRY_VOID(co_await send_chunk(call, target, asset.asset_id, ordinal, asset.chunk_ciphertexts[ordinal]));
    }
    if (sha256_base64(asset.manifest_ciphertext) != asset.asset_id) {
      co_return fail(std::string("The encrypted task attachment manifest is inconsistent."));
    }
    QZ_CO_TRY_VOID(co_await send_finalize(call, target, asset));
  }
  co_return Result<void, std::string>{};
}

}  // namespace qz::remote
