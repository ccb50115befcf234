/*
 * Drives the CLI status, sign-in and override commands against shell scripts in a temporary
 * directory and a local fake npm registry. A test writes its scripts, builds a context with search
 * paths, registry address and time limits, and runs the command's coroutine to its end through
 * run_task. The Claude cache belongs to the fixture, so a path or release stored by one call is
 * seen by later calls in the same test, and their order matters. Records are mostly compared as
 * JSON text, which pins field order and nulls as well as values.
 */
#include "commands/cli_checks/cli_status_commands.hpp"

#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <fstream>

#include "agents/claude_code/cli_cache.hpp"
#include "core/json/codec.hpp"
#include "core/json/parse.hpp"
#include "fakes/fake_cli_script.hpp"
#include "fakes/fake_npm_registry.hpp"
#include "project_context/context_manager.hpp"
#include "support/process_wait.hpp"
#include "support/scoped_temp_dir.hpp"
#include "support/text_file.hpp"

namespace qz::commands {
namespace {

using namespace std::chrono_literals;
using agents::claude_code::ClaudeCliStatus;

using qz::testing::fake_claude;
using qz::testing::FakeRegistry;
using qz::testing::write_script;

// Blocks until the coroutine has finished on an io_context of its own. The completion handler
// fills `out` while io.run() is executing, so the result may be read only after run() returns.
template <class T>
T run_task(boost::asio::awaitable<T> task) {
  boost::asio::io_context io;
  std::optional<T> out;
  boost::asio::co_spawn(io, std::move(task), [&](std::exception_ptr error, T value) {
    // Throwing here carries the coroutine's exception out of io.run() to the caller, so `out` is
    // not read while it is still empty.
    if (error) std::rethrow_exception(error);
    out.emplace(std::move(value));
  });
  io.run();
  return std::move(*out);
}

// GoogleTest builds a new fixture object for each test, so the request count starts at zero and no
// stored path or cached release carries over.
class CliStatusCommandsTest : public ::testing::Test {
 protected:
  // The limits only a hang reaches; the cases of a hanging probe pass a short one.
  CliCheckContext context(const std::string& registry_url, std::chrono::milliseconds probe_limit = 30s) const {
    CliCheckContext c;
    // Two separate directories: the Claude tests put the script to be detected in `bin`, the Codex
    // test puts its own in `other-bin`.
    c.env.search_path = (dir.path() / "bin").string();
    c.env.process_path = (dir.path() / "other-bin").string();
    c.env.home = dir.path() / "home";
    c.env.registry_url = registry_url;
    // Reading the version has its own limit below, so a test that passes 400ms shortens the probes
    // without also cutting off a slow `--version`.
    c.env.probe_time_limit = probe_limit;
    c.env.version_time_limit = 30s;
    c.data_dir = dir.path() / "data";
    return c;
  }
  std::filesystem::path bin(const char* name) const { return dir.path() / "bin" / name; }
  void remember_binary_path(std::string path) {
    // The captures live in the lambda object, not in the coroutine frame. The temporary lambda
    // lasts until the end of this full expression, and run_task finishes within it, so `this` and
    // `path` stay valid across the co_await. The bool is there because run_task keeps its result
    // in a std::optional, which cannot hold void.
    run_task([this, path]() -> boost::asio::awaitable<bool> {
      auto remember = cache.remember_binary_path(path);
      co_await std::move(remember);
      co_return true;
    }());
  }
  std::optional<std::string> binary_path() { return run_task(cache.binary_path()); }

