#include "monitor/command_source.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "support/scoped_temp_dir.hpp"

namespace qz::monitor {
namespace {

using ::testing::HasSubstr;

std::string fake_command() {
  const char* source = std::getenv("QZ_SOURCE_DIR");
  return std::string(source != nullptr ? source : ".") + "/tests/fakes/monitor_log_command.sh";
}

std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Gone, or left only as a zombie for its new parent to reap.
bool process_gone(const std::string& pid) {
  const std::string stat = read_text("/proc/" + pid + "/stat");
  if (stat.empty()) return true;
  const auto close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z';
}

struct Run {
  Result<CommandSourceRead, std::string> read;
  std::vector<EventGroup> groups;
};

Run run(std::vector<std::string> args, std::string_view since = "", std::uint64_t timeout_secs = 60) {
  EventAggregator aggregator("prod");
  CommandSourceConfig config{.program = fake_command(),
                             .args = std::move(args),
                             .error_patterns = {},
                             .timeout_secs = timeout_secs,
                             .context_lines = 40};
  auto read = run_command_source(config, since, "2026-01-02T03:04:05Z", aggregator);
  return {std::move(read), std::move(aggregator).into_groups()};
}

TEST(CommandSource, ExpandsSinceAndMatchesStandardOutput) {
  testing::ScopedTempDir dir;
  const auto argv_file = dir.path() / "argv";
  auto first = run({"record", argv_file.string(), "--since", "{since}", "at={since}!"});
  ASSERT_TRUE(first.read.has_value()) << first.read.error();
  EXPECT_EQ(read_text(argv_file), "--since\n1970-01-01T00:00:00Z\nat=1970-01-01T00:00:00Z!\n");
  EXPECT_EQ(first.read->events_matched, 2u);
  EXPECT_EQ(first.read->next_since, "2026-01-02T03:04:05Z");
  ASSERT_EQ(first.groups.size(), 1u);  // the two addresses differ only in numbers
  EXPECT_EQ(first.groups[0].count, 2u);
  EXPECT_EQ(first.groups[0].source, "command:" + fake_command());

  std::filesystem::remove(argv_file);
  ASSERT_TRUE(run({"record", argv_file.string(), "{since}"}, "2025-12-31T00:00:00Z").read.has_value());
  EXPECT_EQ(read_text(argv_file), "2025-12-31T00:00:00Z\n");
}

TEST(CommandSource, FailuresNameTheProgramWithTheStderrTail) {
  const std::string program = "\"" + fake_command() + "\"";
  auto failed = run({"fail"});
  ASSERT_FALSE(failed.read.has_value());
  std::string tail;
  for (int i = 21; i <= 30; ++i) tail += (tail.empty() ? "" : " | ") + ("problem line " + std::to_string(i));
  EXPECT_EQ(failed.read.error(), "exec: " + program + " exited with 2: " + tail);

  auto killed = run({"killed"});
  ASSERT_FALSE(killed.read.has_value());
  EXPECT_EQ(killed.read.error(), "exec: " + program + " exited with 137: (no stderr)");

  EventAggregator aggregator("prod");
  auto missing = run_command_source(
      {.program = "/nonexistent/logs-tool", .args = {}, .error_patterns = {}, .timeout_secs = 60, .context_lines = 40},
      "", "now", aggregator);
  ASSERT_FALSE(missing.has_value());
  EXPECT_THAT(missing.error(), ::testing::StartsWith("exec: spawn \"/nonexistent/logs-tool\" failed: "));
}

TEST(CommandSource, ATimeOutEndsTheWholeSession) {
  testing::ScopedTempDir dir;
  const auto pid_file = dir.path() / "child.pid";
  const auto started = std::chrono::steady_clock::now();
  auto hung = run({"hang", pid_file.string()}, "", 1);
  ASSERT_FALSE(hung.read.has_value());
  EXPECT_EQ(hung.read.error(), "exec: \"" + fake_command() + "\" timed out after 1s and was killed");
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
  std::string child = read_text(pid_file);
  while (!child.empty() && child.back() == '\n') child.pop_back();
  ASSERT_FALSE(child.empty());
  EXPECT_TRUE(process_gone(child)) << "the left-behind child " << child << " still runs";
}

TEST(CommandSource, CapsAStreamAndSaysSo) {
  auto flood = run({"flood"});
  ASSERT_TRUE(flood.read.has_value()) << flood.read.error();
  EXPECT_EQ(flood.read->events_matched, 0u);  // the error line came after the cap
  EXPECT_THAT(flood.read->warnings, ::testing::ElementsAre(HasSubstr("output truncated")));
  EXPECT_EQ(timeout_text(std::numeric_limits<std::uint64_t>::max()), "18446744073709551615s");
}

}  // namespace
}  // namespace qz::monitor
