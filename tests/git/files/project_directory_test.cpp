/*
 * Checks the listing of one project folder, read either from disk or from a Git tree when a tree
 * id is given. A request has a root, which is resolved to a real folder, and a relative path,
 * which is validated as text; the first tests cover those two steps alone. The later ones list
 * real folders and repositories and compare order, filters, JSON and exact error texts. Both
 * sources are expected to give the same kind of entries, with paths relative to the project root.
 */
#include "git/files/project_directory.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "core/json/codec.hpp"
#include "git/files/project_paths.hpp"
#include "support/git_repo.hpp"
#include "support/result_matchers.hpp"
#include "support/scoped_temp_dir.hpp"
#include "support/text_file.hpp"

namespace qz::git {
namespace {

namespace fs = std::filesystem;
using ::qz::testing::HasError;

std::vector<std::string> relative_paths(const std::vector<ProjectDirectoryEntry>& entries) {
  std::vector<std::string> out;
  for (const auto& entry : entries) out.push_back(entry.relative_path);
  return out;
}

// Returns what git prints, without the trailing newlines, so that an object id can be compared or
// passed on directly.
std::string git_output(const fs::path& repo, const std::string& args) {
  const std::string command = "cd " + qz::testing::shell_quote(repo.string()) + " && git " + args;
  std::string out;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    // A line longer than 255 characters arrives in several pieces, which the loop joins.
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
    ::pclose(pipe);
  }
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

TEST(ProjectRelativePath, NormalisesOrRefuses) {
  struct Case {
    std::string_view input;
    std::string accepted;  // the joined text when accepted
    std::string refusal;   // the error otherwise
  };
  // An inner "." and doubled or trailing slashes are tidied away, while a leading "./" is refused.
  // "src/.." is refused although it would lead back to the root itself, so ".." is not resolved
  // first and judged afterwards.
  const Case cases[] = {
      {"", "", ""},
      {"src", "src", ""},
      {"src/./lib", "src/lib", ""},
      {"a//b/", "a/b", ""},
      // '\' is an ordinary byte of a name on this system.
      {"a\\b", "a\\b", ""},
      {"\\\\server\\share", "\\\\server\\share", ""},
      {"./src", "", "Project-relative path must be normalized"},
      {"src/../..", "", "Project-relative path escapes the project root"},
      {"src/..", "", "Project-relative path escapes the project root"},
      {"C:/Windows", "", "Project-relative path escapes the project root"},
      {"/etc", "", "Project-relative path must not be absolute"},
      {std::string_view("a\0b", 3), "", "Invalid project-relative path"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.input));
    auto result = validate_project_relative_path(c.input);
    // The refusal text decides the branch, not the accepted text: for the empty input both are
    // empty, and it must be accepted.
    if (c.refusal.empty()) {
      ASSERT_TRUE(result.has_value()) << result.error();
      EXPECT_EQ(result->text, c.accepted);
      EXPECT_EQ(result->path, fs::path(c.accepted));
    } else {
      EXPECT_THAT(result, HasError(c.refusal));
    }
  }
}

TEST(ProjectRoot, Refusals) {
  qz::testing::ScopedTempDir dir;
  qz::testing::write_text_file(dir.path() / "file");
  const auto missing = (dir.path() / "missing").string();
  const auto file = (dir.path() / "file").string();
  EXPECT_THAT(resolve_project_root(missing), HasError("Project root does not exist: " + missing));
  EXPECT_THAT(resolve_project_root(file), HasError("Project root is not a directory: " + file));
  // The explicit length 6 keeps the NUL and the x in the view; without it the text would end at
  // "/tmp" and name a usable folder.
  EXPECT_THAT(resolve_project_root(std::string_view("/tmp\0x", 6)), HasError("Invalid project root"));
  // The root itself may be a link and resolves to its target, whereas links below the root are
  // refused by the listing.
  fs::create_directory_symlink(dir.path(), dir.path() / "link");
  EXPECT_THAT(resolve_project_root((dir.path() / "link").string()),
              ::qz::testing::HasValue(fs::canonical(dir.path())));
}

// Folders first, then case-insensitively, then by exact bytes; ignored
// names and links are left out and extensions are for files only.
TEST(ProjectDirectory, WorkingTreeOrderAndFilters) {
  qz::testing::ScopedTempDir dir;
  const auto root = dir.path();
  fs::create_directories(root / "src" / "b");
  qz::testing::write_text_file(root / "src" / "A.txt");
  qz::testing::write_text_file(root / "src" / "a");
  qz::testing::write_text_file(root / "src" / "Readme");
  qz::testing::write_text_file(root / "src" / "readme");
  qz::testing::write_text_file(root / "src" / "node_modules" / "x.js");
  fs::create_symlink(root / "src" / "a", root / "src" / "link");

  auto listed = read_project_directory(root.string(), "src", std::nullopt);
  ASSERT_TRUE(listed.has_value()) << listed.error();
  // Ignoring case, "a" comes before "a.txt", so src/a precedes src/A.txt. Readme and readme are
  // then equal, and the byte order of R before r settles it. The folder b leads in spite of its
  // name.
  EXPECT_EQ(relative_paths(*listed),
            (std::vector<std::string>{"src/b", "src/a", "src/A.txt", "src/Readme", "src/readme"}));
  // A folder has no "extension" key, and the JSON key is "relativePath" where the field is
  // relative_path.
  EXPECT_EQ(json::encode_text((*listed)[0]), R"({"name":"b","relativePath":"src/b","isDir":true})");
  EXPECT_EQ(json::encode_text((*listed)[2]),
            R"({"name":"A.txt","relativePath":"src/A.txt","isDir":false,"extension":"txt"})");

  // An empty relative path means the project root, and the entries then carry no prefix.
  auto top = read_project_directory(root.string(), "", std::nullopt);
  ASSERT_TRUE(top.has_value()) << top.error();
  EXPECT_EQ(relative_paths(*top), std::vector<std::string>{"src"});
}

// Nothing is read through a link, whether it stays inside the project or
// leaves it; a file named as a folder is refused with the argument quoted.
TEST(ProjectDirectory, RefusesLinksAndFilesOnTheWay) {
  qz::testing::ScopedTempDir outside;
  qz::testing::write_text_file(outside.path() / "secret.txt");
  qz::testing::ScopedTempDir dir;
  const auto root = dir.path();
  fs::create_directories(root / "inside");
  fs::create_directory_symlink(outside.path(), root / "escape");
  // This link points at its own parent, so "inside/loop/loop" would lead back to "inside". It
  // stays in the project and is still refused.
  fs::create_directory_symlink(root / "inside", root / "inside" / "loop");
  qz::testing::write_text_file(root / "file.txt");

  EXPECT_THAT(read_project_directory(root.string(), "escape", std::nullopt),
              HasError("Project-relative path traverses a symbolic link"));
  EXPECT_THAT(read_project_directory(root.string(), "inside/loop/loop", std::nullopt),
              HasError("Project-relative path traverses a symbolic link"));
  // The shape of the path is judged before the disk: file.txt exists and is not a folder, yet the
  // error is about the form.
  EXPECT_THAT(read_project_directory(root.string(), "./file.txt", std::nullopt),
              HasError("Project-relative path must be normalized"));
  // The trailing slash passes validation, and the message repeats the argument as it was given,
  // slash included.
  EXPECT_THAT(read_project_directory(root.string(), "file.txt/", std::nullopt),
              HasError("Project-relative path is not a directory: file.txt/"));
  EXPECT_THAT(read_project_directory(root.string(), "missing", std::nullopt),
              HasError("Cannot read project directory: No such file or directory (os error 2)"));
}

// A base tree of a repository whose project root is its subfolder "app",
// for both object formats.
TEST(ProjectDirectory, ListsAFolderOfAGitTree) {
  // The ids have 40 hex digits in sha1 and 64 in sha256, so the check on the base tree id has to
  // accept both lengths.
  for (const std::string format : {"sha1", "sha256"}) {
    SCOPED_TRACE(format);
    qz::testing::GitRepo repo(format);
    repo.write("app/src/main.rs", "fn main() {}\n");
    repo.write("app/src/Lib/mod.rs", "\n");
    repo.write("app/src/node_modules/x.js", "\n");
    repo.write("top.txt", "\n");
    repo.git("add -A");
    repo.git("commit -q -m base");
    // The link is committed before the tree id is read, so its absence from the listing shows that
    // links are filtered from Git trees too.
    ASSERT_EQ(::symlink("main.rs", (repo.path() / "app/src/link.rs").c_str()), 0);
    repo.git("add -A");
    repo.git("commit -q -m link");
    const std::string tree = git_output(repo.path(), "rev-parse HEAD^{tree}");
    const std::string commit = git_output(repo.path(), "rev-parse HEAD");
    // Only src is removed; app has to stay because it is passed as the project root.
    fs::remove_all(repo.path() / "app" / "src");  // the tree form does not read the disk
    const std::string app = (repo.path() / "app").string();

    // The id is that of the repository's top tree, while "src" is relative to app, so the lookup
    // has to go through app/src. The blanks and newline around the id must be tolerated.
    auto listed = read_project_directory(app, "src", "  " + tree + "\n");
    ASSERT_TRUE(listed.has_value()) << listed.error();
    // The folder comes first, and node_modules and link.rs are missing, as in a listing from disk.
    EXPECT_EQ(relative_paths(*listed), (std::vector<std::string>{"src/Lib", "src/main.rs"}));
    EXPECT_TRUE((*listed)[0].is_dir);
    EXPECT_EQ((*listed)[1].extension, "rs");

    // Even without its blanks "abc" is too short to be an id. The commit id below is well formed
    // but names the wrong type of object, and it is not followed to its tree.
    EXPECT_THAT(read_project_directory(app, "", " abc "), HasError("Invalid base tree SHA"));
    EXPECT_THAT(read_project_directory(app, "", commit), HasError("Base tree SHA does not identify a Git tree"));
    EXPECT_THAT(read_project_directory(app, "src/main.rs", tree),
                HasError("Project-relative path is not a directory: src/main.rs"));
    // Only the start of this error is compared, so the test does not depend on the wording of the
    // rest.
    auto missing = read_project_directory(app, "nowhere", tree);
    ASSERT_FALSE(missing.has_value());
    EXPECT_THAT(missing.error(), ::testing::StartsWith("Git metadata command failed: "));
  }
}

}  // namespace
}  // namespace qz::git
