// A session's turn as the engine records it: the events it accepts, the
// paths it keeps, the one evaluation at the turn's end (post-turn job,
// exploration before the first edit, missed phase calls, avoided reads) and
// the totals written as one replaceable set of telemetry rows.

#include "project_context/session_phase_metrics.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "project_context/context_manager.hpp"
#include "project_context/session_telemetry_store.hpp"
#include "project_context/store/context_store.hpp"
#include "support/scoped_temp_dir.hpp"

namespace qz::project_context {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Phase events are recorded only while the engine is on, so the fixture's manager is built with it
// enabled. The test for the disabled engine replaces it.
std::shared_ptr<ContextManager> phase_metrics_manager() {
  settings::ProjectContextConfig config;
  config.enabled = true;
  return std::make_shared<ContextManager>(ContextManagerOptions{.config_override = config});
}

// Feeds events straight to the recorder and reads back the manager's turn records, jobs and
// metrics. The store takes part for sessions that a test has bound first; an unbound session still
// has its turn recorded.
class SessionPhaseMetricsTest : public ::testing::Test {
 protected:
  SessionPhaseMetricsTest() {
    auto opened = ContextStore::open((dir.path() / "project-context.sqlite3").string());
    EXPECT_TRUE(opened.has_value());
    store = *opened;
  }

  // Binds the session to a registered scope whose store is this test's.
  void bind(const std::string& session) {
    ContextScope scope;
    scope.project_key = "p";
    scope.workspace_key = "w";
    scope.project_path = dir.path().string();
    (void)manager->acquire_registry_entry(scope);
    (void)manager->attach_store_handle("p", "w", store);
    manager->session_scopes.bind(session, scope);
  }

  // Goes through the manager member on each call, so a test that swaps the manager affects every
  // later event.
  bool record(std::string_view event, std::vector<std::string> items = {}, std::string session = "s1") {
    return record_session_phase_metrics(*manager, session, event, items);
  }

  std::vector<std::pair<std::string, double>> telemetry_rows() {
    std::vector<std::pair<std::string, double>> rows;
    auto connection = store->lock();
    // Rows come back in insertion order, which the position checks below rely on. The statement is
    // declared after the connection lock, so it is finalized while the lock is still held.
    auto statement = connection->prepare("SELECT metric, value FROM pc_telemetry ORDER BY id");
    EXPECT_TRUE(statement.has_value());
    // A failed step ends the loop like the end of the rows, so an error shows up as too few rows.
    while (statement->step().value_or(false)) {
      rows.emplace_back(statement->get<std::string>(0), statement->get<double>(1));
    }
    return rows;
  }

