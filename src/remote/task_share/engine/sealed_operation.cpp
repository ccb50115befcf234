/*
 * Builds an outbox row from a local event in one chain: canonical plaintext, header, associated
 * data, sealed frame, frame hash, signature. Each step feeds the next, and the first to fail
 * returns its error, so no partly filled row gets out. One header value goes into both the
 * associated data and the signature, so the two cannot disagree.
 */
#include "remote/task_share/engine/sealed_operation.hpp"

#include <utility>
#include <vector>

#include "core/app_error.hpp"
#include "core/json/json.hpp"
#include "remote/task_share/crypto/board_frames.hpp"
#include "remote/task_share/crypto/digests.hpp"
#include "remote/task_share/engine/closed_schema.hpp"
#include "remote/task_share/engine/operation_check.hpp"
#include "remote/task_share/engine/signed_headers.hpp"

namespace qz::remote {

Result<remote::QueuedTaskSyncOperation, std::string> seal_signed_operation(const TaskSyncV2Event& event,
                                                                            const Key32& epoch_key,
                                                                            const Key32& signing_seed) {
  QZ_TRY(std::string plaintext, canonical_event_bytes(event));
  QZ_TRY(std::vector<std::string> asset_refs, collect_operation_asset_refs(event));
  const TaskSyncV2OperationHeader header{event.project,    event.op_id,     event.actor_device,
                                         event.op_class,   asset_refs,      event.actor_seq,
                                         event.generation, event.key_epoch, event.schema};
  // This also runs the header check, so an event with a bad header stops here, before anything is
  // sealed.
  QZ_TRY(std::string associated, operation_associated_data(header));
  QZ_TRY(std::string frame,
         seal_board_frame(epoch_key, event.project, event.key_epoch, associated, plaintext, TaskSyncFrameKind::kData));
  // Taken over the finished frame text, and before that text is moved into the row below.
  std::string frame_hash = sha256_base64(frame);
  QZ_TRY(std::string signature, sign_task_operation(signing_seed, header, frame_hash));
  remote::QueuedTaskSyncOperation row;
  row.shared_project_id = event.project;
  row.operation_id = event.op_id;
  row.actor_device_id = event.actor_device;
  row.operation_class = event.op_class;
  row.ciphertext = std::move(frame);
  row.ciphertext_hash = std::move(frame_hash);
  row.signature = std::move(signature);
  row.asset_refs_json = json::encode_text(asset_refs);
  // The header check has already capped these three counters at kLargestTaskSyncInteger.
  row.actor_sequence = static_cast<std::int64_t>(event.actor_seq);
  row.membership_generation = static_cast<std::int64_t>(event.generation);
  row.key_epoch = static_cast<std::int64_t>(event.key_epoch);
  row.schema_version = event.schema;
  return row;
}

}  // namespace qz::remote
