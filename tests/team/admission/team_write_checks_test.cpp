/*
 * Puts a Team worker's file writes through their checks, using a real git repository and a real
 * database. A write passes only if the cached and stored bindings agree, the run's base still
 * matches the workspace, and the targets suit the run's mode. The tests change one of these
 * through SQL, the binding cache or a commit, then compare the whole decision, reason included.
 * Order matters within a test: the first write that passes leaves a lease that spares later ones
 * the git checks, and a stale base is remembered for the whole run.
 */
#include "team/admission/team_write_checks.hpp"

#include <chrono>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "agents/app_state.hpp"
#include "storage/connection.hpp"
#include "storage/database.hpp"
#include "storage/records/team_runs.hpp"
#include "support/git_repo.hpp"
#include "support/result_matchers.hpp"
#include "support/scoped_temp_dir.hpp"
#include "support/temporary_main_database.hpp"
#include "team/store/team_control.hpp"
#include "team/store/team_tasks.hpp"

namespace qz::team {

// Lets gtest print a readable decision when a comparison fails. It is found by argument-dependent
// lookup, so it has to stay in the namespace of TeamWriteDecision and not move into the nested
// test namespace.
void PrintTo(const TeamWriteDecision& decision, std::ostream* out) {
  *out << "{" << decision.run_id << ", \"" << decision.reason << "\", " << (decision.allowed ? "allowed" : "refused")
       << "}";
}

namespace team_write_checks_test {

using ::testing::StartsWith;
using qz::testing::IsOk;

// Asks git for the commit hash and strips the trailing newline, because the result is stored as
// the run's base and pasted into expected messages.
std::string git_head(const std::filesystem::path& repo) {
  std::string out;
  FILE* pipe = ::popen(("cd '" + repo.string() + "' && git rev-parse HEAD").c_str(), "r");
  char buffer[128];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
  ::pclose(pipe);
  while (!out.empty() && (out.back() == '\n')) out.pop_back();
  return out;
}

// A Team run "tr-1" on a real git workspace: worker "w1" holds task "tr-1:a"
// (claims src/a/**), worker "w2" task "tr-1:b" (claims src/b/**), base at HEAD.
class TeamWriteChecksTest : public ::testing::Test {
 protected:
  // The setup uses EXPECT checks throughout because gtest's ASSERT macros cannot be used in a
  // constructor.
  TeamWriteChecksTest() {
    repo.commit_file("src/a/one.txt", "1");
    repo.commit_file("src/b/two.txt", "2");
    // Written but not committed, so git lists it as dirty from the start. The base below records
    // it, which is why it does not make a first write stale.
    repo.write("notes/already-dirty.txt", "x");
    for (const char* id : {"lead", "w1", "w2", "loner"}) {
      sql(std::string("INSERT INTO sessions (id, name, project_path, status, created_at) VALUES ('") + id +
          "', 'n', '/p', 'connected', '2024-01-01')");
    }
    EXPECT_THAT(storage::insert_team_run(*state.database, {.id = "tr-1", .lead_session_id = "lead",
                                                          .project_path = repo.path().string(),
                                                          .workspace_path = repo.path().string(), .multiplier = 2,
                                                          .status = "running", .mode = "strict",
                                                          .config_json = "{}", .created_at = 1}),
                IsOk());
    sql("UPDATE sessions SET team_run_id = 'tr-1', team_role = 'worker' WHERE id IN ('w1', 'w2')");
    task("tr-1:a", "w1", 1, {"src/a/**"});
    task("tr-1:b", "w2", 1, {"src/b/**"});
    // HEAD must be read after both commits above. An earlier hash would make each worker's first
    // write look stale.
    EXPECT_THAT(team::advance_team_base(*state.database, "tr-1", git_head(repo.path()),
                                           R"(["notes/already-dirty.txt"])", 5),
                IsOk());
  }

