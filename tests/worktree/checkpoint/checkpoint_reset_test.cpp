#include "worktree/checkpoint/checkpoint_reset.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "support/git_repo.hpp"
#include "support/result_matchers.hpp"
#include "support/scoped_temp_dir.hpp"

namespace qz::worktree {
namespace {

using git::GitOpErrorKind;
using qz::testing::IsOk;
using qz::testing::shell_quote;

std::string head_of(const std::filesystem::path& folder) {
  const std::string command = "git -C " + shell_quote(folder.string()) + " rev-parse HEAD";
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  char buffer[128];
  while (pipe != nullptr && std::fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
  if (pipe != nullptr) ::pclose(pipe);
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// A project with a managed session worktree on branch "session" holding
// three commits of its own.
class CheckpointResetTest : public ::testing::Test {
 protected:
  CheckpointResetTest() : home_("QUILLARBOR_HOME", home_dir_.path().string()) {
    repo_.commit_file("a.txt", "base\n");
    worktree_ = home_dir_.path() / "worktrees" / "key" / "session";
    repo_.git("worktree add -q -b session " + shell_quote(worktree_.string()));
    for (const char* step : {"one", "two", "three"}) {
      std::ofstream(worktree_ / "a.txt") << step << '\n';
      run_in_worktree(std::string("commit -q -am ") + step);
      heads_.push_back(head_of(worktree_));
    }
  }

  void run_in_worktree(const std::string& args) const {
    const std::string command = "git -C " + shell_quote(worktree_.string()) + " -c user.email=t@e.invalid -c user.name=T " +
                                args + " >/dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << args;
  }

  CheckpointResetRequest request(std::string sha) const {
    return {.session_id = "s1",
            .project_path = repo_.path().string(),
            .worktree_path = worktree_.string(),
            .branch = "session",
            .sha = std::move(sha),
            .expected_head = heads_.back()};
  }

  qz::testing::ScopedTempDir home_dir_;
  qz::testing::ScopedEnv home_;
  qz::testing::GitRepo repo_;
  std::filesystem::path worktree_;
  std::vector<std::string> heads_;
};

TEST_F(CheckpointResetTest, ResetsToAnAncestorGivenWithSpaces) {
  auto reset = reset_worktree_to_checkpoint(request("  " + heads_[0].substr(0, 10) + " "));
  ASSERT_THAT(reset, IsOk());
  EXPECT_EQ(reset->message, "Branch reset to commit.");
  EXPECT_EQ(reset->new_sha, heads_[0]);
  EXPECT_EQ(head_of(worktree_), heads_[0]);
}

TEST_F(CheckpointResetTest, RefusesBeforeChangingAnything) {
  struct Case {
    std::string name;
    CheckpointResetRequest request;
    GitOpErrorKind kind;
    std::string message;
  };
  auto with = [&](auto change) {
    CheckpointResetRequest r = request(heads_[0]);
    change(r);
    return r;
  };
  const std::vector<Case> cases = {
      {"moved head", with([&](auto& r) { r.expected_head = heads_[1]; }), GitOpErrorKind::kStalePreview,
       "The branch changed after it was reviewed. Refresh its commit history."},
      {"other branch", with([](auto& r) { r.branch = "main"; }), GitOpErrorKind::kStalePreview,
       "The workspace branch changed. Refresh Merge Queue before resetting."},
      {"blank sha", with([](auto& r) { r.sha = "  "; }), GitOpErrorKind::kInvalidName, "No commit selected."},
      {"option as sha", with([](auto& r) { r.sha = "--upload-pack=touch x"; }), GitOpErrorKind::kInvalidName,
       "That commit does not exist in this repository."},
      {"main checkout", with([&](auto& r) { r.worktree_path = repo_.path().string(); r.branch = "main"; }),
       GitOpErrorKind::kProtectedBranch, "Refusing to reset anything except a Quillarbor-managed isolated workspace."},
  };
  for (const auto& c : cases) {
    auto refused = reset_worktree_to_checkpoint(c.request);
    ASSERT_FALSE(refused.has_value()) << c.name;
    EXPECT_EQ(refused.error().kind, c.kind) << c.name;
    EXPECT_EQ(refused.error().message, c.message) << c.name;
  }
  EXPECT_EQ(head_of(worktree_), heads_.back());

  // A commit of another branch is not in this branch's history.
  repo_.commit_file("b.txt", "other\n");
  auto foreign = reset_worktree_to_checkpoint(request(head_of(repo_.path())));
  ASSERT_FALSE(foreign.has_value());
  EXPECT_EQ(foreign.error().message, "That commit is not in this branch's history.");
}

TEST_F(CheckpointResetTest, OnlyTheExactClosedSessionMayReset) {
  storage::PersistedSession owner;
  owner.id = "s1";
  owner.status = "closed";
  owner.isolation = "worktree";
  owner.branch = "session";
  owner.project_path = repo_.path().string() + "/";
  owner.worktree_path = worktree_.string();
  const CheckpointResetRequest wanted = request(heads_[0]);
  EXPECT_THAT(check_checkpoint_owner({owner}, {}, wanted), IsOk());

  auto message_of = [&](const std::vector<storage::PersistedSession>& rows, const std::vector<std::string>& live) {
    auto checked = check_checkpoint_owner(rows, live, wanted);
    return checked.has_value() ? std::string("allowed") : checked.error().message;
  };
  EXPECT_EQ(message_of({}, {}), "Reset is unavailable because the closed session no longer exists.");
  storage::PersistedSession open_owner = owner;
  open_owner.status = "idle";
  EXPECT_EQ(message_of({open_owner}, {}), "Reset is available only for the exact closed session workspace.");
  storage::PersistedSession other = owner;
  other.id = "s2";
  other.status = "connected";
  EXPECT_EQ(message_of({owner, other}, {}), "Reset is unavailable because another session still owns this workspace.");
  other.status = "closed";
  EXPECT_EQ(message_of({owner, other}, {}), "allowed");
  EXPECT_EQ(message_of({owner}, {worktree_.string()}),
            "Reset is unavailable because another session still owns this workspace.");
}

TEST(SameCheckoutPathTest, CanonicalOrExactText) {
  qz::testing::ScopedTempDir dir;
  std::filesystem::create_directories(dir.path() / "real");
  std::filesystem::create_directory_symlink(dir.path() / "real", dir.path() / "link");
  EXPECT_TRUE(same_checkout_path((dir.path() / "link").string(), (dir.path() / "real").string()));
  EXPECT_FALSE(same_checkout_path((dir.path() / "real").string(), dir.path().string()));
  EXPECT_TRUE(same_checkout_path("/gone/work/tree", "/gone/work/tree"));
  EXPECT_FALSE(same_checkout_path("/gone/Work\\Tree", "/GONE/work/tree"));
  EXPECT_FALSE(same_checkout_path((dir.path() / "real").string(), (dir.path() / "REAL").string()));
  EXPECT_FALSE(same_checkout_path("/gone/a", "/gone/b"));
}

}  // namespace
}  // namespace qz::worktree
