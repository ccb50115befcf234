/*
 * Derives a frame key from the epoch key, project and key epoch on each call, then passes the
 * associated data and text unchanged to the frame functions; no state is kept between calls.
 */
#include "remote/task_share/crypto/board_frames.hpp"

#include "remote/task_share/crypto/epoch_key.hpp"

namespace qz::remote {

Result<std::string, std::string> seal_board_frame(const Key32& epoch_key, std::string_view project,
                                                  std::uint64_t key_epoch, std::string_view associated_data,
                                                  std::string_view plaintext, TaskSyncFrameKind kind) {
  QZ_TRY(Key32 frame_key, derive_epoch_frame_key(epoch_key, project, key_epoch));
  return seal_task_sync_frame_random_nonce(frame_key, associated_data, plaintext, kind);
}

Result<std::string, std::string> open_board_frame(const Key32& epoch_key, std::string_view project,
                                                  std::uint64_t key_epoch, std::string_view associated_data,
                                                  std::string_view frame_text, TaskSyncFrameKind kind) {
  QZ_TRY(Key32 frame_key, derive_epoch_frame_key(epoch_key, project, key_epoch));
  auto opened = open_task_sync_frame(frame_key, associated_data, frame_text, kind);
  // Success and failures other than the authentication text return here, so a malformed frame
  // never reaches the second attempt. The test compares error texts: if open_task_sync_frame
  // worded this failure differently from kFrameAuthenticationFailed, frames sealed under the epoch
  // key would stop opening.
  if (opened || opened.error() != kFrameAuthenticationFailed) return opened;
  // Sealed before frames had keys of their own.
  return open_task_sync_frame(epoch_key, associated_data, frame_text, kind);
}

}  // namespace qz::remote
