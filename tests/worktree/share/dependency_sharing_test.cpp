/*
 * Checks when a workspace may reuse its project's installed packages and ignored environment files
 * instead of holding its own. The package tests build a project and a workspace folder side by
 * side, call the linking function and compare both its outcome and what is on disk afterwards. The
 * environment tests need a real git repository, because git's ignore rules decide which files are
 * listed; provisioning is then tried one listed path at a time. In both halves an entry the
 * workspace already has wins over the shared one.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <map>

#include <fmt/core.h>

#include "support/git_repo.hpp"
#include "support/result_matchers.hpp"
#include "support/scoped_temp_dir.hpp"
#include "support/text_file.hpp"
#include "worktree/share/dependency_link.hpp"
#include "worktree/share/env_files.hpp"
#include "worktree/share/same_file.hpp"
#include "worktree/share/share_project_dependencies.hpp"

namespace qz::worktree {
namespace {

namespace fs = std::filesystem;
using qz::testing::write_text_file;

// Maps each file name, relative to that side's root, to its content.
struct Side {
  std::map<std::string, std::string> files;
};

// node_modules is linked only when the manifest and every present lock file
// match on both sides; CR LF counts as LF except in the binary bun.lockb.
TEST(DependencyLinkTest, LinksOnlyWhenManifestsMatch) {
  const std::string manifest = "{\n  \"name\": \"app\"\n}\n";
  const std::string crlf_manifest = "{\r\n  \"name\": \"app\"\r\n}\r\n";
  // Rows differ from `match` in one respect where possible. `a\n` against `a\r\n` passes for
  // pnpm-lock.yaml but fails for bun.lockb, and `a\n` against `a` fails because only line endings
  // are folded, not a missing last one. Equal manifests without a lock file still give
  // kLockfileMismatch, so at least one matching lock file is required.
  struct Case {
    std::string name;
    Side project;
    Side workspace;
    bool project_modules;
    DependencyLinkOutcome outcome;
  } cases[] = {
      {"match", {{{"package.json", manifest}, {"yarn.lock", "a\n"}}},
       {{{"package.json", manifest}, {"yarn.lock", "a\n"}}}, true, DependencyLinkOutcome::kLinked},
      {"crlf manifest", {{{"package.json", manifest}, {"pnpm-lock.yaml", "a\n"}}},
       {{{"package.json", crlf_manifest}, {"pnpm-lock.yaml", "a\r\n"}}}, true, DependencyLinkOutcome::kLinked},
      {"no node_modules", {{{"package.json", manifest}, {"yarn.lock", "a\n"}}},
       {{{"package.json", manifest}, {"yarn.lock", "a\n"}}}, false, DependencyLinkOutcome::kNoInstalledDependencies},
      {"one-sided lock files", {{{"package.json", manifest}, {"yarn.lock", "a\n"}}},
       {{{"package.json", manifest}, {"package-lock.json", "a\n"}}}, true, DependencyLinkOutcome::kLockfileMismatch},
      {"no lock file", {{{"package.json", manifest}}}, {{{"package.json", manifest}}}, true,
       DependencyLinkOutcome::kLockfileMismatch},
      {"bun.lockb crlf", {{{"package.json", manifest}, {"bun.lockb", "a\n"}}},
       {{{"package.json", manifest}, {"bun.lockb", "a\r\n"}}}, true, DependencyLinkOutcome::kLockfileMismatch},
      {"trailing line feed", {{{"package.json", manifest}, {"yarn.lock", "a\n"}}},
       {{{"package.json", manifest}, {"yarn.lock", "a"}}}, true, DependencyLinkOutcome::kLockfileMismatch},
      {"manifest differs", {{{"package.json", manifest}, {"yarn.lock", "a\n"}}},
       {{{"package.json", "{}\n"}, {"yarn.lock", "a\n"}}}, true, DependencyLinkOutcome::kLockfileMismatch},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    qz::testing::ScopedTempDir dir;
    const auto project = dir.path() / "project";
    const auto workspace = dir.path() / "workspace";
    for (const auto& [name, content] : c.project.files) write_text_file(project / name, content);
    for (const auto& [name, content] : c.workspace.files) write_text_file(workspace / name, content);
    // Writing one file in a package folder is enough to make node_modules exist on the project
    // side.
    if (c.project_modules) write_text_file(project / "node_modules" / "left-pad" / "index.js");
    EXPECT_EQ(link_shared_node_modules(project, workspace), c.outcome);
    // is_symlink is false for a missing path, so this also shows that a refused link leaves no
    // link behind.
    EXPECT_EQ(fs::is_symlink(workspace / "node_modules"), c.outcome == DependencyLinkOutcome::kLinked);
    if (c.outcome == DependencyLinkOutcome::kLinked) {
      // A second call must recognise the link made by the first and not report it as the
      // workspace's own entry.
      EXPECT_EQ(link_shared_node_modules(project, workspace), DependencyLinkOutcome::kAlreadyLinked);
    }
  }
}

// An entry of the workspace's own, even a dangling link, is never touched.
TEST(DependencyLinkTest, WorkspaceEntriesOfItsOwnAreKept) {
  for (const std::string kind : {"directory", "file", "dangling link"}) {
    SCOPED_TRACE(kind);
    qz::testing::ScopedTempDir dir;
    const auto project = dir.path() / "project";
    const auto workspace = dir.path() / "workspace";
    // Manifest and lock file agree on both sides, so the link would be made if the workspace had
    // no entry of its own.
    for (const auto& side : {project, workspace}) {
      write_text_file(side / "package.json", "{}\n");
      write_text_file(side / "yarn.lock", "a\n");
    }
    write_text_file(project / "node_modules" / "x");
    if (kind == "directory") fs::create_directories(workspace / "node_modules");
    if (kind == "file") write_text_file(workspace / "node_modules");
    // The target is never created. A check that follows links would take this entry for missing,
    // which is why the code under test has to look at the link itself.
    if (kind == "dangling link") fs::create_directory_symlink(dir.path() / "gone", workspace / "node_modules");
    EXPECT_EQ(link_shared_node_modules(project, workspace), DependencyLinkOutcome::kWorktreeDependenciesExist);
    // The dangling link is still a link, and neither the directory nor the file was replaced by
    // one.
    EXPECT_EQ(fs::is_symlink(workspace / "node_modules"), kind == "dangling link");
  }
}

class EnvFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The pattern `.env*` ignores .envrc as well, so when that file is not listed its name is the
    // reason, not its ignore state.
    repo_.commit_file(".gitignore", ".env*\nsecrets/\n", "ignore");
    // A committed file makes src a tracked folder, in contrast to secrets/, which is ignored as a
    // whole.
    repo_.commit_file("src/.keep", "", "src");
    fs::create_directories(workspace());
  }
  [[nodiscard]] fs::path workspace() const { return workspace_dir_.path(); }
  qz::testing::GitRepo repo_;
  qz::testing::ScopedTempDir workspace_dir_;
};

// At most 32, in byte order; files in a wholly ignored folder and look-alike
// names are not listed.
TEST_F(EnvFilesTest, ListsIgnoredEnvironmentFiles) {
  // Creates .env.00 to .env.39. Together with .env that is more than the limit: the first 32 in
  // byte order are .env and .env.00 to .env.30.
  for (int i = 0; i < 40; ++i) write_text_file(repo_.path() / fmt::format(".env.{:02}", i));
  write_text_file(repo_.path() / ".env");
  write_text_file(repo_.path() / "src" / ".env.local");
  write_text_file(repo_.path() / ".envrc");
  write_text_file(repo_.path() / "secrets" / ".env");
  const auto files = list_ignored_env_files(repo_.path());
  // An assertion that stops the test, because front() and back() below need a list that is not
  // empty.
  ASSERT_EQ(files.size(), kMaxSharedEnvFiles);
  EXPECT_EQ(files.front(), ".env");
  EXPECT_EQ(files.back(), ".env.30");
  EXPECT_TRUE(std::is_sorted(files.begin(), files.end()));
  // Drops .env.00 to .env.11, leaving 28 numbered files, .env and src/.env.local, 30 in all. Even
  // with .envrc and secrets/.env the count would be 32, so their absence cannot come from the
  // limit.
  for (int i = 0; i < 12; ++i) fs::remove(repo_.path() / fmt::format(".env.{:02}", i));
  const auto fewer = list_ignored_env_files(repo_.path());
  EXPECT_THAT(fewer, ::testing::Contains("src/.env.local"));
  EXPECT_THAT(fewer, ::testing::Not(::testing::Contains("secrets/.env")));
  EXPECT_THAT(fewer, ::testing::Not(::testing::Contains(".envrc")));
}

TEST_F(EnvFilesTest, ProvisionsLinksAndLeavesExistingEntries) {
  write_text_file(repo_.path() / ".env", "A=1\n");
  write_text_file(repo_.path() / "src" / ".env.local", "B=2\n");
  // The workspace's own copy is in place before provisioning and differs from the project's, so an
  // overwrite would show in the text read back.
  write_text_file(workspace() / "src" / ".env.local", "mine\n");
  EXPECT_EQ(provision_env_file(repo_.path(), workspace(), ".env"), EnvFileOutcome::kLinked);
  // Compares file identity and not content, so a mere copy of .env would fail here.
  EXPECT_THAT(is_same_file(repo_.path() / ".env", workspace() / ".env"), qz::testing::HasValue(true));
  EXPECT_EQ(provision_env_file(repo_.path(), workspace(), "src/.env.local"), EnvFileOutcome::kAlreadyPresent);
  EXPECT_EQ(qz::testing::read_text_file(workspace() / "src" / ".env.local"), "mine\n");
  // The project has no such file. The failed attempt must not leave an empty parent folder in the
  // workspace.
  EXPECT_EQ(provision_env_file(repo_.path(), workspace(), "missing/.env"), EnvFileOutcome::kFailed);
  EXPECT_FALSE(fs::exists(workspace() / "missing"));
}

}  // namespace
}  // namespace qz::worktree
