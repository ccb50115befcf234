/*
 * Stores the members of a team run and its events, and lists both by run id. Where an operation
 * has two overloads, the Database one fetches the connection and hands over to the Connection one,
 * which holds the SQL, so a caller inside its own transaction runs the same statement. Rows are
 * read by position through the two mappers. A member's closing time is no part of its insert; the
 * status update sets and clears it.
 */
#include "storage/records/team_members.hpp"

#include "storage/database.hpp"
#include "storage/query/query.hpp"
#include "storage/query/run_write.hpp"

namespace qz::storage {

namespace team_members_detail {

// The indexes follow the SELECT in list_team_members. closed_at alone is read as optional, so a
// NULL in another column is not expected here.
Result<TeamMemberRow, SqlError> map_member(const Row& row) {
  TeamMemberRow m;
  QZ_TRY(m.id, row.text(0));
  QZ_TRY(m.run_id, row.text(1));
  QZ_TRY(m.session_id, row.text(2));
  QZ_TRY(m.slot, row.int64(3));
  QZ_TRY(m.role, row.text(4));
  QZ_TRY(m.status, row.text(5));
  QZ_TRY(m.created_at, row.int64(6));
  QZ_TRY(m.closed_at, row.optional_int64(7));
  return m;
}

// The indexes follow the SELECT in list_team_events. An event without an acting session has an
// empty actor_session_id.
Result<TeamEventRow, SqlError> map_event(const Row& row) {
  TeamEventRow e;
  QZ_TRY(e.id, row.text(0));
  QZ_TRY(e.run_id, row.text(1));
  QZ_TRY(e.ts, row.int64(2));
  QZ_TRY(e.kind, row.text(3));
  QZ_TRY(e.actor_session_id, row.optional_text(4));
  QZ_TRY(e.payload_json, row.text(5));
  return e;
}

}  // namespace team_members_detail

// REPLACE removes the old row before it inserts, so nothing of the old row survives, and a
// closed_at set in `m` goes nowhere.
Result<void> upsert_team_member(Connection& connection, const TeamMemberRow& m, std::string_view lead) {
  // Replacement is safe: no table references team_members.
  return run_write(connection, lead,
                   "INSERT OR REPLACE INTO team_members (id, run_id, session_id, slot, role, status, created_at) "
                   "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)",
                   m.id, m.run_id, m.session_id, m.slot, m.role, m.status, m.created_at);
}

Result<void> upsert_team_member(Database& database, const TeamMemberRow& m) {
  return database.with_connection([&](Connection& connection) { return upsert_team_member(connection, m); });
}

Result<std::vector<TeamMemberRow>> list_team_members(Connection& connection, std::string_view run_id) {
  constexpr ListSentences kSentences{"Prepare list team_members failed: ", "Query list team_members failed: ",
                                     "Row iterate failed: "};
  return query_list(connection,
                    "SELECT id, run_id, session_id, slot, role, status, created_at, closed_at FROM team_members "
                    "WHERE run_id = ?1 ORDER BY slot ASC",
                    kSentences, team_members_detail::map_member, run_id);
}

Result<std::vector<TeamMemberRow>> list_team_members(Database& database, std::string_view run_id) {
  return database.with_connection([&](Connection& connection) { return list_team_members(connection, run_id); });
}

Result<void> update_team_member_status_by_session(Database& database, std::string_view run_id,
                                                  std::string_view session_id, std::string_view status,
                                                  std::optional<std::int64_t> closed_at) {
  // 'closed' with closed_at 500 stores 500; 'closed' again without a time keeps 500, since
  // COALESCE falls back to the stored value; a status outside the two then sets NULL. Run and
  // session must both match, so the same session's rows in other runs stay as they are.
  return run_write(database, "Update team_member by session failed: ",
                   "UPDATE team_members SET status = ?3, closed_at = CASE WHEN ?3 IN ('closed', 'crashed') THEN "
                   "COALESCE(?4, closed_at) ELSE NULL END WHERE run_id = ?1 AND session_id = ?2",
                   run_id, session_id, status, closed_at);
}

Result<void> insert_team_event(Database& database, const TeamEventRow& e) {
  return database.with_connection([&](Connection& connection) { return insert_team_event(connection, e); });
}

// An event whose id is already stored replaces the earlier one, so writing the same event twice
// leaves one row.
Result<void> insert_team_event(Connection& connection, const TeamEventRow& e) {
  return run_write(connection, "Insert team_event failed: ",
                   "INSERT OR REPLACE INTO team_events (id, run_id, ts, kind, actor_session_id, payload_json) "
                   "VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
                   e.id, e.run_id, e.ts, e.kind, e.actor_session_id, e.payload_json);
}

Result<std::vector<TeamEventRow>> list_team_events(Database& database, std::string_view run_id) {
  constexpr ListSentences kSentences{"Prepare list team_events failed: ", "Query list team_events failed: ",
                                     "Row iterate failed: "};
  return database.with_connection([&](Connection& connection) {
    // Events can share a timestamp; the id then decides, which keeps the order the same from read
    // to read.
    return query_list(connection,
                      "SELECT id, run_id, ts, kind, actor_session_id, payload_json FROM team_events WHERE run_id = ?1 "
                      "ORDER BY ts ASC, id ASC",
                      kSentences, team_members_detail::map_event, run_id);
  });
}

}  // namespace qz::storage
