#include "orchestration/proofs/writer_scope_proof.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <string>
#include <vector>

#include "git/review/writer_scope_git.hpp"
#include "support/git_repo.hpp"

namespace qz::orchestration::proofs {
namespace {

using ::qz::testing::GitRepo;
using ::qz::testing::shell_quote;

const std::optional<std::vector<std::string>> kNoPaths = std::vector<std::string>{};
const std::optional<std::vector<std::string>> kInA = std::vector<std::string>{"in/a"};

std::string proof_raw(const Result<void, git::GitOpError>& result) {
  return result.has_value() ? "<ok>" : result.error().raw;
}

// A run repository: a base commit on main, the writer's branch from it.
class WriterScopeProofTest : public ::testing::Test {
 protected:
  WriterScopeProofTest() {
    repo_.commit_file("shared.txt", "base\n");
    repo_.commit_file("old/x", "a file long enough for git to see it renamed\n");
    repo_.commit_file("in/keep", "keep\n");
    repo_.git("branch writer");
  }

  std::string tip(const std::string& ref) const {
    std::string out = repo_.git_output("rev-parse " + ref);
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }

  void on(const std::string& branch) const { repo_.git("checkout -q " + branch); }
  void commit_all(const std::string& message = "change") const {
    repo_.git("add -A");
    repo_.git("commit -q -m " + shell_quote(message));
  }

  Result<void, git::GitOpError> prove(std::vector<std::string> scope, const std::string& source = "writer",
                                      const std::string& target = "main") const {
    return prove_writer_write_scope({.repository = repo_.path(),
                                     .source_commit = tip(source),
                                     .target_commit = tip(target),
                                     .write_scope = std::move(scope)});
  }

