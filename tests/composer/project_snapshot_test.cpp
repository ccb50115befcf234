/*
 * The parsing tests give literal git output, console entries and hand-filled snapshots to the
 * single steps. The bounds and git tests run the whole gathering on a real folder or repository
 * and parse the resulting JSON text again, so limits are checked on the final output. Changed
 * files and routes matter twice: they are listed themselves, and they also decide which files have
 * their contents included.
 */
#include "composer/project_snapshot.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/core.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/json/codec.hpp"
#include "core/json/parse.hpp"
#include "core/log/capture_logs.hpp"
#include "support/git_repo.hpp"
#include "support/scoped_temp_dir.hpp"
#include "support/text_file.hpp"

namespace qz::composer {
namespace {

TEST(ProjectSnapshotParsing, NameStatusTakesCountsFromNumstat) {
  // Only lines with tab-separated counts are useful here, so the diffstat line and the summary are
  // ignored. The dashes git prints for a binary file end up as zero counts.
  const auto numstat = parse_numstat(
      " a.ts | 3 ++-\n2\t1\ta.ts\n-\t-\tbin.png\n4\t0\tb.js\n9\t9\told => new\n 3 files changed\n");
  ProjectSnapshot snapshot;
  // The status is trimmed, so "A " still means added. R100 falls back to modified, and its path is
  // everything after the first tab, "old\tnew"; that differs from the numstat key "old => new",
  // hence its zero counts. A line without a tab is skipped.
  parse_name_status("M\ta.ts\nM\tbin.png\nA \tb.js\nD\tc.js\nR100\told\tnew\nno tab\n", numstat, snapshot);
  EXPECT_EQ(json::encode_text(snapshot.files_changed),
            R"([{"path":"a.ts","status":"modified","insertions":2,"deletions":1},)"
            R"({"path":"bin.png","status":"modified","insertions":0,"deletions":0},)"
            R"({"path":"b.js","status":"added","insertions":4,"deletions":0},)"
            R"({"path":"c.js","status":"deleted","insertions":0,"deletions":0},)"
            R"({"path":"old\tnew","status":"modified","insertions":0,"deletions":0}])");
  EXPECT_EQ(snapshot.new_files, std::vector<std::string>{"b.js"});
  EXPECT_EQ(snapshot.deleted_files, std::vector<std::string>{"c.js"});
}

TEST(ProjectSnapshotParsing, ConsoleEntriesAreNewestFirstExactLevelAndCut) {
  // Entries arrive oldest first. The last message has 199 one-byte letters and then a two-byte
  // character, so a cut after 200 bytes would split that character; the result keeps the 199
  // letters and adds "...".
  std::vector<preview::ConsoleLogEntry> entries = {
      {.level = "error", .ts = "1", .msg = "first", .url = "u"},
      {.level = "Error", .ts = "2", .msg = "wrong case", .url = "u"},
      {.level = "warning", .ts = "3", .msg = "wrong word", .url = "u"},
      {.level = "error", .ts = "4", .msg = std::string(199, 'x') + "\xc3\xa9" + std::string(99, 'y'), .url = "u"},
  };
  auto errors = collect_console_entries(entries, "error", 20);
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_EQ(json::encode_text(errors[1]), R"({"level":"error","ts":"1","msg":"first","url":"u"})");
  EXPECT_EQ(json::encode_text(errors[0]), R"({"level":"error","ts":"4","msg":")" + std::string(199, 'x') +
                                              R"(...","url":"u"})");
  EXPECT_EQ(collect_console_entries(entries, "error", 1).size(), 1u);
  EXPECT_TRUE(collect_console_entries(entries, "warn", 10).empty());
}

TEST(ProjectSnapshotParsing, KeyFilesComeFromChangesRoutesThenTreeKeyWords) {
  ProjectSnapshot snapshot;
  snapshot.files_changed = {{.path = "a.ts", .status = "modified"}, {.path = "a.ts", .status = "modified"}};
  snapshot.route_list = {"app/page.tsx"};
  // The leading "./" and the outer blanks are stripped before a path is used. src/App.css is
  // passed over although its name contains "app", src/util.ts has no key word, and app/page.tsx
  // was already taken from the routes.
  snapshot.file_tree = "./src/app/layout.tsx\nsrc/App.css\nsrc/util.ts\n  src/Main.JS  \napp/page.tsx";
  EXPECT_EQ(select_key_files(snapshot, 10),
            (std::vector<std::string>{"a.ts", "app/page.tsx", "src/app/layout.tsx", "src/Main.JS"}));
  // The limit cuts from the end, so changed files and routes take precedence over tree matches.
  EXPECT_EQ(select_key_files(snapshot, 2), (std::vector<std::string>{"a.ts", "app/page.tsx"}));
}

std::string numbered_lines(int count) {
  std::string text;
  for (int i = 0; i < count; ++i) text += "line " + std::to_string(i) + "\n";
  return text;
}

// On failure the text "null" is parsed instead, so the helper can report the error and still
// return a value.
json::Value gathered(const std::filesystem::path& project, const std::vector<preview::ConsoleLogEntry>& console) {
  auto text = gather_snapshot_text(project, console);
  EXPECT_TRUE(text.has_value());
  auto parsed = json::parse(text.value_or("null"));
  EXPECT_TRUE(parsed.has_value());
  return parsed.has_value() ? std::move(*parsed) : json::Value();
}

