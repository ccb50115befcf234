/*
 * Checks which installer command is chosen for an agent and what happens when that command runs.
 * The first test calls the selection and screening functions directly, without starting a process.
 * The fixture then runs the real command against a small npm script placed first on PATH, while an
 * event sink collects the progress lines. The answer and the collected events are compared
 * separately.
 */
#include "agents/cli_install.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <mutex>

#include "commands/lifecycle/command_driver.hpp"
#include "commands/preflight/cli_setup_subsystem.hpp"
#include "core/json/writer.hpp"
#include "preflight/installer_runner.hpp"
#include "support/scoped_temp_dir.hpp"

namespace qz::commands {
namespace {

using agents::AgentId;

TEST(CliInstallStepTest, StepsByAgentChannelAndNativeInstall) {
  // The three escaped bytes are the UTF-8 form of the ellipsis character that ends the message.
  const std::string done = " installed successfully. Re-checking\xE2\x80\xA6";
  // Without a channel, a native install updates itself. Naming a channel switches to npm even when
  // the native install exists, because the channel becomes the package tag. Codex takes no tag, so
  // "stable" leaves its arguments unchanged.
  EXPECT_EQ(build_cli_install_step(AgentId::kClaudeCode, std::nullopt, true).value(),
            (agents::CliInstallStep{"claude", {"update"}, "Claude Code" + done}));
  EXPECT_EQ(
      build_cli_install_step(AgentId::kClaudeCode, "stable", true).value(),
      (agents::CliInstallStep{"npm", {"install", "-g", "@anthropic-ai/claude-code@stable"}, "Claude Code" + done}));
  EXPECT_EQ(build_cli_install_step(AgentId::kClaudeCode, std::nullopt, false).value().args,
            (std::vector<std::string>{"install", "-g", "@anthropic-ai/claude-code"}));
  EXPECT_EQ(build_cli_install_step(AgentId::kCodex, "stable", false).value(),
            (agents::CliInstallStep{"npm", {"install", "-g", "@openai/codex"}, "OpenAI Codex" + done}));
  EXPECT_EQ(build_cli_install_step(AgentId::kOpenCode, std::nullopt, false).value().args.back(), "opencode-ai");
  EXPECT_EQ(build_cli_install_step(AgentId::kGrok, std::nullopt, false).error(),
            "io error: no Linux installer for Grok Build");
  EXPECT_EQ(agents::sanitize_install_channel("  stable "), "stable");
  EXPECT_EQ(agents::sanitize_install_channel("1.2-rc.1"), "1.2-rc.1");
  // A channel becomes part of a package argument, so one that is blank or holds an inner space,
  // slash or semicolon is dropped whole. Outer blanks are merely trimmed.
  for (const char* dropped : {"", "  ", "a b", "x/y", "x;y"}) EXPECT_FALSE(agents::sanitize_install_channel(dropped)) << dropped;
  // The program name is trimmed and compared without regard to case, so " SUDO" still counts.
  EXPECT_TRUE(preflight::requires_elevated_privileges(" SUDO", {}));
  EXPECT_TRUE(preflight::requires_elevated_privileges("su", {"-"}));
  EXPECT_FALSE(preflight::requires_elevated_privileges("npm", {"install"}));
}

// Keeps each event as its name, a space and the payload. The mutex guards the list, so a reader
// must hold it as well, as the streaming test does.
class InstallProgressEvents : public shell::EventSink {
 public:
  void deliver(std::string_view, std::string_view event, const std::string& payload) override {
    std::lock_guard lock(mutex);
    events.emplace_back(std::string(event) + " " + payload);
  }
  std::mutex mutex;
  std::vector<std::string> events;
};

// A fake npm on PATH stands in for the registry client; the network is never used.
class CliInstallCommandTest : public ::testing::Test {
 protected:
  CliInstallCommandTest() {
    command_testing::bind_subsystem(table, subsystems::cli_setup_subsystem());
    app.set_event_sink(events);
    app.create_window("main");
    std::filesystem::create_directory(bin.path() / "bin");
    const auto npm = bin.path() / "bin" / "npm";
    // The script echoes its arguments to stdout, writes one line to stderr, and ends with "last"
    // without a newline. It exits with FAKE_NPM_EXIT, or 0 when that is unset. The stream closes
    // with this statement, before the file is made executable.
    std::ofstream(npm) << "#!/bin/sh\necho \"npm $*\"\necho 'warn: slow network' >&2\nprintf 'last'\nexit "
                          "${FAKE_NPM_EXIT:-0}\n";
    ::chmod(npm.c_str(), 0755);
  }

  std::string call(const std::string& args) {
    auto outcome = command_testing::run_command(table, app, "install_or_update_cli", args);
    return outcome.has_value() ? "ok " + json::to_string(*outcome) : "err " + json::to_string(outcome.error());
  }

  // This must come before the two overrides below, whose values are built from its path.
  qz::testing::ScopedTempDir bin;
  qz::testing::ScopedEnv home{"HOME", bin.path().string()};
  qz::testing::ScopedEnv path{"PATH", (bin.path() / "bin").string() + ":/usr/bin:/bin"};
  ipc::CommandTable table;
  shell::ApplicationHandle app;
  std::shared_ptr<InstallProgressEvents> events = std::make_shared<InstallProgressEvents>();
};

TEST_F(CliInstallCommandTest, StreamsEveryLineAndAnswersWithTheExitCode) {
  EXPECT_EQ(call(R"({"agent":"codex","channel":"ignored"})"),
            "ok {\"success\":true,\"exitCode\":0,\"message\":\"OpenAI Codex installed successfully. "
            "Re-checking\xE2\x80\xA6\"}");
  std::lock_guard lock(events->mutex);
  std::vector<std::string> stdout_lines;
  for (const auto& event : events->events) {
    if (event.find("\"stream\":\"stdout\"") != std::string::npos) stdout_lines.push_back(event);
  }
  // The unterminated "last" must still arrive as a line. Order is checked within stdout alone; the
  // stderr line may fall anywhere among the events.
  EXPECT_THAT(stdout_lines,
              ::testing::ElementsAre(
                  R"(cli-setup:progress {"agent":"codex","line":"npm install -g @openai/codex","stream":"stdout"})",
                  R"(cli-setup:progress {"agent":"codex","line":"last","stream":"stdout"})"));
  EXPECT_THAT(events->events, ::testing::Contains(
                                  R"(cli-setup:progress {"agent":"codex","line":"warn: slow network","stream":"stderr"})"));
}

TEST_F(CliInstallCommandTest, FailedInstallerAndMissingProgram) {
  {
    // The inner scope ends the override, so the exit code applies to this one call. An installer
    // that fails is still an "ok" answer carrying success false; "err" is kept for an installer
    // that can't be started or doesn't exist.
    qz::testing::ScopedEnv code{"FAKE_NPM_EXIT", "1"};
    EXPECT_EQ(call(R"({"agent":"opencode"})"),
              R"j(ok {"success":false,"exitCode":1,"message":"Install failed (exit 1)"})j");
  }
  EXPECT_EQ(call(R"({"agent":"grok"})"), R"(err "io error: no Linux installer for Grok Build")");
  // With no npm to be found the process can't start. Only the start of the error is compared, as
  // the rest isn't fixed here.
  qz::testing::ScopedEnv no_npm{"PATH", "/nonexistent"};
  EXPECT_THAT(call(R"({"agent":"codex"})"), ::testing::StartsWith(R"(err "io error: )"));
}

}  // namespace
}  // namespace qz::commands
