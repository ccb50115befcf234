// The file commands on real folders: what a read refuses, where a change may
// land, and that a link is changed as itself, never through.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "project_files/project_file_commands.hpp"
#include "support/scoped_temp_dir.hpp"
#include "support/text_file.hpp"

namespace qz::project_files {
namespace {

namespace stdfs = std::filesystem;
using ::testing::HasSubstr;

class ProjectFileCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    stdfs::create_directories(project());
    stdfs::create_directories(outside());
    stdfs::create_directories(app_data());
    scope_.project_roots = {stdfs::canonical(project())};
    scope_.own_folders = {stdfs::canonical(app_data())};
  }
  [[nodiscard]] stdfs::path project() const { return dir_.path() / "project"; }
  [[nodiscard]] stdfs::path outside() const { return dir_.path() / "outside"; }
  [[nodiscard]] stdfs::path app_data() const { return project() / "data"; }
  static void write(const stdfs::path& path, const std::string& text) { std::ofstream(path) << text; }
  static std::string read(const stdfs::path& path) {
    std::ifstream in(path);
    return {std::istreambuf_iterator<char>(in), {}};
  }

  // The notes a finished write or copy must leave none of.
  [[nodiscard]] bool has_notes() const {
    return stdfs::exists(notes_.folder) && !stdfs::is_empty(notes_.folder);
  }

  qz::testing::ScopedTempDir dir_;
  OpenProjectScope scope_;
  const fs::TemporaryNotes notes_{dir_.path() / "notes"};
};

TEST(CopyNameTest, NamesTheCopiesBesideTheFile) {
  const struct {
    const char* name;
    int n;
    const char* copy;
  } cases[] = {
      {"report.txt", 1, "report copy.txt"},       {"report.txt", 2, "report copy 2.txt"},
      {"archive.tar.gz", 1, "archive.tar copy.gz"}, {".env", 1, ".env copy"},
      {"Makefile", 101, "Makefile copy 101"},       {"trailing.", 1, "trailing copy."},
  };
  for (const auto& c : cases) EXPECT_EQ(copy_candidate_name(c.name, c.n), c.copy) << c.name;
}

TEST_F(ProjectFileCommandsTest, ReadsRefuseWhatIsNotASmallTextFile) {
  const stdfs::path limit = project() / "limit.txt";
  write(limit, std::string(kLargestReadableFile, 'a'));
  EXPECT_EQ(read_file_content(limit).value().size(), kLargestReadableFile);
  write(limit, std::string(kLargestReadableFile + 1, 'a'));
  EXPECT_EQ(read_file_content(limit).error(), "File too large: 1048577 bytes (max 1048576 bytes)");
  EXPECT_EQ(read_file_content(project()).error(), "Not a file: " + project().string());
  const stdfs::path fifo = project() / "pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(read_file_content(fifo).error(), "Not a file: " + fifo.string());  // and it did not wait
  write(project() / "bad.txt", "\xff\xfe");
  EXPECT_EQ(read_file_content(project() / "bad.txt").error(), "stream did not contain valid UTF-8");
  EXPECT_EQ(read_file_content(project() / "missing").error(), "File not found: " + (project() / "missing").string());
  stdfs::create_symlink(project() / "missing", project() / "dangling");
  EXPECT_FALSE(path_exists(project() / "dangling"));
  EXPECT_TRUE(path_exists(project()));
}

// Changes land only beneath a known project and outside the application's
// folders; a project at the file system's root opens nothing.
TEST_F(ProjectFileCommandsTest, ChangesStayInsideTheOpenProjects) {
  const std::string elsewhere = (outside() / "x.txt").string();
  EXPECT_EQ(create_file(scope_, elsewhere).error(), "Path is outside the open projects: " + elsewhere);
  const std::string escaping = (project() / ".." / "outside" / "y.txt").string();
  EXPECT_EQ(write_file_content(scope_, escaping, "x", &notes_).error(), "Path is outside the open projects: " + escaping);
  const std::string own = (app_data() / "quillarbor.db").string();
  EXPECT_EQ(write_file_content(scope_, own, "x", &notes_).error(), "Path is outside the open projects: " + own);
  EXPECT_EQ(delete_file(scope_, project().string()).error(), "Path is outside the open projects: " + project().string());
  OpenProjectScope everything;
  everything.project_roots = {"/"};
  EXPECT_FALSE(create_file(everything, elsewhere).has_value());
  EXPECT_FALSE(stdfs::exists(elsewhere));
}

