// Fleet integration through the shell bridge, on a real repository with two
// worker worktrees: an owned integration checkout created, each worker merged
// into it, the result applied to the user's branch and the checkout removed;
// a conflict, hostile hooks, a held lifecycle lock and a ref moved by another
// program while the branch is being applied.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "core/json/parse.hpp"
#include "core/json/writer.hpp"
#include "lib/bridge_call_fixture.hpp"
#include "orchestration/orchestration_service.hpp"
#include "support/git_repo.hpp"
#include "support/lock_holder_process.hpp"
#include "support/scoped_temp_dir.hpp"
#include "support/text_file.hpp"
#include "support/user_git_config.hpp"

namespace qz::lib::fleet_bridge_test {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::StartsWith;

std::string quoted(const std::string& text) {
  std::string out;
  json::write_escaped_string(out, text);
  return out;
}

std::string trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

class FleetBridgeTest : public qz::testing::MainDatabaseBridgeFixture {
 protected:
  void SetUp() override {
    MainDatabaseBridgeFixture::SetUp();
    app_.state().manage(
        std::make_shared<orchestration::OrchestrationService>(*state_->database, state_->worktree_lifecycle_gate));
    repo_.commit_file("README.md", "hello\n", "first");
    add_worker("worker-a", "a.txt");
    add_worker("worker-b", "b.txt");
  }

  [[nodiscard]] std::string project() const { return repo_.path().string(); }
  [[nodiscard]] fs::path worker(const std::string& name) const { return workers_.path() / name; }
  [[nodiscard]] fs::path lock_file() const { return home_.path() / "worktree-lifecycle.lock"; }

  std::string git_in(const fs::path& folder, const std::string& args) const {
    const std::string command = "cd " + qz::testing::shell_quote(folder.string()) + " && git " + args + " 2>/dev/null";
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
      char buffer[4096];
      for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
      ::pclose(pipe);
    }
    return trimmed(out);
  }
  std::string rev(const std::string& what) const { return git_in(repo_.path(), "rev-parse " + what); }

  // A linked worktree on its own branch with one commit adding `file`.
  void add_worker(const std::string& name, const std::string& file, const std::string& content = "work\n") {
    repo_.git("worktree add -q -b " + name + " " + qz::testing::shell_quote(worker(name).string()));
    qz::testing::write_text_file(worker(name) / file, content);
    git_in(worker(name), "add -- " + file);
    git_in(worker(name), "commit -q -m " + name);
  }

  json::Value parsed(const qz::testing::HttpReply& reply) const {
    auto value = json::parse(reply.body);
    EXPECT_TRUE(value.has_value()) << reply.body;
    return value.has_value() ? std::move(*value) : json::Value();
  }
  static std::string text(const json::Value& object, const std::string& key) {
    const auto* found = object.find(key);
    return found != nullptr && found->is_string() ? *found->as_string() : std::string();
  }

  struct Workspace {
    std::string path;
    std::string branch;
    std::string head;
  };

  qz::testing::HttpReply create_call(const std::string& head) {
    return call("create_fleet_integration_workspace",
                fmt::format(R"({{"projectPath":{},"expectedHead":"{}"}})", quoted(project()), head));
  }

  Workspace create() {
    auto reply = create_call(rev("HEAD"));
    EXPECT_EQ(reply.status, 200) << reply.body;
    const auto value = parsed(reply);
    return {text(value, "path"), text(value, "branch"), text(value, "headSha")};
  }

  qz::testing::HttpReply merge(const Workspace& workspace, const std::string& head, const std::string& source) {
    return call("fleet_merge_branch_guarded",
                fmt::format(R"({{"projectPath":{},"integrationWorktreePath":{},"source":"{}","expectedSourceHead":"{}",)"
                            R"("workerWorktreePath":{},"expectedBranch":"{}","expectedHead":"{}"}})",
                            quoted(project()), quoted(workspace.path), source, rev(source),
                            quoted(worker(source).string()), workspace.branch, head));
  }

  qz::testing::HttpReply apply(const Workspace& workspace, const std::string& staged, const std::string& target) {
    return call("fleet_apply_staged_head",
                fmt::format(R"({{"projectPath":{},"stagedBranch":"{}","stagedHead":"{}","stagedWorktreePath":{},)"
                            R"("expectedBranch":"main","expectedHead":"{}"}})",
                            quoted(project()), workspace.branch, staged, quoted(workspace.path), target));
  }

