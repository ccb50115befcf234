/*
 * Checks a saved picture of the lead's workspace before a rollback acts on it. The check takes the
 * project folder, the snapshot and an optional path, and answers with success or one fixed error
 * text. A worktree snapshot needs a checkout path and a workspace inside it; a shared one must
 * carry no worktree identity and stay at the project. The folders are real, because one case
 * depends on following a symlink.
 */
#include "sessions/team_lead_snapshot.hpp"

#include <gtest/gtest.h>

#include "support/result_matchers.hpp"
#include "support/scoped_temp_dir.hpp"

namespace qz::sessions {
namespace {

using testing::HasError;
using testing::IsOk;

TEST(PreTeamSnapshot, ChecksTheSavedWorkspaceBeforeItIsTouched) {
  testing::ScopedTempDir dir;
  const std::string project = (dir.path() / "project").string();
  const std::string worktree = (dir.path() / "wt").string();
  std::filesystem::create_directories(project);
  std::filesystem::create_directories(dir.path() / "wt" / "pkg");
  std::filesystem::create_directory_symlink(dir.path() / "wt", dir.path() / "wt-link");

  const TeamLeadWorkspaceSnapshot isolated{
      .isolation = "worktree", .worktree_path = worktree, .workspace_path = worktree + "/pkg", .branch = "qz/x"};
  EXPECT_THAT(validate_pre_team_workspace_snapshot(project, isolated, std::nullopt), IsOk());
  EXPECT_THAT(validate_pre_team_workspace_snapshot(project, isolated, project), IsOk());
  // The link leads to the lead's own worktree. Comparing the two paths as text would miss that and
  // let the rollback remove it.
  EXPECT_THAT(validate_pre_team_workspace_snapshot(project, isolated, (dir.path() / "wt-link").string()),
              HasError("Rollback refused to remove the lead's pre-existing worktree."));

  struct Case {
    TeamLeadWorkspaceSnapshot snapshot;
    const char* error;
  };
  // Containment goes by whole path components: the '-other' folder starts with the worktree's text
  // but is its sibling, and a parent of the saved worktree is outside it too. In shared mode a
  // branch alone already counts as worktree identity. Mode names are case-sensitive.
  const Case cases[] = {
      {{.isolation = "worktree", .workspace_path = worktree}, "The pre-Team worktree snapshot has no checkout path."},
      {{.isolation = "worktree", .worktree_path = worktree},
       "The pre-Team worktree snapshot has no effective workspace path."},
      {{.isolation = "worktree", .worktree_path = worktree + "/pkg", .workspace_path = worktree},
       "The pre-Team effective workspace is outside its saved worktree."},
      {{.isolation = "worktree", .worktree_path = worktree, .workspace_path = worktree + "-other"},
       "The pre-Team effective workspace is outside its saved worktree."},
      {{.isolation = "shared", .branch = "main"}, "The pre-Team shared workspace snapshot contains worktree identity."},
      {{.isolation = "shared", .workspace_path = worktree},
       "The pre-Team shared workspace snapshot points outside the project."},
      {{.isolation = "Shared"}, "Unknown pre-Team isolation mode `Shared`."},
  };
  for (const auto& c : cases) {
    EXPECT_THAT(validate_pre_team_workspace_snapshot(project, c.snapshot, std::nullopt), HasError(c.error)) << c.error;
  }
  EXPECT_THAT(validate_pre_team_workspace_snapshot(project, {.isolation = "shared"}, std::nullopt), IsOk());
  // A trailing slash does not make the project a different folder, and a shared snapshot may leave
  // the workspace out, as the check above does.
  EXPECT_THAT(validate_pre_team_workspace_snapshot(project, {.isolation = "shared", .workspace_path = project + "/"},
                                                   std::nullopt),
              IsOk());
}

}  // namespace
}  // namespace qz::sessions