  // Declared first so that it is removed last, after the fixture has let go of its manager and
  // store.
  testing::ScopedTempDir dir;
  std::shared_ptr<ContextStore> store;
  std::shared_ptr<ContextManager> manager = phase_metrics_manager();
};

TEST_F(SessionPhaseMetricsTest, EventsAndPathsOfOneTurn) {
  // Event names are trimmed and lower-cased, so this one is logged as phase:impact and adds the
  // phase impact.
  EXPECT_TRUE(record(" Phase:Impact "));
  // Refused are a phase without a name, an unknown phase, an unknown event and an empty one.
  for (const char* refused : {"phase:", "phase:deploy", "open", ""}) EXPECT_FALSE(record(refused)) << refused;
  EXPECT_FALSE(record("read", {"a.rs"}, "  "));
  // Six items leave two paths. The backslash form becomes src/a.rs and makes the next item a
  // duplicate; the parent path, the absolute path and the drive path are dropped; the last loses
  // its leading dot. The event is still accepted when some of its paths are not.
  EXPECT_TRUE(record("read", {"src\\a.rs", "src/a.rs", "../x.rs", "/etc/hosts", "C:/x.rs", "./src/b.rs"}));
  EXPECT_TRUE(record("write", {"src/c.rs"}));
  EXPECT_TRUE(record("plan", {"docs/plan.md"}));
  const auto turn = manager->session_phases.find("s1");
  ASSERT_TRUE(turn.has_value());
  EXPECT_THAT(turn->phases, ElementsAre("impact"));
  EXPECT_EQ(turn->event_log.front().first, "phase:impact");
  EXPECT_THAT(turn->reads, ElementsAre("src/a.rs", "src/b.rs"));
  // The union is ordered by kind, not by arrival: the written file comes first although it was
  // recorded after the reads, and the plan's path comes last.
  EXPECT_THAT(union_path_lists(*turn), ElementsAre("src/c.rs", "src/a.rs", "src/b.rs", "docs/plan.md"));

  std::vector<std::string> many;
  for (int i = 0; i < 600; ++i) many.push_back("f" + std::to_string(i));
  EXPECT_TRUE(record("touched", many));
  // A list stops growing at its limit, and the event with 600 paths is still accepted.
  EXPECT_EQ(manager->session_phases.find("s1")->touched.size(), kPhaseMetricListLimit);
}

// An agent names its files absolutely: inside the session's workspace root
// such a path is the workspace's file; outside it, or for a session bound
// to no scope, it is no workspace path at all.
TEST_F(SessionPhaseMetricsTest, AbsolutePathsCountOnlyInsideTheBoundWorkspaceRoot) {
  bind("s1");
  const std::string root = dir.path().string();
  // Of six items two survive. The padded path under the root becomes src/a.rs and src/c.rs is
  // already relative. Dropped are a path elsewhere, the root itself, one that climbs out through a
  // parent step, and one whose first directory merely starts with the root's name.
  EXPECT_TRUE(record("edit", {" " + root + "/src/a.rs ", "/etc/hosts", root, root + "/../x.rs", root + "x/b.rs",
                              "src/c.rs"}));
  EXPECT_TRUE(record("read", {root + "/src/a.rs"}));
  const auto turn = manager->session_phases.find("s1");
  ASSERT_TRUE(turn.has_value());
  EXPECT_THAT(turn->edits, ElementsAre("src/a.rs", "src/c.rs"));
  EXPECT_THAT(turn->reads, ElementsAre("src/a.rs"));

  // Without a bound scope there is no root to measure against, so the absolute path is dropped and
  // the relative one kept.
  EXPECT_TRUE(record("edit", {root + "/src/a.rs", "src/d.rs"}, "unbound"));
  EXPECT_THAT(manager->session_phases.find("unbound")->edits, ElementsAre("src/d.rs"));
}

TEST_F(SessionPhaseMetricsTest, OneEvaluationPerTurnAndTheNextEventOpensANewTurn) {
  bind("s1");
  EXPECT_TRUE(record("read", {"src/a.rs"}));
  // The paths of the closing event join the turn before it is evaluated, so src/b.rs is part of
  // the job.
  EXPECT_TRUE(record("turn_complete", {"src/b.rs"}));
  EXPECT_TRUE(record("turn_complete", {"src/c.rs"}));  // only adds its path
  const auto jobs = manager->jobs.snapshot();
  // The second ending finds an outcome already set. Without that check one turn would queue two
  // jobs.
  ASSERT_EQ(jobs.size(), 1U);
  EXPECT_EQ(jobs[0].reason, TriggerReason::kPostTurn);
  // Touched paths come before read ones, so b precedes a although a was recorded first.
  EXPECT_THAT(jobs[0].paths, ElementsAre("src/b.rs", "src/a.rs"));
  EXPECT_THAT(manager->session_phases.find("s1")->touched, ElementsAre("src/b.rs", "src/c.rs"));

  // An ordinary event after an ended turn starts from an empty record, so neither the old outcome
  // nor the old paths leak into the next evaluation.
  EXPECT_TRUE(record("read", {"src/d.rs"}));
  const auto next = manager->session_phases.find("s1");
  EXPECT_FALSE(next->outcome.has_value());
  EXPECT_THAT(next->touched, IsEmpty());
  EXPECT_EQ(next->event_log.size(), 1U);
}

TEST_F(SessionPhaseMetricsTest, ATurnWithoutPathsRefreshesTheWholeWorkspace) {
  bind("s1");
  (void)manager->jobs.clear();
  EXPECT_TRUE(record("turn_interrupted"));
  const auto jobs = manager->jobs.snapshot();
  ASSERT_EQ(jobs.size(), 1U);
  // An empty path list is meaningful here: it stands for the whole workspace, not for a job with
  // nothing to do.
  EXPECT_THAT(jobs[0].paths, IsEmpty());
  EXPECT_EQ(manager->session_phases.find("s1")->outcome, "interrupted");
}

TEST_F(SessionPhaseMetricsTest, MissedPhaseCallsCountEditsWithoutImpactOrVerification) {
  // An edit with neither impact nor verification in the same turn is one missed call. The plan and
  // lookup phases do not make up for it, and a turn that only reads misses nothing.
  const struct {
    std::vector<std::string> events;
    std::uint64_t missed;
  } cases[] = {
      {{"phase:plan", "phase:lookup", "edit"}, 1},
      {{"phase:verification", "edit"}, 0},
      {{"phase:impact", "edit"}, 0},
      {{"read"}, 0},
  };
  int session = 0;
  for (const auto& c : cases) {
    // A session of its own for each case keeps the phases of one case from excusing the edit in
    // another.
    const std::string id = "s" + std::to_string(++session);
    // The counter belongs to the manager and grows across the cases, so each case checks the
    // difference.
    const std::uint64_t before = manager->metrics.counter_value("missed_phase_calls");
    for (const auto& event : c.events) EXPECT_TRUE(record(event, {"src/a.rs"}, id));
    EXPECT_TRUE(record("turn_complete", {}, id));
    EXPECT_EQ(manager->metrics.counter_value("missed_phase_calls") - before, c.missed) << id;
  }
}

TEST_F(SessionPhaseMetricsTest, ExplorationBeforeTheFirstEditIsCountedOncePerSession) {
  EXPECT_TRUE(record("read", {"src/a.rs"}));
  EXPECT_TRUE(record("read", {"src/b.rs"}));
  EXPECT_TRUE(record("phase:impact"));
  EXPECT_TRUE(record("edit", {"src/a.rs"}));
  EXPECT_TRUE(record("turn_complete"));
  // Copies the log now, because the next read opens a new turn and the old log goes with the old
  // record.
  const auto turn_log = manager->session_phases.find("s1")->event_log;
  auto first = manager->metrics.session_metrics_snapshot("s1");
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->file_reads_before_first_edit, 2U);
  // The two reads and the phase call come before the edit, which makes 3. The edit itself is not
  // counted.
  EXPECT_EQ(first->tool_calls_before_first_edit, 3U);
  // Time runs from the turn's first event at index 0 to the edit at index 3, not from the previous
  // event.
  EXPECT_EQ(first->time_to_first_edit_ms, turn_log[3].second - turn_log[0].second);
  // A later turn changes neither.
  EXPECT_TRUE(record("read", {"src/c.rs"}));
  EXPECT_TRUE(record("edit", {"src/c.rs"}));
  EXPECT_TRUE(record("turn_complete"));
  const auto later = manager->metrics.session_metrics_snapshot("s1");
  // The later turn also has a read before its edit. The figures describe the session's first edit,
  // so it must not raise 2 to 3.
  EXPECT_EQ(later->file_reads_before_first_edit, 2U);
  EXPECT_EQ(later->tool_calls_before_first_edit, 3U);
  EXPECT_EQ(later->time_to_first_edit_ms, first->time_to_first_edit_ms);
}