  qz::testing::HttpReply remove(const Workspace& workspace, const std::string& head) {
    return call("remove_fleet_integration_workspace",
                fmt::format(R"({{"projectPath":{},"branch":"{}","expectedWorktreePath":{},"expectedHead":"{}"}})",
                            quoted(project()), workspace.branch, quoted(workspace.path), head));
  }

  // Every hook a checkout or merge could run, in the git folder and in a
  // hooks folder inside the work tree ("NUL", which on Linux is a plain
  // relative folder), each leaving a mark if it runs.
  void arm_hostile_hooks() {
    const std::string script = "#!/bin/sh\necho ran >> " + qz::testing::shell_quote(marks_.path().string()) + "/$(basename $0)\n";
    for (const char* hook : {"post-checkout", "post-merge", "pre-merge-commit", "commit-msg", "prepare-commit-msg",
                             "reference-transaction"}) {
      for (const fs::path& folder : {repo_.path() / ".git" / "hooks", repo_.path() / "NUL"}) {
        fs::create_directories(folder);
        qz::testing::write_text_file(folder / hook, script);
        ::chmod((folder / hook).c_str(), 0755);
      }
    }
    git_in(repo_.path(), "add NUL");
    git_in(repo_.path(), "-c core.hooksPath=/dev/null commit -q -m hooks");
    // Workers branched before this commit; they carry it through their merge.
    for (const char* name : {"worker-a", "worker-b"}) {
      git_in(worker(name), "-c core.hooksPath=/dev/null merge -q --no-edit main");
    }
    repo_.git("config core.hooksPath NUL");
  }

  [[nodiscard]] bool any_hook_ran() const { return !fs::is_empty(marks_.path()); }

  qz::testing::ScopedTempDir home_;
  qz::testing::ScopedEnv home_env_{"QUILLARBOR_HOME", home_.path().string()};
  qz::testing::UserGitConfig user_config_;
  qz::testing::GitRepo repo_;
  qz::testing::ScopedTempDir workers_;
  qz::testing::ScopedTempDir marks_;
};

// The whole run: each merge commit has the attested parents and the three
// trailers, the apply moves main to the last merge, the removal leaves
// nothing, and no hook of the repository or of the work tree runs.
TEST_F(FleetBridgeTest, IntegratesTwoWorkersAndAppliesTheResult) {
  arm_hostile_hooks();
  const std::string start = rev("HEAD");
  const Workspace workspace = create();
  EXPECT_EQ(workspace.head, start);
  EXPECT_THAT(workspace.branch, StartsWith("qz/fleet-integration-"));
  EXPECT_EQ(workspace.branch.size(), 53U);
  EXPECT_FALSE(fs::exists(fs::path(workspace.path) / "node_modules"));

  std::string head = start;
  for (const char* source : {"worker-a", "worker-b"}) {
    SCOPED_TRACE(source);
    const std::string source_head = rev(source);
    auto reply = merge(workspace, head, source);
    ASSERT_EQ(reply.status, 200) << reply.body;
    const auto value = parsed(reply);
    EXPECT_EQ(value.find("checkoutWarning"), nullptr) << reply.body;
    EXPECT_EQ(text(value, "previousHead"), head);
    EXPECT_EQ(text(value, "sourceHead"), source_head);
    const std::string merged = text(value, "newHead");
    EXPECT_EQ(rev(merged + "^1"), head);
    EXPECT_EQ(rev(merged + "^2"), source_head);
    EXPECT_EQ(rev(workspace.branch), merged);
    const std::string message = git_in(repo_.path(), "log -1 --format=%B " + merged);
    EXPECT_THAT(message, HasSubstr(fmt::format("Quillarbor-Fleet-Worker: {}@{}", source, source_head)));
    EXPECT_THAT(message, HasSubstr(fmt::format("Quillarbor-Fleet-Integration: {}@{}", workspace.branch, head)));
    EXPECT_THAT(message, HasSubstr(fmt::format("Quillarbor-Merge: {} -> {}", source, workspace.branch)));
    head = merged;
  }
  // Only the integration checkout and the workers are left: each staging
  // checkout and its branch went away after its merge.
  EXPECT_EQ(git_in(repo_.path(), "for-each-ref '--format=%(refname)' refs/heads/qz"), "refs/heads/" + workspace.branch);

  auto applied = apply(workspace, head, start);
  ASSERT_EQ(applied.status, 200) << applied.body;
  const auto value = parsed(applied);
  EXPECT_EQ(value.find("checkoutWarning"), nullptr) << applied.body;
  const auto* confirmed = value.find("targetRefConfirmed");
  ASSERT_NE(confirmed, nullptr);
  EXPECT_EQ(confirmed->as_bool(), std::optional<bool>(true));
  EXPECT_EQ(text(value, "targetBranch"), "main");
  EXPECT_EQ(rev("main"), head);
  EXPECT_EQ(git_in(repo_.path(), "symbolic-ref --short HEAD"), "main");
  EXPECT_TRUE(fs::exists(repo_.path() / "a.txt") && fs::exists(repo_.path() / "b.txt"));
  EXPECT_EQ(git_in(repo_.path(), "status --porcelain"), "");

  auto removed = remove(workspace, head);
  EXPECT_EQ(removed.status, 200) << removed.body;
  EXPECT_EQ(removed.body, "null");
  EXPECT_FALSE(fs::exists(workspace.path));
  EXPECT_EQ(rev("--verify -q refs/heads/" + workspace.branch), "");
  // A second removal finds nothing left to do.
  EXPECT_EQ(remove(workspace, head).body, "null");
  EXPECT_FALSE(any_hook_ran());
}

