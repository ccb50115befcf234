#pragma once
// A board's Data and Snapshot frames (operations, snapshots, asset chunks and
// manifests), given the board's epoch key and the project and key epoch it
// belongs to.
//
// They are sealed under the epoch's frame key (derive_epoch_frame_key).
// Desktops of earlier builds sealed them under the epoch key itself, and the
// cloud keeps such frames for as long as the board lives (its snapshot, its
// operation log, its files, outbox rows queued before an update), so an
// opening that fails authentication under the frame key is tried once more
// under the epoch key. That keeps authentication whole: both keys are secrets
// of the same board and epoch that only holders of the epoch key can compute,
// the associated data is the same for both, and a frame opens only when such
// a holder sealed exactly these bytes for exactly this record. A forger gains
// one more guess at a Poly1305 tag, which stays out of reach. Nothing else
// falls back: a frame that is malformed or too long fails at once, and key
// envelopes keep their one envelope key.

#include <cstdint>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "remote/task_share/crypto/frames.hpp"
#include "remote/task_share/crypto/secret_bytes.hpp"

namespace qz::remote {

// The frame text; the derivation's texts, then the frame's.
Result<std::string, std::string> seal_board_frame(const Key32& epoch_key, std::string_view project,
                                                  std::uint64_t key_epoch, std::string_view associated_data,
                                                  std::string_view plaintext, TaskSyncFrameKind kind);

// The plaintext; the derivation's texts, the frame's parse failures, or
// "Task-sync ciphertext authentication failed." when neither key opens it.
Result<std::string, std::string> open_board_frame(const Key32& epoch_key, std::string_view project,
                                                  std::uint64_t key_epoch, std::string_view associated_data,
                                                  std::string_view frame_text, TaskSyncFrameKind kind);

}  // namespace qz::remote