TEST_F(SessionPhaseMetricsTest, CitedFilesTheAgentDidNotReadAreAvoidedReads) {
  bind("s1");
  std::filesystem::create_directories(dir.path() / "src");
  // Six citations give one avoided read. The two for cited.rs count as one file, read.rs was read
  // after all, empty.rs has no content to save, missing.rs does not exist, and the last has no
  // path.
  std::ofstream(dir.path() / "src/cited.rs") << "fn cited() {}\n";
  std::ofstream(dir.path() / "src/read.rs") << "fn read() {}\n";
  std::ofstream(dir.path() / "src/empty.rs");
  (void)manager->deliveries.file("s1", {.packet_id = "packet-1",
                                        .citations = {{.id = "pc-1", .path = "src/cited.rs"},
                                                      {.id = "pc-2", .path = "src/cited.rs"},
                                                      {.id = "pc-3", .path = "src/read.rs"},
                                                      {.id = "pc-4", .path = "src/empty.rs"},
                                                      {.id = "pc-5", .path = "src/missing.rs"},
                                                      {.id = "pc-6", .path = ""}}});
  EXPECT_TRUE(record("read", {"src/read.rs"}));
  // Edits a file that no citation names, so the edit has no bearing on which cited files count.
  EXPECT_TRUE(record("edit", {"src/other.rs"}));
  EXPECT_TRUE(record("turn_complete"));
  EXPECT_EQ(manager->metrics.session_metrics_snapshot("s1")->estimated_avoided_reads, 1U);
  // The delivery was taken into account; the next turn credits nothing again.
  EXPECT_TRUE(record("edit", {"src/other.rs"}));
  EXPECT_TRUE(record("turn_complete"));
  EXPECT_EQ(manager->metrics.session_metrics_snapshot("s1")->estimated_avoided_reads, 1U);

  // The totals reached the scope's store as one set: 16 rows plus the time
  // to the first edit.
  const auto rows = telemetry_rows();
  // Both turns wrote their totals, yet there are 17 rows and not 34, because the second set
  // replaced the first.
  ASSERT_EQ(rows.size(), 17U);
  EXPECT_EQ(rows.front().first, "session.background_maintenance_tokens");
  EXPECT_EQ(rows[8], (std::pair<std::string, double>{"session.estimated_avoided_reads", 1.0}));
  EXPECT_EQ(rows.back().first, "session.time_to_first_edit_ms");
}

