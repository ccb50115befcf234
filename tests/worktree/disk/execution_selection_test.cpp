/*
 * Checks which previewed sessions a clean-up may still remove at the time it runs. Each test fills
 * a snapshot of session rows, live sessions and agent handles, adds the preview and the chosen
 * ids, and runs the selection coroutine to its end on a real runtime. The binding checks and the
 * writer gate are fakes that refuse one known id each, so an expected code can be traced to a
 * single rule. The checkouts are real folders, since the rules compare paths and filesystems.
 */
#include "worktree/disk/execution_selection.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/awaitable.hpp>

#include "core/runtime/runtime.hpp"
#include "support/block_on.hpp"
#include "support/result_matchers.hpp"
#include "support/scoped_temp_dir.hpp"

namespace qz::worktree {
namespace {

namespace fs = std::filesystem;

// A row that passes the selection when its status is "closed" and nothing else in the input refers
// to it. Project path and branch are derived from the id, so two rows never agree by accident.
storage::PersistedSession execution_row(const std::string& id, const std::string& status, const fs::path& worktree) {
  storage::PersistedSession out;
  out.id = id;
  out.name = id;
  out.project_path = "/p/" + id;
  out.status = status;
  out.isolation = "worktree";
  out.worktree_path = worktree.string();
  out.branch = "b-" + id;
  return out;
}

// Fakes for the durable look-ups: only "managed" belongs to a run and only "integrated" is
// refused, with a reason that has to reach the skip entry word for word. Repository checks pass
// for any input.
SessionBindingChecks execution_checks() {
  return SessionBindingChecks{
      .managed_binding = [](const std::string& id) -> Result<bool, std::string> { return id == "managed"; },
      .session_mutation = [](const std::string& id) -> Result<void, std::string> {
        if (id == "integrated") return fail(std::string("Supervised Git integration r1 owns this session."));
        return {};
      },
      .repository_mutation = [](const std::string&) -> Result<void, std::string> { return {}; }};
}

WriterGate refusing_gate_for(std::string refused) {
  // A coroutine lambda keeps its captures in the closure, not in the coroutine frame, so the gate
  // must outlive the awaitables it returns. The ids are taken by value and so live in the frame.
  return [refused](std::string session_id, std::string) -> boost::asio::awaitable<Result<void, std::string>> {
    if (session_id == refused) co_return fail(std::string("Integrated terminal writer is still active: t-1"));
    co_return Result<void, std::string>{};
  };
}

class ExecutionSelectionTest : public ::testing::Test {
 protected:
  void SetUp() override { runtime_ = rt::Runtime::start(2); }
  // The runtime is stopped here, before the fixture's members are destroyed, so no work is left
  // running when the temporary folder goes.
  void TearDown() override { runtime_->shutdown(); }

  fs::path checkout(const std::string& name) {
    fs::create_directories(dir_.path() / name);
    return dir_.path() / name;
  }

  // Blocks the test until the coroutine has finished. The input is taken by value, so a test can
  // run the same input again with other checks.
  Result<ExecutionSelection, std::string> select(ExecutionSelectionInput input, SessionBindingChecks checks) {
    return qz::testing::block_on(runtime_->executor(),
                                 select_execution_candidates(std::move(input), std::move(checks),
                                                             refusing_gate_for("writer")));
  }

