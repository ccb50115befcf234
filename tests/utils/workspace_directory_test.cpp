#include "utils/workspace_directory.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "support/result_matchers.hpp"
#include "support/scoped_temp_dir.hpp"
#include "support/text_file.hpp"

namespace qz::utils {
namespace {

namespace stdfs = std::filesystem;
using qz::testing::HasError;
using qz::testing::HasValue;

class WorkspaceDirectoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = stdfs::canonical(temp_.path());
    stdfs::create_directories(root_ / "work");
    stdfs::create_directory_symlink(root_ / "work", root_ / "link");
    qz::testing::write_text_file(root_ / "file.txt");
  }
  [[nodiscard]] std::string at(const std::string& relative) const { return (root_ / relative).string(); }

  qz::testing::ScopedTempDir temp_;
  stdfs::path root_;
};

// A trailing separator or a link must not produce a second name for one folder.
TEST_F(WorkspaceDirectoryTest, ExistingFoldersResolveToTheirCanonicalForm) {
  for (const auto* given : {"work", "work/", "link", "link/", "work/./"}) {
    SCOPED_TRACE(given);
    EXPECT_THAT(resolve_existing_directory(at(given)), HasValue(at("work")));
    EXPECT_THAT(resolve_workspace_directory(at(given)), HasValue(at("work")));
  }
}

TEST_F(WorkspaceDirectoryTest, FilesAndMissingPathsAreRefusedByTheStrictResolver) {
  EXPECT_THAT(resolve_existing_directory(at("file.txt")), HasError(at("file.txt") + " is not a directory"));
  EXPECT_THAT(resolve_workspace_directory(at("file.txt")), HasError(at("file.txt") + " is not a directory"));
  EXPECT_THAT(resolve_existing_directory(at("gone")),
              HasError(at("gone") + " (No such file or directory (os error 2))"));
}

// Folders that are about to be created resolve below their existing ancestor,
// and nothing is created on the way.
TEST_F(WorkspaceDirectoryTest, MissingPathsResolveBelowTheirFirstExistingAncestor) {
  struct Case {
    std::string given;
    std::string expected;
  };
  const Case cases[] = {
      {at("link/a/b"), at("work/a/b")},
      {at("work/a/../b"), at("work/b")},
      {at("work/./a//b/"), at("work/a/b")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.given);
    EXPECT_THAT(resolve_workspace_directory(c.given), HasValue(c.expected));
  }
  EXPECT_FALSE(stdfs::exists(root_ / "work" / "a"));
  EXPECT_FALSE(stdfs::exists(root_ / "work" / "b"));
}

TEST_F(WorkspaceDirectoryTest, MissingPathsThatCannotBePlacedFail) {
  EXPECT_THAT(resolve_workspace_directory("/../../missing-x"), HasError("/../../missing-x escapes its filesystem root"));
  EXPECT_THAT(resolve_workspace_directory("relative-missing-dir/x"),
              HasError("relative-missing-dir/x is not an absolute path"));
  // An ancestor that is a file cannot hold the folder.
  EXPECT_THAT(resolve_workspace_directory(at("file.txt/sub")), HasError(at("file.txt") + " is not a directory"));
}

}  // namespace
}  // namespace qz::utils
