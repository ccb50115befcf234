/*
 * Takes supervised merge runs through reservation, phase changes, completion, forced release and
 * dismissal, over a real Git repository with a worktree and a session database. Each accepted
 * change raises the stored revision by one, and the next call names the revision it builds on, so
 * the numbers in a test form one chain. Saving an MCP server serves as the probe for the write
 * guard: it is refused with the owning run's id while a run holds that checkout. Most successes
 * are compared with the whole encoded record, so an unexpected change to a field fails the test.
 */
#include "commands/merge_integration/merge_integration_subsystem.hpp"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>

#include "agents/app_state.hpp"
#include "commands/lifecycle/command_driver.hpp"
#include "commands/mcp/mcp_subsystem.hpp"
#include "core/json/codec.hpp"
#include "core/json/writer.hpp"
#include "merge_integration/merge_integration_service.hpp"
#include "project_capabilities/project_capabilities_service.hpp"
#include "storage/merge_integration/merge_integration_run.hpp"
#include "support/git_repo.hpp"
#include "support/managed_session_tables.hpp"
#include "support/session_database.hpp"
#include "support/supervised_git_switch.hpp"

namespace qz::commands {
namespace {

using command_testing::run_command;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Git ends its output with a newline, which would otherwise become part of the hash stored in a
// receipt.
std::string trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

// A project on main with a session worktree on qz/r, the session's durable
// row, the switch on, and the merge integration and MCP commands bound.
class MergeIntegrationCommandsTest : public ::testing::Test {
 protected:
  // Both subsystems share one table and one application, which is how an MCP save meets the guard
  // of a merge run. The first commit must come before the worktree, since the new branch needs a
  // commit to start from, and the session row goes in last with that worktree's path.
  MergeIntegrationCommandsTest() {
    command_testing::bind_subsystem(table, subsystems::merge_integration_subsystem());
    command_testing::bind_subsystem(table, subsystems::mcp_subsystem());
    app.state().manage(state);
    qz::testing::manage_session_tables(app.state(), state);
    app.state().manage(std::make_shared<merge_integration::MergeIntegrationService>(*db.database()));
    app.state().manage(std::make_shared<project_capabilities::ProjectCapabilitiesService>(*db.database()));
    repo.commit_file("README.md", "base\n", "base");
    repo.git("worktree add -q -b qz/r " + qz::testing::shell_quote(worktree.string()));
    add_session("s-r", worktree, "qz/r");
  }

  void add_session(const std::string& id, const std::filesystem::path& tree, const std::string& branch) {
    db.sql(fmt::format("INSERT INTO sessions (id, name, project_path, status, created_at, isolation, worktree_path, "
                       "branch) VALUES ('{}', 'n', '{}', 'connected', '2026-01-01', 'worktree', '{}', '{}')",
                       id, repo.path().string(), tree.string(), branch));
  }

  // Builds a receipt as it looks when first queued. The session, worktree and branches are fixed,
  // so runs with different ids still compete for the same session. The commit hashes stay unset
  // until a test has real commits to name, and the fixed times keep the encoded text predictable.
  storage::MergeIntegrationRun run(const std::string& id = "r", const std::string& intent = "commit_merge_keep_open") {
    storage::MergeIntegrationRun made;
    made.id = id;
    made.session_id = "s-r";
    made.project_path = repo.path().string();
    made.worktree_path = worktree.string();
    made.source_branch = "qz/r";
    made.base_branch = "main";
    made.intent = intent;
    made.phase = "preflight";
    made.status = "queued";
    made.resume_phase = "preflight";
    made.message = "Queued";
    made.max_repair_attempts = 3;
    made.created_at = made.updated_at = "2026-01-01T00:00:00.000Z";
    return made;
  }