  qz::testing::ScopedTempDir dir_;
  std::unique_ptr<rt::Runtime> runtime_;
};

// Each rule keeps its candidate with its own code, the first rule that
// applies wins, and the survivors are accepted in the order chosen; a closed
// session's record, still registered, protects it.
TEST_F(ExecutionSelectionTest, EveryRuleKeepsItsCandidateWithItsCode) {
  ExecutionSelectionInput input;
  auto& rows = input.snapshot.rows;
  // One closed row for each rule, named after the rule it should meet. The two "ok" rows stand at
  // either end, so the order of the accepted ones shows.
  for (const std::string id : {"ok1", "reattach", "renamed", "protected", "both", "live-open", "live-closed", "agent",
                               "managed", "live-user", "integrated", "writer", "ok2"}) {
    rows.push_back(execution_row(id, "closed", checkout(id)));
  }
  rows.push_back(execution_row("errored", "errored", checkout("errored")));
  rows.push_back(execution_row("dup-a", "closed", checkout("dup")));
  rows.push_back(execution_row("dup-b", "closed", checkout("dup")));
  // The same folder as dup-a under another spelling, dup/../dup. It has to count as the same
  // checkout, so paths cannot be compared as raw text. This row is not a candidate itself; its
  // existence alone protects the folder.
  rows.back().worktree_path = (dir_.path() / "dup" / ".." / "dup").string();
  // The first entry has an unrelated id but holds the folder of "live-user", so that candidate is
  // kept because of its path. The other two have no path and protect their sessions by id.
  input.snapshot.live_sessions = {{"other", "idle", (dir_.path() / "live-user").string()},
                                  {"live-open", "idle", std::nullopt},
                                  {"live-closed", "closed", std::nullopt}};
  // "both" has an agent handle and is also protected. Its expected code is protectedSession, which
  // shows that this rule is applied before process ownership.
  input.snapshot.agent_handle_ids = {"agent", "both"};
  input.protected_ids = {"protected", "both"};
  input.reattach_target = ReattachTarget{(dir_.path() / "reattach").string(), std::nullopt};
  input.destination_path = dir_.path();
  // Runs after the rows are complete, so the preview matches each row exactly and an identity
  // mismatch can come only from the edit below.
  for (const auto& row : rows) {
    input.previewed[row.id] = PreviewedCheckout{row.project_path, *row.worktree_path, *row.branch};
  }
  // The row's branch is "b-renamed", so a difference in letter case alone is enough to count as a
  // changed identity.
  input.previewed["renamed"].branch = "B-renamed";
  input.candidate_ids = {"ok1", "unlisted", "gone", "errored", "reattach", "renamed", "protected", "both",
                         "live-open", "live-closed", "agent", "managed", "dup-a", "live-user", "integrated",
                         "writer", "ok2"};
  // "gone" was previewed but has no row, while "unlisted" has neither. The second is reported as
  // not in the preview, so authorisation is checked before the row is looked up.
  input.previewed["gone"] = PreviewedCheckout{"/p/gone", "/w/gone", "b-gone"};

  auto selected = select(input, execution_checks());
  ASSERT_TRUE(selected.has_value()) << selected.error();
  std::vector<std::string> accepted;
  for (const auto& candidate : selected->accepted) accepted.push_back(candidate.session_id);
  EXPECT_THAT(accepted, ::testing::ElementsAre("ok1", "ok2"));
  std::vector<std::string> kept;
  for (const auto& skip : selected->skipped) kept.push_back(skip.session_id + " " + skip.code + ": " + skip.reason);
  // Refusals come back in the order of candidate_ids, with code and reason joined into one line so
  // that a mismatch shows all three parts.
  EXPECT_THAT(kept,
              ::testing::ElementsAre(
                  "unlisted notInPreview: The session was not authorized by this cleanup preview",
                  "gone notFound: The session no longer exists",
                  "errored notInactive: The session is no longer an inactive isolated session",
                  "reattach reattachWorkspace: This checkout is reserved for the session being opened",
                  "renamed identityChanged: The session checkout identity changed after the preview",
                  "protected protectedSession: The session is open or registered in the current app",
                  "both protectedSession: The session is open or registered in the current app",
                  "live-open protectedSession: The session is open or registered in the current app",
                  "live-closed protectedSession: The session is open or registered in the current app",
                  "agent processOwned: The session still has process ownership and was kept",
                  "managed managedSession: The session belongs to an orchestration run",
                  "dup-a duplicateOwner: Another durable session row references this checkout",
                  "live-user activeOwner: Another active session owns this checkout",
                  "integrated integrationOwned: Supervised Git integration r1 owns this session.",
                  "writer workspaceWriter: Integrated terminal writer is still active: t-1"));
}

// A checkout on another filesystem is kept after the gate ran; a failing
// binding look-up fails the whole selection.
TEST_F(ExecutionSelectionTest, OtherFilesystemsAreKeptAndLookupFailuresStopTheSelection) {
  // A second filesystem is needed here, and shared memory is mounted separately from the temporary
  // folder on a usual Linux system. Without it the case cannot be set up.
  if (!fs::is_directory("/dev/shm")) GTEST_SKIP() << "no /dev/shm";
  qz::testing::ScopedTempDir shm(fs::path("/dev/shm"));
  ExecutionSelectionInput input;
  input.snapshot.rows = {execution_row("shm", "closed", shm.path())};
  input.previewed["shm"] = PreviewedCheckout{"/p/shm", shm.path().string(), "b-shm"};
  input.candidate_ids = {"shm"};
  input.destination_path = dir_.path();
  auto selected = select(input, execution_checks());
  ASSERT_TRUE(selected.has_value()) << selected.error();
  ASSERT_EQ(selected->skipped.size(), 1u);
  EXPECT_EQ(selected->skipped[0].code, "differentFilesystem");
  EXPECT_EQ(selected->skipped[0].reason, "This checkout would not free space on the required filesystem");

  // The same input is run again with only the look-up failing. An error is not a refusal: it must
  // end the selection instead of adding a skip entry, since the ownership of the session is then
  // unknown.
  auto failing = execution_checks();
  failing.managed_binding = [](const std::string&) -> Result<bool, std::string> {
    return fail(std::string("Database error: Lock managed session lookup failed"));
  };
  EXPECT_THAT(select(input, failing), qz::testing::HasError(std::string("Database error: Lock managed session lookup failed")));
}

}  // namespace
}  // namespace qz::worktree
