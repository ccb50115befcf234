#pragma once
// The durable part of a member's change batch: the task board and member
// states when the batch persists them, its member and run statuses, and its
// team events, in the batch's order. Deliveries to members and claims are
// the supervision's. Each failed write is logged and the next one made.

#include <boost/asio/awaitable.hpp>

#include <memory>
#include <string>

#include "team/team_change_batch.hpp"

namespace qz::storage {
class Database;
}

namespace qz::team {

class TeamRegistry;

boost::asio::awaitable<void> record_team_batch(TeamRegistry& registry, std::shared_ptr<storage::Database> database,
                                               std::string run_id, TeamChangeBatch batch);

}  // namespace qz::team
