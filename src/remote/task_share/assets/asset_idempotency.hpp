#pragma once
// The idempotency key of one upload step: "task-sync-v2/" + subject + "/" +
// label (+ "/" + ordinal for a chunk), hashed with SHA-256, its first 16
// bytes read as a version-4 UUID of the standard variant. The same step sent
// again carries the same key, so the cloud can answer a retry from its
// first result.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qz::remote {

[[nodiscard]] std::string derive_idempotency_key(std::string_view subject, std::string_view label,
                                                 std::optional<std::uint64_t> ordinal = std::nullopt);

}  // namespace qz::remote
