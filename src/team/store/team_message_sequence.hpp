#pragma once
// The run's coordination message counter, kept beside its control row so a
// resumed run goes on numbering where it stopped. A row written before the
// counter was kept holds NULL: the caller derives the number from the run's
// events then.

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/result.hpp"

namespace qz::storage {
class Database;
}

namespace qz::team {

// The stored counter; nullopt when the run has no control row or never
// stored one. "Read Team message counter failed: " + error.
Result<std::optional<std::uint64_t>> read_team_message_sequence(storage::Database& database, std::string_view run_id);

// Raises the stored counter to `sequence` (a smaller value leaves it as it
// is; values past the signed 64-bit range are stored as its largest). The
// commit does not wait for the disk: the next synchronised commit of the
// database makes it durable, and a crash of the process alone loses nothing.
// "Store Team message counter failed: " + error.
Result<void> raise_team_message_sequence(storage::Database& database, std::string_view run_id, std::uint64_t sequence);

}  // namespace qz::team