// A save replaces the file whole and keeps its mode; a link into the project
// is written through, a link out of it is refused.
TEST_F(ProjectFileCommandsTest, WritesReplaceTheFileAndFollowOnlyLinksInside) {
  const stdfs::path nested = project() / "a" / "b" / "new.txt";
  ASSERT_TRUE(write_file_content(scope_, nested.string(), "one", &notes_).has_value());
  EXPECT_EQ(read(nested), "one");
  ASSERT_EQ(::chmod(nested.c_str(), 0750), 0);
  ASSERT_TRUE(write_file_content(scope_, nested.string(), "two", &notes_).has_value());
  EXPECT_EQ(read(nested), "two");
  EXPECT_EQ(stdfs::status(nested).permissions(), static_cast<stdfs::perms>(0750));

  stdfs::create_symlink(nested, project() / "inner-link");
  ASSERT_TRUE(write_file_content(scope_, (project() / "inner-link").string(), "three", &notes_).has_value());
  EXPECT_EQ(read(nested), "three");
  write(outside() / "secret.txt", "kept");
  stdfs::create_symlink(outside() / "secret.txt", project() / "outer-link");
  EXPECT_THAT(write_file_content(scope_, (project() / "outer-link").string(), "lost", &notes_).error(),
              HasSubstr("outside the open projects"));
  EXPECT_EQ(read(outside() / "secret.txt"), "kept");
  EXPECT_FALSE(has_notes());

  EXPECT_EQ(create_file(scope_, nested.string()).error(), "File already exists: " + nested.string());
  EXPECT_EQ(create_directory(scope_, nested.string()).error(), "Already exists: " + nested.string());
}

// Deleting or renaming a link acts on the link: the folder it points to, out
// of the project, stays whole.
TEST_F(ProjectFileCommandsTest, DeleteAndRenameActOnALinkItself) {
  write(outside() / "keep.txt", "kept");
  const stdfs::path link = project() / "linked-folder";
  stdfs::create_symlink(outside(), link);
  ASSERT_TRUE(rename_file(scope_, link.string(), (project() / "renamed").string()).has_value());
  EXPECT_TRUE(stdfs::is_symlink(project() / "renamed"));
  ASSERT_TRUE(delete_file(scope_, (project() / "renamed").string()).has_value());
  EXPECT_FALSE(stdfs::exists(stdfs::symlink_status(project() / "renamed")));
  EXPECT_EQ(read(outside() / "keep.txt"), "kept");

  stdfs::create_directories(project() / "tree" / "deep");
  write(project() / "tree" / "deep" / "f.txt", "x");
  stdfs::create_symlink(outside(), project() / "tree" / "deep" / "out");
  ASSERT_TRUE(delete_file(scope_, (project() / "tree").string()).has_value());
  EXPECT_FALSE(stdfs::exists(project() / "tree"));
  EXPECT_EQ(read(outside() / "keep.txt"), "kept");
  EXPECT_EQ(delete_file(scope_, (project() / "tree").string()).error(),
            "Path does not exist: " + (project() / "tree").string());

  write(project() / "a.txt", "a");
  write(project() / "b.txt", "b");
  EXPECT_EQ(rename_file(scope_, (project() / "a.txt").string(), (project() / "b.txt").string()).error(),
            "Destination already exists: " + (project() / "b.txt").string());
  EXPECT_EQ(rename_file(scope_, (project() / "a.txt").string(), (project() / "no" / "a.txt").string()).error(),
            "Destination directory does not exist: " + (project() / "no").string());
}

TEST_F(ProjectFileCommandsTest, DuplicatesTakeTheFirstFreeName) {
  write(project() / "notes.md", "n");
  write(project() / "notes copy.md", "");
  write(project() / "notes copy 2.md", "");
  EXPECT_EQ(duplicate_file(scope_, (project() / "notes.md").string(), &notes_).value(),
            (stdfs::canonical(project()) / "notes copy 3.md").string());
  EXPECT_EQ(read(project() / "notes copy 3.md"), "n");
  EXPECT_FALSE(has_notes());
  for (int n = 4; n <= kMostFileCopies; ++n) write(project() / copy_candidate_name("notes.md", n), "");
  EXPECT_EQ(duplicate_file(scope_, (project() / "notes.md").string(), &notes_).error(), "Too many copies exist");
  EXPECT_EQ(duplicate_file(scope_, project().string(), &notes_).error(), "Can only duplicate files, not directories");
}

}  // namespace
}  // namespace qz::project_files
