// The checks: the pure verdicts, real /bin/sh children and probes against a
// loopback server.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "core/runtime/runtime.hpp"
#include "fakes/fake_provider.hpp"
#include "preflight/verification/api_probe.hpp"
#include "preflight/verification/shell_check.hpp"
#include "preflight/verification/value_checks.hpp"
#include "preflight/verification/verify_capability.hpp"
#include "support/block_on.hpp"
#include "support/scoped_temp_dir.hpp"

namespace qz::preflight {
namespace {

using ::testing::HasSubstr;
using Kind = CheckOutcome::Kind;

// Each case feeds the same streams, stdout `ok` with blanks around it and stderr `boom`, so the
// rule and the exit code alone decide the outcome. The anchored `^ok$` passes because the output
// is trimmed first.
TEST(CheckVerdicts, CommandOutputRules) {
  struct Case {
    std::optional<std::string> rule;
    int exit_code;
    CheckOutcome expected;
  };
  const std::string arrow = "`c` \xE2\x86\x92 ok";
  // Outer blanks and one pair of quotes around the pattern are removed. A rule without a pattern,
  // or with a capital `S`, is not recognised and is ignored, leaving the exit code to decide. A
  // non-zero exit is settled before the pattern is looked at, so even the broken `(` gives a plain
  // failure there.
  const std::vector<Case> cases = {
      {std::nullopt, 0, CheckOutcome::pass(arrow)},
      {"stdout matches ^ok$", 0, CheckOutcome::pass(arrow)},
      {"  stdout matches 'ok'  ", 0, CheckOutcome::pass(arrow)},
      {"stdout matches \"ok\"", 0, CheckOutcome::pass(arrow)},
      {"stdout matches ^no$", 0, CheckOutcome::failed("`c` ran but output didn't match expected pattern: got \"ok\"")},
      {"stdout matches", 0, CheckOutcome::pass(arrow)},
      {"Stdout matches ^no$", 0, CheckOutcome::pass(arrow)},
      {"stdout matches ok", 3, CheckOutcome::failed("`c` exited 3 (stderr: boom)")},
      {"stdout matches (", 1, CheckOutcome::failed("`c` exited 1 (stderr: boom)")},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(evaluate_command_output("c", c.rule, c.exit_code, "  ok\n", "boom\n"), c.expected)
        << c.rule.value_or("-");
  }
  // With exit code 0 the same pattern does get compiled. The result is an error, not a failure:
  // the check is at fault, not the tool.
  const auto bad = evaluate_command_output("c", "stdout matches (", 0, "ok", "");
  EXPECT_EQ(bad.kind, Kind::kError);
  EXPECT_THAT(bad.text, ::testing::StartsWith("invalid success_when regex: "));
  // Look-around is not of the RE2 family: the pattern does not compile.
  EXPECT_EQ(evaluate_command_output("c", "stdout matches (?=o)k", 0, "ok", "").kind, Kind::kError);
}

TEST(CheckVerdicts, ValuesStatusesAndProbeUrls) {
  const std::optional<ValueValidation> sk = ValueValidation(RegexRule{"^sk-", std::nullopt, std::nullopt});
  const std::optional<ValueValidation> broken = ValueValidation(RegexRule{"(", std::nullopt, std::nullopt});
  EXPECT_EQ(check_env_var_present("K", nullptr, sk), CheckOutcome::failed("$K is not set"));
  // A value that is not valid UTF-8 is treated as if the variable were not set.
  EXPECT_EQ(check_env_var_present("K", "\xFF", sk), CheckOutcome::failed("$K is not set"));
  EXPECT_EQ(check_env_var_present("K", "", sk), CheckOutcome::failed("$K is set but empty"));
  EXPECT_EQ(check_env_var_present("K", "pk-1", sk), CheckOutcome::failed("$K doesn't match the expected format"));
  // A rule of an unknown kind adds no condition, so being set is enough.
  EXPECT_EQ(check_env_var_present("K", "pk-1", ValueValidation(UnsupportedRule{})), CheckOutcome::pass("$K is set"));
  EXPECT_EQ(check_stored_secret(std::nullopt, sk), CheckOutcome::failed("No value has been entered yet"));
  EXPECT_EQ(check_stored_secret("", sk), CheckOutcome::failed("The stored value is empty"));
  // A pattern that does not compile counts as a mismatch here, unlike in a command's success rule,
  // where it is an error.
  EXPECT_EQ(check_stored_secret("sk-1", broken),
            CheckOutcome::failed("The stored value doesn't match the expected format"));
  EXPECT_EQ(check_stored_secret("sk-1", sk), CheckOutcome::pass("Stored and matches expected format"));

  EXPECT_EQ(check_probe_status(204, "status == 204"), CheckOutcome::pass("HTTP 204"));
  // An explicit rule goes before the usual reading of 401 as a rejected credential. Outer blanks
  // and a plus sign are accepted.
  EXPECT_EQ(check_probe_status(401, " status == +401 "), CheckOutcome::pass("HTTP 401"));
  EXPECT_EQ(check_probe_status(401, std::nullopt),
            CheckOutcome::failed("Auth rejected (HTTP 401). Re-check the value."));
  // Missing blanks, hexadecimal, a number too large for a status and a negative one each void the
  // rule, and the probe falls back to expecting 200.
  for (const char* ignored : {"status==204", "status == 0x1", "status == 70000", "status == -4"}) {
    EXPECT_EQ(check_probe_status(204, ignored), CheckOutcome::failed("Expected HTTP 200 but server replied 204"))
        << ignored;
  }

  // The URL already has a query, so the parameter joins with `&`. The value is percent-encoded; a
  // raw `&` in it would start another parameter.
  EXPECT_EQ(build_probe_url("https://h/p?x=1", "query_param:k", "a b&"), "https://h/p?x=1&k=a%20b%26");
  // Encoding works on bytes, so one two-byte character becomes two escapes.
  EXPECT_EQ(build_probe_url("https://h/p", "query_param:k", "\xC3\xA9"), "https://h/p?k=%C3%A9");
  EXPECT_EQ(build_probe_url("https://h/p", "query_param:k", std::nullopt), "https://h/p");
  // Only the query_param scheme touches the URL; a bearer credential leaves it unchanged.
  EXPECT_EQ(build_probe_url("https://h/p", "bearer", "s"), "https://h/p");
}

// A model provider's key from the settings goes only to that provider's own
// host, over https.
TEST(CheckVerdicts, SettingsKeysStayWithTheirProvider) {
  // Unsets the override for this test, so the verdicts do not depend on the environment it runs
  // in.
  qz::testing::ScopedEnv no_override{"QUILLARBOR_PROVIDER_API_BASE", std::nullopt};
  ManifestCapability anthropic;
  anthropic.id = "PREFLIGHT-ANTHROPIC-API-KEY";
  anthropic.catalog_ref = "anthropic.api_key";
  EXPECT_TRUE(settings_key_may_reach(anthropic, "https://api.anthropic.com/v1/models"));
  // In order: the right host without TLS, a host that merely begins with the right name, the right
  // URL inside a query, and another provider's host. A prefix or substring comparison would let
  // the second or third through.
  for (const char* elsewhere : {"http://api.anthropic.com/v1/models", "https://api.anthropic.com.evil.example/v1",
                                "https://evil.example/?u=https://api.anthropic.com/", "https://api.openai.com/v1"}) {
    EXPECT_FALSE(settings_key_may_reach(anthropic, elsewhere)) << elsewhere;
  }
  ManifestCapability other;
  other.id = "token";
  other.catalog_ref = "demo.token";
  // A capability that names no provider gets no settings key, even for a provider's real host.
  EXPECT_FALSE(settings_key_may_reach(other, "https://api.anthropic.com/v1/models"));
  // The id alone is enough to tie a capability to its provider; the catalog reference is still
  // `demo.token`.
  other.id = "openai";
  EXPECT_TRUE(settings_key_may_reach(other, "https://api.openai.com/v1/models"));
}

class LiveChecks : public ::testing::Test {
 protected:
  template <class T>
  T run(boost::asio::awaitable<T> task) {
    // Blocks the test thread until the coroutine finishes on the runtime's threads.
    return qz::testing::block_on(runtime_->executor(), std::move(task));
  }
  std::unique_ptr<rt::Runtime> runtime_ = rt::Runtime::start(2);
};

TEST_F(LiveChecks, ShellChecksRunRealChildren) {
  EXPECT_EQ(run(run_shell_check("echo ok", std::nullopt, 5000)), CheckOutcome::pass("`echo ok` \xE2\x86\x92 ok"));
  // The exit code is reported although a stdout rule was given, and stdout is empty here.
  EXPECT_EQ(run(run_shell_check("echo bad >&2; exit 3", "stdout matches .", 5000)),
            CheckOutcome::failed("`echo bad >&2; exit 3` exited 3 (stderr: bad)"));
  // The shell kills itself with signal 9, reported as 128 + 9 = 137.
  EXPECT_EQ(run(run_shell_check("kill -9 $$", std::nullopt, 5000)),
            CheckOutcome::failed("`kill -9 $$` exited 137 (stderr: )"));
  // The shell itself starts and then exits non-zero because the tool is absent, so this is a
  // failed check, not an error in running it.
  EXPECT_EQ(run(run_shell_check("exec /nonexistent/tool", std::nullopt, 5000)).kind, Kind::kFail);
}

// At its limit the check ends the whole session, a backgrounded grandchild
// included, before it answers.
TEST_F(LiveChecks, TimedOutCheckLeavesNothingRunning) {
  qz::testing::ScopedTempDir dir;
  const auto pid_file = dir.path() / "pid";
  // `$!` is the pid of the background sleep, saved for the look-up below. `wait` keeps the shell
  // alive past the limit.
  const std::string command = "sleep 30 & echo $! > " + pid_file.string() + "; wait";
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(run(run_shell_check(command, std::nullopt, 300)),
            CheckOutcome::error("Command timed out after 300 ms: " + command));
  // Well under the 30 seconds of the sleep, so the answer cannot have waited for it to end.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
  pid_t grandchild = 0;
  std::ifstream(pid_file) >> grandchild;
  ASSERT_GT(grandchild, 0);
  // Gone, or a zombie waiting for its reaper: in no case still sleeping.
  std::string stat;
  // The entry disappears once the process is reaped; the line then stays empty, which counts as
  // gone.
  std::getline(std::ifstream("/proc/" + std::to_string(grandchild) + "/stat"), stat);
  // The state follows the command name in parentheses. Searching for the last `)` copes with names
  // that contain one: `123 (sleep) Z 1` gives `Z`.
  const auto state = stat.empty() ? std::string("gone") : stat.substr(stat.rfind(')') + 2, 1);
  EXPECT_THAT(state, ::testing::AnyOf("gone", "Z", "X"));
}

TEST_F(LiveChecks, ProbesSendTheCredentialOnceAndFollowNoRedirect) {
  using qz::testing::ProviderAnswer;
  std::uint16_t port = 0;
  // The handler takes the port by reference because it is known only after the server is
  // constructed. It must be assigned before the first request, or the redirect would point at port
  // 0.
  qz::testing::FakeProvider server([&port](const qz::testing::ProviderRequest& request) {
    if (request.path.starts_with("/moved")) {
      ProviderAnswer answer = ProviderAnswer::json(302, "", "Found");
      // Same server under another host name, so the redirect leaves the original host while its
      // arrival can still be recorded.
      answer.headers.push_back("Location: http://localhost:" + std::to_string(port) + "/elsewhere");
      return answer;
    }
    if (request.path.starts_with("/q")) return ProviderAnswer::json(204, "", "No Content");
    if (request.path == "/elsewhere") return ProviderAnswer::json(200, "{}");
    // Any other path answers by whether an Authorization header came along, which makes the bearer
    // cases visible in the status.
    return ProviderAnswer::json(request.header("Authorization") ? 200 : 401, "{}");
  });
  port = server.port();
  const std::string base = "http://127.0.0.1:" + std::to_string(port);

  ApiProbeCheck moved;
  moved.url = base + "/moved";
  moved.auth = "x_api_key";
  // With a credential attached, the 302 is the final answer and is judged against the default 200.
  EXPECT_EQ(run(run_api_probe(moved, "secret-1")), CheckOutcome::failed("Expected HTTP 200 but server replied 302"));
  // Gives an unwanted second request time to arrive before the count is taken.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ASSERT_EQ(server.requests().size(), 1U);
  EXPECT_EQ(server.requests()[0].header("x-api-key"), "secret-1");
  // Without a credential the redirect is followed.
  moved.auth.reset();
  // The secret is still passed in, but without an auth scheme it is not used, so the probe counts
  // as having no credential.
  EXPECT_EQ(run(run_api_probe(moved, "secret-1")), CheckOutcome::pass("HTTP 200"));
  EXPECT_EQ(server.last_request().path, "/elsewhere");

  ApiProbeCheck query;
  // Lower case on purpose: the server must see `HEAD`.
  query.method = "head";
  query.url = base + "/q?x=1";
  query.auth = "query_param:k";
  query.success_when = "status == 204";
  EXPECT_EQ(run(run_api_probe(query, "a b&")), CheckOutcome::pass("HTTP 204"));
  EXPECT_EQ(server.last_request().path, "/q?x=1&k=a%20b%26");
  EXPECT_EQ(server.last_request().method, "HEAD");

  ApiProbeCheck bearer;
  bearer.url = base + "/api";
  bearer.auth = "bearer";
  // With no secret the bearer probe still goes out, without the header, and the server's 401
  // decides.
  EXPECT_EQ(run(run_api_probe(bearer, std::nullopt)),
            CheckOutcome::failed("Auth rejected (HTTP 401). Re-check the value."));
  EXPECT_EQ(run(run_api_probe(bearer, "t")), CheckOutcome::pass("HTTP 200"));
  EXPECT_EQ(server.last_request().header("Authorization"), "Bearer t");
  // An unsupported method is an error even though the same probe has just passed.
  bearer.method = "PATCH";
  EXPECT_EQ(run(run_api_probe(bearer, "t")), CheckOutcome::error("unsupported HTTP method: PATCH"));

  ApiProbeCheck stalled;
  qz::testing::FakeProvider silent(ProviderAnswer::stalled());
  stalled.url = "http://127.0.0.1:" + std::to_string(silent.port()) + "/";
  stalled.timeout_ms = 200;
  // The server accepts but stalls, so the probe's own limit has to end the wait.
  EXPECT_EQ(run(run_api_probe(stalled, std::nullopt)), CheckOutcome::error("Request timed out after 200 ms"));
}

// An unknown kind is reported, never run; a check's text lands in message or
// error by its kind.
TEST_F(LiveChecks, VerifyCapabilityBuildsTheStatusRow) {
  ManifestCapability capability;
  capability.id = "home";
  capability.catalog_ref = "demo.home";
  // Needs HOME to be set in the environment the tests run in. No validation rule is given, so any
  // non-empty value passes.
  capability.verification = EnvVarCheck{"HOME", std::nullopt};
  auto status = run(verify_capability("/p", capability));
  EXPECT_EQ(status.state, CapabilityState::kSatisfied);
  EXPECT_EQ(status.message, "$HOME is set");
  EXPECT_EQ(status.catalog_ref, "demo.home");
  EXPECT_FALSE(status.error);
  capability.verification = UnsupportedCheck{};
  status = run(verify_capability("/p", capability));
  // The row has no separate state for a check that could not run: it is stored as missing, and the
  // filled error field tells it apart.
  EXPECT_EQ(status.state, CapabilityState::kMissing);
  EXPECT_EQ(status.error, "verification kind not implemented in this Quillarbor version");
  EXPECT_FALSE(status.message);
}

}  // namespace
}  // namespace qz::preflight
