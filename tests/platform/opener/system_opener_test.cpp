/*
 * Checks which program SystemOpener starts, with which arguments, for URLs, paths and reveal
 * requests. Most tests give it a RecordingLauncher, whose `calls` show the argv and detached flag
 * of each launch and whose preset results steer the opener into its failure branches. The last
 * test runs real programs through the contained launcher, which fixes the result shapes the
 * presets imitate.
 */
#include "platform/opener/system_opener.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <fstream>

#include "support/recording_launcher.hpp"
#include "support/result_matchers.hpp"
#include "support/scoped_temp_dir.hpp"

namespace qz::opener {
namespace {

using qz::testing::HasError;
using qz::testing::IsOk;
using qz::testing::RecordingLauncher;
using Argv = std::vector<std::string>;

// Passed in through OpenerTools, so the expected argv does not depend on what the machine has
// installed.
constexpr const char* kXdgOpen = "/tools/xdg-open";
constexpr const char* kGdbus = "/tools/gdbus";

// `launcher` must stay declared before `opener`: members are initialised in declaration order, and
// the opener's initialiser reads the launcher pointer.
struct OpenerFixture {
  explicit OpenerFixture(OpenerTools tools = {kXdgOpen, kGdbus}) : opener(std::move(tools), launcher) {}
  std::shared_ptr<RecordingLauncher> launcher = std::make_shared<RecordingLauncher>();
  SystemOpener opener;

