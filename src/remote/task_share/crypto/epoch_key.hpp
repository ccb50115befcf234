#pragma once
// The keys of one board and key epoch. The owner derives each epoch's key
// from the board's project root; that epoch key is what key envelopes carry
// to the other members and what each device keeps. The board's Data and
// Snapshot frames of the epoch are sealed under a frame key derived again
// from the epoch key, so the key that travels between devices never keys the
// cipher itself. Both derivations are HKDF-SHA-256 with salt SHA-256(epoch
// salt label || canonical {key_epoch, project, v: 1}) and the epoch key label
// as info, over the root and over the epoch key.

#include <cstdint>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "remote/task_share/crypto/secret_bytes.hpp"

namespace qz::remote {

// Both check the project ("Task-sync identifiers must be canonical lowercase
// UUIDs.") and then the epoch ("Task-sync key epoch is outside the uint53
// range.").
Result<Key32, std::string> derive_board_epoch_key(const Key32& root_key, std::string_view project,
                                                  std::uint64_t key_epoch);
Result<Key32, std::string> derive_epoch_frame_key(const Key32& epoch_key, std::string_view project,
                                                  std::uint64_t key_epoch);

}  // namespace qz::remote
