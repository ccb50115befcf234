/*
 * Checks how a member's active root turn is brought to a terminal status in the turn ledger, and
 * what is left alone on the way. The rows are inserted with plain SQL, so each test starts from
 * known token counts and times without passing through the code that begins turns. A finish has
 * three outcomes: an error for bad input, an empty result when there is no turn to finish, or the
 * finished row. The whole ledger is compared afterwards, so side effects on other rows show up.
 */
#include "team/store/team_turn_store.hpp"

#include "storage/database.hpp"
#include "support/records_file.hpp"

namespace qz::team {
namespace {

using ::qz::testing::RecordsFile;
using ::testing::ElementsAre;

// The largest value a signed 64-bit SQLite INTEGER holds. It must be accepted, and one more must
// be refused.
constexpr std::uint64_t kMaxInteger = 9223372036854775807ULL;

// Both turns belong to the same run and member and are active; they differ in provider_turn_id,
// where 'root' marks the member's own turn. The root starts with 77 cached and 500
// provider-reported tokens, so a test can tell a count that is replaced from one that is kept.
struct TurnLedgerFile : RecordsFile {
  TurnLedgerFile() {
    sql(R"sql(
        INSERT INTO team_runs (id, lead_session_id, project_path, workspace_path, multiplier, status, created_at)
          VALUES ('run', 'lead', '/p', '/p', 3, 'running', 1);
        INSERT INTO team_turn_ledger (id, run_id, session_id, provider_turn_id, member_role, task_id, turn_kind, model,
            effort, mode, status, cached_input_tokens, provider_reported_tokens, started_at) VALUES
          ('root', 'run', 'member', 'root', 'worker', 'task', 'work', 'gpt', 'high', 'build', 'active', 77, 500, 1000),
          ('child', 'run', 'member', 'native-1', 'worker', 'task', 'work', 'gpt', 'high', 'build', 'active', NULL, NULL,
           1000);
      )sql");
  }

