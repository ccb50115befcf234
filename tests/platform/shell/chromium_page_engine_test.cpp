/*
 * Checks, without starting a browser, the argument list built for launching Chromium and the
 * search of a colon-separated path for its executable.
 */
#include "platform/shell/chromium_page_engine.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>

#include "support/scoped_temp_dir.hpp"
#include "support/text_file.hpp"

namespace qz::shell {
namespace {

bool has(const std::vector<std::string>& argv, const std::string& arg) {
  return std::ranges::find(argv, arg) != argv.end();
}

// The page speaks over the pipe only: no debugging port, the sandbox off
// only when asked (the root case), headless only without a display.
TEST(ChromiumPageEngineTest, CommandLineKeepsThePageToThePipe) {
  PageOpenOptions options;
  options.width = 1280;
  options.height = 720;
  const auto visible = chromium_command_line("/usr/bin/chromium", "/tmp/p", options, false, false);
  EXPECT_EQ(visible.front(), "/bin/sh");
  // The launch goes through a shell, so the browser path comes fifth, after /bin/sh and three more
  // arguments. Changing that prefix moves this index.
  EXPECT_EQ(visible[4], "/usr/bin/chromium");
  EXPECT_TRUE(has(visible, "--remote-debugging-pipe"));
  EXPECT_TRUE(has(visible, "--user-data-dir=/tmp/p"));
  EXPECT_TRUE(has(visible, "--window-size=1280,720"));
  EXPECT_FALSE(has(visible, "--headless=new"));
  EXPECT_FALSE(has(visible, "--no-sandbox"));
  // has() matches whole arguments only, so it would miss the switch with a value attached, such as
  // =9222. The prefix check catches both forms.
  for (const auto& arg : visible) EXPECT_FALSE(arg.starts_with("--remote-debugging-port")) << arg;

  const auto root_headless = chromium_command_line("/usr/bin/chromium", "/tmp/p", options, true, true);
  EXPECT_TRUE(has(root_headless, "--headless=new"));
  EXPECT_TRUE(has(root_headless, "--no-sandbox"));
}

TEST(ChromiumPageEngineTest, FindsTheBrowserOnTheSearchPath) {
  qz::testing::ScopedTempDir bin;
  // Neither entry can match yet: one is a relative name, the other an empty directory.
  EXPECT_FALSE(find_chromium("relative:" + bin.path().string()).has_value());
  const auto browser = bin.path() / "chromium-browser";
  qz::testing::write_text_file(browser, "#!/bin/sh\n");
  EXPECT_FALSE(find_chromium(bin.path().string()).has_value());  // not executable
  ::chmod(browser.c_str(), 0755);
  // The missing first directory must be skipped, not end the search.
  EXPECT_EQ(find_chromium("/nonexistent:" + bin.path().string()), browser.string());
}

}  // namespace
}  // namespace qz::shell