  void sql(const std::string& text) {
    auto done = state.database->with_connection(
        [&](storage::Connection& c) -> Result<void> {
          // The outcome of the batch is checked here because the lambda returns success either
          // way, so the check on done cannot notice bad SQL.
          auto ran = c.execute_batch(text);
          EXPECT_TRUE(ran.has_value()) << text;
          return {};
        });
    EXPECT_TRUE(done.has_value());
  }
  void task(const std::string& id, const std::string& session, std::uint64_t generation,
            const std::vector<std::string>& globs) {
    team::TeamTaskRow row;
    row.id = id;
    row.run_id = "tr-1";
    // Drops the five characters of "tr-1:", so "tr-1:a" gets the label "a".
    row.label = id.substr(5);
    row.title = "t";
    row.goal = "g";
    row.files_json = "[]";
    row.depends_on_json = "[]";
    row.status = "in_progress";
    row.assigned_session_id = session;
    row.assignment_generation = generation;
    EXPECT_THAT(team::upsert_team_task(*state.database, row), IsOk());
    // Sets the assignment directly, so the task row and the claims written next carry the same
    // session and generation whatever the upsert does with those fields.
    sql("UPDATE team_tasks SET assigned_session_id = '" + session + "', status = 'in_progress', "
        "assignment_generation = " + std::to_string(generation) + " WHERE id = '" + id + "'");
    EXPECT_THAT(team::replace_team_claims(*state.database, "tr-1", id, session, generation, globs, 3), IsOk());
  }
  // An empty result means the Team checks have no say in this write, which differs from a decision
  // that allows it.
  std::optional<TeamWriteDecision> check(const std::string& session, const std::vector<std::string>& targets) {
    return check_team_session_binding(*state.database, bindings, session, targets);
  }
  std::vector<std::string> events() {
    std::vector<std::string> kinds;
    (void)state.database->with_connection([&](storage::Connection& c) -> Result<void> {
      // Sorting by kind as well keeps the order fixed when two events share a timestamp.
      auto statement = c.prepare("SELECT kind FROM team_events ORDER BY ts, kind");
      // A query that cannot be prepared or stepped yields a short or empty list, which then fails
      // against the one event each caller expects.
      if (statement.has_value()) {
        while (statement->step().value_or(false)) kinds.push_back(statement->column_text(0));
      }
      return {};
    });
    return kinds;
  }

