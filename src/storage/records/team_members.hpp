#pragma once
// Team members and the team event log. Member rows are written by
// replacement (no table hangs on them); events are appended. Times are Unix
// milliseconds.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/record.hpp"
#include "core/result.hpp"

namespace qz::storage {

class Connection;
class Database;

struct TeamMemberRow {
  std::string id;
  std::string run_id;
  std::string session_id;
  std::int64_t slot = 0;
  std::string role;
  std::string status;
  std::int64_t created_at = 0;
  std::optional<std::int64_t> closed_at{};
  friend bool operator==(const TeamMemberRow&, const TeamMemberRow&) = default;
};

struct TeamEventRow {
  std::string id;
  std::string run_id;
  std::int64_t ts = 0;
  std::string kind;
  std::optional<std::string> actor_session_id{};
  std::string payload_json;
  friend bool operator==(const TeamEventRow&, const TeamEventRow&) = default;
};

// `closed_at` is not written: a replaced row has it NULL. "Insert
// team_member failed: " + error.
Result<void> upsert_team_member(Database& database, const TeamMemberRow& member);
// The same write inside the caller's transaction; `lead` leads its failure
// where the caller's operation names the write its own way.
Result<void> upsert_team_member(Connection& connection, const TeamMemberRow& member,
                                std::string_view lead = "Insert team_member failed: ");
// By slot.
Result<std::vector<TeamMemberRow>> list_team_members(Database& database, std::string_view run_id);
Result<std::vector<TeamMemberRow>> list_team_members(Connection& connection, std::string_view run_id);
// `closed_at` kept (or set when given) only for 'closed' and 'crashed',
// cleared otherwise. "Update team_member by session failed: " + error.
Result<void> update_team_member_status_by_session(Database& database, std::string_view run_id,
                                                  std::string_view session_id, std::string_view status,
                                                  std::optional<std::int64_t> closed_at);
// "Insert team_event failed: " + error.
Result<void> insert_team_event(Database& database, const TeamEventRow& event);
Result<void> insert_team_event(Connection& connection, const TeamEventRow& event);
// By time, then id.
Result<std::vector<TeamEventRow>> list_team_events(Database& database, std::string_view run_id);

}  // namespace qz::storage

template <>
struct qz::json::RecordTraits<qz::storage::TeamMemberRow> {
  using R = storage::TeamMemberRow;
  static constexpr std::string_view name = "TeamMemberRow";
  static constexpr auto fields = std::make_tuple(
      field("id", &R::id), field("runId", &R::run_id), field("sessionId", &R::session_id), field("slot", &R::slot),
      field("role", &R::role), field("status", &R::status), field("createdAt", &R::created_at),
      field("closedAt", &R::closed_at));
};

template <>
struct qz::json::RecordTraits<qz::storage::TeamEventRow> {
  using R = storage::TeamEventRow;
  static constexpr std::string_view name = "TeamEventRow";
  static constexpr auto fields =
      std::make_tuple(field("id", &R::id), field("runId", &R::run_id), field("ts", &R::ts), field("kind", &R::kind),
                      field("actorSessionId", &R::actor_session_id), field("payloadJson", &R::payload_json));
};
