/*
 * Exercises the file layer below the document store: naming new files, writing, creating and
 * deleting them beneath the workspace, and recording the state of git. The file tests work on real
 * folders in a temporary directory and look at the disk afterwards, not only at the returned
 * results. The link test swaps folders after the path check has succeeded, so it shows that each
 * operation checks the path again for itself. The git tests move one repository from no commit to
 * a detached checkout.
 */
#include "documentation/file_primitives.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "documentation/beneath_workspace.hpp"
#include "documentation/markdown/document_file.hpp"
#include "documentation/tree_scan.hpp"
#include "support/git_repo.hpp"
#include "support/scoped_temp_dir.hpp"
#include "support/text_file.hpp"

namespace qz::documentation {
namespace {

namespace fs = std::filesystem;

// A documentation folder in its place below the workspace.
documentation::DocumentationRoot root_in(const fs::path& workspace) {
  documentation::DocumentationRoot root{workspace, workspace / "docs" / "documentation"};
  fs::create_directories(root.folder);
  return root;
}

// Sorted because a directory iterator gives no particular order; a leftover temporary file would
// show up as an extra name.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// The generated file names: slug rules and the six-digit key.
TEST(FilePrimitives, FileNamesComeFromTitleAndId) {
  // A run of other characters such as ": " or " & " becomes one hyphen, and none is left at the
  // end.
  EXPECT_EQ(document_slug("Deploy Guide: Kubernetes & Helm!"), "deploy-guide-kubernetes-helm");
  EXPECT_EQ(document_slug("!!!"), "documentation");
  EXPECT_EQ(document_slug(std::string(200, 'a')), std::string(80, 'a'));
  // Letters outside ASCII count as separators, so "Ärger über Öl" loses its umlauts.
  EXPECT_EQ(document_slug("\xC3\x84rger \xC3\xBC" "ber \xC3\x96l"), "rger-ber-l");
  // The key is the first six hexadecimal digits after "doc_"; the two ids below have no such
  // digits and still get a six-digit key.
  EXPECT_EQ(document_file_key("doc_3f2a9c10e4b14c2d9a7e5f6b8c0d1e2f"), "3f2a9c");
  EXPECT_EQ(document_file_key("doc_zzz"), "1b3d28");
  EXPECT_EQ(document_file_key("my-doc"), "2868e4");

  qz::testing::ScopedTempDir temp;
  const documentation::DocumentationRoot root = root_in(temp.path());
  const auto first = allocate_document_path(root, DocumentationCategory::kCoding, "Deploy Guide: Kubernetes & Helm!",
                                            "doc_3f2a9c10e4b14c2d9a7e5f6b8c0d1e2f");
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(*first, "coding/deploy-guide-kubernetes-helm-3f2a9c.md");
  // Opening a stream makes no folders and root_in made only the root, so this relies on the
  // allocation having created coding.
  std::ofstream(root.folder / *first) << "taken";
  // The same title and id give the same name, and a number is added only because that file now
  // exists.
  EXPECT_EQ(allocate_document_path(root, DocumentationCategory::kCoding, "Deploy Guide: Kubernetes & Helm!",
                                   "doc_3f2a9c10e4b14c2d9a7e5f6b8c0d1e2f")
                .value(),
            "coding/deploy-guide-kubernetes-helm-3f2a9c-2.md");
}

// Writes leave no temporary behind; a create never replaces a file.
TEST(FilePrimitives, AtomicWritesLeaveNoTemporaryAndCreatesNeverReplace) {
  qz::testing::ScopedTempDir temp;
  const documentation::DocumentationRoot root = root_in(temp.path());
  const fs::path guide = root.folder / "guide.md";
  ASSERT_TRUE(atomic_write_file(guide, "x").has_value());
  ASSERT_TRUE(atomic_write_file(guide, "x").has_value());
  EXPECT_EQ(qz::testing::read_text_file(guide), "x");
  EXPECT_EQ(names_in(root.folder), std::vector<std::string>{"guide.md"});
  // The content differs on purpose, so that an overwrite would show in the read below.
  auto created = create_document_beneath(root, "guide.md", "y");
  ASSERT_FALSE(created.has_value());
  EXPECT_EQ(created.error().message(), "documentation I/O failed: File exists");
  EXPECT_EQ(qz::testing::read_text_file(guide), "x");
  EXPECT_EQ(names_in(root.folder), std::vector<std::string>{"guide.md"});
  // The missing parent folder is made along the way.
  ASSERT_TRUE(create_document_beneath(root, "coding/new.md", "z").has_value());
  EXPECT_EQ(qz::testing::read_text_file(root.folder / "coding" / "new.md"), "z");
  // The link points to a regular file, so a deletion check that followed links would let it pass.
  fs::create_symlink(guide, root.folder / "link.md");
  EXPECT_EQ(unlink_document_beneath(root, "link.md", "").error().message(),
            "invalid documentation path: refusing to delete a non-regular file");
  EXPECT_TRUE(fs::exists(guide));
}

// A folder swapped for a link after the path checks passed: every use goes
// from the workspace root without following a link, so it fails and the
// files the link leads to stay as they were.
TEST(FilePrimitives, ALinkSwappedInAfterTheChecksRedirectsNothing) {
  qz::testing::ScopedTempDir temp;
  const documentation::DocumentationRoot root = root_in(temp.path() / "ws");
  fs::create_directories(root.folder / "coding");
  qz::testing::write_text_file(root.folder / "coding" / "a.md", "theirs");
  // The correct revision is passed to the delete below, so a revision mismatch cannot be the
  // reason for its refusal.
  const std::string theirs = document_revision("theirs");
  // The link moves up one level each round, from the file's own folder to the top of the
  // documentation path.
  for (const std::string swapped : {"docs/documentation/coding", "docs/documentation", "docs"}) {
    SCOPED_TRACE(swapped);
    ASSERT_TRUE(resolve_existing_document(root.folder, "coding/a.md").has_value());
    // The checked folder goes aside; in its place a link to a copy of it
    // outside the workspace.
    const fs::path folder = root.workspace / swapped;
    // The length of the swapped path keeps the targets apart: outside-25, outside-18 and
    // outside-4.
    const fs::path outside = temp.path() / ("outside-" + std::to_string(swapped.size()));
    fs::rename(folder, folder.string() + ".kept");
    fs::copy(folder.string() + ".kept", outside, fs::copy_options::recursive);
    fs::create_directory_symlink(outside, folder);
    // The part of the path below the swapped folder: a.md in the first round,
    // documentation/coding/a.md in the last.
    const fs::path copy = outside / fs::path(root.folder / "coding" / "a.md").lexically_relative(folder);
    // Proves that the copy is in place, so an operation that followed the link would have found
    // the file.
    ASSERT_EQ(qz::testing::read_text_file(copy), "theirs");

    const std::string refused = "invalid documentation path: " + folder.string() + " cannot be a symlink";
    EXPECT_EQ(read_document_beneath(root, "coding/a.md").error().message(), refused);
    EXPECT_EQ(replace_document_beneath(root, "coding/a.md", "mine").error().message(), refused);
    EXPECT_EQ(create_document_beneath(root, "coding/b.md", "mine").error().message(), refused);
    EXPECT_EQ(unlink_document_beneath(root, "coding/a.md", theirs).error().message(), refused);
    EXPECT_EQ(qz::testing::read_text_file(copy), "theirs");
    EXPECT_FALSE(fs::exists(copy.parent_path() / "b.md"));

    // Removes only the link; the original then returns to its name, because the next round begins
    // with a check that must succeed.
    fs::remove(folder);
    fs::rename(folder.string() + ".kept", folder);
  }
}

// Outside a repository nothing is captured; in one the branch and HEAD are.
TEST(FilePrimitives, GitStateIsCapturedOnlyInARepository) {
  qz::testing::ScopedTempDir temp;
  const GitState none = capture_git_state(temp.path());
  EXPECT_FALSE(none.branch.has_value());
  EXPECT_FALSE(none.commit.has_value());
  // Twenty characters is the length of a form such as 2024-05-01T10:00:00Z, with whole seconds and
  // a final Z.
  EXPECT_EQ(now_rfc3339_utc().size(), 20U);
  // 36 is the length of "doc_" followed by 32 hexadecimal digits, like the long id used above.
  EXPECT_EQ(new_document_id().size(), 36U);
}

// Before the first commit neither value exists; then the branch and HEAD,
// and in a detached checkout the "HEAD" git prints as the branch.
TEST(FilePrimitives, GitStateFollowsTheCheckout) {
  qz::testing::GitRepo repo;
  const GitState unborn = capture_git_state(repo.path());
  EXPECT_FALSE(unborn.branch.has_value());
  EXPECT_FALSE(unborn.commit.has_value());

  repo.commit_file("a.txt", "a");
  // Cuts off the line break that git prints after the 40 digits of the hash.
  const std::string head = repo.git_output("rev-parse HEAD").substr(0, 40);
  const GitState on_main = capture_git_state(repo.path());
  EXPECT_EQ(on_main.branch, "main");
  EXPECT_EQ(on_main.commit, head);

  repo.git("checkout -q --detach");
  const GitState detached = capture_git_state(repo.path());
  EXPECT_EQ(detached.branch, "HEAD");
  EXPECT_EQ(detached.commit, head);

  FrontmatterDisk front_matter;
  // Starts with one branch to show that recording adds to the list and does not replace it.
  front_matter.branches = {"main"};
  record_git_state(front_matter, repo.path());
  EXPECT_EQ(front_matter.branches, (std::vector<std::string>{"main", "HEAD"}));
  EXPECT_EQ(front_matter.commits, std::vector<std::string>{head});
}

}  // namespace
}  // namespace qz::documentation
