/*
 * Tests the text parsing behind a project snapshot on small hand-written inputs, without running
 * git: change lists joined with line counts, console entries filtered and shortened, and key files
 * picked in order of priority.
 */
#include "commands/snapshot/project_snapshot.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/json/codec.hpp"

namespace qz::commands {
namespace {

TEST(ProjectSnapshotParsing, NameStatusTakesCountsFromNumstat) {
  // Lines not in numstat form are ignored, and the dashes of a binary file count as 0. The rename
  // is stored under "old => new", so the name-status path "old\tnew" finds no counts and reports 0
  // and 0.
  const auto numstat = parse_numstat(
      " a.ts | 3 ++-\n2\t1\ta.ts\n-\t-\tbin.png\n4\t0\tb.js\n9\t9\told => new\n 3 files changed\n");
  ProjectSnapshot snapshot;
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
  // Levels are compared whole: warn does not pick up the entry marked warning.
  EXPECT_TRUE(collect_console_entries(entries, "warn", 10).empty());
}

TEST(ProjectSnapshotParsing, KeyFilesComeFromChangesRoutesThenTreeKeyWords) {
  ProjectSnapshot snapshot;
  snapshot.files_changed = {{.path = "a.ts", .status = "modified"}, {.path = "a.ts", .status = "modified"}};
  snapshot.route_list = {"app/page.tsx"};
  // The tree lines carry a leading ./ or padding, both of which are stripped from the result.
  // app/page.tsx is already present as a route and must not be listed twice.
  snapshot.file_tree = "./src/app/layout.tsx\nsrc/App.css\nsrc/util.ts\n  src/Main.JS  \napp/page.tsx";
  EXPECT_EQ(select_key_files(snapshot, 10),
            (std::vector<std::string>{"a.ts", "app/page.tsx", "src/app/layout.tsx", "src/Main.JS"}));
  EXPECT_EQ(select_key_files(snapshot, 2), (std::vector<std::string>{"a.ts", "app/page.tsx"}));
}

}  // namespace
}  // namespace qz::commands
