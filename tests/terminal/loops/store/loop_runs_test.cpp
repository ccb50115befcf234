// Loop-run and deva-duzid rows.
#include "support/records_file.hpp"
#include "terminal/loops/store/loop_runs.hpp"
#include "terminal/loops/store/self_drive_runs.hpp"

namespace qz::terminal {
namespace {

using ::qz::testing::HasError;
using ::qz::testing::HasValue;
using ::qz::testing::IsOk;
using ::qz::testing::db_error;
using ::testing::ElementsAre;
using ::qz::testing::RecordsFile;

TEST(LoopRuns, CreationTimeIsImmutableAndOneActiveRunPerSession) {
  RecordsFile file;
  LoopRunRecord run{"r1", "/p", "s", "paused", "{}", 100, 100};
  ASSERT_THAT(upsert_loop_run_row(file.db, run), IsOk());
  LoopRunRecord resaved{"r1", "/q", "s2", "running", "{\"a\":1}", 100, 200};
  ASSERT_THAT(upsert_loop_run_row(file.db, resaved), IsOk());
  LoopRunRecord rewound = resaved;
  rewound.created_at = 50;
  rewound.status = "completed";
  EXPECT_THAT(upsert_loop_run_row(file.db, rewound),
              HasError(db_error("Update loop_run failed: created_at is immutable")));
  EXPECT_THAT(list_loop_run_rows(file.db, std::nullopt), HasValue(std::vector<LoopRunRecord>{resaved}));
  LoopRunRecord second{"r2", "/p", "s2", "running", "{}", 1, 300};
  auto refused = upsert_loop_run_row(file.db, second);
  ASSERT_FALSE(refused.has_value());
  EXPECT_THAT(refused.error().display(),
              ::testing::StartsWith("Database error: Upsert loop_run failed: UNIQUE constraint failed"));
  second.status = "completed";
  ASSERT_THAT(upsert_loop_run_row(file.db, second), IsOk());
  EXPECT_THAT(list_loop_run_rows(file.db, "/p"), HasValue(std::vector<LoopRunRecord>{second}));
  ASSERT_THAT(delete_loop_run_row(file.db, "nope"), IsOk());

  EXPECT_THAT(latest_loop_week(file.db, "h"), HasValue(std::nullopt));
  file.sql(
      "INSERT INTO loop_events (event, recorded_at, project_id_hash, week) VALUES "
      "('project_opened', '2024-01-01', 'h', '2024-W01'), ('project_opened', '2024-02-01', 'h', '2024-W05'), "
      "('other', '2024-03-01', 'h', '2024-W09')");
  EXPECT_THAT(latest_loop_week(file.db, "h"), HasValue(std::optional<std::string>("2024-W05")));
}

TEST(SelfDriveRuns, OneDocumentPerProjectLatestFirst) {
  RecordsFile file;
  time::ManualClock clock(time::from_unix_millis(1000));
  EXPECT_THAT(get_self_drive_data(file.db, "/a"), HasValue(std::nullopt));
  ASSERT_THAT(upsert_self_drive_run(file.db, "/a", "first", clock), IsOk());
  clock.advance(std::chrono::milliseconds(5));
  ASSERT_THAT(upsert_self_drive_run(file.db, "/b", "", clock), IsOk());
  clock.advance(std::chrono::milliseconds(5));
  ASSERT_THAT(upsert_self_drive_run(file.db, "/a", "second", clock), IsOk());
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  EXPECT_THAT(list_self_drive_runs(file.db), HasValue(Pairs{{"/a", "second"}, {"/b", ""}}));
  EXPECT_THAT(file.rows("SELECT updated_at FROM self_drive_runs WHERE project_path = '/a'"), ElementsAre("1010"));
  ASSERT_THAT(delete_self_drive_run(file.db, "/a"), IsOk());
  EXPECT_THAT(get_self_drive_data(file.db, "/a"), HasValue(std::nullopt));
}

}  // namespace
}  // namespace qz::terminal
