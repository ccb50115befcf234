/*
 * Follows turns through the ledger of a reserved run: a member's root turn begins under the
 * admission fence, native child turns hang off it, and each is ended by a finish or by a
 * reconcile. The fence and the ledger work together through the cancellation epoch, which a turn
 * has to carry at its current value to be admitted. When a member is no longer live its turns are
 * interrupted, and a recovered turn may then fill the gap.
 */
#include "team/store/team_turns.hpp"

#include "support/records_file.hpp"
#include "team/store/team_control.hpp"
#include "team/store/team_start.hpp"

namespace qz::team {
namespace {

using ::qz::testing::db_error;
using ::qz::testing::RecordsFile;
using ::qz::testing::HasError;
using ::qz::testing::HasValue;
using ::qz::testing::IsOk;
using ::testing::ElementsAre;

// A reserved run 'tr' led by 'lead' with an open fence at epoch 0.
struct LedgerFile : RecordsFile {
  LedgerFile() {
    session("lead");
    EXPECT_THAT(reserve_team_start(db, {.run_id = "tr", .lead_member_id = "tm", .event_id = "te",
                                        .lead_session_id = "lead", .project_path = "/p", .workspace_path = "/p",
                                        .multiplier = 2, .mode = "advisory", .config_json = "{}", .now = 1}),
                IsOk());
  }
  // The defaults describe a valid active root turn at epoch 0 that started at 100. Turns with the
  // same session also share the provider turn id "root", so a test needs different sessions to
  // have two of them active at once.
  static TeamTurnLedgerRow turn(std::string id, std::string session = "a", std::uint64_t epoch = 0) {
    return {.id = std::move(id), .run_id = "tr", .session_id = std::move(session), .provider_turn_id = "root",
            .member_role = "worker", .task_id = "tr:T1", .assignment_generation = 2, .turn_kind = "assignment",
            .model = "m", .effort = "high", .mode = "standard", .status = "active", .cancellation_epoch = epoch,
            .started_at = 100};
  }
};

TEST(TeamTurns, BeginIsAdmittedOnlyByAnOpenFenceAtTheCurrentEpoch) {
  LedgerFile file;
  auto blank = LedgerFile::turn("tt-0");
  // Spaces alone count as empty, so the check has to trim the value and not just look at its
  // length.
  blank.model = "   ";
  EXPECT_THAT(begin_team_turn(file.db, blank),
              HasError(db_error("Team turn attribution requires non-empty dimensions and active status")));
  auto huge = LedgerFile::turn("tt-0");
  huge.assignment_generation = std::uint64_t{1} << 63;
  EXPECT_THAT(begin_team_turn(file.db, huge),
              HasError(db_error("Team turn assignment_generation exceeds SQLite INTEGER")));

  ASSERT_THAT(begin_team_turn(file.db, LedgerFile::turn("tt-1")), IsOk());
  // tt-1 is still active for the same member and provider turn id, and the database's unique
  // constraint refuses the second row. Only the start of the message is compared, as the rest is
  // SQLite's wording.
  auto second = begin_team_turn(file.db, LedgerFile::turn("tt-2"));
  ASSERT_FALSE(second.has_value());
  EXPECT_THAT(second.error().display(), ::testing::StartsWith("Database error: Begin Team turn failed: UNIQUE"));

  ASSERT_TRUE(close_team_admission(file.db, "tr", "[]", 5, true).has_value());
  EXPECT_THAT(begin_team_turn(file.db, LedgerFile::turn("tt-3", "b")),
              HasError(db_error("Team run tr admission closed before turn attribution")));
  ASSERT_THAT(reopen_team_admission(file.db, "tr", 6), IsOk());
  // The fence is open again, but the close raised the epoch to 1 and reopening kept it. A turn
  // prepared under epoch 0 is therefore refused with the same message as during the close, and the
  // one with epoch 1 is admitted.
  EXPECT_THAT(begin_team_turn(file.db, LedgerFile::turn("tt-3", "b", 0)),
              HasError(db_error("Team run tr admission closed before turn attribution")));
  EXPECT_THAT(begin_team_turn(file.db, LedgerFile::turn("tt-3", "b", 1)), IsOk());

  // tt-1 began under epoch 0 and can still be finished at epoch 1: the epoch decides about
  // beginning a turn, not about ending it.
  auto finished = finish_team_turn(file.db, {.run_id = "tr", .session_id = "a", .status = "completed",
                                              .input_tokens = 10, .completed_at = 50});
  ASSERT_TRUE(finished.has_value() && finished->has_value());
  EXPECT_EQ((*finished)->duration_ms, 0u);  // ended "before" it started
  // Puts a value in the row that the typed calls cannot write. Listing reads it as 0, where a
  // plain conversion to unsigned would give a huge number.
  file.sql("UPDATE team_turn_ledger SET assignment_generation = -5 WHERE id = 'tt-3'");
  auto listed = list_team_turns(file.db, "tr");
  ASSERT_TRUE(listed.has_value());
  ASSERT_EQ(listed->size(), 2u);
  EXPECT_EQ((*listed)[1].assignment_generation, 0u);
  // The first 59 characters end right after the fourth key, which fixes the key names and their
  // order without depending on the rest of the row.
  EXPECT_EQ(json::encode_text((*listed)[0]).substr(0, 59),
            R"({"id":"tt-1","runId":"tr","sessionId":"a","providerTurnId":)");
  // The statements the turn writes keep for reuse do not hold the exit's
  // close up.
  EXPECT_THAT(file.db.close(), IsOk());
}

TEST(TeamTurns, NativeChildrenInheritTheParentAndEndOnce) {
  LedgerFile file;
  ASSERT_THAT(begin_team_turn(file.db, LedgerFile::turn("tt-1")), IsOk());
  // "root" is the provider turn id of the member's own turn, so a child must not use it.
  EXPECT_THAT(attribute_native_child_turn(file.db, "tt-c", "tr", "a", "root", std::nullopt, 110),
              HasError(db_error("Native child attribution requires non-empty, non-root identity")));
  EXPECT_THAT(attribute_native_child_turn(file.db, "tt-c", "tr", "a", "child-1", " ", 110),
              HasValue(NativeChildAttribution{.inserted = true, .active = true}));
  // The child is already known, so its new id tt-c2 is dropped and nothing is inserted. The start
  // time also stays 110, which the duration below depends on.
  EXPECT_THAT(attribute_native_child_turn(file.db, "tt-c2", "tr", "a", "child-1", std::nullopt, 111),
              HasValue(NativeChildAttribution{.inserted = false, .active = true}));
  EXPECT_THAT(update_native_child_turn(file.db, "tr", "a", "child-1", std::nullopt, 50), HasValue(true));
  // The lower count of 20 arrives after 50 and does not replace it: the finished turn reports 50.
  // Reports that come late or out of order cannot lower the total.
  EXPECT_THAT(update_native_child_turn(file.db, "tr", "a", "child-1", std::nullopt, 20), HasValue(true));
  // A blank model from the agent's events keeps the one the child has.
  EXPECT_THAT(update_native_child_turn(file.db, "tr", "a", "child-1", "  ", std::nullopt), HasValue(true));
  // dispatch_failed is a terminal status for a root turn but not for a child, so the two kinds
  // need separate checks.
  EXPECT_THAT(finish_native_child_turn(file.db, "tr", "a", "child-1", "dispatch_failed", std::nullopt, std::nullopt, 1),
              HasError(db_error("Invalid terminal native child status dispatch_failed")));
  // Ended at 130 after starting at 110, which gives 20. The empty model and the absent token count
  // both leave the stored values in place.
  auto done = finish_native_child_turn(file.db, "tr", "a", "child-1", "completed", "", std::nullopt, 130);
  ASSERT_TRUE(done.has_value() && done->has_value());
  EXPECT_EQ((*done)->provider_reported_tokens, 50u);
  EXPECT_EQ((*done)->duration_ms, 20u);
  EXPECT_THAT(file.rows("SELECT member_role, task_id, assignment_generation, turn_kind, model, rework FROM "
                        "team_turn_ledger WHERE id = 'tt-c'"),
              ElementsAre("worker|tr:T1|2|native_child|m|1"));
  // A child that has ended is not revived by a late attribution: nothing is inserted, and it is
  // reported as not active.
  EXPECT_THAT(attribute_native_child_turn(file.db, "tt-c3", "tr", "a", "child-1", std::nullopt, 140),
              HasValue(NativeChildAttribution{.inserted = false, .active = false}));
  // No root row and no member row: everything unknown.
  EXPECT_THAT(attribute_native_child_turn(file.db, "tt-x", "tr", "stranger", "child-9", std::nullopt, 150),
              HasValue(NativeChildAttribution{.inserted = true, .active = true}));
  EXPECT_THAT(file.rows("SELECT member_role, task_id, model, effort, mode, assignment_generation FROM "
                        "team_turn_ledger WHERE id = 'tt-x'"),
              ElementsAre("unknown|unknown|unknown|unknown|unknown|0"));
}

TEST(TeamTurns, OccupancyInterruptsOnlyMembersThatAreNotLiveAndRecoveryFillsTheGap) {
  LedgerFile file;
  ASSERT_THAT(begin_team_turn(file.db, LedgerFile::turn("tt-a", "a")), IsOk());
  ASSERT_THAT(begin_team_turn(file.db, LedgerFile::turn("tt-b", "b")), IsOk());
  ASSERT_TRUE(attribute_native_child_turn(file.db, "tt-bc", "tr", "b", "child", std::nullopt, 120).has_value());
  // The list names the live members. Member b is not in it, so its root and its child are both
  // interrupted, which makes 2, and member a keeps its turn.
  EXPECT_THAT(reconcile_team_occupancy(file.db, "tr", {"a"}, 200), HasValue(2u));
  EXPECT_THAT(file.rows("SELECT id, status FROM team_turn_ledger ORDER BY id"),
              ElementsAre("tt-a|active", "tt-b|interrupted", "tt-bc|interrupted"));

  auto recovered = LedgerFile::turn("tt-r", "a");
  recovered.turn_kind = "recovery";
  recovered.rework = true;
  // Member a still has an active turn, so there is no gap to fill; the answer is false and not an
  // error.
  EXPECT_THAT(record_recovered_team_turn(file.db, recovered), HasValue(false));
  recovered.session_id = "b";
  // A recovered turn must carry the epoch stored for the run, which is still 0 because the fence
  // was not closed in this test.
  recovered.cancellation_epoch = 3;
  EXPECT_THAT(record_recovered_team_turn(file.db, recovered),
              HasError(db_error("Recovered Team turn epoch 3 does not match durable epoch 0")));
  recovered.cancellation_epoch = 0;
  EXPECT_THAT(record_recovered_team_turn(file.db, recovered), HasValue(true));
  // Only active turns count: the recovered one is interrupted here, while the two interrupted at
  // 200 are not counted again. That leaves tt-a as the single turn for the call over the whole
  // run.
  EXPECT_THAT(reconcile_active_team_member_turns(file.db, "tr", "b", 300), HasValue(1u));
  EXPECT_THAT(reconcile_active_team_turns(file.db, "tr", 300), HasValue(1u));
}

}  // namespace
}  // namespace qz::team
