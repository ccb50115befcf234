/*
 * Exercises the store of duo runs, their events and their analyst snapshots against a fresh
 * records file in each test. Rows go in through the insert functions and are checked through the
 * typed getters, their JSON form or plain SQL. A run must be inserted before its events, because a
 * foreign key ties each event to its run. The single-row getters return a result that wraps an
 * optional, so a failed query and an absent row stay distinct.
 */
#include "duo/store/duo_runs.hpp"

#include "support/records_file.hpp"

namespace qz::duo {
namespace {

using ::qz::testing::db_error;
using ::qz::testing::RecordsFile;
using ::qz::testing::IsOk;
using ::testing::ElementsAre;

// The run id is fixed to d1, so that run has to be in the file before one of these rows is
// inserted.
DuoEventRow event(std::string id, std::int64_t ts) {
  return {.id = std::move(id), .run_id = "d1", .ts = ts, .kind = "turn", .actor = "primary", .payload_json = "{}",
          .diff_stats_json = std::nullopt};
}

// A run started again under its id starts afresh: its events and snapshots
// go with the row it replaces.
TEST(DuoRuns, ARestartedRunStartsAfreshWithoutItsEventsAndSnapshots) {
  RecordsFile file;
  ASSERT_THAT(insert_duo_run(file.db, "d1", "p", "d", "/p", "running", "{}", 10), IsOk());
  ASSERT_THAT(insert_duo_event(file.db, event("e3", 20)), IsOk());
  ASSERT_THAT(insert_duo_analyst_snapshot(file.db, {.id = "s1", .run_id = "d1", .ts = 30, .narrative = "n",
                                                    .metrics_json = "{}", .series_json = "[]"}),
              IsOk());
  // Gives the first run an outcome and a completion time, so that the restart below has something
  // to clear.
  ASSERT_THAT(update_duo_run_status(file.db, "d1", "done", "ok", 40), IsOk());
  // Inserting an id that exists is not an error. The new row takes over every column, including
  // created_at, which moves from 10 to 50.
  ASSERT_THAT(insert_duo_run(file.db, "d1", "p2", "d2", "/p", "running", "{\"task\":1}", 50), IsOk());

  auto run = get_duo_run(file.db, "d1");
  // Both layers are tested before the double dereference: the outer one for a failed query, the
  // inner one for a row that is not there.
  ASSERT_TRUE(run.has_value() && run->has_value());
  EXPECT_EQ(**run, (DuoRunRow{.id = "d1", .primary_session_id = "p2", .duo_session_id = "d2", .project_path = "/p",
                              .status = "running", .config_json = "{\"task\":1}", .outcome = std::nullopt,
                              .created_at = 50, .completed_at = std::nullopt}));
  EXPECT_THAT(file.rows("SELECT COUNT(*) FROM duo_events"), ElementsAre("0"));
  // Having no snapshot is a successful answer with an empty optional.
  auto gone = get_latest_duo_analyst_snapshot(file.db, "d1");
  ASSERT_TRUE(gone.has_value());
  EXPECT_FALSE(gone->has_value());

  // Events of one millisecond list by id.
  ASSERT_THAT(insert_duo_event(file.db, event("e2", 20)), IsOk());
  // e2 goes in before e1 at the same timestamp, so finding e1 first shows that the id decides and
  // not the order of insertion.
  ASSERT_THAT(insert_duo_event(file.db, event("e1", 20)), IsOk());
  ASSERT_THAT(insert_duo_analyst_snapshot(file.db, {.id = "s1", .run_id = "d1", .ts = 30, .narrative = "n",
                                                    .metrics_json = "{}", .series_json = "[]"}),
              IsOk());
  auto events = list_duo_events(file.db, "d1");
  ASSERT_TRUE(events.has_value());
  ASSERT_EQ(events->size(), 2u);
  EXPECT_EQ((*events)[0].id, "e1");
  // The keys are written in camel case, the payload stays a JSON string and is not nested as an
  // object, and absent diff stats appear as null.
  EXPECT_EQ(json::encode_text((*events)[0]),
            R"({"id":"e1","runId":"d1","ts":20,"kind":"turn","actor":"primary","payloadJson":"{}","diffStatsJson":null})");
  auto latest = get_latest_duo_analyst_snapshot(file.db, "d1");
  ASSERT_TRUE(latest.has_value() && latest->has_value());
  EXPECT_EQ((*latest)->id, "s1");

  // Completing without an outcome keeps the stored one; an unknown id succeeds.
  ASSERT_THAT(update_duo_run_status(file.db, "d1", "done", "first", 60), IsOk());
  // The completion time behaves like the outcome: passing none leaves 60 in place, and only the
  // status changes to paused.
  ASSERT_THAT(update_duo_run_status(file.db, "d1", "paused", std::nullopt, std::nullopt), IsOk());
  EXPECT_THAT(file.rows("SELECT status, outcome, completed_at FROM duo_runs"), ElementsAre("paused|first|60"));
  EXPECT_THAT(update_duo_run_status(file.db, "nope", "x", std::nullopt, std::nullopt), IsOk());
  // Unlike the status update for an unknown run, an event for one is refused by the foreign key,
  // and the error text says which insert failed.
  auto orphan = insert_duo_event(file.db, {.id = "e9", .run_id = "nope", .ts = 1, .kind = "k", .actor = "a",
                                           .payload_json = "{}", .diff_stats_json = std::nullopt});
  ASSERT_FALSE(orphan.has_value());
  EXPECT_THAT(orphan.error().display(), ::testing::StartsWith("Database error: Insert duo_event failed: FOREIGN KEY"));
}

TEST(DuoRuns, ListsComeNewestFirst) {
  RecordsFile file;
  ASSERT_THAT(insert_duo_run(file.db, "a", "p", "d", "/p", "running", "{}", 10), IsOk());
  ASSERT_THAT(insert_duo_run(file.db, "b", "p", "d", "/p", "done", "{}", 20), IsOk());
  ASSERT_THAT(insert_duo_run(file.db, "c", "p", "d", "/q", "running", "{}", 30), IsOk());
  // Reduces a result to its ids in order. A failed query turns into an empty list, so where ids
  // are expected it shows up as missing ids.
  const auto ids = [](const Result<std::vector<DuoRunRow>>& runs) {
    std::vector<std::string> out;
    for (const auto& r : runs.value_or(std::vector<DuoRunRow>{})) out.push_back(r.id);
    return out;
  };
  // The project list takes runs of any status, so the finished b is in it, ahead of a because 20
  // is later than 10.
  EXPECT_THAT(ids(list_project_duo_runs(file.db, "/p")), ElementsAre("b", "a"));
  // The running list spans projects: c comes from /q, and b is left out because it is done.
  EXPECT_THAT(ids(list_running_duo_runs(file.db)), ElementsAre("c", "a"));
  EXPECT_THAT(ids(list_project_duo_runs(file.db, "/none")), ElementsAre());
}

}  // namespace
}  // namespace qz::duo
