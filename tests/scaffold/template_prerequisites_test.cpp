// Prerequisite checks and installs with real processes: a tool name looked
// up on the search path, a check line run by the shell, and an install that
// runs only once confirmed.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/runtime/runtime.hpp"
#include "platform/confirm/confirmer.hpp"
#include "support/fixed_confirm_answer.hpp"
#include "scaffold/template_prerequisites.hpp"
#include "support/block_on.hpp"
#include "support/scoped_temp_dir.hpp"

namespace qz::scaffold {
namespace {

using ::testing::ElementsAre;

using FixedAnswer = qz::testing::FixedConfirmAnswer;

// A newline is put between the two streams before the ends are trimmed: done\n and warn\n give
// done\n\nwarn, where the first newline is stdout's own. Spaces inside the text stay as they are.
TEST(InstallOutputTest, StdoutThenStderrTrimmedAtTheEnds) {
  EXPECT_EQ(combined_install_output("", ""), "");
  EXPECT_EQ(combined_install_output(" \n", "  oops \n"), "oops");
  EXPECT_EQ(combined_install_output("done\n", "warn\n"), "done\n\nwarn");
  EXPECT_EQ(combined_install_output("  a  b  ", ""), "a  b");
}

TEST(TemplatePrerequisitesTest, ChecksKeepTheirOrderAndDefaults) {
  auto runtime = rt::Runtime::start(1);
  // The two flags change places between input and result: a check has required as its third value,
  // while a result has the outcome third and required fourth. The failing line, exit 3, therefore
  // reads false, true. A missing tool, a failing line and an empty command are all plain results,
  // and sh, asked for twice, is answered twice.
  auto results = qz::testing::block_on(
      runtime->executor(),
      check_template_prerequisites({{"sh", "Shell", true, std::nullopt},
                                    {"no-such-tool-anywhere", "Missing", false, "echo x"},
                                    {"sh -c 'exit 0'", "Line", true, std::nullopt},
                                    {"sh -c 'exit 3'", "Failing line", true, std::nullopt},
                                    {"", "Empty", true, std::nullopt},
                                    {"sh", "Shell again", true, std::nullopt}}));
  EXPECT_THAT(results, ElementsAre(PrerequisiteCheckResult{"sh", "Shell", true, true},
                                   PrerequisiteCheckResult{"no-such-tool-anywhere", "Missing", false, false},
                                   PrerequisiteCheckResult{"sh -c 'exit 0'", "Line", true, true},
                                   PrerequisiteCheckResult{"sh -c 'exit 3'", "Failing line", false, true},
                                   PrerequisiteCheckResult{"", "Empty", false, true},
                                   PrerequisiteCheckResult{"sh", "Shell again", true, true}));
}

// An install line is the interface's or a template's: it runs only once the
// person confirmed that very line, and a failing install is an answer.
TEST(TemplatePrerequisitesTest, AnInstallRunsOnlyOnceConfirmed) {
  auto runtime = rt::Runtime::start(1);
  qz::testing::ScopedTempDir dir;
  const std::string marker = (dir.path() / "installed").string();
  // The line writes to both streams, leaves the marker and then fails, so one run shows the order
  // of the output, whether anything ran, and how a failure is reported.
  const std::string line = "echo out; echo err >&2; touch '" + marker + "'; exit 1";

  auto declining = std::make_shared<FixedAnswer>(confirm::ConfirmOutcome::kCancelled);
  confirm::Confirmer declined(declining);
  auto refused = qz::testing::block_on(runtime->executor(), install_prerequisite(&declined, line));
  EXPECT_EQ(refused.error(), "Install not confirmed: " + line);
  EXPECT_FALSE(std::filesystem::exists(marker));
  // With no confirmer there is nobody to ask, and that counts as a refusal with the same message.
  EXPECT_EQ(qz::testing::block_on(runtime->executor(), install_prerequisite(nullptr, line)).error(),
            "Install not confirmed: " + line);

  auto confirming = std::make_shared<FixedAnswer>(confirm::ConfirmOutcome::kConfirmed);
  confirm::Confirmer confirmed(confirming);
  auto ran = qz::testing::block_on(runtime->executor(), install_prerequisite(&confirmed, line));
  ASSERT_TRUE(ran.has_value()) << ran.error();
  // Exit code 1 makes the success flag false, yet the call still returns a value; the error branch
  // is used above for installs that were not confirmed. The output is out\n, the joining newline
  // and err\n, trimmed at the end.
  EXPECT_EQ(*ran, (InstallPrerequisiteResult{false, "out\n\nerr"}));
  EXPECT_TRUE(std::filesystem::exists(marker));
  // One install asks one question, and the question shows the line itself, so the person sees what
  // will run.
  ASSERT_EQ(confirming->asked.size(), 1U);
  EXPECT_THAT(confirming->asked.front(), ::testing::HasSubstr(line));
}

}  // namespace
}  // namespace qz::scaffold
