/*
 * Tests the in-memory build table without starting a process. A run is reserved under its id,
 * receives a process registration, collects output lines and ends once, by finishing or by being
 * cancelled. The key returned by the reservation ties later calls to that one run, so a late call
 * from an earlier run of the same id changes nothing. Stops and cleanup notes are matched by the
 * record id of the registration instead.
 */
#include <gtest/gtest.h>

#include "core/json/json.hpp"
#include "terminal/build/build_registry.hpp"

namespace qz::terminal {
namespace {

// Fills in only the record id, which stops and notes are matched by, and the pid, which the table
// reports as leader_pid. The default 4242 is the number checked after publishing.
agents::PersistedProcessRecord registration(std::string id, std::uint32_t pid = 4242) {
  agents::PersistedProcessRecord record;
  record.record_id = std::move(id);
  record.child.pid = pid;
  return record;
}

std::string status_json(const BuildMap& map, std::string_view id) {
  auto report = read_build_status(map, id);
  return json::encode_text(report);
}

TEST(BuildRegistryTest, PhaseFollowsTheFirstKeywordRowAndStaysOtherwise) {
  struct Case {
    std::string_view line;
    std::string_view phase;
  };
  // Order of the keywords matters: "Bundling ERROR in bundle" holds two of them and must give
  // Error. The last line holds none and keeps "Building", the phase a new record starts with.
  const Case cases[] = {
      {"   Compiling serde v1.0", "Compiling"},   {"COMPILING in capitals", "Compiling"},
      {"Bundling ERROR in bundle", "Error"},      {"build FAILED", "Error"},
      {"Bundling app.deb", "Bundling"},           {"Finished release target", "Finalizing"},
      {"Downloading crates ...", "Installing deps"}, {"nothing to see", "Building"},
  };
  for (const auto& c : cases) {
    // A new record for each line, because a line without a keyword would otherwise show the phase
    // left by the line before it.
    BuildRecord entry;
    record_build_line(entry, c.line);
    EXPECT_EQ(entry.phase, c.phase) << c.line;
    // The line is stored as it came: the first case keeps its three leading spaces.
    EXPECT_EQ(entry.last_line, c.line);
  }
  BuildRecord blocked;
  blocked.phase = "Shutdown blocked";
  record_build_line(blocked, "plain line");
  EXPECT_EQ(blocked.phase, "Shutdown blocked");
}

TEST(BuildRegistryTest, ArtifactPathsAreTakenFromLines) {
  struct Case {
    std::string_view line;
    std::optional<std::string_view> path;
  };
  // Brackets, quotes, commas and semicolons around a path are stripped, but a trailing colon is
  // not, so that line gives nothing. The path must be absolute, and the extension must end it, in
  // either letter case: app.RPM passes while app.debx and app.deb.bak do not.
  const Case cases[] = {
      {"Bundling app_1.0_amd64.deb (/w/target/release/bundle/deb/app_1.0_amd64.deb)",
       "/w/target/release/bundle/deb/app_1.0_amd64.deb"},
      {"  \"/w/out/app.AppImage\",  ", "/w/out/app.AppImage"},
      {"/w/out/app.RPM;", "/w/out/app.RPM"},
      {"'/w/out/app.deb'", "/w/out/app.deb"},
      {"relative/app.deb", std::nullopt},
      {"/w/out/app.deb:", std::nullopt},
      {"/w/out/app.debx", std::nullopt},
      {"/w/out/app.deb.bak", std::nullopt},
      {"no path at all", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(artifact_path_in_line(c.line), c.path ? std::optional<std::string>(*c.path) : std::nullopt) << c.line;
  }
}

TEST(BuildRegistryTest, RecentLogAndCandidatesAreBounded) {
  BuildRecord entry;
  for (int i = 1; i <= 201; ++i) record_build_line(entry, "line " + std::to_string(i));
  ASSERT_EQ(entry.recent_log.size(), 200u);
  EXPECT_EQ(entry.recent_log.front(), "line 2");
  EXPECT_EQ(entry.recent_log.back(), "line 201");

  record_build_line(entry, "/out/a.deb");
  record_build_line(entry, "again /out/a.deb");
  // The repeated a.deb takes one place, leaving 15 of the 16 for p0 to p14; p15 to p19 are turned
  // away. Unlike the log, which drops its oldest line, this list keeps the earliest entries.
  for (int i = 0; i < 20; ++i) record_build_line(entry, "/out/p" + std::to_string(i) + ".rpm");
  ASSERT_EQ(entry.artifact_candidates.size(), 16u);
  EXPECT_EQ(entry.artifact_candidates[0], "/out/a.deb");
  EXPECT_EQ(entry.artifact_candidates[15], "/out/p14.rpm");
}

TEST(BuildRegistryTest, ReservePublishFinishKeepTheirOwnRun) {
  BuildMap map;
  auto first = reserve_build(map, "b1", "s1", "/w");
  ASSERT_TRUE(first);
  // While the run is going its id cannot be taken, and the refused call leaves the session of the
  // first run in place.
  EXPECT_FALSE(reserve_build(map, "b1", "s2", "/elsewhere"));
  EXPECT_EQ(map.at("b1").session_id, "s1");

  EXPECT_TRUE(publish_build_process(map, *first, registration("r1"), nullptr));
  EXPECT_FALSE(publish_build_process(map, *first, registration("r2"), nullptr));
  EXPECT_EQ(map.at("b1").leader_pid, 4242u);

  record_build_line(map.at("b1"), "compiling");
  // Exit code 3 makes the run failed, yet the phase stays at "Compiling", the last one its output
  // gave. The end also drops the registration, and a second end with code 0 cannot turn the result
  // into a success.
  EXPECT_TRUE(finish_build(map, *first, 3, std::nullopt));
  EXPECT_FALSE(finish_build(map, *first, 0, "/x.deb"));
  EXPECT_TRUE(status_json(map, "b1").starts_with(R"({"status":"failed","phase":"Compiling","lastLine":"compiling")"));
  EXPECT_FALSE(map.at("b1").registration);

  // A new start of the finished id: the old run can neither feed nor end it.
  auto second = reserve_build(map, "b1", "s1", "/w");
  ASSERT_TRUE(second);
  const std::string line = "late line of the old run";
  EXPECT_FALSE(update_build_run(map, *first, &line));
  EXPECT_FALSE(finish_build(map, *first, 0, std::nullopt));
  EXPECT_EQ(status_json(map, "b1"),
            R"({"status":"running","phase":"Building","lastLine":"","elapsedMs":0,"exitCode":null,)"
            R"("artifactPath":null,"recentLog":[]})");
  auto progress = update_build_run(map, *second, &line);
  ASSERT_TRUE(progress);
  EXPECT_EQ(json::encode_text(*progress),
            R"({"sessionId":"s1","entryId":"b1","phase":"Building","lastLine":"late line of the old run","elapsedMs":0})");
  EXPECT_TRUE(finish_build(map, *second, 0, "/x.deb"));
  EXPECT_EQ(read_build_status(map, "b1")->status, "success");
  EXPECT_FALSE(read_build_status(map, "never"));
}

TEST(BuildRegistryTest, ElapsedTimeKeepsCountingAfterTheEnd) {
  BuildMap map;
  auto key = reserve_build(map, "b1", "s1", "/w");
  // Moving the start back by 1.5 s gives a known minimum without sleeping.
  map.at("b1").started_at -= std::chrono::milliseconds(1500);
  EXPECT_GE(read_build_status(map, "b1")->elapsed_ms, 1500u);
  // An end without an exit code counts as failed.
  ASSERT_TRUE(finish_build(map, *key, std::nullopt, std::nullopt));
  const auto at_end = read_build_status(map, "b1")->elapsed_ms;
  // Read an hour later, the figure is an hour larger: it runs from the start to the call.
  const auto later = BuildRecord::Clock::now() + std::chrono::hours(1);
  EXPECT_GE(build_elapsed_ms(map.at("b1"), later), at_end + 3'600'000u);
  EXPECT_EQ(read_build_status(map, "b1")->status, "failed");
}

TEST(BuildRegistryTest, CancelAndBlockedMarksNeedTheRegistrationKey) {
  BuildMap map;
  auto key = reserve_build(map, "b1", "s1", "/w");
  // Still starting: only a mark without a key applies.
  EXPECT_FALSE(mark_build_cancelled(map, "b1", "r1"));
  mark_build_cleanup_blocked(map, "b1", std::string("r1"), "ignored");
  EXPECT_EQ(map.at("b1").phase, "Building");
  // Accepted without a record id because no process is registered yet; the same mark with "r1" was
  // ignored just above.
  mark_build_cleanup_blocked(map, "b1", std::nullopt, "still starting; retry cleanup.");
  EXPECT_EQ(map.at("b1").phase, "Shutdown blocked");
  EXPECT_EQ(map.at("b1").cleanup_blocked_note, "still starting; retry cleanup.");

  ASSERT_TRUE(publish_build_process(map, *key, registration("r1"), nullptr));
  // Publishing clears the note but not the last line, which still shows its text below.
  EXPECT_FALSE(map.at("b1").cleanup_blocked_note);
  mark_build_cleanup_blocked(map, "b1", std::string("other"), "ignored");
  EXPECT_EQ(map.at("b1").last_line, "still starting; retry cleanup.");
  // This note contains "failed", a word that gives the phase Error in an output line too, so the
  // phase is Error and not "Shutdown blocked".
  mark_build_cleanup_blocked(map, "b1", std::string("r1"), "Could not safely stop build b1: it failed");
  EXPECT_EQ(map.at("b1").phase, "Error");
  EXPECT_EQ(map.at("b1").recent_log.back(), "Could not safely stop build b1: it failed");

  EXPECT_FALSE(mark_build_cancelled(map, "b1", "other"));
  // The build's own end cannot overtake a stop that is under way.
  EXPECT_FALSE(begin_build_stop(map, "b1", "other"));
  ASSERT_TRUE(begin_build_stop(map, "b1", "r1"));
  EXPECT_FALSE(finish_build(map, *key, 0, std::nullopt));
  end_build_stop(map, "b1");
  // The first cancel returns the session that owns the build. A repeated cancel returns nothing,
  // and an exit reported afterwards cannot replace the cancelled result.
  EXPECT_EQ(mark_build_cancelled(map, "b1", "r1"), "s1");
  EXPECT_FALSE(mark_build_cancelled(map, "b1", "r1"));
  EXPECT_FALSE(finish_build(map, *key, 0, std::nullopt));
  const auto report = read_build_status(map, "b1");
  EXPECT_EQ(report->status, "failed");
  EXPECT_EQ(report->phase, "Cancelled");
  EXPECT_EQ(report->last_line, kBuildCancelledLine);
  EXPECT_FALSE(report->exit_code);
  EXPECT_EQ(report->recent_log.size(), 2u);
  EXPECT_FALSE(mark_build_cancelled(map, "missing", "r1"));
}

TEST(BuildRegistryTest, SessionSelectionHonoursTheRoot) {
  BuildRecord entry;
  entry.session_id = "s1";
  entry.working_dir = "/tmp";
  EXPECT_TRUE(matches_session_build(entry, "s1", std::nullopt));
  EXPECT_FALSE(matches_session_build(entry, "s2", std::nullopt));
  // The root has to contain the working folder: "/" contains /tmp, "/usr" does not, and a root
  // that does not exist matches nothing. No root at all means any folder.
  EXPECT_TRUE(matches_session_build(entry, "s1", std::string("/")));
  EXPECT_FALSE(matches_session_build(entry, "s1", std::string("/no/such/root")));
  EXPECT_FALSE(matches_session_build(entry, "s1", std::string("/usr")));
  // Only running builds are selected, so the same entry stops matching once it has succeeded.
  entry.status = BuildRunStatus::kSuccess;
  EXPECT_FALSE(matches_session_build(entry, "s1", std::nullopt));
}

}  // namespace
}  // namespace qz::terminal
