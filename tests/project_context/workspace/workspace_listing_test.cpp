/*
 * Lists a workspace's files with their hashes, line counts and classes, either from git or by
 * walking the folders, and counts by reason what was left out. Hashing is limited by a read budget
 * and skipped where a fingerprint from an earlier listing still fits. A partial listing reads only
 * the selected files and is then completed from the stored fingerprints. The tests build real
 * trees, because links, FIFOs and file sizes decide the outcome.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <algorithm>
#include <filesystem>
#include <fstream>

#include "project_context/workspace/file_classification.hpp"
#include "project_context/workspace/workspace_listing.hpp"
#include "support/git_repo.hpp"
#include "support/scoped_temp_dir.hpp"

namespace qz::project_context {
namespace {

namespace fsys = std::filesystem;
using Counts = std::vector<std::pair<std::string, std::uint64_t>>;

// Project and workspace share one path here; is_git chooses between listing through git and
// walking the folders.
ContextScope scope_at(const fsys::path& root, bool is_git) {
  ContextScope scope;
  scope.project_key = "p";
  scope.workspace_key = "w";
  scope.project_path = scope.workspace_path = root.string();
  scope.is_git = is_git;
  return scope;
}

// The pointer leads into the listing's own vector, so it is valid only while that listing lives.
// It is null when the path was not listed.
const WorkspaceFile* find_file(const WorkspaceListing& listing, const std::string& path) {
  for (const auto& file : listing.files) {
    if (file.path == path) return &file;
  }
  return nullptr;
}

std::vector<std::string> paths_of(const WorkspaceListing& listing) {
  std::vector<std::string> paths;
  for (const auto& file : listing.files) paths.push_back(file.path);
  return paths;
}

// Tracked files later swapped for a FIFO and for links: the listing neither
// blocks on the FIFO nor reads through a link, and counts what it left out.
TEST(WorkspaceListingTest, SpecialFilesAndLinksAreSkippedNotRead) {
  qz::testing::GitRepo repo;
  qz::testing::ScopedTempDir outside;
  std::ofstream(outside.path() / "secret.txt") << "outside\n";
  // There is no line break after "b", yet the expected line count is 2: an unfinished last line
  // counts.
  repo.write("src/a.rs", "a\nb");
  repo.write("src/pipe", "x");
  repo.write("src/out.txt", "x");
  repo.write("src/in.txt", "x");
  repo.write("node_modules/pkg/index.js", "x");
  repo.git("add -A");
  repo.git("commit -q -m init");
  repo.write("notes/untracked.md", "# notes\n");
  // The swaps come after the commit, so git still tracks these names while the disk holds
  // something else.
  fsys::remove(repo.path() / "src/pipe");
  // Opening a FIFO for reading normally blocks until a writer appears, and none ever does here.
  ASSERT_EQ(::mkfifo((repo.path() / "src/pipe").c_str(), 0600), 0);
  fsys::remove(repo.path() / "src/out.txt");
  fsys::create_symlink(outside.path() / "secret.txt", repo.path() / "src/out.txt");
  fsys::remove(repo.path() / "src/in.txt");
  fsys::create_symlink(repo.path() / "src/a.rs", repo.path() / "src/in.txt");

  settings::ProjectContextConfig config;
  const auto started = std::chrono::steady_clock::now();
  const auto listing = list_workspace_files(scope_at(repo.path(), true), config, {}, sync::CancellationToken(), 25000);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));

  EXPECT_EQ(paths_of(listing), (std::vector<std::string>{"notes/untracked.md", "src/a.rs"}));
  // One count each for node_modules, the link leading outside and the link staying inside. The
  // FIFO is missing from the list without adding a count.
  EXPECT_EQ(listing.exclusion_counts, (Counts{{"dependencies", 1}, {"escape", 1}, {"symlink", 1}}));
  const auto* a = find_file(listing, "src/a.rs");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->line_count, 2u);
  EXPECT_EQ(a->content_hash.size(), 64u);
  EXPECT_TRUE(find_file(listing, "notes/untracked.md")->is_untracked);

  config.include_safe_untracked = false;
  const auto tracked = list_workspace_files(scope_at(repo.path(), true), config, {}, sync::CancellationToken(), 25000);
  EXPECT_EQ(paths_of(tracked), (std::vector<std::string>{"src/a.rs"}));
}

// Tracked files whose folder became a link: listed when the link stays
// inside the workspace (read by the folder it resolves to), left out as
// "escape" when it leads outside.
TEST(WorkspaceListingTest, FilesBehindALinkedFolderInsideTheRootAreListed) {
  qz::testing::GitRepo repo;
  qz::testing::ScopedTempDir outside;
  repo.write("sub/f.txt", "inside\n");
  repo.write("far/g.txt", "x\n");
  repo.git("add -A");
  repo.git("commit -q -m init");
  // The file is now really at real/f.txt, which git does not track, but it must be listed under
  // its tracked name sub/f.txt. Untracked files are turned off below, so the real path does not
  // show up as a second entry.
  fsys::rename(repo.path() / "sub", repo.path() / "real");
  fsys::create_symlink("real", repo.path() / "sub");
  fsys::rename(repo.path() / "far", outside.path() / "far");
  fsys::create_symlink(outside.path() / "far", repo.path() / "far");

  settings::ProjectContextConfig config;
  config.include_safe_untracked = false;
  const auto listing = list_workspace_files(scope_at(repo.path(), true), config, {}, sync::CancellationToken(), 25000);
  EXPECT_EQ(paths_of(listing), (std::vector<std::string>{"sub/f.txt"}));
  EXPECT_EQ(listing.exclusion_counts, (Counts{{"escape", 1}}));
  EXPECT_EQ(find_file(listing, "sub/f.txt")->content_hash.size(), 64u);
}

TEST(WorkspaceListingTest, WalkHashesWithinItsBudgetAndReusesKnownHashes) {
  qz::testing::ScopedTempDir dir;
  const auto root = dir.path();
  fsys::create_directories(root / "node_modules" / "deep");
  fsys::create_directories(root / "src");
  std::ofstream(root / "node_modules" / "deep" / "x.js") << "x";
  std::ofstream(root / "src" / "a.c") << "int a;\n";
  std::ofstream(root / "src" / "b.c") << "int b;\n";
  // The two sizes fall on either side of a limit: 2000000 bytes is listed with a "meta:" text
  // carrying its size instead of a content hash, while 9000000 bytes is left out under "size".
  std::ofstream(root / "big.txt") << std::string(2000000, 'x');
  std::ofstream(root / "huge.txt") << std::string(9000000, 'x');
  // Content overrules the name in both directions: this script is classed as source despite its
  // extension, and data.json as binary because of its zero byte. The explicit length 3 keeps that
  // byte, which would otherwise end the string.
  std::ofstream(root / "TOOL.BIN") << "#!/bin/sh\necho hi\n";
  std::ofstream(root / "data.json", std::ios::binary) << std::string("{\0}", 3);
  ASSERT_EQ(::mkfifo((root / "src" / "fifo").c_str(), 0600), 0);

  settings::ProjectContextConfig config;
  const auto scope = scope_at(root, false);
  const auto listing = list_workspace_files(scope, config, {}, sync::CancellationToken(), 25000);
  EXPECT_EQ(paths_of(listing), (std::vector<std::string>{"TOOL.BIN", "big.txt", "data.json", "src/a.c", "src/b.c"}));
  EXPECT_EQ(listing.exclusion_counts, (Counts{{"binary_media", 1}, {"dependencies", 1}, {"size", 1}}));
  EXPECT_EQ(find_file(listing, "TOOL.BIN")->classification, "source");
  EXPECT_EQ(find_file(listing, "data.json")->classification, "binary");
  EXPECT_TRUE(find_file(listing, "big.txt")->content_hash.starts_with("meta:2000000:"));

  // The last argument limits how many files are read for hashing; files beyond it are still
  // listed, only without a content hash.
  const auto budgeted = list_workspace_files(scope, config, {}, sync::CancellationToken(), 1);
  EXPECT_EQ(budgeted.files_read, 1u);
  // The walk's order is the file system's: exactly one file got a content hash.
  const auto hashed = std::count_if(budgeted.files.begin(), budgeted.files.end(),
                                    [](const WorkspaceFile& file) { return file.content_hash.size() == 64; });
  EXPECT_EQ(hashed, 1);

  FingerprintMap known;
  // Size and modification time match the disk, so each stored hash is taken over without opening
  // the file. The made-up "stored-" prefix proves where it came from, and the line count stays 0
  // because nothing was read.
  for (const auto& file : listing.files) known[file.path] = {file.size, file.mtime_ms, "stored-" + file.path};
  const auto reused = list_workspace_files(scope, config, known, sync::CancellationToken(), 25000);
  EXPECT_EQ(reused.files_read, 0u);
  EXPECT_EQ(find_file(reused, "src/a.c")->content_hash, "stored-src/a.c");
  EXPECT_EQ(find_file(reused, "src/a.c")->line_count, 0u);

  // The selected file is given twice but listed once. The stored map fills in the rest, except
  // src/b.c, which is named as removed. As the selection gets no fingerprints, src/a.c is hashed
  // anew and shows 64 characters instead of its "stored-" text.
  const auto partial = complete_partial_listing(list_selected_workspace_files(scope, config, {"src/a.c", "src/a.c"},
                                                                              {}, sync::CancellationToken()),
                                                known, {"src/b.c"});
  EXPECT_EQ(paths_of(partial), (std::vector<std::string>{"TOOL.BIN", "big.txt", "data.json", "src/a.c"}));
  EXPECT_EQ(find_file(partial, "src/a.c")->content_hash.size(), 64u);
}

TEST(WorkspaceListingTest, PathsNormaliseAndFilesClassifyByName) {
  // Leading and doubled slashes and "." parts disappear, but ".." is refused even where it would
  // stay inside the root.
  EXPECT_EQ(normalize_listing_path("/src//./a.rs"), "src/a.rs");
  EXPECT_EQ(normalize_listing_path("a/../b"), std::nullopt);
  EXPECT_EQ(normalize_listing_path("dir\\name"), "dir\\name");  // a backslash is part of a Linux name
  // Several rows fix which rule wins or how far it reaches. A package.json under fixtures is a
  // test file, not a manifest; "test_" counts at the start of a name, not inside latest_x.py; and
  // .githubx is not taken for .github. Extensions ignore case, as logo.PNG shows.
  const std::vector<std::pair<std::string, std::string>> kinds = {
      {"CLAUDE.md", "policy"},          {"README.md", "docs"},
      {"deps.lock", "lockfile"},        {".github/workflows/build.yml", "ci"},
      {".githubx/a.yml", "config"},     {"vendor/lib/a.go", "vendor"},
      {"app.min.jsx", "source"},        {"api_pb2.py", "generated"},
      {"fixtures/package.json", "test"}, {"package.json", "manifest"},
      {"test_", "test"},                {"latest_x.py", "source"},
      {"CMakeLists.txt", "manifest"},   {"Dockerfile.dev", "source"},
      {"logo.PNG", "binary"},           {".eslintrc", "config"},
      {"", "source"},
  };
  for (const auto& [path, kind] : kinds) EXPECT_EQ(classify_workspace_file(path), kind) << path;
}

}  // namespace
}  // namespace qz::project_context
