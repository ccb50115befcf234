#pragma once
// The key of one board and key epoch, derived from a 32-byte board secret:
// HKDF-SHA-256 with salt SHA-256(epoch salt label || canonical {key_epoch,
// project, v: 1}) and the epoch key label as info. The owner derives each
// epoch's key from the board's project root this way, and that key seals the
// board's Data and Snapshot frames directly.

#include <cstdint>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "remote/task_share/crypto/secret_bytes.hpp"

namespace qz::remote {

// Checks the project ("Task-sync identifiers must be canonical lowercase
// UUIDs.") and then the epoch ("Task-sync key epoch is outside the uint53
// range.").
Result<Key32, std::string> derive_board_epoch_key(const Key32& root_key, std::string_view project,
                                                  std::uint64_t key_epoch);

}  // namespace qz::remote
