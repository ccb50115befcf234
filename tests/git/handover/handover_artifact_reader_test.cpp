/*
 * Checks which paths count as handover notes and how a note is read from a commit. The path test
 * needs no repository. The fixture tests store a note with commit_with() and pass the commit ID it
 * returns to read() or straight to resolve_handover_blob_id(), then compare the content or the
 * details of the refusal.
 */
#include "git/handover/handover_artifact_reader.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "git/runner/git_wrappers.hpp"
#include "support/git_repo.hpp"
#include "support/result_matchers.hpp"

namespace qz::git {
namespace {

using testing::HasValue;

TEST(HandoverArtifactPath, AcceptsOnlyPlainMarkdownNamesDirectlyInTheHandoverFolder) {
  const std::string prefix = ".quillarbor/handovers/";
  const std::string inside = "The recovery artifact must be inside the repository handover folder.";
  const std::string not_markdown = "The recovery artifact path is not a valid handover Markdown file.";
  struct Case {
    std::string path;
    std::string refusal;  // empty: accepted
  };
  // The refusal depends on where a path goes wrong. Without the exact prefix at its start it gets
  // the folder message, even for a leading blank or "./"; with the prefix but a bad remainder it
  // gets the Markdown message. The name may have 255 bytes including its ending: 252 + 3 passes,
  // 253 + 3 does not. A bare ".md" passes too.
  const Case cases[] = {
      {prefix + "2026-03-05T14-07-09.042Z-main-0123456789ab.md", ""},
      {prefix + ".md", ""},
      {prefix + std::string(252, 'a') + ".md", ""},
      {prefix + std::string(253, 'a') + ".md", not_markdown},
      {prefix, not_markdown},
      {prefix + "note.MD", not_markdown},
      {prefix + "note.txt", not_markdown},
      {prefix + "my note.md", not_markdown},
      {prefix + "sub/note.md", not_markdown},
      {prefix + "note.md ", not_markdown},
      {prefix + "note.md\n", not_markdown},
      {" " + prefix + "note.md", inside},
      {"./" + prefix + "note.md", inside},
      {".quillarbor\\handovers\\note.md", inside},
      {"../x", inside},
  };
  for (const auto& c : cases) {
    auto checked = validate_handover_artifact_path(c.path);
    if (c.refusal.empty()) {
      // An accepted path comes back unchanged, not cleaned up.
      EXPECT_THAT(checked, HasValue(c.path)) << c.path;
      continue;
    }
    ASSERT_FALSE(checked.has_value()) << c.path;
    EXPECT_EQ(checked.error().kind, GitOpErrorKind::kInvalidName) << c.path;
    EXPECT_EQ(checked.error().message, c.refusal) << c.path;
  }
}

// A commit holding handover files with the given contents, built by hand.
class HandoverArtifactReader : public ::testing::Test {
 protected:
  // Commits pile up on one branch, so a later commit also holds the earlier notes. The ID returned
  // is the complete one.
  std::string commit_with(const std::string& name, const std::string& content) {
    repo_.commit_file(".quillarbor/handovers/" + name, content, "note");
    return git_stdout_trimmed(repo_.path(), {"rev-parse", "HEAD"}).value();
  }
  Result<std::string, GitOpError> read(const std::string& commit, const std::string& name) {
    return read_handover_artifact(repo_.path(), {.commit_sha = commit, .relative_path = ".quillarbor/handovers/" + name});
  }
  testing::GitRepo repo_;
};

TEST_F(HandoverArtifactReader, ReturnsExactBytesAndRefusesWhatIsNotAStoredUtf8Note) {
  // An empty file is a valid note, so the result holds an empty string and no error.
  const std::string empty = commit_with("empty.md", "");
  EXPECT_THAT(read(empty, "empty.md"), HasValue(std::string()));
  // E9 opens a three-byte UTF-8 sequence, but a newline follows where a continuation byte is
  // needed. The letters c, a and f take indexes 0 to 2, so the error names index 3.
  const std::string latin = commit_with("latin.md", "caf\xE9\n");
  auto not_utf8 = read(latin, "latin.md");
  ASSERT_FALSE(not_utf8.has_value());
  EXPECT_EQ(not_utf8.error().message, "The saved handover is not valid UTF-8 Markdown.");
  EXPECT_EQ(not_utf8.error().raw, "invalid utf-8 sequence from index 3");

  // This path lacks the closing slash of the folder prefix, and the expected kind is the one the
  // path check gives.
  auto folder = read_handover_artifact(repo_.path(), {.commit_sha = latin, .relative_path = ".quillarbor/handovers"});
  EXPECT_EQ(folder.error().kind, GitOpErrorKind::kInvalidName);
  // Git itself usually resolves a shortened ID, but the reader wants all digits, so 39 of them are
  // refused.
  auto short_id = read(latin.substr(0, 39), "latin.md");
  EXPECT_EQ(short_id.error().message, "The handover artifact commit is not a complete Git commit ID.");
  auto missing = read(latin, "missing.md");
  EXPECT_EQ(missing.error().message, "The saved handover path does not identify a Git blob in that commit.");
  EXPECT_EQ(missing.error().files, std::vector<std::string>{".quillarbor/handovers/missing.md"});
  // A tree ID has the same length and form as a commit ID, so only the object's type gives it
  // away.
  const std::string tree = git_stdout_trimmed(repo_.path(), {"rev-parse", "HEAD^{tree}"}).value();
  auto not_commit = read(tree, "latin.md");
  EXPECT_EQ(not_commit.error().raw, "expected commit " + tree + ", found object type tree");
}

TEST_F(HandoverArtifactReader, ResolvesTheExactBlobOrRefusesWithTheCallersWords) {
  const std::string commit = commit_with("note.md", "n\n");
  EXPECT_THAT(resolve_handover_blob_id(repo_.path(), commit, ".quillarbor/handovers/note.md",
                                       GitOpErrorKind::kInvalidName, "not a blob"),
              HasValue(git_stdout_trimmed(repo_.path(), {"rev-parse", commit + ":.quillarbor/handovers/note.md"}).value()));
  // The folder is a tree in this commit, not a blob. The kind passed in differs from the one in
  // the call above, to show that kind and message are the caller's, while raw reports the type
  // found.
  auto folder = resolve_handover_blob_id(repo_.path(), commit, ".quillarbor/handovers", GitOpErrorKind::kUnmergedBranch,
                                         "not a blob");
  ASSERT_FALSE(folder.has_value());
  EXPECT_EQ(folder.error().kind, GitOpErrorKind::kUnmergedBranch);
  EXPECT_EQ(folder.error().message, "not a blob");
  EXPECT_EQ(folder.error().raw, "expected blob, found object type tree");
  EXPECT_EQ(folder.error().files, std::vector<std::string>{".quillarbor/handovers"});
}

}  // namespace
}  // namespace qz::git