// Every bound of the snapshot at once: tree depth and length, the filtered
// tree words in any case, ten key files of a hundred lines, 20 errors and
// 10 warnings.
TEST(ProjectSnapshotBounds, TreeKeyFilesAndConsoleListsAreCapped) {
  qz::testing::ScopedTempDir project;
  // The folders a, a/b and a/b/c are listed, but the file one level further down is too deep.
  qz::testing::write_text_file(project.path() / "a/b/c/deep.txt");
  qz::testing::write_text_file(project.path() / "Dist/x.ts");
  qz::testing::write_text_file(project.path() / "src/Target.ts");
  // Twelve routes exceed the ten key files, and 150 lines exceed the hundred kept of each. The
  // two-digit numbers make name order equal to numeric order.
  for (int i = 0; i < 12; ++i) {
    qz::testing::write_text_file(project.path() / fmt::format("r{:02}/page.tsx", i), numbered_lines(150));
  }
  for (int i = 0; i < 30; ++i) qz::testing::write_text_file(project.path() / fmt::format("f{:02}.txt", i));
  std::vector<preview::ConsoleLogEntry> console;
  for (int i = 0; i < 25; ++i) console.push_back({.level = "error", .ts = std::to_string(i), .msg = "e", .url = "u"});
  for (int i = 0; i < 15; ++i) console.push_back({.level = "warn", .ts = std::to_string(i), .msg = "w", .url = "u"});

  const json::Value snapshot = gathered(project.path(), console);
  const std::string tree = *snapshot.find("fileTree")->as_string();
  // The three nested folders, 30 text files and 24 route entries already make 57, so the tree has
  // to be cut.
  EXPECT_EQ(std::count(tree.begin(), tree.end(), '\n'), 49) << tree;
  EXPECT_TRUE(tree.starts_with("a\na/b\na/b/c\nf00.txt\n")) << tree;
  EXPECT_THAT(tree, ::testing::Not(::testing::HasSubstr("deep.txt")));
  EXPECT_THAT(tree, ::testing::Not(::testing::HasSubstr("Dist")));
  EXPECT_THAT(tree, ::testing::Not(::testing::HasSubstr("Target")));

  // The route list is not shortened to ten; that bound applies only to files whose contents are
  // included.
  EXPECT_EQ(snapshot.find("routeList")->as_array()->size(), 12u);
  const auto& contents = *snapshot.find("fileContents")->as_array();
  ASSERT_EQ(contents.size(), 10u);
  EXPECT_EQ(*contents[0].find("path")->as_string(), "r00/page.tsx");
  EXPECT_EQ(*contents[9].find("path")->as_string(), "r09/page.tsx");
  std::string hundred = numbered_lines(100);
  // The kept lines are joined without a final line break, so the expected text must lose its last
  // one.
  hundred.pop_back();
  EXPECT_EQ(*contents[0].find("content")->as_string(), hundred);

  const auto& errors = *snapshot.find("consoleErrors")->as_array();
  ASSERT_EQ(errors.size(), 20u);
  // The timestamps run from 0 to 24, so the newest error leads and the five oldest are the ones
  // dropped.
  EXPECT_EQ(*errors[0].find("ts")->as_string(), "24");
  EXPECT_EQ(snapshot.find("consoleWarnings")->as_array()->size(), 10u);
}

// The budget is advisory: 32,003 bytes pass quietly, one more is logged.
TEST(ProjectSnapshotBounds, OnlyATextAboveTheBudgetIsLogged) {
  qz::testing::ScopedTempDir project;
  // The length of the dependency name is the only thing that varies, and each extra byte of it
  // makes the snapshot one byte longer.
  const auto write_package = [&](std::size_t name_bytes) {
    qz::testing::write_text_file(project.path() / "package.json",
                                 R"({"dependencies":{")" + std::string(name_bytes, 'x') + R"(":"1"}})");
  };
  write_package(1);
  auto probe = gather_snapshot_text(project.path(), {});
  ASSERT_TRUE(probe.has_value());
  // The probe used a one-byte name, so this is the size of everything around the name. A name of
  // size - frame bytes then gives a text of exactly the wanted size.
  const std::size_t frame = probe->size() - 1;
  for (const std::size_t size : {std::size_t{32'003}, std::size_t{32'004}}) {
    SCOPED_TRACE(size);
    write_package(size - frame);
    // A new capture in each round keeps one round's messages out of the other.
    log::testing::CaptureLogs logs(log::Level::kWarn);
    auto text = gather_snapshot_text(project.path(), {});
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(text->size(), size);
    // Four bytes count as one token, rounded down: 32,003 / 4 gives 8000, which is within the
    // budget, and 32,004 / 4 gives 8001.
    EXPECT_EQ(logs.contains(log::Level::kWarn, "Project snapshot exceeds 8000 token budget: ~8001 tokens"),
              size == 32'004);
  }
}

// A non-ASCII name came back C-quoted: listed under a name no file has,
// its counts and its text missing.
TEST(ProjectSnapshotGit, ChangedFilesKeepNonAsciiNames) {
  qz::testing::GitRepo repo;
  // Two commits are made so that there is a change to compare, here one added line. By default git
  // would print this name with octal escapes, such as \303\251 for é.
  repo.commit_file("café ü.ts", "one\n", "base");
  repo.commit_file("café ü.ts", "one\ntwo\n", "change");
  const json::Value snapshot = gathered(repo.path(), {});
  EXPECT_EQ(json::to_string(*snapshot.find("filesChanged")),
            R"([{"path":"café ü.ts","status":"modified","insertions":1,"deletions":0}])");
  const auto& contents = *snapshot.find("fileContents")->as_array();
  ASSERT_FALSE(contents.empty());
  EXPECT_EQ(*contents[0].find("path")->as_string(), "café ü.ts");
  // The content can only be found if the listed path is the real file name, so this checks the
  // name a second time.
  EXPECT_EQ(*contents[0].find("content")->as_string(), "one\ntwo");
}

}  // namespace
}  // namespace qz::composer