  qz::testing::GitRepo repo;
  // Must stand before state, whose database file lives in this directory. Members are destroyed in
  // reverse order, so the database goes before the directory.
  qz::testing::ScopedTempDir db_dir;
  agents::AppState state{qz::testing::main_database_at(db_dir.path() / "main.db")};
  TeamSessionBindings bindings;
};

TEST_F(TeamWriteChecksTest, BindingChecksDecideWhetherThereIsADecisionAtAll) {
  EXPECT_EQ(check("loner", {"src/a/x"}), std::nullopt);
  // With a cached binding and no stored one, the same write turns from "no decision" into a
  // refusal: a lost binding must not free a worker from the checks.
  bindings.record("loner", "tr-1");
  EXPECT_EQ(check("loner", {"src/a/x"}),
            (TeamWriteDecision{"tr-1", "The Team worker's durable binding is missing or inconsistent", false}));
  bindings.record("w2", "tr-old");
  EXPECT_EQ(check("w2", {"src/b/x"}),
            (TeamWriteDecision{"tr-old", "The Team worker binding changed from run tr-old to tr-1", false}));
  EXPECT_EQ(bindings.run_of("w2"), "tr-old") << "the cache is not updated on a change";
  // A write without paths is refused, since there is nothing to compare with the claims. The check
  // still caches w1's binding, as the next line shows.
  EXPECT_EQ(check("w1", {}), (TeamWriteDecision{"tr-1", "Codex did not identify a file path for this write", false}));
  EXPECT_EQ(bindings.run_of("w1"), "tr-1");
  // Mode names are compared exactly. An unknown one is refused and does not fall back to the
  // looser advisory rules.
  sql("UPDATE team_runs SET mode = 'STRICT'");
  EXPECT_EQ(check("w1", {"src/a/x"}),
            (TeamWriteDecision{"tr-1", "Team run mode `STRICT` is invalid; worker writes fail closed", false}));
}

TEST_F(TeamWriteChecksTest, StrictModeFollowsTheClaimsAndTheSecondWriteSkipsGit) {
  // One target is relative and one absolute. Both resolve to paths inside the workspace under
  // src/a, so one claim covers them, and the file need not exist yet.
  EXPECT_EQ(check("w1", {"src/a/new.txt", repo.path().string() + "/src/a/one.txt"}),
            (TeamWriteDecision{"tr-1", "Every file is inside this worker's active Team claim", true}));
  EXPECT_EQ(events(), std::vector<std::string>{"first_write_base_validated"});
  // The lease now spares the git checks: even a moved HEAD is not seen.
  repo.commit_file("src/c/later.txt", "3");
  EXPECT_EQ(check("w1", {"src/b/two.txt"}),
            (TeamWriteDecision{"tr-1", "`src/b/two.txt` belongs to Team member w2 (task tr-1:b)", false}));
  EXPECT_EQ(check("w1", {"docs/x.md"}), (TeamWriteDecision{"tr-1", "`docs/x.md` is not claimed in STRICT mode", false}));
  EXPECT_EQ(check("w1", {"."}),
            (TeamWriteDecision{"tr-1", "the Team workspace root cannot be a STRICT write target", false}));
  // The path docs/x.md was refused a moment ago as unclaimed. In advisory mode being inside the
  // workspace is enough, provided the base lease is current.
  sql("UPDATE team_runs SET mode = 'advisory'");
  EXPECT_EQ(check("w1", {"docs/x.md"}),
            (TeamWriteDecision{"tr-1", "Every file is inside the Team workspace and the base lease is current", true}));
}

TEST_F(TeamWriteChecksTest, AMovedHeadMakesTheBaseStaleForEveryone) {
  // Read before the commit, because the message quotes the planned and the present hash.
  const auto planned = git_head(repo.path());
  repo.commit_file("src/a/moved.txt", "m");
  const auto now = git_head(repo.path());
  const std::string stale = "STALE_BASE: HEAD moved from " + planned + " to " + now + " after planning";
  EXPECT_EQ(check("w1", {"src/a/x"}), (TeamWriteDecision{"tr-1", stale, false}));
  EXPECT_EQ(events(), std::vector<std::string>{"stale_base_detected"});
  // w2 touched nothing, but the check on w1 marked the run's base invalid. It therefore gets the
  // replan message and not a second comparison of hashes.
  EXPECT_EQ(check("w2", {"src/b/x"}),
            (TeamWriteDecision{"tr-1", "Team base generation 1 is invalid; replan before implementation", false}));
}

TEST_F(TeamWriteChecksTest, DirtyEntriesAreToleratedOnlyInsideAnotherWorkersClaim) {
  struct Case {
    const char* name;
    std::string file;
    std::optional<std::string> stale_path;
  };
  // w1 has not written yet, so a new file in its own claim cannot be its work and counts as a
  // stale base. A new file in w2's claim may simply be w2 at work and is let through.
  const Case cases[] = {
      {"recorded before planning", "", std::nullopt},
      {"inside another worker's claim", "src/b/new.txt", std::nullopt},
      {"inside the worker's own claim", "src/a/new.txt", "src/a/new.txt"},
      {"inside nobody's claim", "top.txt", "top.txt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Both resets are needed on each pass. A lease left from a passing case would skip the git
    // checks, and a base marked invalid by a failing case would refuse the next one for the wrong
    // reason.
    sql("DELETE FROM team_write_leases; UPDATE team_run_control SET base_state = 'valid'");
    if (!c.file.empty()) repo.write(c.file, "new");
    const auto run = storage::get_team_run(*state.database, "tr-1")->value();
    auto decision = validate_team_first_write_lease(*state.database, run, "w1");
    if (!c.stale_path) {
      EXPECT_THAT(decision, IsOk());
    } else {
      EXPECT_THAT(decision, qz::testing::HasError("STALE_BASE: `" + *c.stale_path +
                                                  "` changed after planning and before this worker's first write"));
    }
    // Removed so the next case starts with only the recorded dirty file, which the listing after
    // the loop confirms.
    if (!c.file.empty()) std::filesystem::remove(repo.path() / c.file);
  }
  auto dirty = list_workspace_dirty_entries(repo.path());
  ASSERT_THAT(dirty, IsOk());
  EXPECT_EQ(*dirty, std::vector<std::string>{"notes/already-dirty.txt"});
  // A directory outside git must give an error. An empty list would look like a workspace without
  // changes.
  qz::testing::ScopedTempDir plain;
  EXPECT_THAT(list_workspace_dirty_entries(plain.path()), qz::testing::HasError("The workspace is not a Git repository."));
}


}  // namespace team_write_checks_test
}  // namespace qz::team