  testing::ScopedTempDir dir;
  agents::claude_code::ClaudeCliCache cache;
  std::shared_ptr<project_context::ContextManager> project_context =
      std::make_shared<project_context::ContextManager>();
  // With 2.1.130 as the newest release, the tests expect a minimum supported version of 2.1.120.
  FakeRegistry registry{200, R"({"name":"@anthropic-ai/claude-code","version":"2.1.130"})"};
  // Port 1 on the loopback interface normally has no listener, so the lookup fails at once without
  // needing a real network.
  const std::string offline = "http://127.0.0.1:1";
};

// No CLI anywhere: the whole record, no request, the stored path kept.
TEST_F(CliStatusCommandsTest, NoClaudeCli) {
  // A stored path with no file behind it: the check must neither report it as installed nor erase
  // it.
  remember_binary_path("/old/claude");
  const ClaudeCliStatus status = run_task(check_claude_status_in(cache, context(registry.url())));
  EXPECT_EQ(json::encode_text(status),
            R"({"installed":false,"version":null,"parsed_version":null,"latest_version":null,)"
            R"("min_supported_version":null,"support":{"kind":"notInstalled"},"authenticated":false,"binary_path":null})");
  EXPECT_EQ(registry.requests(), 0);
  EXPECT_EQ(binary_path(), "/old/claude");
}

// A supported, signed-in CLI; the newest release is fetched once and reused
// until it is 6 hours old.
TEST_F(CliStatusCommandsTest, SupportedAndSignedInWithCachedRelease) {
  // The second argument is the script body for `--version`, the third the one for the sign-in
  // query. 2.1.120 sits exactly on the minimum derived from 2.1.130, so this also shows that the
  // limit itself counts as supported.
  const auto path = fake_claude(bin("claude"), "echo '2.1.120 (Claude Code)'", "echo '{\"loggedIn\":true}'");
  ClaudeCliStatus status = run_task(check_claude_status_in(cache, context(registry.url())));
  EXPECT_EQ(json::encode_text(status),
            R"j({"installed":true,"version":"2.1.120 (Claude Code)","parsed_version":"2.1.120","latest_version":"2.1.130",)j"
            R"("min_supported_version":"2.1.120","support":{"kind":"supported"},"authenticated":true,"binary_path":")" +
                path + R"("})");
  EXPECT_EQ(registry.last_path(), "/@anthropic-ai/claude-code/latest");
  // The check stores the path it detected, which the later checks in this test start from.
  EXPECT_EQ(binary_path(), path);

  (void)run_task(check_claude_status_in(cache, context(registry.url())));
  // Still one request after two checks: the second took the release from the cache.
  EXPECT_EQ(registry.requests(), 1);
  // The cached release turns six hours old.
  run_task([this]() -> boost::asio::awaitable<bool> {
    // 21,600 s is 6 × 3,600 s. The age is exactly six hours when computed and can only grow before
    // the check reads it, so the entry has expired and a second request follows.
    auto remember = cache.remember_latest_version({"2.1.130", std::chrono::steady_clock::now() - 21'600s});
    co_await std::move(remember);
    co_return true;
  }());
  (void)run_task(check_claude_status_in(cache, context(registry.url())));
  EXPECT_EQ(registry.requests(), 2);
}

// Registry unreachable: below the offline minimum is outdated without a
// handshake; at the minimum the handshake runs and finds tokens missing.
TEST_F(CliStatusCommandsTest, OfflineVerdictAndHandshake) {
  // One patch release below the offline minimum of 2.1.116. This help text lacks required options,
  // so a handshake would have given the other reason, the one about the stream-json protocol; the
  // version reason shows that the verdict came first.
  fake_claude(bin("claude"), "echo 2.1.115", "echo '{\"loggedIn\":false}'", "usage: --input-format text");
  ClaudeCliStatus old = run_task(check_claude_status_in(cache, context(offline)));
  EXPECT_EQ(json::encode_text(old.support),
            R"j({"kind":"outdated","reason":"Detected v2.1.115; minimum verified version is v2.1.116. (Could not reach the npm registry to confirm latest.)"})j");
  EXPECT_EQ(old.min_supported_version, "2.1.116");
  EXPECT_EQ(old.latest_version, std::nullopt);

  // The same path is rewritten with a version that passes. The help text does contain
  // `--input-format`, so the reason lists just `stream-json` and `--output-format` as missing.
  fake_claude(bin("claude"), "echo 2.1.116", "echo '{\"loggedIn\":false}'", "usage: --input-format text");
  ClaudeCliStatus current = run_task(check_claude_status_in(cache, context(offline)));
  EXPECT_EQ(json::encode_text(current.support),
            R"({"kind":"outdated","reason":"The installed CLI does not advertise the stream-json protocol that Quillarbor requires (missing: stream-json, --output-format). This typically means the CLI is too old."})");
  EXPECT_FALSE(current.authenticated);
}

// --version failing: installed without a version, unparsable, handshake run
// (a hanging --help times out).
TEST_F(CliStatusCommandsTest, UnreadableVersionAndHangingHelp) {
  // Each subcommand fails in its own way: `--version` and `auth` exit with 1 at once, while
  // `--help` outlasts the 400ms limit.
  write_script(bin("claude"), "case \"$1\" in\n  --version) exit 1;;\n  --help) /bin/sleep 30;;\n  auth) exit 1;;\nesac\n");
  ClaudeCliStatus status = run_task(check_claude_status_in(cache, context(registry.url(), 400ms)));
  // Finding the executable is enough for `installed`; a failed version query leaves the version
  // fields null. Without a parsed version there is also no minimum to report.
  EXPECT_TRUE(status.installed);
  EXPECT_EQ(status.version, std::nullopt);
  EXPECT_EQ(status.parsed_version, std::nullopt);
  EXPECT_EQ(status.min_supported_version, std::nullopt);
  // The reason names 5 seconds whatever limit the context carries, so the 400ms given here does
  // not show up in it.
  EXPECT_EQ(json::encode_text(status.support),
            R"({"kind":"outdated","reason":"The installed CLI did not respond to `--help` within 5 seconds. This typically means it is too old or broken."})");
  // The newest release is looked up all the same.
  EXPECT_EQ(registry.requests(), 1);
}

// A sign-in probe that never exits is ended with its children and reported.
TEST_F(CliStatusCommandsTest, HangingAuthProbeIsKilled) {
  const auto pid_file = dir.path() / "sleeper.pid";
  // The shell puts `sleep` in the background, records its pid through `$!` and waits for it. The
  // probe therefore has a child of its own, beyond the process the command launched directly.
  const auto path = fake_claude(bin("claude"), "echo 2.1.120",
                                "/bin/sleep 30 & echo $! > '" + pid_file.string() + "'; wait");
  // The sign-in check works from the stored path, so the script must be remembered first.
  remember_binary_path(path);
  const auto started = std::chrono::steady_clock::now();
  auto result = run_task(check_claude_auth_status_in(cache, context(registry.url(), 400ms)));
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "`claude auth status --json` did not exit within 5s");
  EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);  // the 400 ms given, not the 5 s named