TEST_F(SessionPhaseMetricsTest, TheSixtyFifthSessionEvictsTheSmallestId) {
  // Starting at 10 gives every id two digits, so text order and number order agree and s10 is the
  // smallest.
  for (int i = 10; i < 10 + static_cast<int>(kPhaseMetricSessions); ++i) {
    EXPECT_TRUE(record("read", {"a.rs"}, "s" + std::to_string(i)));
  }
  // A new session at the limit is still admitted: room is made by removing s10, and the event is
  // not refused.
  EXPECT_TRUE(record("read", {"a.rs"}, "s99"));
  EXPECT_FALSE(manager->session_phases.find("s10").has_value());
  EXPECT_TRUE(manager->session_phases.find("s11").has_value());
  EXPECT_TRUE(manager->session_phases.find("s99").has_value());
}

// A turn that starts streaming: an ended turn's record gives way to a fresh
// one, a running turn's stays, a new session is admitted under the bound.
TEST_F(SessionPhaseMetricsTest, StreamingReadiesTheTurnRecord) {
  EXPECT_FALSE(begin_session_phase_metrics(*manager, "   "));
  EXPECT_FALSE(manager->session_phases.find("   ").has_value());

  EXPECT_TRUE(record("read", {"src/a.rs"}));
  // The call may come for every streamed chunk, so repeating it during a running turn must not
  // clear the reads made so far.
  for (int chunk = 0; chunk < 3; ++chunk) EXPECT_TRUE(begin_session_phase_metrics(*manager, "s1"));
  EXPECT_THAT(manager->session_phases.find("s1")->reads, ElementsAre("src/a.rs"));
  EXPECT_TRUE(record("turn_complete"));
  // The turn has ended, so this call swaps its record for an empty one before any event arrives.
  EXPECT_TRUE(begin_session_phase_metrics(*manager, "s1"));
  const auto fresh = manager->session_phases.find("s1");
  EXPECT_FALSE(fresh->outcome.has_value());
  EXPECT_THAT(fresh->reads, IsEmpty());
  EXPECT_THAT(fresh->event_log, IsEmpty());

  // 64 sessions held (s1, a9, b1 and 61 others): one of them again removes
  // nothing; a new one removes the smallest id, a9 before b1.
  EXPECT_TRUE(begin_session_phase_metrics(*manager, "a9"));
  EXPECT_TRUE(begin_session_phase_metrics(*manager, "b1"));
  for (int i = 10; i < 71; ++i) EXPECT_TRUE(begin_session_phase_metrics(*manager, "t" + std::to_string(i)));
  EXPECT_TRUE(begin_session_phase_metrics(*manager, "b1"));
  EXPECT_TRUE(manager->session_phases.find("a9").has_value());
  EXPECT_TRUE(begin_session_phase_metrics(*manager, "z"));
  // The session s1 was admitted before a9, yet a9 goes, so the choice follows the id and not the
  // age.
  EXPECT_FALSE(manager->session_phases.find("a9").has_value());
  EXPECT_TRUE(manager->session_phases.find("b1").has_value());
  EXPECT_TRUE(manager->session_phases.find("z").has_value());
}