  // Ordering by id puts 'child' before 'root', which the expected lists rely on.
  std::vector<std::string> turns() {
    return rows("SELECT id, status, input_tokens, output_tokens, reasoning_tokens, cached_input_tokens, "
                "provider_reported_tokens, duration_ms, completed_at FROM team_turn_ledger ORDER BY id");
  }
};

// Refused finishes touch nothing: a status that is not terminal (exact
// lower case), or the first count beyond SQLite's INTEGER range.
TEST(FinishTeamTurn, RefusesBadStatusesAndOutOfRangeCounts) {
  TurnLedgerFile file;
  const auto untouched = file.turns();
  struct Case {
    TeamTurnFinish finish;
    const char* error;
  };
  // The case with two counts out of range expects the message for output_tokens, which pins the
  // order of the checks. The statuses cover one that is not terminal, one in the wrong case and
  // one that is not in the accepted set.
  const Case cases[] = {
      {{.run_id = "run", .session_id = "member", .status = "active"},
       "Database error: Invalid terminal Team turn status active"},
      {{.run_id = "run", .session_id = "member", .status = "Completed"},
       "Database error: Invalid terminal Team turn status Completed"},
      {{.run_id = "run", .session_id = "member", .status = "cancelled"},
       "Database error: Invalid terminal Team turn status cancelled"},
      {{.run_id = "run", .session_id = "member", .status = "completed", .input_tokens = kMaxInteger + 1},
       "Database error: Team turn input_tokens exceeds SQLite INTEGER"},
      {{.run_id = "run", .session_id = "member", .status = "failed", .output_tokens = kMaxInteger + 1,
        .reasoning_tokens = kMaxInteger + 1},
       "Database error: Team turn output_tokens exceeds SQLite INTEGER"},
      {{.run_id = "run", .session_id = "member", .status = "failed", .duration_ms = ~0ULL},
       "Database error: Team turn duration_ms exceeds SQLite INTEGER"},
  };
  // All cases share one database, which works because a refused finish leaves the active turn in
  // place for the next. The comparison after the loop covers them together.
  for (const Case& test : cases) {
    SCOPED_TRACE(test.error);
    auto finished = finish_team_turn(file.db, test.finish);
    ASSERT_FALSE(finished.has_value());
    EXPECT_EQ(finished.error().display(), test.error);
  }
  EXPECT_EQ(file.turns(), untouched);
}

// Each terminal status finishes the root turn once: the counts given replace
// the stored ones (absent ones become NULL), the duration is derived from
// the start when absent and floored at 0, the child turn is never touched,
// and a second finish gets nothing back.
TEST(FinishTeamTurn, FinishesTheActiveRootTurnOnce) {
  struct Case {
    const char* status;
    std::optional<std::uint64_t> duration;
    std::int64_t completed_at;
    const char* expected_root;
  };
  // The root started at 1000. Ending at 4500 gives a duration of 3500, and ending at 900 would
  // give -100, which becomes 0. In the third case the given 42 wins over the 4000 that the times
  // would yield. The cached count of 77 turns into NULL because the finish carries none, while the
  // 500 provider-reported tokens are not part of that replacement and stay.
  const Case cases[] = {
      {"completed", std::nullopt, 4500, "root|completed|9223372036854775807|2|NULL|NULL|500|3500|4500"},
      {"interrupted", std::nullopt, 900, "root|interrupted|9223372036854775807|2|NULL|NULL|500|0|900"},
      {"failed", 42, 5000, "root|failed|9223372036854775807|2|NULL|NULL|500|42|5000"},
      {"dispatch_failed", std::nullopt, 1000, "root|dispatch_failed|9223372036854775807|2|NULL|NULL|500|0|1000"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.status);
    // Each case needs its own database, since the first finish uses up the only active root turn.
    TurnLedgerFile file;
    TeamTurnFinish finish{.run_id = "run",
                          .session_id = "member",
                          .status = test.status,
                          .input_tokens = kMaxInteger,
                          .output_tokens = 2,
                          .duration_ms = test.duration,
                          .completed_at = test.completed_at};
    auto finished = finish_team_turn(file.db, finish);
    ASSERT_TRUE(finished.has_value()) << finished.error().display();
    // The outer result tells whether the database work succeeded, the inner one whether there was
    // a turn to finish. Both have to be checked before the row is read.
    ASSERT_TRUE(finished->has_value());
    EXPECT_EQ((*finished)->id, "root");
    EXPECT_EQ((*finished)->status, test.status);
    EXPECT_EQ((*finished)->started_at, 1000);
    EXPECT_EQ((*finished)->completed_at, test.completed_at);
    EXPECT_EQ((*finished)->provider_reported_tokens, 500);
    EXPECT_THAT(file.turns(), ElementsAre("child|active|NULL|NULL|NULL|NULL|NULL|NULL|NULL", test.expected_root));

    // The turn is no longer active, so repeating the same finish is no error but yields an empty
    // result. A caller can thus tell which of two finishes took effect.
    auto again = finish_team_turn(file.db, finish);
    ASSERT_TRUE(again.has_value());
    EXPECT_FALSE(again->has_value());
  }
}

TEST(FinishTeamTurn, MemberWithoutActiveRootTurnGetsNothing) {
  TurnLedgerFile file;
  const auto untouched = file.turns();
  // Run and session must both match: each pair has one correct half, and neither finds the turn.
  for (auto [run, session] : {std::pair{"run", "someone-else"}, std::pair{"other-run", "member"}}) {
    auto finished = finish_team_turn(file.db, {.run_id = run, .session_id = session, .status = "completed"});
    ASSERT_TRUE(finished.has_value());
    EXPECT_FALSE(finished->has_value());
  }
  EXPECT_EQ(file.turns(), untouched);
}

TEST(ReadTeamTurn, MissingRowIsAnError) {
  TurnLedgerFile file;
  // Reading by id works on an open connection, so it can join a larger piece of work on that
  // connection. Unlike a finish without a match, an id that is not found is an error here.
  auto read = file.db.with_connection([](storage::Connection& c) { return read_team_turn(c, "nope"); });
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error().display(), "Database error: Read Team turn failed: Query returned no rows");
}

}  // namespace
}  // namespace qz::team
