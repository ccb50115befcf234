/*
 * Checks which closed sessions may be offered for cleanup to free disk space, and in what order
 * they are listed. One large state holds a session for each kind of protection between two
 * unprotected ones, so a protection that stops working shows up as an extra id in the result.
 * Ownership questions go through callbacks that the tests replace. Ordering and the total of
 * reclaimable bytes are tested separately with plain candidates.
 */
#include "worktree/disk/candidate_selection.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/result_matchers.hpp"
#include "support/scoped_temp_dir.hpp"

namespace qz::worktree {
namespace {

namespace fs = std::filesystem;

// The project path is built from the id so that the repository check, which sees just the project,
// can single out one session. Isolation and branch are filled in because a row without them would
// be dropped before its protection is reached.
storage::PersistedSession selection_row(const std::string& id, const std::string& status, const fs::path& worktree) {
  storage::PersistedSession out;
  out.id = id;
  out.name = id;
  out.project_path = "/p/" + id;
  out.status = status;
  out.isolation = "worktree";
  out.worktree_path = worktree.string();
  out.branch = "branch-" + id;
  return out;
}

// The callbacks protect in two ways: the binding check answers true, while the two mutation checks
// return an error. Such an error leaves out one session and does not stop the selection.
SessionBindingChecks permissive_checks() {
  return SessionBindingChecks{
      .managed_binding = [](const std::string& id) -> Result<bool, std::string> { return id == "bound"; },
      .session_mutation = [](const std::string& id) -> Result<void, std::string> {
        if (id == "integrated") return fail(std::string("Supervised Git integration r1 owns this session."));
        return {};
      },
      .repository_mutation = [](const std::string& project) -> Result<void, std::string> {
        if (project == "/p/guarded") return fail(std::string("Couldn't inspect supervised integration ownership: x"));
        return {};
      }};
}

// Each protection leaves its session out and the others in, in row order; a
// session closed in this run, still registered, is protected too.
TEST(CandidateSelectionTest, EveryProtectionKeepsItsSession) {
  qz::testing::ScopedTempDir dir;
  // The directories are really created, so paths are compared in canonical form and their
  // filesystem can be looked up.
  const auto wt = [&](const std::string& name) {
    fs::create_directories(dir.path() / name);
    return dir.path() / name;
  };
  CleanupProtectedState state;
  for (const std::string id : {"keep1", "reattached", "open-ui", "open-row", "lifecycle", "live", "live-closed", "agent",
                               "recovering", "bound", "integrated", "guarded", "keep2"}) {
    state.rows.push_back(selection_row(id, "closed", wt(id)));
  }
  // Both rows are closed but name the same checkout, so each blocks the other and neither is
  // selected.
  state.rows.push_back(selection_row("shared-a", "closed", wt("shared")));
  state.rows.push_back(selection_row("shared-b", "closed", wt("shared")));
  // The closed session is blocked by the connected one that works in the same directory.
  state.rows.push_back(selection_row("used", "closed", wt("used")));
  state.rows.push_back(selection_row("user", "connected", wt("used")));
  state.rows.push_back(selection_row("running", "connected", wt("running")));
  // On Linux /proc is a filesystem of its own, so removing a checkout there would free nothing for
  // the destination.
  state.rows.push_back(selection_row("elsewhere", "closed", "/proc/self"));
  state.reattach_target = ReattachTarget{(dir.path() / "reattached").string(), std::nullopt};
  state.open_session_ids = {"open-ui"};
  state.open_row_ids = {"open-row"};
  state.lifecycle_ids = {"lifecycle"};
  // The first two match by id and have no path, so even a closed live session protects its row.
  // The third has a path that merely starts like keep2, which must not protect keep2.
  state.live_sessions = {{"live", "idle", std::nullopt},
                         {"live-closed", "closed", std::nullopt},
                         {"other", "idle", (dir.path() / "keep2x").string()}};
  state.agent_handle_ids = {"agent"};
  state.recovering_ids = {"recovering"};
  // The destination does not exist yet, so its filesystem has to be found through the nearest
  // existing parent.
  state.destination_path = dir.path() / "not-yet" / "made";

  auto selected = select_cleanup_candidates(state, permissive_checks());
  ASSERT_TRUE(selected.has_value()) << selected.error();
  std::vector<std::string> ids;
  for (const auto& candidate : *selected) ids.push_back(candidate.session_id);
  EXPECT_THAT(ids, ::testing::ElementsAre("keep1", "keep2"));

  auto failing = permissive_checks();
  // A failed lookup of the binding ends the whole selection with its own text, unlike the mutation
  // checks, whose errors only leave a session out.
  failing.managed_binding = [](const std::string&) -> Result<bool, std::string> {
    return fail(std::string("Database error: Read managed session lookup failed: no such table"));
  };
  EXPECT_THAT(select_cleanup_candidates(state, failing),
              qz::testing::HasError(std::string("Database error: Read managed session lookup failed: no such table")));
}

TEST(CandidateSelectionTest, LargestFirstThenIdBytesWithASaturatingTotal) {
  const auto candidate = [](std::string id, std::uint64_t bytes) {
    return CleanupCandidate{id, id, "/p", "/w/" + id, "b", bytes};
  };
  // The 30-byte candidate leads, the three with 10 bytes follow as "a", "ab", "b", and the one
  // with 0 bytes is kept at the end. The sizes add up to 60.
  auto ordered = order_cleanup_candidates(
      {candidate("b", 10), candidate("a", 10), candidate("ab", 10), candidate("c", 30), candidate("d", 0)});
  std::vector<std::string> ids;
  for (const auto& c : ordered.candidates) ids.push_back(c.session_id);
  EXPECT_THAT(ids, ::testing::ElementsAre("c", "a", "ab", "b", "d"));
  EXPECT_EQ(ordered.reclaimable_bytes, 60u);
  // Plain addition would wrap around to 4; the total stays at the maximum instead.
  EXPECT_EQ(order_cleanup_candidates({candidate("x", UINT64_MAX), candidate("y", 5)}).reclaimable_bytes, UINT64_MAX);
  EXPECT_EQ(order_cleanup_candidates({}).reclaimable_bytes, 0u);
}

}  // namespace
}  // namespace qz::worktree
