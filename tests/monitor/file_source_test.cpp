/*
 * Runs the file scan over real files in a temporary folder and checks the events, watermarks,
 * warnings and incomplete flag it reports. A test writes files, builds a config whose globs are
 * relative to that folder, and passes it to the read helper together with the watermarks of an
 * earlier scan. State goes from one scan to the next only through those watermarks, so a call
 * given none starts each file afresh.
 */
#include "monitor/file_source.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/scoped_temp_dir.hpp"

namespace qz::monitor {
namespace {

namespace stdfs = std::filesystem;

void write(const stdfs::path& path, std::string_view text, bool append = false) {
  stdfs::create_directories(path.parent_path());
  // The temporary stream closes at the end of this statement, so the bytes are in the file before
  // a scan starts. Without append the old content is truncated.
  std::ofstream(path, append ? std::ios::app | std::ios::binary : std::ios::binary) << text;
}

struct Read {
  FileSourceRead result;
  std::vector<EventGroup> groups;
};

Read read(const FileSourceConfig& config, const std::vector<FileWatermark>& previous) {
  EventAggregator aggregator("prod");
  Read out{read_file_source(config, previous, aggregator), {}};
  // The scan above has to run first, since it fills the aggregator; the aggregator is given up
  // here and not used again.
  out.groups = std::move(aggregator).into_groups();
  return out;
}

TEST(FileSource, ReadsFromWatermarksAndRestartsTruncatedFiles) {
  testing::ScopedTempDir root;
  const auto log = root.path() / "logs" / "app.log";
  write(log,
        "\xEF\xBB\xBF"
        "ERROR first\ninfo\n");
  FileSourceConfig config{.root = root.path(), .globs = {"logs/*.log"}, .error_patterns = {}};
  auto first = read(config, {});
  EXPECT_EQ(first.result.events_matched, 1u);
  ASSERT_EQ(first.result.watermarks.size(), 1u);
  // A watermark pairs the path with a byte offset, and the byte order mark counts towards it: 3 +
  // 12 + 5 = 20 here.
  EXPECT_EQ(first.result.watermarks[0], FileWatermark(log.string(), static_cast<std::int64_t>(stdfs::file_size(log))));
  EXPECT_EQ(first.groups[0].title, "ERROR first");

  write(log, "ERROR second\n", true);
  auto second = read(config, first.result.watermarks);
  EXPECT_EQ(second.result.events_matched, 1u);
  EXPECT_EQ(second.groups[0].title, "ERROR second");

  auto unchanged = read(config, second.result.watermarks);
  EXPECT_EQ(unchanged.result.events_matched, 0u);

  write(log, "ERROR again\n");  // replaced by a shorter file
  // The file now has 12 bytes against a watermark of 33 (20 + 13). An offset past the end makes
  // the scan read from the start.
  auto replaced = read(config, second.result.watermarks);
  EXPECT_EQ(replaced.result.events_matched, 1u);
}

TEST(FileSource, SkipsOldBytesPastTheLimitAndDropsTheCutLine) {
  testing::ScopedTempDir root;
  write(root.path() / "big.log", "ERROR old one\nERROR cut here\nERROR kept\n");
  // The file holds 14 + 15 + 11 = 40 bytes, so a limit of 16 starts the read at byte 24, ten bytes
  // into the second line. What is left of that line, "here", is dropped, and only the third line
  // counts.
  FileSourceConfig config{.root = root.path(), .globs = {"big.log"}, .error_patterns = {}, .max_bytes_per_scan = 16};
  auto result = read(config, {});
  ASSERT_EQ(result.groups.size(), 1u);
  EXPECT_EQ(result.groups[0].title, "ERROR kept");
  EXPECT_TRUE(result.result.incomplete);
  const std::string path = (root.path() / "big.log").string();
  EXPECT_EQ(result.result.warnings, std::vector<std::string>{path + ": skipped 24 bytes (max_bytes_per_scan = 16)"});
}

TEST(FileSource, GlobsMatchComponentsCaseInsensitivelyAndSkipLinks) {
  testing::ScopedTempDir root;
  write(root.path() / "a" / "App.LOG", "ERROR upper\n");
  write(root.path() / "a" / "b" / "deep.log", "ERROR deep\n");
  write(root.path() / "outside" / "x.log", "ERROR linked\n");
  stdfs::create_directory_symlink(root.path() / "outside", root.path() / "a" / "link");
  FileSourceConfig config{.root = root.path(), .globs = {"a/**/*.log", "missing/*.log"}, .error_patterns = {}};
  auto result = read(config, {});
  // App.LOG lies directly in a, so "**" also stands for no folder at all. Below a, x.log can be
  // reached only through the link and is not counted.
  EXPECT_EQ(result.result.events_matched, 2u);
  ASSERT_EQ(result.result.watermarks.size(), 2u);
  EXPECT_EQ(result.result.watermarks[0].first, (root.path() / "a" / "App.LOG").string());
  EXPECT_EQ(result.result.warnings, std::vector<std::string>{"glob \"missing/*.log\" matched no files"});

  EXPECT_TRUE(match_glob_component("app.*", "App.LOG"));
  // The first letter takes two bytes in UTF-8, yet one "?" matches it.
  EXPECT_TRUE(match_glob_component("?pp.log", "\u00C4pp.log"));
  EXPECT_FALSE(match_glob_component("*.log", "app.txt"));
}

// Catches "**" matched by trying every split of the path: thirteen "**/a"
// pairs over a path of twenty-six "a" folders took seconds for the file
// that does not match, and a scan may meet five hundred such files.
TEST(FileSource, ManyDoubleStarPairsMatchInBoundedSteps) {
  testing::ScopedTempDir root;
  stdfs::path deep = root.path() / "d";
  for (int i = 0; i < 26; ++i) deep /= (i % 2 == 0 ? "a" : "A");
  write(deep / "Hit.LOG", "ERROR deep hit\n");
  write(deep / "miss.txt", "ERROR never read\n");
  // One folder lies between d and this file, where the glob asks for at least thirteen.
  write(root.path() / "d" / "a" / "hit.log", "ERROR too few folders\n");
  std::string glob = "d";
  for (int i = 0; i < 13; ++i) glob += "/**/a";
  glob += "/?it.log";
  FileSourceConfig config{.root = root.path(), .globs = {glob}, .error_patterns = {}};
  auto result = read(config, {});
  ASSERT_EQ(result.result.watermarks.size(), 1u);
  EXPECT_EQ(result.result.watermarks[0].first, (deep / "Hit.LOG").string());
  EXPECT_EQ(result.result.events_matched, 1u);
  EXPECT_TRUE(result.result.warnings.empty());
}

TEST(FileSource, StopsAfterFiveHundredFilesWithOneWarning) {
  testing::ScopedTempDir root;
  for (int i = 0; i < 503; ++i) write(root.path() / "many" / ("f" + std::to_string(1000 + i) + ".log"), "ok\n");
  FileSourceConfig config{.root = root.path(), .globs = {"many/*.log"}, .error_patterns = {}};
  auto result = read(config, {});
  EXPECT_EQ(result.result.watermarks.size(), 500u);
  // Three files are over the limit, but one warning covers them all.
  ASSERT_EQ(result.result.warnings.size(), 1u);
  EXPECT_EQ(result.result.warnings[0],
            "glob matched more than 500 files under " + (root.path() / "many").string() + "; extra files ignored");
}

}  // namespace
}  // namespace qz::monitor
