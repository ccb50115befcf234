/*
 * Checks three steps of probing the CLI, mostly as tables of input and expected answer: taking a
 * version out of `--version` text, judging a parsed version against the newest release, and
 * reading the reply of the login query. The verdict is compared as encoded JSON, so the wording of
 * each reason is pinned along with the decision. The inputs are literal strings and flags handed
 * straight to the functions.
 */
#include "agents/claude_code/cli_checks.hpp"

#include "core/json/codec.hpp"

namespace qz::agents::claude_code {
namespace {

std::string support_json(const ClaudeCliStatus& status) { return json::encode_text(status.support); }

// The version verdict against the newest release, and without one.
TEST(ClaudeVersionVerdict, Table) {
  struct Case {
    const char* installed;
    std::optional<const char*> latest;
    // The expected minimum trails the newest release by ten patch numbers and stops at zero:
    // 2.1.130 gives 2.1.120, and 2.0.5 gives 2.0.0. Both rows without a newest release expect
    // 2.1.116.
    const char* minimum;
    std::string support;
  };
  // A pre-release sorts below its release, so 2.1.120-beta.1 is outdated although its three
  // numbers equal the minimum. A version ahead of the newest release is `unknown` rather than
  // `supported`, with different wording for a higher minor and a higher major number.
  const Case cases[] = {
      {"2.1.120", "2.1.130", "2.1.120", R"({"kind":"supported"})"},
      {"2.1.119", "2.1.130", "2.1.120",
       R"({"kind":"outdated","reason":"Detected v2.1.119, minimum supported is v2.1.120 (latest v2.1.130)."})"},
      {"2.0.99", "2.1.130", "2.1.120",
       R"({"kind":"outdated","reason":"Detected v2.0.99, minimum supported is v2.1.120 (latest v2.1.130)."})"},
      {"2.2.0", "2.1.130", "2.1.120",
       R"({"kind":"unknown","reason":"Detected v2.2.0, which is ahead of the latest known release v2.1.130. Proceeding optimistically."})"},
      {"3.0.0", "2.1.130", "2.1.120",
       R"({"kind":"unknown","reason":"Detected v3.0.0, which is newer than the latest known release v2.1.130. Proceeding optimistically."})"},
      {"1.9.9", "2.1.130", "2.1.120",
       R"({"kind":"outdated","reason":"Detected v1.9.9, but the supported major release is v2.x. Latest is v2.1.130."})"},
      {"2.1.120-beta.1", "2.1.130", "2.1.120",
       R"({"kind":"outdated","reason":"Detected v2.1.120-beta.1, minimum supported is v2.1.120 (latest v2.1.130)."})"},
      {"2.0.0", "2.0.5", "2.0.0", R"({"kind":"supported"})"},
      {"2.1.115", std::nullopt, "2.1.116",
       R"j({"kind":"outdated","reason":"Detected v2.1.115; minimum verified version is v2.1.116. (Could not reach the npm registry to confirm latest.)"})j"},
      {"2.1.116", std::nullopt, "2.1.116",
       "{\"kind\":\"unknown\",\"reason\":\"Could not reach the npm registry to verify the latest CLI version. "
       "Proceeding optimistically \xE2\x80\x94 stream-json will be probed at session start.\"}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.installed);
    ClaudeCliStatus status;
    std::optional<SemanticVersion> latest;
    if (c.latest) latest = parse_semantic_version(*c.latest);
    judge_claude_version(status, *parse_semantic_version(c.installed), latest);
    EXPECT_EQ(status.min_supported_version, std::optional<std::string>(c.minimum));
    EXPECT_EQ(status.latest_version, c.latest ? std::optional<std::string>(*c.latest) : std::nullopt);
    EXPECT_EQ(support_json(status), c.support);
  }
}

// The version may be the first word or follow a one-word program name, and outer blanks and a
// leading `v` are dropped. As the third word it is not found, and the answer is empty.
TEST(ClaudeVersionOutput, Parsing) {
  EXPECT_EQ(parse_claude_version_output("claude-code 2.1.116"), "2.1.116");
  EXPECT_EQ(parse_claude_version_output("  v2.1.116\n"), "2.1.116");
  EXPECT_EQ(parse_claude_version_output("2.1.116 (Claude Code)"), "2.1.116");
  EXPECT_EQ(parse_claude_version_output("Claude Code 2.1.116"), std::nullopt);
}

// The exit status decides only when a login is reported: `false` is accepted after either exit,
// while `true` after a failed exit is an error.
TEST(ClaudeAuthStatusOutput, Interpretation) {
  struct Case {
    bool exited_ok;
    const char* output;
    std::optional<AuthAnswer> answer;
    // Compared only in rows without an answer.
    const char* error;
  };
  const char* invalid = "`claude auth status --json` returned invalid JSON";
  // The reply must be exactly one object with one boolean `loggedIn`. A quoted "true", a missing
  // or repeated key, an array, empty output and trailing text all give the same error.
  const Case cases[] = {
      {true, R"({"loggedIn":true,"email":"a@b.c"})", AuthAnswer::kSignedIn, ""},
      {true, R"( {"loggedIn":true} )", AuthAnswer::kSignedIn, ""},
      {true, R"({"loggedIn":false})", AuthAnswer::kNotSignedIn, ""},
      {false, R"({"loggedIn":false})", AuthAnswer::kNotSignedIn, ""},
      {false, R"({"loggedIn":true})", std::nullopt,
       "`claude auth status --json` reported a login but exited unsuccessfully"},
      {true, R"({"loggedIn":"true"})", std::nullopt, invalid},
      {true, "{}", std::nullopt, invalid},
      {true, "[true]", std::nullopt, invalid},
      {true, "", std::nullopt, invalid},
      {true, R"({"loggedIn":true} more)", std::nullopt, invalid},
      {true, R"({"loggedIn":true,"loggedIn":true})", std::nullopt, invalid},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.output);
    auto result = interpret_auth_status_output(c.exited_ok, c.output);
    if (c.answer) {
      ASSERT_TRUE(result.has_value()) << result.error();
      EXPECT_EQ(*result, *c.answer);
    } else {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error(), c.error);
    }
  }
}

}  // namespace
}  // namespace qz::agents::claude_code