// A conflicting worker fails in its staging checkout and changes nothing:
// the integration branch, its checkout and the branch list stay as they were.
TEST_F(FleetBridgeTest, AConflictChangesNothing) {
  add_worker("worker-c", "README.md", "from c\n");
  add_worker("worker-d", "README.md", "from d\n");
  const Workspace workspace = create();
  auto first = merge(workspace, workspace.head, "worker-c");
  ASSERT_EQ(first.status, 200) << first.body;
  const std::string merged = text(parsed(first), "newHead");
  const std::string refs = git_in(repo_.path(), "for-each-ref '--format=%(refname)%(objectname)'");
  const std::string worktrees = git_in(repo_.path(), "worktree list --porcelain");

  auto conflict = merge(workspace, merged, "worker-d");
  EXPECT_EQ(conflict.status, 422);
  EXPECT_THAT(conflict.body, StartsWith("\"Fleet staged merge failed: "));
  EXPECT_EQ(git_in(repo_.path(), "for-each-ref '--format=%(refname)%(objectname)'"), refs);
  EXPECT_EQ(git_in(repo_.path(), "worktree list --porcelain"), worktrees);
  EXPECT_EQ(git_in(workspace.path, "status --porcelain --untracked-files=all"), "");
  EXPECT_EQ(qz::testing::read_text_file(fs::path(workspace.path) / "README.md"), "from c\n");
}

// The repository's own filters run on the files Fleet writes and compares:
// a worker's file and one of the user's whose stat changed but whose content
// did not count as clean, the applied file lands in its working form in the
// integration checkout and in the user's, as their git would write it, and
// the integration checkout is then removed as the clean checkout it is.
TEST_F(FleetBridgeTest, TheRepositorysFiltersRunOnTheCheckoutsFiles) {
  repo_.git("config filter.probe.clean 'sed s/WORKING/STORED/'");
  repo_.git("config filter.probe.smudge 'sed s/STORED/WORKING/'");
  repo_.write(".gitattributes", "*.txt filter=probe\n");
  repo_.git("add .gitattributes");
  repo_.commit_file("main.txt", "WORKING\n", "filters");
  add_worker("worker-c", "c.txt", "WORKING\n");
  ASSERT_EQ(git_in(repo_.path(), "cat-file -p worker-c:c.txt"), "STORED");
  const auto a_year_ago = fs::file_time_type::clock::now() - std::chrono::hours(24 * 365);
  fs::last_write_time(worker("worker-c") / "c.txt", a_year_ago);
  fs::last_write_time(repo_.path() / "main.txt", a_year_ago);

  const std::string start = rev("HEAD");
  const Workspace workspace = create();
  auto merged = merge(workspace, workspace.head, "worker-c");
  ASSERT_EQ(merged.status, 200) << merged.body;
  const std::string head = text(parsed(merged), "newHead");
  EXPECT_EQ(qz::testing::read_text_file(fs::path(workspace.path) / "c.txt"), "WORKING\n");

  auto applied = apply(workspace, head, start);
  ASSERT_EQ(applied.status, 200) << applied.body;
  EXPECT_EQ(parsed(applied).find("checkoutWarning"), nullptr) << applied.body;
  EXPECT_EQ(qz::testing::read_text_file(repo_.path() / "c.txt"), "WORKING\n");
  EXPECT_EQ(git_in(repo_.path(), "status --porcelain"), "");

  fs::last_write_time(fs::path(workspace.path) / "c.txt", a_year_ago);
  EXPECT_EQ(remove(workspace, head).body, "null");
  EXPECT_FALSE(fs::exists(workspace.path));
}

