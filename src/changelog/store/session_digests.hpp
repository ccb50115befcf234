#pragma once
// Session digests: at most one summary row per session in session_digests.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace qz::storage {
class Database;
}

namespace qz::changelog {

struct SessionDigest {
  std::string session_id;
  std::string digest;
  std::string updated_at;
  std::int32_t last_turn_index = -1;
  friend bool operator==(const SessionDigest&, const SessionDigest&) = default;
};

// Absent when the session has no digest. "Load session digest failed: " + error.
Result<std::optional<SessionDigest>> get_session_digest_row(storage::Database& database, std::string_view session_id);
// Inserts the session's digest, or replaces its digest, time and turn index
// with whatever is given, a lower turn index included: of two writers racing,
// the one that writes last stands. "Upsert session digest failed: " + error
// (a session that does not exist fails on the foreign key).
Result<void> upsert_session_digest(storage::Database& database, std::string_view session_id, std::string_view digest,
                                   std::string_view updated_at, std::int32_t last_turn_index);

}  // namespace qz::changelog
