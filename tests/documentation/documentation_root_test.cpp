/*
 * Resolves the documentation folder of a workspace and pins the exact text of each refusal. One
 * test walks a single workspace through a missing folder, a link, a plain file and a linked
 * parent, undoing each obstacle before setting up the next. The other shows that folders are made
 * only when the second argument asks for it.
 */
#include "documentation/documentation_root.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/result_matchers.hpp"
#include "support/scoped_temp_dir.hpp"

namespace qz::documentation {
namespace {

namespace fs = std::filesystem;
using testing::HasError;

TEST(DocumentationRoot, AMissingFolderIsNoFailureAndUnsafeFoldersAreRefused) {
  qz::testing::ScopedTempDir temp;
  const fs::path workspace = temp.path() / "ws";
  fs::create_directories(workspace);
  auto missing = resolve_documentation_root(workspace.string());
  ASSERT_TRUE(missing.has_value()) << missing.error();
  // The temporary folder may itself be reached through a link, so the expected path starts from
  // the canonical workspace.
  EXPECT_EQ(missing->folder, fs::canonical(workspace) / "docs" / "documentation");
  EXPECT_FALSE(fs::exists(missing->folder));  // nothing is created

  EXPECT_THAT(resolve_documentation_root(""),
              HasError("invalid documentation path: workspace root is empty or contains NUL"));
  const std::string file = (temp.path() / "file").string();
  { std::ofstream(file) << "x"; }
  EXPECT_THAT(resolve_documentation_root(file),
              HasError("invalid documentation path: workspace root " + fs::canonical(file).string() +
                       " is not a directory"));

  fs::create_directories(workspace / "docs");
  fs::create_directories(temp.path() / "elsewhere");
  fs::create_directory_symlink(temp.path() / "elsewhere", workspace / "docs" / "documentation");
  // Only the workspace part is made canonical; resolving the whole path would follow the link and
  // name its target instead.
  const std::string folder = (fs::canonical(workspace) / "docs" / "documentation").string();
  EXPECT_THAT(resolve_documentation_root(workspace.string()),
              HasError("invalid documentation path: " + folder + " cannot be a symlink"));
  // Removes the link itself and leaves its target alone, which frees the name for a plain file.
  fs::remove(workspace / "docs" / "documentation");
  { std::ofstream(folder) << "x"; }
  EXPECT_THAT(resolve_documentation_root(workspace.string()),
              HasError("invalid documentation path: documentation root " + folder + " is not a directory"));
  // The file must go first, since docs can only be removed once it is empty.
  fs::remove(folder);
  fs::remove(workspace / "docs");
  fs::create_directory_symlink(temp.path() / "elsewhere", workspace / "docs");
  // With this folder present the path through the linked docs is complete, so only the check of
  // the parent component can refuse it.
  fs::create_directories(temp.path() / "elsewhere" / "documentation");
  // Creation is requested, yet the link is refused all the same.
  EXPECT_THAT(resolve_documentation_root(workspace.string(), true),
              HasError("invalid documentation path: " + (fs::canonical(workspace) / "docs").string() +
                       " cannot be a symlink"));
  EXPECT_TRUE(fs::is_empty(temp.path() / "elsewhere" / "documentation"));
}

// Creation makes the folder and its missing parents; without it nothing is made.
TEST(DocumentationRoot, CreatesTheFolderOnlyWhenAsked) {
  qz::testing::ScopedTempDir temp;
  auto plain = resolve_documentation_root(temp.path().string());
  // A missing folder still resolves, so success alone does not mean that the folder exists.
  ASSERT_TRUE(plain.has_value());
  EXPECT_FALSE(fs::exists(temp.path() / "docs"));
  auto created = resolve_documentation_root(temp.path().string(), true);
  ASSERT_TRUE(created.has_value()) << created.error();
  EXPECT_TRUE(fs::is_directory(created->folder));
  // A ".." is refused by its mere presence, even though this path would stay below the root.
  EXPECT_THAT(check_documentation_components(temp.path(), "docs/../x"),
              HasError("invalid documentation path: invalid documentation root component"));
}

}  // namespace
}  // namespace qz::documentation
