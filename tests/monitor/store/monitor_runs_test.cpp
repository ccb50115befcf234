/*
 * Covers the stored history of monitor runs, the health records of sources and the telemetry
 * spans. A run is inserted as running and later finished by id, while spans arrive in batches that
 * are stored whole or not at all. Both lists return the newest first within an inclusive time
 * window and up to a limit. Small helpers reduce the listed rows to ids so that order and
 * filtering can be compared directly.
 */
#include "monitor/store/monitor_runs.hpp"

#include "support/records_file.hpp"
#include "monitor/store/monitor_telemetry.hpp"

namespace qz::monitor {
namespace {

using ::qz::testing::db_error;
using ::qz::testing::RecordsFile;
using ::qz::testing::HasError;
using ::qz::testing::HasValue;
using ::qz::testing::IsOk;
using ::testing::ElementsAre;

// The finishing fields stay at their defaults, as for a run that has only started.
MonitorRunRow run(std::string id, std::string project, std::int64_t started_at) {
  return {.id = std::move(id), .project_path = std::move(project), .trigger = "manual", .status = "running",
          .started_at = started_at};
}

// Passes the optionals on untouched, so the tests can tell an unset filter from an empty or zero
// one.
std::vector<std::string> run_ids(storage::Database& db, std::optional<std::string_view> project,
                                 std::optional<std::int64_t> since, std::optional<std::int64_t> until,
                                 std::optional<std::uint32_t> limit) {
  std::vector<std::string> ids;
  auto listed = list_monitor_runs(db, project, since, until, limit);
  EXPECT_TRUE(listed.has_value());
  for (const auto& r : listed.value_or(std::vector<MonitorRunRow>{})) ids.push_back(r.id);
  return ids;
}

TEST(MonitorRuns, InsertFinishAndFilteredList) {
  RecordsFile file;
  EXPECT_THAT(insert_monitor_run(file.db, run(" ", "/p", 1)), HasError(db_error("Monitor run requires id and project_path")));
  ASSERT_THAT(insert_monitor_run(file.db, run("r1", "/p", 10)), IsOk());
  ASSERT_THAT(insert_monitor_run(file.db, run("r2", "/p", 20)), IsOk());
  ASSERT_THAT(insert_monitor_run(file.db, run("r3", "/q", 30)), IsOk());
  // Inserting an id again is an error, not a replacement. Only the start of the message is
  // compared, because SQLite supplies the rest.
  auto duplicate = insert_monitor_run(file.db, run("r1", "/p", 10));
  ASSERT_FALSE(duplicate.has_value());
  EXPECT_THAT(duplicate.error().display(), ::testing::StartsWith("Database error: Insert monitor_run: UNIQUE"));

  EXPECT_THAT(finish_monitor_run(file.db, "r2", "partial", {.sources_total = 2, .sources_failed = 1}, "1/2 source(s) failed",
                                 "{}", 25),
              IsOk());
  EXPECT_THAT(finish_monitor_run(file.db, "nope", "ok", {}, "", "", 1), HasError(db_error("Monitor run 'nope' not found")));
  // Both r1 and r2 belong to /p, and the limit of 1 keeps the later start, r2.
  auto listed = list_monitor_runs(file.db, "/p", std::nullopt, std::nullopt, 1);
  ASSERT_TRUE(listed.has_value() && listed->size() == 1);
  EXPECT_EQ((*listed)[0].finished_at, 25);
  // The 48 characters end right after the trigger, so this pins the names and order of the first
  // three keys and leaves the later ones open.
  EXPECT_EQ(json::encode_text((*listed)[0]).substr(0, 48), R"({"id":"r2","projectPath":"/p","trigger":"manual")");

  EXPECT_THAT(run_ids(file.db, std::nullopt, std::nullopt, std::nullopt, std::nullopt), ElementsAre("r3", "r2", "r1"));
  // An empty project is compared like any other value and matches no run.
  EXPECT_THAT(run_ids(file.db, "", std::nullopt, std::nullopt, std::nullopt), ElementsAre());
  // The window 15 to 30 drops r1 (10) and keeps r3, which starts exactly on the upper bound.
  EXPECT_THAT(run_ids(file.db, std::nullopt, 15, 30, std::nullopt), ElementsAre("r3", "r2"));
  // A reversed window is an empty result, not an error.
  EXPECT_THAT(run_ids(file.db, std::nullopt, 30, 15, std::nullopt), ElementsAre());
  // Zero means no rows; only an unset limit leaves the list uncut.
  EXPECT_THAT(run_ids(file.db, std::nullopt, std::nullopt, std::nullopt, 0), ElementsAre());

  EXPECT_THAT(insert_monitor_source_health(file.db, {.id = "h", .run_id = "", .source_id = " "}),
              HasError(db_error("Monitor source health requires id and source_id")));
  // No run called "healthcheck" was inserted, so a health record is accepted without a stored run
  // behind it.
  EXPECT_THAT(insert_monitor_source_health(file.db, {.id = "h", .run_id = "healthcheck", .source_id = "s", .ok = true}),
              IsOk());
}

// Trace id and operation are fixed, so spans differ only in the arguments. They start and finish
// at the same moment, leaving one time that decides the window and the order.
TelemetrySpanRow span(std::string span_id, std::string service, std::int64_t started_at, std::string project = "/p") {
  return {.trace_id = "t", .span_id = std::move(span_id), .parent_span_id = "", .project_path = std::move(project),
          .service_name = std::move(service), .operation_name = "GET /", .span_kind = "server", .environment = "dev",
          .started_at = started_at, .finished_at = started_at, .duration_ms = 0, .status_code = "ok",
          .http_status = 200, .attributes_json = "{}", .created_at = started_at};
}

TEST(MonitorTelemetry, BatchesAreAllOrNothingAndListsAreWindowed) {
  RecordsFile file;
  // The blank service name sits in the middle of the batch, so the valid span before it has to be
  // rolled back too.
  EXPECT_THAT(insert_telemetry_spans(file.db, {span("a", "svc", 10), span("b", " ", 10), span("c", "svc", 10)}),
              HasError(db_error("Telemetry span requires trace_id, span_id, project_path and service_name")));
  EXPECT_THAT(file.rows("SELECT COUNT(*) FROM monitor_telemetry_spans"), ElementsAre("0"));
  EXPECT_THAT(insert_telemetry_spans(file.db, {}), HasValue(0));
  EXPECT_THAT(insert_telemetry_spans(file.db, {span("a", "svc", 10), span("b", "svc", 20), span("c", "svc", 30, "/q")}),
              HasValue(3));
  // The same trace and span id as a stored span: the row is replaced, and the returned count still
  // includes it. The list below shows "a" once, now with svc2.
  auto replaced = span("a", "svc2", 10);
  EXPECT_THAT(insert_telemetry_spans(file.db, {replaced}), HasValue(1));
  const auto ids = [&](std::optional<std::string_view> project, std::int64_t since, std::int64_t until,
                       std::uint32_t limit) {
    std::vector<std::string> out;
    auto listed = list_telemetry_spans(file.db, project, since, until, limit);
    EXPECT_TRUE(listed.has_value());
    for (const auto& s : listed.value_or(std::vector<TelemetrySpanRow>{})) out.push_back(s.span_id + ":" + s.service_name);
    return out;
  };
  EXPECT_THAT(ids(std::nullopt, 0, 100, 10), ElementsAre("c:svc", "b:svc", "a:svc2"));
  // With since and until both 10, the span at 10 is still found, so both ends are inclusive.
  EXPECT_THAT(ids("/p", 10, 10, 10), ElementsAre("a:svc2"));
  EXPECT_THAT(ids(std::nullopt, 0, 100, 0), ElementsAre());
  // The batch's relaxed commit leaves the connection fully synchronised
  // for everything else, after a refused batch too.
  EXPECT_THAT(file.rows("PRAGMA synchronous"), ElementsAre("2"));
}

}  // namespace
}  // namespace qz::monitor
