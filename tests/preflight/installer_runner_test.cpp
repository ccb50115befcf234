// The installer runner on real child programs.

#include "preflight/installer_runner.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>

#include "support/scoped_temp_dir.hpp"
#include "support/text_file.hpp"

namespace qz::preflight {
namespace {

using ::testing::ElementsAre;

// The bare struct converts to the Remediation variant on return. No arguments are set, so a blank
// inside `command` belongs to the program name itself.
Remediation program(std::string command) {
  AutomatedRemediation remediation;
  remediation.command = std::move(command);
  return remediation;
}

class InstallerRunnerTest : public ::testing::Test {
 protected:
  // Each call rewrites the same file, so a remediation from an earlier call then runs the newer
  // body. Run one script before building the next.
  Remediation script(std::string body) {
    const auto path = dir_.path() / "installer";
    qz::testing::write_text_file(path, "#!/bin/sh\n" + body);
    ::chmod(path.c_str(), 0755);
    return program(path.string());
  }

  Result<agents::InstallRunResult, std::string> run(const Remediation& remediation,
                                                    std::chrono::milliseconds deadline = std::chrono::seconds(20)) {
    return run(remediation, InstallerBounds{.deadline = deadline, .stream_cap = kPrerequisiteStreamCap});
  }

  Result<agents::InstallRunResult, std::string> run(const Remediation& remediation, const InstallerBounds& bounds) {
    // Keeps a second run in the same test from being compared together with the first run's lines.
    lines_.clear();
    return run_automated_remediation(
        remediation,
        [this](std::string_view line, std::string_view stream) {
          // The views do not own their text, so both are copied. The stream prefix lets one vector
          // hold the arrival order across stdout and stderr.
          lines_.push_back(std::string(stream) + ":" + std::string(line));
        },
        bounds, abandoned_);
  }

  qz::testing::ScopedTempDir dir_;
  std::vector<std::string> lines_;
  // Shared with the runner. Once a test sets it, later runs in that test see it too, so an
  // abandoned run has to come last.
  std::shared_ptr<std::atomic<bool>> abandoned_ = std::make_shared<std::atomic<bool>>(false);
};

TEST_F(InstallerRunnerTest, StreamsLinesAndReportsTheExitCode) {
  // Covers CR LF stripping and a last line with no line feed. The two streams are separate, so the
  // pause lets `warn` arrive before `last`; without it their order could vary.
  auto done = run(script("printf 'one\\r\\ntwo\\n'; echo warn >&2; sleep 0.1; printf 'last'"));
  ASSERT_TRUE(done.has_value()) << done.error();
  EXPECT_TRUE(done->success);
  EXPECT_EQ(done->exit_code, 0);
  EXPECT_EQ(done->message, "Install completed");
  EXPECT_THAT(lines_, ElementsAre("stdout:one", "stdout:two", "stderr:warn", "stdout:last"));

  auto failed = run(script("exit 1"));
  EXPECT_EQ(failed->message, "Install failed (exit 1)");
  EXPECT_EQ(failed->exit_code, 1);
  // `$$` is the shell's own pid, so the script dies by signal. SIGTERM is 15, which is reported as
  // 143.
  EXPECT_EQ(run(script("kill -TERM $$"))->exit_code, 128 + SIGTERM);

  AutomatedRemediation with_message = std::get<AutomatedRemediation>(script("true"));
  // An empty message that was set is kept; the default text stands in only when none was set.
  with_message.success_message = "";
  EXPECT_EQ(run(with_message)->message, "");
}

TEST_F(InstallerRunnerTest, RefusesWhatItMustNotRun) {
  // Blanks, letter case and a leading directory do not hide the name, and every spelling gives the
  // same message.
  for (const char* command : {"sudo", " SUDO ", "/usr/bin/sudo", "doas", "gsudo"}) {
    EXPECT_EQ(run(program(command)).error(), "blocked: command requires elevated privileges (`sudo`/`su`)") << command;
  }
  // For `su` the arguments decide: the `-` form is refused, a bare user name is not. Text inside a
  // `sh -c` argument is not examined.
  EXPECT_TRUE(requires_elevated_privileges("su", {"-", "root"}));
  EXPECT_FALSE(requires_elevated_privileges("su", {"root"}));
  EXPECT_FALSE(requires_elevated_privileges("sh", {"-c", "sudo x"}));
  EXPECT_EQ(run(GuidedStepsRemediation{}).error(), "not an automated remediation kind");
  EXPECT_EQ(run(UnsupportedRemediation{}).error(), "not an automated remediation kind");
  EXPECT_THAT(run(program("no-such-installer-here")).error(), ::testing::StartsWith("io error: "));
  // Octal 377 is the byte 0xFF, which cannot occur in UTF-8.
  EXPECT_EQ(run(script("printf 'bad \\377\\n'; sleep 5")).error(), "io error: stream did not contain valid UTF-8");
}

// Without a cap every line goes out; a line past 16 MiB keeps its head, cut
// between characters, and the lines after it follow.
TEST_F(InstallerRunnerTest, AnOverlongLineKeepsItsHeadAndTheLinesAfterItFollow) {
  // The line starts with one `x` and then two-byte characters. 16777216 bytes would hold the `x`,
  // 8388607 whole characters and half of another, so the cut falls back to 1 + 2 * 8388607 =
  // 16777215 bytes.
  auto done = run(script("printf x; yes '\xc3\xa9' | tr -d '\\n' | head -c 16777216\nprintf 'x\\r\\nafter\\n'\n"),
                  InstallerBounds{});
  ASSERT_TRUE(done.has_value()) << done.error();
  ASSERT_EQ(lines_.size(), 2U);
  EXPECT_EQ(lines_[0].size(), std::string("stdout:").size() + 16777215);
  EXPECT_TRUE(lines_[0].ends_with("\xc3\xa9"));
  EXPECT_EQ(lines_[1], "stdout:after");
}

// A run that outlives its deadline, or whose command went away, is ended
// with everything it started.
TEST_F(InstallerRunnerTest, DeadlineAndAbandonmentEndTheRun) {
  const auto started = std::chrono::steady_clock::now();
  // The background child would outlive a kill aimed at the shell alone.
  EXPECT_THAT(run(script("sleep 30 & sleep 30"), std::chrono::milliseconds(300)).error(),
              ::testing::HasSubstr("and was stopped"));
  abandoned_->store(true);
  EXPECT_THAT(run(script("sleep 30")).error(), ::testing::HasSubstr("abandoned"));
  // Each script sleeps 30 seconds, so staying under 10 for both runs shows that neither was waited
  // out.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
}

}  // namespace
}  // namespace qz::preflight
