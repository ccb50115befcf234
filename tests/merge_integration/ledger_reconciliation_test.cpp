/*
 * Runs the startup reconciliation over a real git repository and a test database, then reads the
 * tables back with SQL. Each test builds a run with verified_run, bends the worktree, branch or
 * record into the wanted state, stores it with insert and calls reconcile once the rows are in
 * place. The returned counts and the stored rows are checked together, so a run that is counted
 * but not written would fail.
 */
#include "merge_integration/ledger_reconciliation.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include <filesystem>
#include <fstream>

#include "agents/app_state.hpp"
#include "core/json/codec.hpp"
#include "storage/merge_integration/merge_integration_codec.hpp"
#include "storage/merge_integration/merge_integration_run.hpp"
#include "storage/records/merge_integration_ledger.hpp"
#include "support/git_repo.hpp"
#include "support/session_database.hpp"

namespace qz::merge_integration {
namespace {

// Strips the newline that git prints after a hash, so the hash can be stored in a run.
std::string trimmed_output(std::string text) {
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

// A project on main, rows written straight into the ledger, and the
// reconciliation run to its end.
class LedgerReconciliationTest : public ::testing::Test {
 protected:
  // The first commit must exist before verified_run, because a worktree and its branch need a
  // commit to start from.
  LedgerReconciliationTest() {
    repo.commit_file("README.md", "base\n", "base");
  }

  // Runs the coroutine on a private io_context and blocks until it has finished, so the callbacks
  // may safely refer to locals of this function.
  LedgerSweepCounts reconcile() {
    boost::asio::io_context io;
    LedgerSweepCounts counts;
    auto absent = [](const std::string&) { return std::optional<std::string>(); };
    boost::asio::co_spawn(io,
                          reconcile_merge_integration_ledger_at_startup(*state.database, state.live_sessions,
                                                                        state.live_agents, absent),
                          [&](std::exception_ptr error, LedgerSweepCounts c) {
                            // Rethrowing here lets an exception from the coroutine leave io.run()
                            // and fail the test, instead of looking like a sweep that counted
                            // nothing.
                            if (error) std::rethrow_exception(error);
                            counts = c;
                          });
    io.run();
    return counts;
  }

  // A finish-branch run whose branch was merged into main, verified, in cleanup.
  storage::MergeIntegrationRun verified_run(const std::string& name, const std::filesystem::path& tree) {
    // The new branch starts at main's current commit, so a second run created in the same test
    // builds on the merge of the first.
    repo.git(fmt::format("worktree add -q -b qz/{} {}", name, qz::testing::shell_quote(tree.string())));
    std::ofstream(tree / (name + ".txt")) << name;
    // The commands are chained with &&, so a zero exit status means that the commit was made too.
    // EXPECT is used since ASSERT cannot return from a function with a result.
    EXPECT_EQ(std::system(("cd " + qz::testing::shell_quote(tree.string()) + " && git add . && git commit -qm " + name)
                              .c_str()),
              0);
    // Both hashes are read before the merge: main moves with it, and expected_base_head has to
    // name the commit main was on beforehand.
    const std::string base = trimmed_output(repo.git_output("rev-parse main"));
    const std::string tip = trimmed_output(repo.git_output("rev-parse qz/" + name));
    // Without --no-ff git would fast-forward main to the branch tip, and merge_sha would equal the
    // source tip instead of naming a merge commit.
    repo.git("merge -q --no-ff -m merge qz/" + name);
    storage::MergeIntegrationRun run;
    run.id = name;
    run.session_id = "s-" + name;
    run.project_path = repo.path().string();
    run.worktree_path = tree.string();
    run.source_branch = "qz/" + name;
    run.base_branch = "main";
    run.intent = "finish_branch";
    run.phase = "cleanup";
    run.status = "running";
    run.resume_phase = "cleanup";
    run.message = "Cleaning up";
    run.max_repair_attempts = 3;
    run.expected_source_head = run.integrated_source_tip = tip;
    run.expected_base_head = base;
    run.merge_sha = trimmed_output(repo.git_output("rev-parse HEAD"));
    run.integration_verified = true;
    run.created_at = run.updated_at = "2026-01-01T00:00:00.000Z";
    return run;
  }

  // Writes the run row and its session row. The payload is a separate argument so that a test can
  // store text that does not decode while the columns stay valid. Values are spliced into the SQL
  // unescaped, so none may contain a single quote. The row starts active at revision 3, which
  // later checks rely on.
  void insert(const storage::MergeIntegrationRun& run, const std::string& payload, const std::string& session_status) {
    db.sql(fmt::format(
        "INSERT INTO merge_integration_runs (run_id, schema_version, revision, source_session_id, current_session_id, "
        "project_path, project_path_key, source_worktree_path, source_worktree_key, source_branch, base_branch, "
        "intent, status, payload_json, created_at, updated_at) VALUES ('{0}', 1, 3, '{1}', '{1}', '{2}', '{2}', "
        "'{3}', '{3}', '{4}', 'main', '{5}', 'active', '{6}', '{7}', '{7}')",
        run.id, run.session_id, run.project_path, run.worktree_path, run.source_branch, run.intent, payload,
        run.created_at));
    // closed_at is filled only for a closed session and is NULL for other statuses.
    db.sql(fmt::format("INSERT INTO sessions (id, name, project_path, status, created_at, closed_at, isolation, "
                       "worktree_path, branch) VALUES ('{}', 'n', '{}', '{}', '2026-01-01', {}, 'worktree', '{}', "
                       "'{}')",
                       run.session_id, run.project_path, session_status,
                       session_status == "closed" ? "'2026-01-02T00:00:00Z'" : "NULL", run.worktree_path,
                       run.source_branch));
  }
  void insert(const storage::MergeIntegrationRun& run, const std::string& session_status) {
    insert(run, json::encode_text(run), session_status);
  }
  // Returns the first column of each row as text. A failed step ends the loop like the end of the
  // data, so an error shows up as missing rows in the comparison.
  std::vector<std::string> rows(const std::string& sql) {
    std::vector<std::string> out;
    (void)db.database()->with_connection([&](storage::Connection& c) -> Result<void> {
      auto statement = c.prepare(sql);
      while (statement->step().value_or(false)) out.push_back(statement->column_text(0));
      return {};
    });
    return out;
  }

  // Members are built in this order: home must exist before quillarbor_home reads its path, and db
  // and the environment variable must be ready before state is constructed.
  qz::testing::SessionDatabase db;
  qz::testing::GitRepo repo;
  qz::testing::ScopedTempDir home;
  qz::testing::ScopedEnv quillarbor_home{"QUILLARBOR_HOME", home.path().string()};
  agents::AppState state{db.database()};
};

TEST_F(LedgerReconciliationTest, QuarantinesUndecodableRowsAndLeavesUnverifiedOnesActive) {
  // An empty ledger is swept first and must give zero in each count.
  const LedgerSweepCounts empty = reconcile();
  EXPECT_EQ(empty.completed + empty.quarantined + empty.left_active, 0u);
  auto unverified = verified_run("u", home.path() / "u");
  // Clearing the flag and the merge hash and stepping the phase back turns the verified run into
  // one still integrating, which the sweep must leave alone.
  unverified.integration_verified = false;
  unverified.merge_sha.reset();
  unverified.phase = "integrating";
  insert(unverified, "connected");
  auto broken = verified_run("b", home.path() / "b");
  broken.created_at = "2025-12-31T00:00:00.000Z";
  // The double space is deliberate: decoding and re-encoding would drop it, so the later
  // comparison proves that quarantine keeps the stored bytes.
  const std::string bytes = R"({"id":"b",  "phase":"cleanup"})";
  insert(broken, bytes, "connected");
  const LedgerSweepCounts counts = reconcile();
  EXPECT_EQ(counts.completed, 0u);
  EXPECT_EQ(counts.quarantined, 1u);
  EXPECT_EQ(counts.left_active, 1u);
  EXPECT_EQ(rows("SELECT payload_json FROM merge_integration_runs_quarantine"), std::vector<std::string>{bytes});
  // The pattern holds no wildcard, so LIKE compares the whole reason, and the query yields 1 on a
  // match.
  EXPECT_EQ(rows("SELECT quarantine_reason LIKE 'Database error: Invalid merge integration run: stored run b "
                 "payload is malformed: missing field `sessionId`' FROM merge_integration_runs_quarantine"),
            std::vector<std::string>{"1"});
  EXPECT_EQ(rows("SELECT run_id FROM merge_integration_runs"), std::vector<std::string>{"u"});
}

// A verified finish-branch run whose worktree and branch are gone completes
// as "removed" with the branch deletion recorded; one whose worktree left
// unregistered debris completes as "quarantined"; a live session keeps its
// run active and its row open.
TEST_F(LedgerReconciliationTest, CompletesVerifiedFinishBranchReceipts) {
  const auto gone_tree = home.path() / "worktrees" / "gone";
  auto gone = verified_run("gone", gone_tree);
  // The worktree goes first because git refuses to delete a branch that is still checked out in
  // one.
  repo.git("worktree remove --force " + qz::testing::shell_quote(gone_tree.string()));
  repo.git("branch -D qz/gone");
  insert(gone, "closed");

  const auto debris_tree = home.path() / "worktrees" / "debris";
  auto debris = verified_run("debris", debris_tree);
  repo.git("worktree remove --force " + qz::testing::shell_quote(debris_tree.string()));
  // Git has just dropped its registration of this path, so recreating the directory by hand leaves
  // a folder with content that git does not know as a worktree. The branch is kept.
  std::filesystem::create_directories(debris_tree);
  std::ofstream(debris_tree / "left.txt") << "left";
  debris.created_at = debris.updated_at = "2026-01-01T00:00:01.000Z";
  // The row says connected, but no live session is registered for it, so the status column alone
  // must not hold the run back.
  insert(debris, "connected");

  auto live = verified_run("live", home.path() / "worktrees" / "live");
  live.created_at = live.updated_at = "2026-01-01T00:00:02.000Z";
  insert(live, "connected");
  agents::LiveSessionRecord record;
  record.project_path = repo.path().string();
  // The key has to equal the run's session id, which verified_run builds as "s-" plus the name;
  // that match marks the run as live.
  state.live_sessions.lock()->emplace("s-live", record);

  const LedgerSweepCounts counts = reconcile();
  EXPECT_EQ(counts.completed, 2u);
  EXPECT_EQ(counts.quarantined, 0u);
  EXPECT_EQ(counts.left_active, 1u);
  // Completion raises the revision from 3 to 4. json_extract returns JSON booleans as 1 and 0, so
  // gone ends in 1 for its deleted branch and debris in 0 because its branch was still there.
  EXPECT_EQ(rows("SELECT run_id || ' ' || status || ' ' || revision || ' ' || "
                 "json_extract(payload_json, '$.cleanupDisposition') || ' ' || "
                 "json_extract(payload_json, '$.branchDeleted') FROM merge_integration_runs WHERE status = 'completed' "
                 "ORDER BY run_id"),
            (std::vector<std::string>{"debris completed 4 quarantined 0", "gone completed 4 removed 1"}));
  // The debris leaves its old place, and a .trash folder appears beside the worktrees.
  EXPECT_FALSE(std::filesystem::exists(debris_tree));
  EXPECT_TRUE(std::filesystem::exists(home.path() / "worktrees" / ".trash"));
  // Completing the run also closes its session row, which was inserted as connected.
  EXPECT_EQ(rows("SELECT status FROM sessions WHERE id = 's-debris'"), std::vector<std::string>{"closed"});
  EXPECT_EQ(rows("SELECT run_id FROM merge_integration_runs WHERE status = 'active'"),
            std::vector<std::string>{"live"});
  EXPECT_EQ(rows("SELECT status FROM sessions WHERE id = 's-live'"), std::vector<std::string>{"connected"});
}

}  // namespace
}  // namespace qz::merge_integration
