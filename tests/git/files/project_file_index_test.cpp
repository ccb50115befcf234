#include "git/files/project_file_index.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "support/git_repo.hpp"
#include "support/result_matchers.hpp"
#include "support/scoped_temp_dir.hpp"
#include "support/text_file.hpp"

namespace qz::git {
namespace {

namespace fs = std::filesystem;
using ::qz::testing::HasValue;

// git decides what is listed: tracked files (also inside a folder the views
// leave out), untracked ones that are not ignored; a tracked file deleted
// from disk and a link are not.
TEST(ProjectFileIndex, FromGit) {
  qz::testing::GitRepo repo;
  repo.write(".gitignore", "*.log\n");
  repo.write("coverage/report.txt", "r\n");
  repo.write("src/gone.txt", "g\n");
  repo.write("src/main.c", "m\n");
  repo.git("add -A");
  repo.git("commit -q -m base");
  fs::remove(repo.path() / "src/gone.txt");
  qz::testing::write_text_file(repo.path() / "src/new.c");
  qz::testing::write_text_file(repo.path() / "debug.log");
  fs::create_symlink(repo.path() / "src/main.c", repo.path() / "link.c");

  EXPECT_THAT(read_project_file_index(repo.path().string(), 50),
              HasValue(ProjectFileIndex{{".gitignore", "coverage/report.txt", "src/main.c", "src/new.c"}, false}));
  EXPECT_THAT(read_project_file_index(repo.path().string(), 2),
              HasValue(ProjectFileIndex{{".gitignore", "coverage/report.txt"}, true}));
  EXPECT_THAT(read_project_file_index(repo.path().string(), 0), HasValue(ProjectFileIndex{{".gitignore"}, true}));
  EXPECT_THAT(read_project_file_index(repo.path().string(), 4),
              HasValue(ProjectFileIndex{{".gitignore", "coverage/report.txt", "src/main.c", "src/new.c"}, false}));
}

// Outside a repository the disk is walked: ignored names and links left
// out, a link loop never entered, and with a limit the walk stops at the
// file after the last one kept.
TEST(ProjectFileIndex, FromTheDisk) {
  qz::testing::ScopedTempDir dir;
  const auto root = dir.path();
  qz::testing::write_text_file(root / "a.txt");
  qz::testing::write_text_file(root / "b" / "c.txt");
  qz::testing::write_text_file(root / "b" / "d.txt");
  qz::testing::write_text_file(root / "node_modules" / "x.js");
  qz::testing::write_text_file(root / ".git" / "HEAD");
  fs::create_directory_symlink(root, root / "b" / "loop");
  fs::create_directory_symlink("/", root / "escape");

  EXPECT_THAT(read_project_file_index(root.string(), 10), HasValue(ProjectFileIndex{{"a.txt", "b/c.txt", "b/d.txt"},
                                                                                     false}));
  EXPECT_THAT(read_project_file_index(root.string(), 3), HasValue(ProjectFileIndex{{"a.txt", "b/c.txt", "b/d.txt"},
                                                                                    false}));
  // The walk meets a.txt, then b/c.txt: the third file is one too many.
  EXPECT_THAT(read_project_file_index(root.string(), 2), HasValue(ProjectFileIndex{{"a.txt", "b/c.txt"}, true}));
  EXPECT_THAT(read_project_file_index((root / "a.txt").string(), 2),
              ::qz::testing::HasError("Project root is not a directory: " + (root / "a.txt").string()));
}

}  // namespace
}  // namespace qz::git