  std::string call(std::string_view name, const std::string& args) {
    auto outcome = run_command(table, app, name, args);
    return outcome.has_value() ? "ok " + json::to_string(*outcome) : "err " + json::to_string(outcome.error());
  }
  std::string reserve(const storage::MergeIntegrationRun& r) {
    return call("reserve_merge_integration_run", R"({"run":)" + json::encode_text(r) + "}");
  }
  // Changes the caller's record before sending it, so after a success r is already the base for
  // the next step. The revision also sets the seconds of updated_at: revision 4 gives 00:00:04, so
  // later steps carry later times.
  std::string persist(storage::MergeIntegrationRun& r, std::int64_t revision, const std::string& phase,
                      const std::string& status) {
    r.phase = phase;
    r.status = status;
    r.updated_at = fmt::format("2026-01-01T00:00:{:02}.000Z", revision);
    return call("persist_merge_integration_run",
                R"({"run":)" + json::encode_text(r) + R"(,"expectedRevision":)" + std::to_string(revision) + "}");
  }
  // Persists the next revision and answers whether it came back as proposed.
  std::string advance(storage::MergeIntegrationRun& r, std::int64_t revision, const std::string& phase,
                      const std::string& status) {
    // A refusal is handed back as the raw reply, so a failed assertion shows its reason. Advancing
    // from revision 1 expects the record back at revision 2.
    const std::string out = persist(r, revision, phase, status);
    return out == stored(r, static_cast<int>(revision + 1)) ? "stored" : out;
  }
  // Stands for any guarded repository write: the answer is ok null when the directory is free, or
  // the text from owned() when a run holds it.
  std::string save_mcp(const std::filesystem::path& where) {
    return call("save_mcp_server", R"({"projectPath":)" + json::to_string(json::Value(where.string())) +
                                       R"(,"server":{"name":"fs","scope":"project","serverType":"stdio",)"
                                       R"("command":"npx","args":[],"env":{}}})");
  }
  // Encodes the expected reply with the project's own codec, so the comparison covers every
  // encoded field and not just the ones a test changes.
  std::string stored(const storage::MergeIntegrationRun& r, int revision) {
    return "ok " + json::encode_text(storage::StoredMergeIntegrationRun{r, revision});
  }
  std::string owned(const std::string& id) {
    return "err \"Supervised Git integration " + id +
           " owns this repository/worktree. Continue or safely cancel its persistent receipt before running another "
           "repository write.\"";
  }

