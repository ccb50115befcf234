/*
 * Checks that registering a team run is all or nothing. A valid registration writes the run, its
 * members and a start event, and links the existing sessions to the run. A failure inside the
 * database and a refused member list must both leave the tables without a trace of the run. The
 * tests start from one valid registration and alter either the database or a single field of it.
 */
#include "team/store/team_registration.hpp"

#include <functional>

#include "support/records_file.hpp"

namespace qz::team {
namespace {

using ::testing::ElementsAre;
using ::qz::testing::RecordsFile;

// The lead and worker sessions are created before any registration and belong to no run at first,
// so a later team_run_id on them can only come from the call under test.
struct RegistrationFile : RecordsFile {
  RegistrationFile() {
    session("lead");
    session("w1");
  }
  // Valid baseline: two members for a multiplier of 2, slots 0 and 1, and one lead whose session
  // matches lead_session_id. Returned by value, so a test can change its copy freely.
  static TeamRunRegistration registration() {
    return {.run_id = "tr-1",
            .lead_session_id = "lead",
            .project_path = "/p",
            .workspace_path = "/w",
            .multiplier = 2,
            .mode = "strict",
            .members = {{.session_id = "lead", .slot = 0, .role = "lead"},
                        {.session_id = "w1", .slot = 1, .role = "worker"}},
            .created_at_ms = 50};
  }
  // Joins five counts into one string, so a single comparison covers the four tables and the
  // linked sessions.
  std::vector<std::string> every_row_count() {
    return rows(
        "SELECT (SELECT COUNT(*) FROM team_runs) || ',' || (SELECT COUNT(*) FROM team_run_control) || ',' || "
        "(SELECT COUNT(*) FROM team_members) || ',' || (SELECT COUNT(*) FROM team_events) || ',' || "
        "(SELECT COUNT(*) FROM sessions WHERE team_run_id IS NOT NULL)");
  }
};

TEST(TeamRegistration, WritesTheRunItsMembersAndTheStartEvent) {
  RegistrationFile file;
  auto row = record_team_run_registration(file.db, RegistrationFile::registration());
  ASSERT_TRUE(row.has_value()) << row.error();
  EXPECT_EQ(row->status, "running");
  EXPECT_EQ(row->config_json, "{}");
  EXPECT_EQ(row->multiplier, 2);
  // The lead starts idle but the worker starts as spawning. Just the three-character prefix of the
  // id is compared, which leaves the rest free to vary.
  EXPECT_THAT(
      file.rows("SELECT session_id || ':' || role || ':' || status || ':' || substr(id, 1, 3) FROM team_members "
                "ORDER BY slot"),
      ElementsAre("lead:lead:idle:tm-", "w1:worker:spawning:tm-"));
  EXPECT_THAT(file.rows("SELECT kind || ':' || ts || ':' || payload_json || ':' || substr(id, 1, 3) FROM team_events"),
              ElementsAre("run_started:50:{}:te-"));
  EXPECT_THAT(file.rows("SELECT id || ':' || team_role FROM sessions WHERE team_run_id = 'tr-1' ORDER BY id"),
              ElementsAre("lead:lead", "w1:worker"));
}

TEST(TeamRegistration, AFailurePartWayLeavesNoRow) {
  RegistrationFile file;
  // RAISE(ABORT) undoes the failing statement but leaves an open transaction in place, so any
  // earlier writes of the registration have to be rolled back by the registration itself.
  file.sql("CREATE TRIGGER refuse_start BEFORE INSERT ON team_events BEGIN SELECT RAISE(ABORT, 'no events'); END");
  auto row = record_team_run_registration(file.db, RegistrationFile::registration());
  ASSERT_FALSE(row.has_value());
  EXPECT_NE(row.error().find("Insert team_event failed: "), std::string::npos) << row.error();
  EXPECT_THAT(file.every_row_count(), ElementsAre("0,0,0,0,0"));
}

TEST(TeamRegistration, RefusesAnIllFormedMemberList) {
  struct Case {
    std::function<void(TeamRunRegistration&)> change;
    std::string_view text;
  };
  // Some cases also fix the order of the checks. A multiplier of 6 with two members reports the
  // range, not the count, and an empty list reports the missing lead. The last two cases give
  // slots 0,0 and 0,2: a duplicate and a gap.
  const Case cases[] = {
      {[](auto& r) { r.multiplier = 6; }, "multiplier 6 out of range 1..=5"},
      {[](auto& r) { r.mode = "Strict"; }, "unknown ownership mode Strict"},
      {[](auto& r) { r.lead_session_id = "w1"; }, "members must contain exactly one lead matching leadSessionId"},
      {[](auto& r) { r.members.clear(); }, "members must contain exactly one lead matching leadSessionId"},
      {[](auto& r) { r.members[1].role = "helper"; }, "member roles must be lead|worker"},
      {[](auto& r) { r.multiplier = 3; }, "member count must equal the run multiplier"},
      {[](auto& r) { r.members[1].slot = 0; }, "member slots must be unique and contiguous from zero"},
      {[](auto& r) { r.members[1].slot = 2; }, "member slots must be unique and contiguous from zero"},
  };
  RegistrationFile file;
  for (const Case& c : cases) {
    TeamRunRegistration registration = RegistrationFile::registration();
    c.change(registration);
    auto row = record_team_run_registration(file.db, registration);
    // An accepted registration turns into "ok", which matches no expected text and so fails the
    // case.
    EXPECT_EQ(row ? "ok" : row.error(), c.text);
  }
  // The cases share one database, so a row left behind by any of them would show here.
  EXPECT_THAT(file.every_row_count(), ElementsAre("0,0,0,0,0"));
}

}  // namespace
}  // namespace qz::team
