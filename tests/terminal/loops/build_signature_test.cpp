#include "terminal/loops/build_signature.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>

#include "support/scoped_temp_dir.hpp"
#include "support/text_file.hpp"

namespace qz::terminal {
namespace {

class BuildSignatureTest : public ::testing::Test {
 protected:
  BuildSignatureTest() {
    testing::write_text_file(root() / "src" / "a.cpp", "a");
    testing::write_text_file(root() / "README.md", "r");
  }
  std::filesystem::path root() const { return dir.path() / "project"; }
  std::string signature() const { return compute_workspace_build_signature(root()); }

  testing::ScopedTempDir dir;
};

TEST_F(BuildSignatureTest, ChangesWithEveryBuildInputAndOnlyThose) {
  const std::string first = signature();
  ASSERT_EQ(first.size(), 19u);
  EXPECT_EQ(first.substr(0, 3), "fs:");
  EXPECT_EQ(signature(), first);
  // Output, dependency and VCS folders and links are not inputs.
  for (const char* skipped :
       {".git", "node_modules", "target", "dist", "build", ".next", "coverage", ".venv", "venv"}) {
    testing::write_text_file(root() / "src" / skipped / "x.js", "x");
  }
  std::filesystem::create_directory_symlink(dir.path(), root() / "outside");
  std::filesystem::create_symlink(root() / "README.md", root() / "readme-link");
  EXPECT_EQ(signature(), first);
  // Through a link to the project the signature is the project's.
  std::filesystem::create_directory_symlink(root(), dir.path() / "alias");
  EXPECT_EQ(compute_workspace_build_signature(dir.path() / "alias"), first);

  testing::write_text_file(root() / "src" / "a.cpp", "ab");  // resized
  const std::string resized = signature();
  EXPECT_NE(resized, first);
  const timespec times[2] = {{0, UTIME_OMIT}, {12345, 678}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (root() / "src" / "a.cpp").c_str(), times, 0), 0);  // touched
  const std::string touched = signature();
  EXPECT_NE(touched, resized);
  testing::write_text_file(root() / "src" / "b.cpp", "b");  // added
  EXPECT_NE(signature(), touched);
  std::filesystem::remove(root() / "src" / "b.cpp");  // removed again
  EXPECT_EQ(signature(), touched);
}

// The whole message, checked against an independent SipHash-1-3 of it: the
// file count, the path's components and their length word, the size and the
// 16-byte modification time.
TEST(BuildSignatureMessage, MatchesKnownAnswers) {
  testing::ScopedTempDir dir;
  EXPECT_EQ(compute_workspace_build_signature(dir.path()), "fs:bd60acb658c79e45");  // no files
  for (const char* skipped : {"target", "node_modules", ".git"})
    testing::write_text_file(dir.path() / skipped / "x", "x");
  EXPECT_EQ(compute_workspace_build_signature(dir.path()), "fs:bd60acb658c79e45");
  testing::write_text_file(dir.path() / "src" / "main.rs", "ab");
  const timespec times[2] = {{0, UTIME_OMIT}, {1'000'000, 5}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (dir.path() / "src" / "main.rs").c_str(), times, 0), 0);
  EXPECT_EQ(compute_workspace_build_signature(dir.path()), "fs:9f2ae4e38feaf398");
  // A file named like a skipped folder is an input.
  testing::write_text_file(dir.path() / "build", "b");
  EXPECT_NE(compute_workspace_build_signature(dir.path()), "fs:9f2ae4e38feaf398");
}

TEST_F(BuildSignatureTest, OrdersByComponentsAndIgnoresSameSizeSameTimeRewrites) {
  testing::write_text_file(root() / "a-b", "1");
  testing::write_text_file(root() / "a" / "b", "2");
  std::vector<BuildInputFile> files;
  collect_build_input_files(root(), files);  // depth first, each folder in name order
  std::vector<std::string> walked;
  for (const auto& file : files) walked.push_back(file.relative_path);
  EXPECT_EQ(walked, (std::vector<std::string>{"README.md", "a/b", "a-b", "src/a.cpp"}));
  const std::string before = signature();
  const timespec keep[2] = {{0, UTIME_OMIT}, {777, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (root() / "a-b").c_str(), keep, 0), 0);
  const std::string pinned = signature();
  EXPECT_NE(pinned, before);
  testing::write_text_file(root() / "a-b", "9");
  ASSERT_EQ(::utimensat(AT_FDCWD, (root() / "a-b").c_str(), keep, 0), 0);
  EXPECT_EQ(signature(), pinned);
  // Renaming a file moves the signature.
  std::filesystem::rename(root() / "a" / "b", root() / "a" / "c");
  EXPECT_NE(signature(), pinned);
}

TEST_F(BuildSignatureTest, AMissingOrPlainFileGivesNoSignature) {
  EXPECT_EQ(compute_workspace_build_signature(dir.path() / "missing"), "");
  EXPECT_EQ(compute_workspace_build_signature(root() / "README.md"), "");
}

TEST_F(BuildSignatureTest, CollectsFilesInNameOrderUpToTheLimit) {
  std::vector<BuildInputFile> files;
  collect_build_input_files(root(), files);
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[0].relative_path, "README.md");
  EXPECT_EQ(files[1].relative_path, "src/a.cpp");
  EXPECT_EQ(files[1].size, 1u);
  ASSERT_TRUE(files[1].modified.has_value());

  std::vector<BuildInputFile> full(kBuildInputFileLimit - 1);
  collect_build_input_files(root(), full);
  EXPECT_EQ(full.size(), kBuildInputFileLimit);
  EXPECT_EQ(full.back().relative_path, "README.md");
}

}  // namespace
}  // namespace qz::terminal