  GitRepo repo_;
};

TEST_F(WriterScopeProofTest, ComparesChangedPathsExactlyWithTheScope) {
  on("writer");
  // Nothing changed yet: even a scope that matches nothing holds.
  EXPECT_EQ(proof_raw(prove({"elsewhere"})), "<ok>");

  repo_.write("in/a.rs", "new\n");
  repo_.write("shared.txt", "changed by the writer\n");
  repo_.write("src/a.rs", "new\n");
  commit_all();
  EXPECT_EQ(proof_raw(prove({"in/a.rs", "shared.txt", "src/a.rs"})), "<ok>");

  // A scope entry never covers the paths below it.
  const auto outside = prove({"in", "shared.txt", "src"});
  ASSERT_FALSE(outside.has_value());
  EXPECT_EQ(outside.error().kind, git::GitOpErrorKind::kStalePreview);
  EXPECT_EQ(outside.error().message, git::kWriterScopeUnprovenMessage);
  EXPECT_EQ(outside.error().raw, "Frozen writer changed paths outside workspace.writeScope: in/a.rs, src/a.rs");
  EXPECT_EQ(outside.error().files, (std::vector<std::string>{"in/a.rs", "src/a.rs"}));
  // Case-sensitive.
  EXPECT_EQ(prove({"IN/a.rs", "shared.txt", "src/a.rs"}).error().files, (std::vector<std::string>{"in/a.rs"}));
}

// Only the writer's own change counts: what the target did since the merge
// base is not the writer's.
TEST_F(WriterScopeProofTest, IgnoresTheTargetsOwnChanges) {
  repo_.commit_file("target-only.txt", "main moved on\n");
  on("writer");
  repo_.write("in/a", "writer\n");
  commit_all();
  EXPECT_EQ(proof_raw(prove({"in/a"})), "<ok>");
}

TEST_F(WriterScopeProofTest, CountsRenamesBothPathsCopiesTheirDestinationAndDeletions) {
  on("writer");
  repo_.git("mv old/x in/x");
  commit_all("rename");
  EXPECT_EQ(repo_.git_output("diff --name-status main writer").substr(0, 4), "R100");
  EXPECT_EQ(prove({"in/x"}).error().files, (std::vector<std::string>{"old/x"}));
  EXPECT_EQ(proof_raw(prove({"in/x", "old/x"})), "<ok>");

  repo_.git("checkout -q -b copier main");
  std::filesystem::copy_file(repo_.path() / "old/x", repo_.path() / "in/x");
  commit_all("copy");
  EXPECT_EQ(proof_raw(prove({"in/x"}, "copier")), "<ok>");

  repo_.git("checkout -q -b deleter main");
  repo_.git("rm -q in/keep shared.txt");
  commit_all("delete");
  EXPECT_EQ(proof_raw(prove({"in/keep", "shared.txt"}, "deleter")), "<ok>");
  EXPECT_EQ(prove({"in/keep"}, "deleter").error().files, (std::vector<std::string>{"shared.txt"}));
}

// A link is a change of its own path; git never follows it to its target.
TEST_F(WriterScopeProofTest, CountsASymlinkByItsOwnPath) {
  on("writer");
  std::filesystem::create_symlink("../shared.txt", repo_.path() / "in/link");
  commit_all();
  EXPECT_EQ(proof_raw(prove({"in/link"})), "<ok>");
  EXPECT_EQ(prove({"shared.txt"}).error().files, (std::vector<std::string>{"in/link"}));

  // Turning the file into a link is a type change of that path.
  repo_.git("rm -q in/keep");
  std::filesystem::create_symlink("link", repo_.path() / "in/keep");
  commit_all();
  EXPECT_EQ(repo_.git_output("diff --name-status writer~1 writer").substr(0, 1), "T");
  EXPECT_EQ(prove({"in/link"}).error().files, (std::vector<std::string>{"in/keep"}));
  EXPECT_EQ(proof_raw(prove({"in/keep", "in/link"})), "<ok>");
}

// Criss-cross history: the writer's change is the union of its diffs from
// every merge base, so a path changed only relative to one base counts.
TEST_F(WriterScopeProofTest, UnitesTheDiffsOfEveryMergeBase) {
  repo_.git("checkout -q -b side main");
  repo_.commit_file("side.txt", "side\n");
  repo_.git("checkout -q writer");
  repo_.commit_file("in/a", "writer\n");
  const std::string writer_first = tip("writer");
  repo_.git("merge -q --no-edit side");
  repo_.git("checkout -q side");
  repo_.git("merge -q --no-edit " + writer_first);
  repo_.git("checkout -q writer");
  std::string bases = repo_.git_output("merge-base --all side writer");
  ASSERT_EQ(std::count(bases.begin(), bases.end(), '\n'), 2) << bases;

  // From the base side_first, in/a is the writer's change; from writer_first
  // it is not, but side.txt is.
  EXPECT_EQ(prove({"in/a"}, "writer", "side").error().files, (std::vector<std::string>{"side.txt"}));
  EXPECT_EQ(prove({"side.txt"}, "writer", "side").error().files, (std::vector<std::string>{"in/a"}));
  EXPECT_EQ(proof_raw(prove({"in/a", "side.txt"}, "writer", "side")), "<ok>");
}

TEST_F(WriterScopeProofTest, RefusesUnrelatedHistoriesAndMissingCommits) {
  repo_.git("checkout -q --orphan stranger");
  repo_.git("rm -rqf .");
  repo_.commit_file("x", "x\n");
  const auto unrelated = prove({"x"}, "stranger", "main");
  ASSERT_FALSE(unrelated.has_value());
  EXPECT_TRUE(unrelated.error().raw.starts_with(
      "Cannot resolve the frozen source/target merge base: git exited with exit code: 1; "))
      << unrelated.error().raw;
  EXPECT_TRUE(unrelated.error().files.empty());

  const std::string absent(40, '1');
  EXPECT_EQ(proof_raw(prove_writer_write_scope({.repository = repo_.path(),
                                                .source_commit = absent,
                                                .target_commit = tip("main"),
                                                .write_scope = kNoPaths})),
            "Cannot verify frozen orchestration source SHA: git exited with exit code: 128; fatal: Not a valid object "
            "name " +
                absent + "^{commit}");
  // A tree id is an object but not a commit.
  EXPECT_TRUE(proof_raw(prove_writer_write_scope({.repository = repo_.path(),
                                                  .source_commit = tip("main"),
                                                  .target_commit = tip("main^{tree}"),
                                                  .write_scope = kNoPaths}))
                  .starts_with("Cannot verify frozen orchestration target SHA: git exited with exit code: "));
}

// Malformed ids are refused before git runs (the repository does not exist);
// a broad writer is not proven at all.
TEST(WriterScopeProofInputTest, RefusesMalformedIdsBeforeGitAndLetsBroadWritersPass) {
  const std::filesystem::path nowhere = "/nonexistent/quillarbor-writer-scope";
  const std::string good(40, 'a');
  struct Case {
    std::string source;
    std::string target;
    std::string raw;
  };
  const Case cases[] = {
      {std::string(39, 'a'), good, "Frozen orchestration source SHA is not a full hexadecimal Git object id"},
      {std::string(41, 'a'), good, "Frozen orchestration source SHA is not a full hexadecimal Git object id"},
      {std::string(39, 'a') + "g", good, "Frozen orchestration source SHA is not a full hexadecimal Git object id"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    EXPECT_EQ(
        proof_raw(prove_writer_write_scope(
            {.repository = nowhere, .source_commit = c.source, .target_commit = c.target, .write_scope = kNoPaths})),
        c.raw);
  }
  EXPECT_EQ(proof_raw(prove_writer_write_scope(
                {.repository = nowhere, .source_commit = "x", .target_commit = "y", .write_scope = std::nullopt})),
            "<ok>");
  EXPECT_EQ(frozen_write_scope({.unrestricted = true, .paths = {}}), std::nullopt);
  EXPECT_EQ(frozen_write_scope({.unrestricted = false, .paths = {"a"}}), std::optional(std::vector<std::string>{"a"}));
}

TEST_F(WriterScopeProofTest, AcceptsUpperCaseIdsAndRefusesAMalformedTargetAfterTheSource) {
  on("writer");
  repo_.commit_file("in/a", "a\n");
  std::string source = tip("writer");
  for (char& c : source) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(
      proof_raw(prove_writer_write_scope(
          {.repository = repo_.path(), .source_commit = source, .target_commit = tip("main"), .write_scope = kInA})),
      "<ok>");
  EXPECT_EQ(proof_raw(prove_writer_write_scope(
                {.repository = repo_.path(), .source_commit = source, .target_commit = "main", .write_scope = kInA})),
            "Frozen orchestration target SHA is not a full hexadecimal Git object id");
}

// The repository's settings cannot hide a change from the proof: not a
// submodule commit the config or .gitmodules says to ignore, nor a change
// outside the folder the proof runs in.
TEST_F(WriterScopeProofTest, RepositorySettingsHideNoChange) {
  repo_.git("config diff.ignoreSubmodules all");
  repo_.git("config diff.relative true");
  repo_.git("config submodule.vendor.ignore all");
  on("writer");
  repo_.write(".gitmodules", "[submodule \"vendor\"]\n\tpath = vendor\n\turl = ./vendor\n\tignore = all\n");
  repo_.git("add .gitmodules");
  repo_.git("update-index --add --cacheinfo 160000," + tip("main") + ",vendor");
  repo_.git("commit -q -m submodule");
  repo_.commit_file("shared.txt", "changed\n");
  EXPECT_EQ(prove({".gitmodules"}).error().files, (std::vector<std::string>{"shared.txt", "vendor"}));

  const auto from_folder = prove_writer_write_scope({.repository = repo_.path() / "in",
                                                     .source_commit = tip("writer"),
                                                     .target_commit = tip("main"),
                                                     .write_scope = std::vector<std::string>{".gitmodules"}});
  ASSERT_FALSE(from_folder.has_value());
  EXPECT_EQ(from_folder.error().files, (std::vector<std::string>{"shared.txt", "vendor"}));
}

// Nothing escapes the scope through a name git would have to quote or that
// another system would read as a separator.
TEST_F(WriterScopeProofTest, RefusesAPathHoldingABackslash) {
  on("writer");
  repo_.write("in\\a", "sneaky\n");
  commit_all();
  const auto refused = prove({"in/a", "in\\a"});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().raw, "Git reported an ambiguous backslash path: in\\a");
  EXPECT_TRUE(refused.error().files.empty());
}

}  // namespace
}  // namespace qz::orchestration::proofs
