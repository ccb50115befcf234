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
  for (const char* skipped : {".git", "node_modules", "target", "dist", "build", ".next", "coverage", ".venv",
                              "venv"}) {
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