// Refusals come before any change, with the engine's own texts.
TEST_F(FleetBridgeTest, RefusesUnattestedInput) {
  const std::string head = rev("HEAD");
  EXPECT_EQ(create_call(head.substr(0, 12)).body, quoted("Expected Fleet HEAD must be a full commit SHA."));
  auto missing = call("create_fleet_integration_workspace", fmt::format(R"({{"projectPath":{}}})", quoted(project())));
  EXPECT_NE(missing.status, 200);
  EXPECT_THAT(missing.body, HasSubstr("expectedHead"));
  const Workspace workspace = create();
  EXPECT_EQ(merge(workspace, workspace.head, workspace.branch).body,
            quoted("Fleet merge source branch equals the integration branch."));
  Workspace unowned = workspace;
  unowned.branch = "qz/fleet-integration-" + std::string(31, 'a') + "A";
  EXPECT_EQ(remove(unowned, workspace.head).body,
            quoted("Refusing to remove a workspace not owned by Fleet integration."));
  qz::testing::write_text_file(fs::path(workspace.path) / "scratch.txt", "x\n");
  EXPECT_EQ(remove(workspace, workspace.head).body, quoted("Fleet checkout has uncommitted or generated changes."));
  EXPECT_EQ(apply(workspace, workspace.head, head).body,
            quoted("Fleet staging checkout is not clean before integration."));
  EXPECT_EQ(git_in(repo_.path(), "for-each-ref '--format=%(refname)' refs/heads/qz"), "refs/heads/" + workspace.branch);
}

// Another instance holding the worktree lifecycle lock file is waited for.
TEST_F(FleetBridgeTest, WaitsForAHeldLifecycleLock) {
  const std::string head = rev("HEAD");
  auto holder = std::make_unique<qz::testing::LockHolderProcess>(lock_file());
  auto pending = std::async(std::launch::async, [&] { return create_call(head); });
  qz::testing::wait_until_this_process_opens(lock_file());
  EXPECT_EQ(pending.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
  EXPECT_EQ(git_in(repo_.path(), "for-each-ref refs/heads/qz"), "");
  holder.reset();
  auto reply = pending.get();
  EXPECT_EQ(reply.status, 200) << reply.body;
}

// Another program moves main while the checkout is being put back on it
// after the exact-SHA update (stood in for by a smudge filter of the user's
// own): the apply succeeds, unconfirmed, with the recovery text.
TEST_F(FleetBridgeTest, ARefMovedDuringTheApplyAsksForRecovery) {
  const std::string start = rev("HEAD");
  const Workspace workspace = create();
  auto merged = merge(workspace, workspace.head, "worker-a");
  ASSERT_EQ(merged.status, 200) << merged.body;
  const std::string head = text(parsed(merged), "newHead");

  const fs::path armed = marks_.path() / "armed";
  qz::testing::write_text_file(armed, "");
  qz::testing::write_text_file(repo_.path() / ".git" / "info" / "attributes", "a.txt filter=probe\n");
  user_config_.set("filter.probe.smudge",
                   fmt::format("(unset $(env | sed -n 's/^\\(GIT_[A-Z_]*\\)=.*/\\1/p'); if rm {} 2>/dev/null; then "
                               "git -C {} update-ref refs/heads/main {}; fi) >/dev/null 2>&1; cat",
                               qz::testing::shell_quote(armed.string()), qz::testing::shell_quote(project()), start));

  auto reply = apply(workspace, head, start);
  ASSERT_EQ(reply.status, 200) << reply.body;
  const auto value = parsed(reply);
  EXPECT_FALSE(fs::exists(armed));
  const auto* confirmed = value.find("targetRefConfirmed");
  ASSERT_NE(confirmed, nullptr);
  EXPECT_EQ(confirmed->as_bool(), std::optional<bool>(false));
  EXPECT_EQ(text(value, "checkoutWarning"),
            fmt::format("RECOVERY_REQUIRED: Fleet's exact-SHA update applied {} to main, but it now resolves to {}. "
                        "Preserve the staged integration branch for recovery; no reset or clean was run.",
                        head, start));
}

}  // namespace
}  // namespace qz::lib::fleet_bridge_test
