#pragma once
// The bulk clean-up of session rows that start-up runs: sessions a previous
// run left 'connected'. One statement under the database lock. (Expired
// transcripts are the message store's: session_messages.hpp.)

#include <cstdint>
#include <string_view>

#include "core/result.hpp"

namespace qz::storage {
class Database;
}

namespace qz::sessions {

// Closes every session still 'connected' that is not marked open, stamping
// `closed_at`; returns how many. "close_orphaned_connected_sessions failed: "
// + error.
Result<std::uint64_t> close_orphaned_connected_sessions(storage::Database& database, std::string_view closed_at);

}  // namespace qz::sessions