  const int sleeper = std::stoi(qz::testing::read_text_file(pid_file));
  EXPECT_TRUE(qz::testing::wait_for_process_end(sleeper, 30s)) << "the probe's child survived";
}

// Three outcomes are kept apart: no CLI at all is a plain false, a login reported with a failing
// exit code is an error, and a stored path that cannot be run gives the system's own message. In
// the last case `bin/claude` still exists, so the error also shows that this command does not fall
// back to detection.
TEST_F(CliStatusCommandsTest, AuthStatusWithoutCliAndWithFailures) {
  EXPECT_EQ(run_task(check_claude_auth_status_in(cache, context(registry.url()))).value(), false);
  remember_binary_path(fake_claude(bin("claude"), "echo 2.1.120", "echo '{\"loggedIn\":true}'; exit 1"));
  EXPECT_EQ(run_task(check_claude_auth_status_in(cache, context(registry.url()))).error(),
            "`claude auth status --json` reported a login but exited unsuccessfully");
  remember_binary_path((dir.path() / "missing").string());
  EXPECT_THAT(run_task(check_claude_auth_status_in(cache, context(registry.url()))).error(),
              ::testing::HasSubstr("No such file or directory"));
}

// The steps build on one another: rejected paths, a successful save, a refused path that must
// leave that save untouched, then the effect of the saved override on later status checks.
TEST_F(CliStatusCommandsTest, OverrideValidationAndSave) {
  auto rejected =
      run_task(set_claude_binary_override_in(cache, *project_context, "/nope/claude", context(registry.url())));
  EXPECT_EQ(rejected.error(), "No valid Claude binary found at: /nope/claude");
  // This file exists and can be run, but it exits with 1 for every argument, so existence alone
  // does not make a valid binary.
  const auto broken = write_script(dir.path() / "tools" / "broken", "exit 1\n");
  EXPECT_EQ(run_task(set_claude_binary_override_in(cache, *project_context, broken, context(registry.url()))).error(),
            "No valid Claude binary found at: " + broken);

  // Settings from before the call, with an older override to replace and an unrelated key that
  // must survive.
  std::filesystem::create_directories(dir.path() / "data");
  std::ofstream(dir.path() / "data" / "settings.json") << R"({"theme":"dark","claudeBinaryOverride":"/older"})";
  const auto chosen = fake_claude(dir.path() / "tools" / "claude-2.1.100", "echo 2.1.100", "echo '{\"loggedIn\":true}'");
  // 2.1.100 is below the minimum of 2.1.120, yet the save succeeds: the override must be a working
  // CLI, not a supported one. The shortfall is only reported in `support`.
  auto saved = run_task(set_claude_binary_override_in(cache, *project_context, chosen, context(registry.url())));
  ASSERT_TRUE(saved.has_value()) << saved.error();
  EXPECT_EQ(json::encode_text(saved->support),
            R"({"kind":"outdated","reason":"Detected v2.1.100, minimum supported is v2.1.120 (latest v2.1.130)."})");
  // The whole document is written; every other setting is kept.
  const auto document = json::parse(qz::testing::read_text_file(dir.path() / "data" / "settings.json"));
  ASSERT_TRUE(document.has_value());
  EXPECT_EQ(*document->find("theme"), json::Value("dark"));
  EXPECT_EQ(*document->find("claudeBinaryOverride"), json::Value(chosen));
  EXPECT_EQ(binary_path(), chosen);
  // Masking with perms::all leaves the nine read, write and execute bits, so the comparison
  // demands exactly 0600 even though the file already existed with the stream's default mode.
  EXPECT_EQ(std::filesystem::status(dir.path() / "data" / "settings.json").permissions() &
                std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

  // The C calls behind the check would stop at a NUL and judge `chosen`
  // while `chosen\0junk` got saved: refused with the command's own text.
  const std::string before_nul = qz::testing::read_text_file(dir.path() / "data" / "settings.json");
  // The NUL is appended as a one-character string because a literal such as "\0junk" would be
  // converted as a C string and end before its first character.
  const std::string with_nul = chosen + std::string(1, '\0') + "junk";
  EXPECT_EQ(run_task(set_claude_binary_override_in(cache, *project_context, with_nul, context(registry.url()))).error(),
            "No valid Claude binary found at: " + with_nul);
  EXPECT_EQ(qz::testing::read_text_file(dir.path() / "data" / "settings.json"), before_nul);

  // The override is tried before detection from now on.
  fake_claude(bin("claude"), "echo 2.1.130", "echo '{\"loggedIn\":false}'");
  // `bin/claude` is newer and would be detected, so getting `chosen` back proves the override's
  // precedence.
  EXPECT_EQ(run_task(check_claude_status_in(cache, context(registry.url()))).binary_path, chosen);
  // ...and a broken one falls back to detection.
  std::filesystem::remove(chosen);
  EXPECT_EQ(run_task(check_claude_status_in(cache, context(registry.url()))).binary_path, bin("claude").string());
}

// The binary itself is valid here, so the failure comes from the settings file alone. The stored
// path must not move to a binary whose override could not be saved.
TEST_F(CliStatusCommandsTest, OverrideWithUnreadableSettingsKeepsState) {
  std::filesystem::create_directories(dir.path() / "data");
  std::ofstream(dir.path() / "data" / "settings.json") << "{broken";
  remember_binary_path("/kept");
  const auto chosen = fake_claude(dir.path() / "tools" / "claude", "echo 2.1.120", "echo '{\"loggedIn\":true}'");
  auto result = run_task(set_claude_binary_override_in(cache, *project_context, chosen, context(registry.url())));
  ASSERT_FALSE(result.has_value());
  // The load's own text, with nothing before it.
  EXPECT_EQ(result.error(), "key must be a string at line 1 column 2");
  EXPECT_EQ(binary_path(), "/kept");
}

// Codex takes no cache, so each call detects the script afresh and a rewritten one takes effect at
// once.
TEST_F(CliStatusCommandsTest, CodexChecks) {
  EXPECT_EQ(json::encode_text(run_task(check_codex_status_in(context(registry.url())))),
            R"({"installed":false,"version":null,"parsed_version":null,"binary_path":null,"authenticated":false})");
  const auto path = write_script(dir.path() / "other-bin" / "codex",
                                 "case \"$1\" in\n  --version) echo 'codex-cli 0.46.0';;\n  login) /bin/sleep 30;;\nesac\n");
  // `login` sleeps past the 400ms limit, and the timeout becomes `authenticated` false within a
  // complete record rather than an error.
  const auto status = run_task(check_codex_status_in(context(registry.url(), 400ms)));
  EXPECT_EQ(json::encode_text(status), R"({"installed":true,"version":"codex-cli 0.46.0","parsed_version":"0.46.0",)"
                                       R"("binary_path":")" + path + R"(","authenticated":false})");
  // This script prints nothing and exits with 0, so the sign-in verdict rests on the exit code and
  // not on any output.
  write_script(dir.path() / "other-bin" / "codex", "exit 0\n");
  EXPECT_TRUE(run_task(check_codex_status_in(context(registry.url()))).authenticated);
}

}  // namespace
}  // namespace qz::commands
