#pragma once
// The durable part of a change batch, in the batch's order: the task board
// and member states when the batch persists them, claims released or fenced
// for a new assignment, member and run statuses, team events and completed
// verifications. Deliveries to members are the supervision's. A failed write
// is logged (or dropped, as the store's refusal of a claim release is) and
// the next one made.

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "team/state/team_change_batch.hpp"

namespace qz::storage {
class Database;
}

namespace qz::team {

class TeamRegistry;

// A team event as stored, for its emission on "team:event".
struct RecordedTeamEvent {
  std::int64_t at_ms = 0;
  std::string kind;
  std::optional<std::string> actor_session_id;
  std::string payload;
};

// A verification outcome the store would not take (the job was not owned).
struct UnownedVerification {
  std::uint64_t wave = 0;
  std::string fingerprint;
  std::string error;
};

struct TeamBatchRecord {
  std::vector<RecordedTeamEvent> events;
  std::vector<UnownedVerification> unowned_verifications;
};

boost::asio::awaitable<TeamBatchRecord> record_team_batch(TeamRegistry& registry, storage::Database& database,
                                                          std::string run_id, TeamChangeBatch batch);

}  // namespace qz::team
