/*
 * Checks the path of console entries from the page's JSON to the private log file. A batch is
 * parsed into entries, append_console_entries puts them into the store held by PreviewState, and
 * the store's separate list of warnings and errors is what the file is rewritten from. Generations
 * order the rewrites, so a late write from an older state must not replace newer content.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "core/json/codec.hpp"
#include "preview/console_entry.hpp"
#include "preview/console_log_file.hpp"
#include "preview/console_store.hpp"
#include "preview/preview_state.hpp"
#include "support/scoped_temp_dir.hpp"
#include "support/text_file.hpp"

namespace qz::preview {
namespace {

// The stack is left unset, which the log file shows as null. The fixed time and address let tests
// compare whole lines.
ConsoleLogEntry entry(std::string level, std::string msg) {
  return {.level = std::move(level), .ts = "2026-01-01T00:00:00.000Z", .msg = std::move(msg), .url = "http://x/"};
}

// The mask drops the file type bits and leaves the permissions. If stat fails, the check records
// it and the zeroed struct yields 0.
mode_t mode_of(const std::filesystem::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0);
  return info.st_mode & 0777;
}

TEST(ConsoleEntryTest, ReadsABatchAsAWholeOrNotAtAll) {
  // Objects may list keys in any order and carry unknown ones such as line. The array form goes by
  // position: level, ts, msg, url, stack.
  auto read = read_console_batch(
      R"([{"msg":"m","level":"warn","ts":"t","url":"u","line":3},{"level":"log","ts":"t","msg":"n","url":"u","stack":null},)"
      R"(["error","t","e","u","at f"]])");
  ASSERT_TRUE(read.has_value()) << read.error();
  ASSERT_EQ(read->size(), 3U);
  EXPECT_EQ((*read)[0].msg, "m");
  EXPECT_FALSE((*read)[1].stack.has_value());
  EXPECT_EQ((*read)[2].stack, "at f");
  EXPECT_EQ(json::encode_text((*read)[0]), R"({"level":"warn","ts":"t","msg":"m","url":"u","stack":null})");

  // In turn: a null url, a missing ts, a repeated ts, a numeric msg, text after the array, and a
  // good entry spoiled by an empty one after it.
  for (const char* bad : {R"([{"level":"warn","ts":"t","msg":"m","url":null}])",
                          R"([{"level":"warn","msg":"m","url":"u"}])",
                          R"([{"level":"warn","ts":"t","msg":"m","url":"u","ts":"t"}])",
                          R"([{"level":"warn","ts":"t","msg":7,"url":"u"}])",
                          R"([{"level":"warn","ts":"t","msg":"m","url":"u"}] x)",
                          R"([{"level":"warn","ts":"t","msg":"m","url":"u"},{}])"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(read_console_batch(bad).has_value());
  }
}

// The store keeps the newest 5,000 of every level and, apart from them, the
// newest 200 warnings and errors for the file, so a flood of log lines never
// pushes an error out of the file.
TEST(ConsoleStoreTest, CapsTheStoreAndKeepsTheNewestWarningsApart) {
  ConsoleStore store;
  store.append({entry("error", "first"), entry("Error", "capitalised"), entry("WARN", "shouted")});
  // Messages 0 to 249 are all warnings or errors; with room for 200, the list for the file keeps
  // 50 to 249.
  for (int i = 0; i < 250; ++i) store.append({entry(i % 2 == 0 ? "warn" : "error", std::to_string(i))});
  // Exactly as many entries as the store holds, so the flood pushes out everything before it
  // there.
  std::vector<ConsoleLogEntry> flood(kMaxConsoleEntries, entry("log", "noise"));
  store.append(std::move(flood));

  EXPECT_EQ(store.size(), kMaxConsoleEntries);
  EXPECT_EQ(store.entries().front().msg, "noise");
  const auto kept = store.log_file_entries();
  ASSERT_EQ(kept.size(), kMaxConsoleLogFileEntries);
  EXPECT_EQ(kept.front().msg, "50");
  EXPECT_EQ(kept.back().msg, "249");

  // Even an empty batch raises the generation.
  const auto before = store.generation();
  store.append({});
  EXPECT_GT(store.generation(), before);
  store.clear();
  EXPECT_EQ(store.size(), 0U);
  EXPECT_TRUE(store.log_file_entries().empty());
}

TEST(ConsoleLogFileTest, RewritesThePrivateFileFromTheNewestState) {
  qz::testing::ScopedTempDir home;
  const auto folder = home.path() / ".quillarbor";
  PreviewState state(folder);

  // The line break must be written as an escape, or one entry would span two lines of the file.
  auto with_break = entry("warn", "two\nlines");
  append_console_entries(state, {entry("log", "quiet"), with_break, entry("error", "bad")});
  const auto path = folder / kConsoleLogFileName;
  EXPECT_EQ(qz::testing::read_text_file(path), R"({"level":"warn","ts":"2026-01-01T00:00:00.000Z","msg":"two\nlines","url":"http://x/","stack":null})"
                             "\n"
                             R"({"level":"error","ts":"2026-01-01T00:00:00.000Z","msg":"bad","url":"http://x/","stack":null})"
                             "\n");
  // Folder and file are open to their owner only.
  EXPECT_EQ(mode_of(folder), 0700U);
  EXPECT_EQ(mode_of(path), 0600U);

  // A copy from an older state arriving late leaves the newer file alone.
  state.console_log.write(0, {entry("error", "stale")});
  EXPECT_EQ(qz::testing::read_text_file(path).find("stale"), std::string::npos);

  // Opening a new window empties the store; its first batch of quiet lines
  // leaves an empty file.
  state.console_entries.lock()->clear();
  append_console_entries(state, {entry("info", "hello")});
  EXPECT_EQ(qz::testing::read_text_file(path), "");
  EXPECT_EQ(state.console_entries.lock()->size(), 1U);
}

TEST(ConsoleLogFileTest, WritesNothingWithoutAFolder) {
  // Without a folder there is no log path, but the store still takes entries.
  PreviewState state(std::nullopt);
  append_console_entries(state, {entry("error", "bad")});
  EXPECT_FALSE(state.console_log.path().has_value());
  EXPECT_EQ(state.console_entries.lock()->size(), 1U);
}

}  // namespace
}  // namespace qz::preview