TEST_F(SessionPhaseMetricsTest, NothingIsRecordedWhileTheEngineIsOff) {
  settings::ProjectContextConfig off;
  off.enabled = false;
  // Replaces the fixture's manager, and the helper picks up the new one.
  manager = std::make_shared<ContextManager>(ContextManagerOptions{.config_override = off});
  EXPECT_FALSE(record("read", {"src/a.rs"}));
  EXPECT_FALSE(begin_session_phase_metrics(*manager, "s1"));
  EXPECT_FALSE(manager->session_phases.find("s1").has_value());
}

TEST_F(SessionPhaseMetricsTest, SessionTelemetryIsOneReplaceableSetPerSession) {
  SessionMetrics with_times{.session_id = "s1", .time_to_first_edit_ms = 5, .time_to_first_green_ms = 9};
  // A set has 16 rows, plus one for each time that is known: 16 and 2 make 18. An error would give
  // 0 and fail the check.
  EXPECT_EQ(write_session_metrics(*store, "p", "w", with_times).value_or(0), 18U);
  EXPECT_EQ(write_session_metrics(*store, "p", "w", {.session_id = "s2"}).value_or(0), 16U);
  // The new set for s1 has no times, so its two time rows must disappear instead of staying beside
  // the 16 new ones.
  EXPECT_EQ(write_session_metrics(*store, "p", "w", {.session_id = "s1", .phase_tool_calls = 3}).value_or(0), 16U);
  EXPECT_EQ(telemetry_rows().size(), 32U);  // s1's first set replaced whole, s2's kept
  // A blank key writes nothing and is not an error. The fallback of 1 keeps a failed write from
  // passing as the expected 0.
  EXPECT_EQ(write_session_metrics(*store, " ", "w", {.session_id = "s3"}).value_or(1), 0U);
  EXPECT_EQ(write_session_metrics(*store, "p", "w", {.session_id = "  "}).value_or(1), 0U);
  // The largest unsigned value does not fit a signed 64-bit integer, so it tests the cap on stored
  // values.
  EXPECT_EQ(write_session_metrics(*store, "p", "w", {.session_id = "s4", .foreground_injected_tokens = UINT64_MAX})
                .value_or(0),
            16U);
  auto connection = store->lock();
  auto capped = connection->prepare(
      "SELECT value, bucket, count FROM pc_telemetry WHERE metric = 'session.foreground_injected_tokens' AND bucket = "
      "'session:s4'");
  ASSERT_TRUE(capped.has_value());
  ASSERT_TRUE(capped->step().value_or(false));
  // The cap is the largest signed 64-bit value, 9223372036854775807. A double can't hold it
  // exactly and rounds it up by one, to 2 to the power 63. Without the cap the row would hold
  // about twice as much.
  EXPECT_EQ(capped->get<double>(0), 9223372036854775808.0);
  EXPECT_EQ(capped->get<std::int64_t>(2), 1);
}

}  // namespace
}  // namespace qz::project_context
