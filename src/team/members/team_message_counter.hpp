#pragma once
// Keeping the run's coordination message counter across a restart: stored
// before each numbered message leaves, so a member never sees a number
// twice, and read back when the run is rebuilt from its rows.

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "storage/records/team_members.hpp"

namespace qz::storage {
class Database;
}

namespace qz::team {

class TeamRegistry;

// Stores the run's current counter (never lowering the stored one). A failed
// write is logged and the message goes on: numbering is a courtesy to the
// agents, not a guard.
boost::asio::awaitable<void> store_team_message_counter(storage::Database& database, std::string run_id,
                                                        std::uint64_t sequence);
boost::asio::awaitable<void> store_team_message_counter(storage::Database& database, TeamRegistry& registry,
                                                        std::string run_id);

// The counter a rebuilt run starts from: the stored one, or, for a run
// stored before the counter was kept, one number for each message its events
// show was handed to a member (delivered, failed or a user's message).
std::uint64_t restored_team_message_counter(std::optional<std::uint64_t> stored,
                                            const std::vector<storage::TeamEventRow>& events);

}  // namespace qz::team