  // Runs the coroutine to its end on the calling thread. `io.run()` returns once no work is left,
  // so the future is then ready; calling `get()` first would block for good, as nothing else
  // drives the context.
  Result<void, OpenerError> reveal(const std::filesystem::path& path) {
    boost::asio::io_context io;
    auto done = boost::asio::co_spawn(io, opener.reveal_path(path), boost::asio::use_future);
    io.run();
    return done.get();
  }
};

// The URI goes inside a single-quoted string in gdbus's array syntax, so an apostrophe left
// unescaped in it would end the string early.
Argv gdbus_show_items(const std::string& uri) {
  return {kGdbus,    "call",          "--session", "--dest", "org.freedesktop.FileManager1",
          "--object-path", "/org/freedesktop/FileManager1", "--method", "org.freedesktop.FileManager1.ShowItems",
          "['" + uri + "']", ""};
}

// Only web and mail links leave the application; file:, javascript: and
// look-alikes are refused before anything is started.
TEST(SystemOpenerTest, OpensOnlyWebAndMailUrls) {
  struct Case {
    const char* url;
    bool opened;
  };
  const Case cases[] = {
      {"https://quillarbor.dev/docs", true},
      {"HTTP://localhost:5173/a?b=c", true},
      {"mailto:team@example.com", true},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"http:/etc/passwd", false},
      {"https://", false},
      {"https://example.com/a b", false},
      {"https://example.com/\n--help", false},
      {"-https://example.com", false},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    // A new fixture for each case keeps `calls` down to what this one URL caused.
    OpenerFixture fixture;
    auto opened = fixture.opener.open_url(c.url);
    if (c.opened) {
      EXPECT_THAT(opened, IsOk());
      ASSERT_EQ(fixture.launcher->calls.size(), 1U);
      EXPECT_TRUE(fixture.launcher->calls[0].detached);
      EXPECT_EQ(fixture.launcher->calls[0].argv, (Argv{kXdgOpen, c.url}));
    } else {
      EXPECT_THAT(opened, HasError("Failed to open URL: only http, https and mailto URLs are opened"));
      EXPECT_TRUE(fixture.launcher->calls.empty());
    }
  }
}

TEST(SystemOpenerTest, OpenPathHandsOnTheCanonicalPathAndRefusesAMissingOne) {
  qz::testing::ScopedTempDir dir;
  std::filesystem::create_directories(dir.path() / "docs");
  std::ofstream(dir.path() / "docs" / "a b.txt") << "x";
  OpenerFixture fixture;
  EXPECT_THAT(fixture.opener.open_path(dir.path() / "docs" / ".." / "docs" / "a b.txt"), IsOk());
  const auto missing = dir.path() / "missing.txt";
  EXPECT_THAT(fixture.opener.open_path(missing),
              HasError("Failed to open " + missing.string() + ": No such file or directory (os error 2)"));
  // One call after two requests shows that the missing path started nothing. ASSERT stops the test
  // here, since indexing an empty vector below would be undefined.
  ASSERT_EQ(fixture.launcher->calls.size(), 1U);
  EXPECT_EQ(fixture.launcher->calls[0].argv, (Argv{kXdgOpen, (dir.path() / "docs" / "a b.txt").string()}));
}

TEST(SystemOpenerTest, FailuresCarryTheCallersTexts) {
  // The URL itself is acceptable, so the request gets past the scheme check and fails only for
  // want of a tool.
  OpenerFixture without_tools(OpenerTools{});
  EXPECT_THAT(without_tools.opener.open_url("https://quillarbor.dev"),
              HasError("Failed to open URL: xdg-open was not found on the search path"));
  OpenerFixture failing;
  failing.launcher->start_error = ENOENT;
  EXPECT_THAT(failing.opener.open_path("/"), HasError("Failed to open /: No such file or directory (os error 2)"));
  const auto error = failing.reveal("/nonexistent/x");
  EXPECT_THAT(error, HasError("Failed to reveal /nonexistent/x: No such file or directory (os error 2)"));
  // `cause` holds the system's text alone, without the "Failed to reveal" prefix and path that the
  // full message adds.
  EXPECT_EQ(error.error().cause, "No such file or directory (os error 2)");
}

// Reveal asks the file manager over D-Bus with a file URI; when that call
// fails, or there is no gdbus, the item's folder is opened instead.
TEST(SystemOpenerTest, RevealAsksTheFileManagerThenFallsBackToTheFolder) {
  qz::testing::ScopedTempDir dir;
  const auto item = dir.path() / "it's 100%.txt";
  std::ofstream(item) << "x";
  const std::string uri = file_uri(item);
  // The apostrophe becomes %27, the space %20 and the percent sign %25, while the slashes stay as
  // separators.
  EXPECT_EQ(uri, "file://" + dir.path().string() + "/it%27s%20100%25.txt");

  OpenerFixture accepted;
  EXPECT_THAT(accepted.reveal(item), IsOk());
  ASSERT_EQ(accepted.launcher->calls.size(), 1U);
  // Not detached, because the outcome of the gdbus call decides whether the folder is opened
  // instead.
  EXPECT_FALSE(accepted.launcher->calls[0].detached);
  EXPECT_EQ(accepted.launcher->calls[0].argv, gdbus_show_items(uri));

  OpenerFixture refused;
  // The preset result is used up by the gdbus call; the fallback to xdg-open then makes the second
  // entry in `calls`.
  refused.launcher->run_results.push_back(process::ExitStatus{1, 0});
  EXPECT_THAT(refused.reveal(item), IsOk());
  ASSERT_EQ(refused.launcher->calls.size(), 2U);
  EXPECT_EQ(refused.launcher->calls[1].argv, (Argv{kXdgOpen, dir.path().string()}));

  // A call still running at the limit was delivered: no second window.
  OpenerFixture slow;
  // An empty optional is how `run` reports a passed limit, as the real launcher does in the last
  // test.
  slow.launcher->run_results.push_back(std::nullopt);
  EXPECT_THAT(slow.reveal(item), IsOk());
  EXPECT_EQ(slow.launcher->calls.size(), 1U);

  OpenerFixture no_gdbus(OpenerTools{kXdgOpen, std::nullopt});
  EXPECT_THAT(no_gdbus.reveal(item), IsOk());
  // The folder is opened at once, with no failed gdbus attempt recorded before it.
  ASSERT_EQ(no_gdbus.launcher->calls.size(), 1U);
  EXPECT_EQ(no_gdbus.launcher->calls[0].argv, (Argv{kXdgOpen, dir.path().string()}));
}

// The real launcher: a detached start reports an exec failure, and a run
// that passes its limit ends with its whole session.
TEST(ContainedLauncherTest, StartsDetachedAndRunsWithinALimit) {
  auto launcher = make_contained_launcher();
  EXPECT_THAT(launcher->start_detached({"/bin/true"}), IsOk());
  EXPECT_THAT(launcher->start_detached({"/nonexistent/xdg-open", "https://x"}),
              HasError("No such file or directory (os error 2)"));

  // Both runs share one context, so their waits overlap on this thread and `io.run()` returns when
  // both are done. The 20 seconds are only slack for a busy machine; the 100 milliseconds are
  // meant to expire.
  boost::asio::io_context io;
  auto exited = boost::asio::co_spawn(io, launcher->run({"/bin/sh", "-c", "exit 3"}, std::chrono::seconds(20)),
                                      boost::asio::use_future);
  auto limited = boost::asio::co_spawn(io, launcher->run({"/bin/sleep", "1000"}, std::chrono::milliseconds(100)),
                                       boost::asio::use_future);
  io.run();
  auto exit_status = exited.get();
  ASSERT_THAT(exit_status, IsOk());
  // The result has two layers: the outer one holds an error, the inner optional is empty when the
  // limit passed. A timeout is therefore still IsOk, and the optional must be checked before the
  // exit code is read.
  ASSERT_TRUE(exit_status->has_value());
  EXPECT_EQ((*exit_status)->code, 3);
  auto limit_status = limited.get();
  ASSERT_THAT(limit_status, IsOk());
  EXPECT_FALSE(limit_status->has_value());
}

}  // namespace
}  // namespace qz::opener
