/*
 * Builds small folder trees on disk and checks what the recursive listing shows, in what order and
 * how deep, and how it is encoded as JSON. The helpers that decide ignored names and extensions
 * are tested on their own first, since the tree's filtering and its "extension" key show the same
 * rules. Errors are plain texts, compared in full.
 */
#include "git/files/file_tree.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "core/json/codec.hpp"
#include "git/files/project_entry_names.hpp"
#include "support/result_matchers.hpp"
#include "support/scoped_temp_dir.hpp"
#include "support/text_file.hpp"

namespace qz::git {
namespace {

namespace fs = std::filesystem;
using ::qz::testing::HasError;

std::vector<std::string> names(const std::vector<FileTreeNode>& nodes) {
  std::vector<std::string> out;
  for (const auto& node : nodes) out.push_back(node.name);
  return out;
}

TEST(ProjectEntryNames, IgnoredNamesAndExtensions) {
  for (const char* name : {".git", "node_modules", "target", ".DS_Store", ".quillarbor", "__pycache__", "venv"}) {
    EXPECT_TRUE(is_ignored_project_entry_name(name)) << name;
  }
  // Matching is on the exact whole name: a different case, or a longer name such as "targets", is
  // kept.
  for (const char* name : {".Git", "dist", "build", "Node_modules", "targets"}) {
    EXPECT_FALSE(is_ignored_project_entry_name(name)) << name;
  }
  struct Case {
    const char* name;
    std::optional<std::string_view> extension;
  };
  // The part after the last dot counts, but a leading dot does not start an extension, so ".env"
  // has none. "notes." has an empty extension, which is not the same as having none.
  const Case cases[] = {{"archive.tar.gz", "gz"}, {".env", std::nullopt}, {".gitignore", std::nullopt},
                        {"notes.", ""},           {"Makefile", std::nullopt}, {"..", std::nullopt},
                        {".eslintrc.json", "json"}};
  for (const auto& c : cases) EXPECT_EQ(file_name_extension(c.name), c.extension) << c.name;
}

// Folders first, then bytes (upper case first); ignored names, links and
// levels below the fifth are left out; keys of files and folders differ.
TEST(FileTree, OrderDepthIgnoredNamesAndLinks) {
  qz::testing::ScopedTempDir dir;
  const auto root = dir.path();
  qz::testing::write_text_file(root / "b.txt");
  fs::create_directories(root / "A");
  fs::create_directories(root / "a");
  qz::testing::write_text_file(root / "node_modules" / "x.js");
  qz::testing::write_text_file(root / ".git" / "HEAD");
  // A plain file with an ignored name is left out just as a folder is.
  qz::testing::write_text_file(root / "target");
  qz::testing::write_text_file(root / "a" / "1" / "2" / "3" / "4" / "5" / "deep.txt");
  fs::create_directory_symlink(root / "a", root / "loop");  // a link back into the tree
  fs::create_directory_symlink("/", root / "escape");       // a link out of it
  fs::create_symlink(root / "b.txt", root / "file-link");

  auto tree = read_file_tree(root.string());
  ASSERT_TRUE(tree.has_value()) << tree.error();
  // "A" (byte 65) sorts before "a" (byte 97), and b.txt follows because files come after folders.
  EXPECT_EQ(names(*tree), (std::vector<std::string>{"A", "a", "b.txt"}));
  EXPECT_EQ((*tree)[1].path, (root / "a").string());
  // root/a is level 0, .../4 is the fifth level: listed with no children.
  const FileTreeNode* node = &(*tree)[1];
  // Walks a/1/2/3/4, where each folder holds exactly one child, ending at level 4.
  for (const char* level : {"1", "2", "3", "4"}) {
    ASSERT_TRUE(node->children.has_value());
    ASSERT_EQ(node->children->size(), 1u);
    node = &node->children->front();
    EXPECT_EQ(node->name, level);
  }
  ASSERT_TRUE(node->children.has_value());
  // Folder "5" exists on disk but lies below the limit. The list is present and empty, so a caller
  // cannot tell this cut from a folder that really is empty.
  EXPECT_TRUE(node->children->empty());

  // Which keys appear depends on the type: a file has "extension" and no "children", a folder the
  // reverse, even when its list is empty.
  EXPECT_EQ(json::encode_text((*tree)[2]),
            R"({"name":"b.txt","path":")" + (root / "b.txt").string() + R"(","is_dir":false,"extension":"txt"})");
  EXPECT_EQ(json::encode_text((*tree)[0]),
            R"({"name":"A","path":")" + (root / "A").string() + R"(","is_dir":true,"children":[]})");
}

TEST(FileTree, RootErrors) {
  qz::testing::ScopedTempDir dir;
  // An empty root is a success with no nodes, unlike a missing one.
  EXPECT_THAT(read_file_tree(dir.path().string()), ::qz::testing::HasValue(std::vector<FileTreeNode>{}));
  const auto missing = (dir.path() / "missing").string();
  EXPECT_THAT(read_file_tree(missing), HasError("Path does not exist: " + missing));
  qz::testing::write_text_file(dir.path() / "file");
  const auto file = (dir.path() / "file").string();
  EXPECT_THAT(read_file_tree(file), HasError("Path is not a directory: " + file));
}

// A folder deep in the tree that cannot be opened fails the whole tree.
TEST(FileTree, UnreadableSubfolderFailsTheWholeTree) {
  // Permission bits do not stop root from reading a folder, so the expected error would not occur.
  if (::geteuid() == 0) GTEST_SKIP() << "root reads every folder";
  qz::testing::ScopedTempDir dir;
  qz::testing::write_text_file(dir.path() / "open" / "locked" / "secret.txt");
  ::chmod((dir.path() / "open" / "locked").c_str(), 0);
  // EXPECT lets the test go on after a mismatch, so the mode is put back in either case and the
  // temporary folder can be removed.
  EXPECT_THAT(read_file_tree(dir.path().string()), HasError("Permission denied (os error 13)"));
  ::chmod((dir.path() / "open" / "locked").c_str(), 0700);
}

}  // namespace
}  // namespace qz::git