  qz::testing::SupervisedGitSwitchFixture switch_on;
  qz::testing::SessionDatabase db;
  qz::testing::GitRepo repo;
  qz::testing::ScopedTempDir trees;
  // Built from trees, so it must stay declared after it. The directory does not exist until the
  // constructor has Git create it.
  std::filesystem::path worktree = trees.path() / "wt";
  ipc::CommandTable table;
  shell::ApplicationHandle app;
  std::shared_ptr<agents::AppState> state = std::make_shared<agents::AppState>(db.database());
};

TEST_F(MergeIntegrationCommandsTest, ReservationIsIdempotentAndRefusesOtherReceipts) {
  const auto first = run();
  EXPECT_EQ(reserve(first), stored(first, 1));
  // Sending the identical receipt again returns revision 1 and not 2, so a repeated request does
  // not count as a change.
  EXPECT_EQ(reserve(first), stored(first, 1));
  auto reworded = first;
  reworded.message = "Other";
  EXPECT_EQ(reserve(reworded),
            R"(err "Database error: Invalid merge integration run: run r already exists with a different receipt; )"
            R"(list and reconcile it")");
  // A new id for the same session collides with r, which is still active. The same r2 is accepted
  // in the release test once r has been cancelled.
  EXPECT_THAT(reserve(run("r2")),
              StartsWith(R"(err "Database error: Reserve merge integration run failed: UNIQUE constraint failed)"));
  // With r still active, r3 would collide as well, so these replies also show that the switch is
  // consulted before the row is inserted. An unreadable switch gives its own error instead of
  // counting as on or off.
  switch_on.set(qz::testing::SupervisedGitSwitchFixture::State::kOff);
  EXPECT_EQ(reserve(run("r3")), R"(err "MERGE_INTEGRATION_DISABLED")");
  switch_on.set(qz::testing::SupervisedGitSwitchFixture::State::kGarbled);
  EXPECT_THAT(reserve(run("r3")), StartsWith(R"(err "Couldn't read the supervised Git integration switch: )"));
}

// A base branch from the interface never reaches git as an option.
TEST_F(MergeIntegrationCommandsTest, OptionLikeBranchNamesAreRefusedBeforeGit) {
  auto hostile = run();
  hostile.base_branch = "--output=x";
  EXPECT_EQ(reserve(hostile),
            R"(err "Database error: Invalid merge integration run: base_branch must not start with \"-\"")");
  // Git does not allow two dots in a branch name, because they denote a revision range.
  hostile.base_branch = "main..x";
  EXPECT_EQ(reserve(hostile),
            R"(err "Database error: Invalid merge integration run: base_branch is not a valid Git branch name: main..x")");
  // Had the name reached Git as an output option, a file x would appear in the directory Git ran
  // in, so both the repository and the test's own directory are checked.
  EXPECT_FALSE(std::filesystem::exists(repo.path() / "x"));
  EXPECT_FALSE(std::filesystem::exists("x"));
  // A refused receipt must leave no row behind. COUNT yields one row even for an empty table, so
  // the step result needs no check.
  EXPECT_EQ(db.database()->with_connection([](storage::Connection& c) -> Result<std::int64_t> {
    auto statement = c.prepare("SELECT COUNT(*) FROM merge_integration_runs");
    (void)statement->step();
    return statement->column_int64(0);
  }).value(), 0);
}

// The whole keep-open road over a real merge, with the guards it opens and closes.
TEST_F(MergeIntegrationCommandsTest, KeepOpenRunDrivenToCompletedOverARealMerge) {
  auto r = run();
  ASSERT_EQ(reserve(r), stored(r, 1));
  // While the run is unverified it holds both the session worktree and the main checkout.
  EXPECT_EQ(save_mcp(worktree), owned("r"));
  EXPECT_EQ(save_mcp(repo.path()), owned("r"));
  // The refusal left the lifecycle lock free: an unrelated write goes on.
  EXPECT_EQ(save_mcp(trees.path()), "ok null");

  ASSERT_EQ(advance(r, 1, "checkpoint", "running"), "stored");
  ASSERT_EQ(advance(r, 2, "resolving", "running"), "stored");
  // Read before the feature commit and the merge, so it stays the hash of main as the run found
  // it.
  const std::string base_head = trimmed(repo.git_output("rev-parse main"));
  std::ofstream(worktree / "feature.txt") << "feature\n";
  // Commits inside the worktree, which moves qz/r and leaves main alone. The assertion stops the
  // test on failure, since the hashes below depend on this commit.
  ASSERT_EQ(std::system(("cd " + qz::testing::shell_quote(worktree.string()) +
                         " && git add feature.txt && git commit -qm feature").c_str()),
            0);
  const std::string tip = trimmed(repo.git_output("rev-parse qz/r"));
  r.expected_source_head = tip;
  r.expected_base_head = base_head;
  r.integrated_source_tip = tip;
  ASSERT_EQ(advance(r, 3, "integrating", "running"), "stored");

  // Completion before the merge: the live proof refuses it, marked for the interface.
  auto early = r;
  // Works on a copy because persist() alters its argument. The refused call stores nothing, so
  // revision 4 is still current and is used again for the tree claim and for the real update.
  early.integration_verified = true;
  // This is a real commit on main, but it does not contain the feature commit, so only a look at
  // the live history can reject it.
  early.merge_sha = base_head;
  EXPECT_EQ(persist(early, 4, "completed", "completed"),
            R"(err "MERGE_INTEGRATION_TERMINAL_LIVE_PROOF_REJECTED: The live Git state does not prove the receipt's )"
            R"(exact source commit in the expected base branch.")");

  // Since main has not moved, Git could simply fast-forward; --no-ff forces a separate merge
  // commit whose hash can be recorded.
  repo.git("merge -q --no-ff -m merge qz/r");
  const std::string merge = trimmed(repo.git_output("rev-parse HEAD"));
  // A tree hash names an existing object of the wrong kind, so a check that the object merely
  // exists would accept it.
  const std::string tree = trimmed(repo.git_output("rev-parse HEAD^{tree}"));
  auto tree_claim = r;
  tree_claim.integration_verified = true;
  tree_claim.merge_sha = tree;
  // The phase stays at integrating here, so the merge hash is checked on ordinary updates and not
  // just on completion.
  EXPECT_THAT(persist(tree_claim, 4, "integrating", "running"),
              StartsWith(R"(err "The proposed merge SHA is not the exact commit object it claims to be: )"));

  r.integration_verified = true;
  r.merge_sha = merge;
  ASSERT_EQ(advance(r, 4, "integrating", "running"), "stored");
  // Verified: the project checkout is writable again, the worktree is not.
  EXPECT_EQ(save_mcp(repo.path()), "ok null");
  EXPECT_EQ(save_mcp(worktree), owned("r"));

  ASSERT_EQ(advance(r, 5, "completed", "completed"), "stored");
  EXPECT_EQ(save_mcp(worktree), "ok null");
  // Revision 6 is the current one after five advances from 1, so the refusal comes from the
  // finished state and not from a stale number.
  EXPECT_EQ(call("force_release_merge_integration_run", R"({"runId":"r","expectedRevision":6,"acknowledgement":"RELEASE"})"),
            R"(err "Database error: Merge integration run r is already terminal (completed) and needs no force release")");
  EXPECT_EQ(call("load_merge_integration_run", R"({"runId":"r"})"), stored(r, 6));
  // A finished run can still be loaded by id, but the list leaves it out unless includeFinished is
  // set.
  EXPECT_EQ(call("list_merge_integration_runs", "{}"), "ok []");
  EXPECT_EQ(call("list_merge_integration_runs", R"({"includeFinished":true})"),
            "ok [" + json::encode_text(storage::StoredMergeIntegrationRun{r, 6}) + "]");
}

TEST_F(MergeIntegrationCommandsTest, ForceReleaseCancellationAndDismissal) {
  auto r = run();
  ASSERT_EQ(reserve(r), stored(r, 1));
  // The text stops at the acknowledgement value, so each call adds its own word and the closing
  // brace.
  const std::string release = R"({"runId":"r","expectedRevision":1,"acknowledgement":)";
  // The word must match in case as well. The refusal leaves revision 1 in place, which lets the
  // next call reuse the same arguments.
  EXPECT_EQ(call("force_release_merge_integration_run", release + R"("release"})"),
            R"(err "Force release requires the explicit \"RELEASE\" acknowledgement.")");
  const std::string released = call("force_release_merge_integration_run", release + R"("RELEASE"})");
  EXPECT_THAT(released, HasSubstr(R"("phase":"cancelled","status":"cancelled")"));
  EXPECT_THAT(released, HasSubstr(R"("forceReleased":true)"));
  EXPECT_THAT(released, HasSubstr(R"("revision":2})"));
  // Besides changing the run, a forced release records its outcome in a table of its own.
  EXPECT_EQ(db.database()->with_connection([](storage::Connection& c) -> Result<std::int64_t> {
    auto statement = c.prepare("SELECT COUNT(*) FROM merge_integration_force_releases WHERE outcome = 'cancelled'");
    (void)statement->step();
    return statement->column_int64(0);
  }).value(), 1);

  // The session is free again; a fresh run may be cancelled from preflight.
  auto second = run("r2");
  ASSERT_EQ(reserve(second), stored(second, 1));
  EXPECT_EQ(call("dismiss_merge_integration_run", R"({"runId":"r2","expectedRevision":1})"),
            R"(err "Database error: Merge integration run r2 is active and cannot be dismissed")");
  // Set before advancing, so the comparison also proves that the new message was stored.
  second.message = "Cancelled by the user";
  ASSERT_EQ(advance(second, 1, "cancelled", "cancelled"), "stored");
  EXPECT_EQ(call("dismiss_merge_integration_run", R"({"runId":"r2","expectedRevision":2})"), "ok null");
  // The force-released run is at revision 2 as well, from its reservation and its release.
  EXPECT_EQ(call("dismiss_merge_integration_run", R"({"runId":"r","expectedRevision":2})"), "ok null");
  // A dismissed run loads as null and not as an error.
  EXPECT_EQ(call("load_merge_integration_run", R"({"runId":"r"})"), "ok null");
}

}  // namespace
}  // namespace qz::commands
