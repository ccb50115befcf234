/*
 * Checks a complete Team run description and, when it holds, stores the run as started. The check
 * touches no storage and stops at the first broken rule, answering with its text. The write then
 * goes run row, control row, members with their sessions, start event, and reads the run back
 * before the commit. Storage errors are flattened to text at the end, so the caller gets one kind
 * of string for refusals and failures alike.
 */
#include "team/store/team_registration.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "core/app_error.hpp"
#include "core/ids/ids.hpp"
#include "storage/database.hpp"
#include "storage/query/query.hpp"
#include "storage/records/team_members.hpp"
#include "storage/transaction.hpp"

namespace qz::team {

// Later tests lean on earlier ones: the slot test relies on a multiplier already known to lie in 1
// to 5 and to equal the member count.
Result<void, std::string> check_team_run_registration(const TeamRunRegistration& registration) {
  if (registration.multiplier < 1 || registration.multiplier > 5) {
    return fail(fmt::format("multiplier {} out of range 1..=5", registration.multiplier));
  }
  if (registration.mode != "strict" && registration.mode != "advisory") {
    return fail(fmt::format("unknown ownership mode {}", registration.mode));
  }
  const auto leads =
      std::ranges::count_if(registration.members, [](const TeamRegistrationMember& m) { return m.role == "lead"; });
  // The search gives the end iterator when there is no lead. The count is tested first below, so
  // the iterator is dereferenced only when exactly one lead exists.
  const auto lead = std::ranges::find(registration.members, std::string_view("lead"), &TeamRegistrationMember::role);
  if (leads != 1 || lead->session_id != registration.lead_session_id) {
    return fail(std::string("members must contain exactly one lead matching leadSessionId"));
  }
  if (!std::ranges::all_of(registration.members,
                           [](const TeamRegistrationMember& m) { return m.role == "lead" || m.role == "worker"; })) {
    return fail(std::string("member roles must be lead|worker"));
  }
  // The multiplier counts the lead too: 3 means one lead and two workers.
  if (registration.members.size() != registration.multiplier) {
    return fail(std::string("member count must equal the run multiplier"));
  }
  std::vector<std::uint32_t> slots;
  for (const TeamRegistrationMember& member : registration.members) slots.push_back(member.slot);
  std::ranges::sort(slots);
  // Duplicates are dropped after sorting, so they show up as a short list. With multiplier 3,
  // slots 2, 0, 1 sort to 0, 1, 2 and pass; 0, 0, 1 shrinks to two entries and fails on size; 0,
  // 2, 3 keeps three but fails at index 1, which holds 2.
  slots.erase(std::unique(slots.begin(), slots.end()), slots.end());
  bool contiguous = slots.size() == registration.multiplier;
  for (std::size_t i = 0; contiguous && i < slots.size(); ++i) contiguous = slots[i] == i;
  if (!contiguous) return fail(std::string("member slots must be unique and contiguous from zero"));
  return {};
}

Result<storage::TeamRunRow, std::string> record_team_run_registration(storage::Database& database,
                                                                      const TeamRunRegistration& registration) {
  if (auto checked = check_team_run_registration(registration); !checked) return fail(std::move(checked).error());
  auto written = database.with_connection([&](storage::Connection& connection)
                                              -> Result<std::optional<storage::TeamRunRow>> {
    // Immediate mode takes SQLite's write lock at the start instead of at the first write, so a
    // competing writer is met here and not halfway through the inserts.
    QZ_TRY(storage::Transaction transaction,
           storage::with_context(storage::Transaction::begin(connection, storage::Transaction::Mode::kImmediate),
                                 "Begin Team run insert failed: "));
    QZ_TRY_VOID(storage::with_context(
        storage::execute_sql_with_params(
            connection,
            "INSERT INTO team_runs (id, lead_session_id, project_path, workspace_path, multiplier, "
            "status, mode, config_json, created_at) VALUES (?1, ?2, ?3, ?4, ?5, 'running', ?6, "
            "'{}', ?7)",
            registration.run_id, registration.lead_session_id, registration.project_path, registration.workspace_path,
            static_cast<std::int64_t>(registration.members.size()), registration.mode, registration.created_at_ms),
        "Insert team_run failed: "));
    // OR IGNORE keeps a control row that already conflicts with this one, together with its state,
    // instead of failing the registration.
    QZ_TRY_VOID(storage::with_context(
        storage::execute_sql_with_params(connection,
                                         "INSERT OR IGNORE INTO team_run_control (run_id, created_at, "
                                         "updated_at) VALUES (?1, ?2, ?2)",
                                         registration.run_id, registration.created_at_ms),
        "Insert Team run control failed: "));
    for (const TeamRegistrationMember& member : registration.members) {
      const std::string member_id = "tm-" + ids::new_uuid_v4();
      const storage::TeamMemberRow row{member_id,
                                       std::string(registration.run_id),
                                       std::string(member.session_id),
                                       static_cast<std::int64_t>(member.slot),
                                       std::string(member.role),
                                       member.role == "lead" ? "idle" : "spawning",
                                       registration.created_at_ms,
                                       std::nullopt};
      QZ_TRY_VOID(storage::upsert_team_member(connection, row));
      QZ_TRY_VOID(storage::with_context(
          storage::execute_sql_with_params(connection,
                                           "UPDATE sessions SET team_run_id = ?2, team_role = ?3 WHERE "
                                           "id = ?1",
                                           member.session_id, registration.run_id, member.role),
          "Set session team failed: "));
    }
    QZ_TRY_VOID(storage::with_context(
        storage::execute_sql_with_params(connection,
                                         "INSERT OR REPLACE INTO team_events (id, run_id, ts, kind, actor_session_id, "
                                         "payload_json) VALUES (?1, ?2, ?3, 'run_started', NULL, '{}')",
                                         "te-" + ids::new_uuid_v4(), registration.run_id, registration.created_at_ms),
        "Insert team_event failed: "));
    // Read back before the commit, so the returned row carries what this transaction stored,
    // including the 'running' status and '{}' config that the caller never passed.
    QZ_TRY(std::optional<storage::TeamRunRow> row,
           storage::with_context(storage::read_team_run(connection, registration.run_id), "Get team_run failed: "));
    QZ_TRY_VOID(storage::with_context(transaction.commit(), "Commit Team run registration failed: "));
    return row;
  });
  if (!written) return fail(written.error().display());
  // A successful call can still hold an empty optional, so a missing row becomes an error here,
  // before the double dereference below.
  if (!written->has_value()) return fail(std::string("run row vanished after insert"));
  return std::move(**written);
}

}  // namespace qz::team
