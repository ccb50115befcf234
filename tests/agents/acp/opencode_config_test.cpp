// The isolated runtime of a managed OpenCode session: the fixed permission
// policy, the route checks, provider matching, the ambient auth filter, the
// tree in the isolation root and the 27 assignments in their order.

#include "agents/acp/opencode_config.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "core/json/parse.hpp"
#include "core/json/writer.hpp"
#include "support/result_matchers.hpp"
#include "support/scoped_temp_dir.hpp"
#include "support/text_file.hpp"

namespace qz::agents::acp {
namespace {

using qz::testing::HasError;
using qz::testing::HasValue;
using qz::testing::IsOk;
using settings::OpenCodeProviderConfig;

// The document's text up to the first copy of the permission policy; the test appends the policy
// and the rest to compare the whole string.
constexpr std::string_view kManagedDocumentHead =
    R"({"default_agent":"quillarbor-managed","permission":)";

OpenCodeProviderConfig runtime_provider(std::string id, std::optional<std::string> base_url, bool enabled = true,
                                std::optional<std::string> key_id = std::nullopt) {
  OpenCodeProviderConfig config;
  config.id = std::move(id);
  config.base_url = std::move(base_url);
  config.api_key_id = std::move(key_id);
  config.enabled = enabled;
  return config;
}

// The route, provider, auth and instructions refusals checked here share this prefix, so the tests
// spell out only the part that differs.
std::string runtime_policy_error(const std::string& message) { return "invalid managed OpenCode runtime policy: " + message; }

// Returns the first entry of that name. A missing name is recorded as a failure and gives an empty
// text, since a function with a return value cannot use the fatal assertions.
std::string runtime_env_value(const EnvPairs& env, std::string_view name) {
  for (const auto& [key, value] : env) {
    if (key == name) return value;
  }
  ADD_FAILURE() << "no " << name;
  return {};
}

// The configuration document's member, compact.
std::string runtime_config_member(const EnvPairs& env, std::string_view member) {
  auto document = json::parse(runtime_env_value(env, "OPENCODE_CONFIG_CONTENT"));
  // A document that does not parse and a member that is missing both end as "<absent>", which no
  // JSON value is written as, so it cannot be mistaken for content.
  const json::Value* value = document ? document->find(member) : nullptr;
  return value != nullptr ? json::to_string(*value) : std::string("<absent>");
}

// Builds real runtimes below a temporary directory. The root itself is not created here, so a test
// can tell whether a refused build wrote anything. auth_ stays empty unless a test sets it, which
// means no ambient auth.
class OpenCodeRuntimeTest : public ::testing::Test {
 protected:
  Result<EnvPairs, OpenCodeConfigError> build(std::optional<std::string> model,
                                              const std::vector<OpenCodeProviderConfig>& providers = {},
                                              std::optional<std::string> effort = std::nullopt,
                                              std::optional<std::string> instructions = std::nullopt) {
    IsolatedRuntimeRequest request{.isolation_root = root(),
                                   .providers = providers,
                                   .model = std::move(model),
                                   .reasoning_effort = std::move(effort),
                                   .ambient_auth_path = auth_,
                                   .instructions = std::move(instructions)};
    return build_isolated_runtime_policy(request);
  }
  // One level below the temporary directory, which leaves room beside the root for files that must
  // stay outside it.
  [[nodiscard]] std::filesystem::path root() const { return dir_.path() / "root"; }

  qz::testing::ScopedTempDir dir_;
  std::optional<std::filesystem::path> auth_;
};

// The policy is one fixed text; its parsed rules are all "ask".
TEST(OpenCodeRuntimePolicy, PermissionTextIsFixed) {
  // The length and the ending pin the text without repeating it, so an edit to the policy has to
  // be made knowingly here as well.
  EXPECT_EQ(kManagedPermissionPolicy.size(), 290u);
  EXPECT_TRUE(kManagedPermissionPolicy.ends_with(R"("**":"ask"})"));
  auto parsed = json::parse(kManagedPermissionPolicy);
  ASSERT_TRUE(parsed.has_value());
  ASSERT_EQ(parsed->as_object()->size(), 19u);
  // Each rule is checked by itself, so a failure names the rule that is not "ask".
  for (const auto& [rule, decision] : *parsed->as_object()) EXPECT_EQ(decision, json::Value("ask")) << rule;
}

TEST(OpenCodeRuntimePolicy, RouteChecks) {
  const std::string blank = "a managed OpenCode route must freeze an explicit provider/model";
  // Three stages are told apart. No route or only blanks, U+00A0 included, counts as no choice; a
  // text without a slash is a syntax error; a slash with an empty side or with blanks at the outer
  // ends is an invalid identity. The blanks are refused, not trimmed.
  const std::vector<std::pair<std::optional<std::string>, std::string>> refused = {
      {std::nullopt, blank},
      {" \n\u00A0", blank},
      {"gpt-5", "managed OpenCode model `gpt-5` must use provider/model syntax"},
      {" p/m", "managed OpenCode model ` p/m` has an invalid provider/model identity"},
      {"p/m ", "managed OpenCode model `p/m ` has an invalid provider/model identity"},
      {"/m", "managed OpenCode model `/m` has an invalid provider/model identity"},
      {"p/", "managed OpenCode model `p/` has an invalid provider/model identity"},
  };
  for (const auto& [route, message] : refused) {
    SCOPED_TRACE(route.value_or("<none>"));
    EXPECT_THAT(validate_managed_route(route), HasError(runtime_policy_error(message)));
  }
  // The provider ends at the first slash: "openrouter/vendor/model" gives "openrouter", and the
  // model may contain further slashes.
  EXPECT_THAT(validate_managed_route("openrouter/vendor/model"), HasValue(std::string_view("openrouter")));
}

// A built-in route without configurations or auth: the tree, "{}" as auth
// and the 27 assignments in order, the document without `provider`.
TEST_F(OpenCodeRuntimeTest, BuiltInRouteGivesTheTreeAndTheAssignmentsInOrder) {
  auto env = build("anthropic/claude-x");
  ASSERT_THAT(env, IsOk());
  const auto path = [this](const char* entry) { return (root() / entry).string(); };
  // The pairs are compared by position: 16 here, the configuration document at index 16, then 10
  // in the tail, 27 in all. A new assignment shifts the indexes used below.
  const EnvPairs expected_head = {
      {"QUILLARBOR_MANAGED_ORCHESTRATION", "1"},     {"OPENCODE_DISABLE_PROJECT_CONFIG", "1"},
      {"OPENCODE_PURE", "1"},                        {"OPENCODE_DISABLE_LSP_DOWNLOAD", "1"},
      {"OPENCODE_DISABLE_AUTOUPDATE", "1"},          {"OPENCODE_DISABLE_CLAUDE_CODE", "1"},
      {"OPENCODE_TEST_HOME", path("home")},          {"XDG_CONFIG_HOME", path("xdg-config")},
      {"XDG_DATA_HOME", path("xdg-data")},           {"XDG_STATE_HOME", path("xdg-state")},
      {"XDG_CACHE_HOME", path("xdg-cache")},         {"OPENCODE_CONFIG", path("opencode.json")},
      {"OPENCODE_CONFIG_DIR", path("config-dir")},   {"OPENCODE_TEST_MANAGED_CONFIG_DIR", path("managed-config-dir")},
      {"OPENCODE_DB", path("opencode.db")},          {"OPENCODE_AUTH_CONTENT", "{}"}};
  // The policy is passed a second time outside the document. For git, the system configuration is
  // switched off and the global one points at a file in the tree, so the user's own git settings
  // do not reach the session.
  const EnvPairs expected_tail = {
      {"OPENCODE_PERMISSION", std::string(kManagedPermissionPolicy)},
      {"GIT_CONFIG_NOSYSTEM", "1"},
      {"GIT_CONFIG_GLOBAL", path("git-global-config")},
      {"GIT_TERMINAL_PROMPT", "0"},
      {"GIT_OPTIONAL_LOCKS", "0"},
      {"GIT_NO_LAZY_FETCH", "1"},
      {"GIT_NO_REPLACE_OBJECTS", "1"},
      {"GIT_ATTR_NOSYSTEM", "1"},
      {"GIT_PAGER", ""},
      {"PAGER", ""}};
  // Has to be fatal, because the index and the iterator ranges below rely on 27 entries.
  ASSERT_EQ(env->size(), 27u);
  EXPECT_EQ(EnvPairs(env->begin(), env->begin() + 16), expected_head);
  EXPECT_EQ((*env)[16].first, "OPENCODE_CONFIG_CONTENT");
  EXPECT_EQ(EnvPairs(env->begin() + 17, env->end()), expected_tail);

  const std::string policy(kManagedPermissionPolicy);
  // The whole text is compared, so member order counts. Policy and model both appear twice, at the
  // top level and inside the agent, and both copies have to agree.
  EXPECT_EQ((*env)[16].second,
            std::string(kManagedDocumentHead) + policy +
                R"(,"agent":{"quillarbor-managed":{"description":"Quillarbor backend-governed orchestration agent",)"
                R"("mode":"primary","permission":)" +
                policy + R"(,"model":"anthropic/claude-x"}},"mcp":{},"plugin":[],"model":"anthropic/claude-x"})");

  for (const char* folder : {"home", "xdg-config", "xdg-data", "xdg-state", "xdg-cache", "config-dir",
                             "managed-config-dir"}) {
    EXPECT_TRUE(std::filesystem::is_directory(root() / folder)) << folder;
  }
  // OPENCODE_CONFIG names this file, but it stays an empty object; the settings travel in
  // OPENCODE_CONFIG_CONTENT.
  EXPECT_EQ(qz::testing::read_text_file(root() / "opencode.json"), "{}");
  EXPECT_EQ(qz::testing::read_text_file(root() / "git-global-config"), "");
  // The database path is only assigned, not created. The instructions folder is missing because
  // this build was given no instructions.
  EXPECT_FALSE(std::filesystem::exists(root() / "opencode.db"));
  EXPECT_FALSE(std::filesystem::exists(root() / ".quillarbor"));
}

// Effort, custom providers and instructions shape the document.
TEST_F(OpenCodeRuntimeTest, ProviderEntryEffortAndInstructions) {
  // A configuration "local" is addressed by the route provider "quillarbor-local". The key id
  // "opencode.my-proxy" turns into the reference {env:QUILLARBOR_MY_PROXY_KEY}: the leading
  // "opencode." goes, letters become capitals and the hyphen an underscore. The document thus
  // holds a variable's name, not a key.
  const std::vector<OpenCodeProviderConfig> providers = {
      runtime_provider("local", "http://127.0.0.1:1234/v1", true, "opencode.my-proxy"),
      runtime_provider("keyless", "http://127.0.0.1:9/v1")};
  struct Case {
    std::string route;
    std::optional<std::string> effort;
    std::string provider_member;
  };
  // An effort adds a `models` entry for the routed model. A custom provider also needs its package
  // and base URL, while a built-in one gets an entry only for the effort. A blank effort counts as
  // none, so the last case has no `provider` member at all.
  const std::vector<Case> cases = {
      {"quillarbor-local/m1", "high",
       R"({"quillarbor-local":{"npm":"@ai-sdk/openai-compatible","options":{"baseURL":"http://127.0.0.1:1234/v1",)"
       R"("apiKey":"{env:QUILLARBOR_MY_PROXY_KEY}"},"models":{"m1":{"options":{"reasoningEffort":"high"}}}}})"},
      {"quillarbor-keyless/m", std::nullopt,
       R"({"quillarbor-keyless":{"npm":"@ai-sdk/openai-compatible","options":{"baseURL":"http://127.0.0.1:9/v1"}}})"},
      {"anthropic/claude-x", "low", R"({"anthropic":{"models":{"claude-x":{"options":{"reasoningEffort":"low"}}}}})"},
      {"anthropic/claude-x", " ", "<absent>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.route);
    // Each case starts without the tree of the one before, so its result cannot depend on files
    // already there.
    std::filesystem::remove_all(root());
    auto env = build(c.route, providers, c.effort, " \n");
    ASSERT_THAT(env, IsOk());
    EXPECT_EQ(runtime_config_member(*env, "provider"), c.provider_member);
    EXPECT_EQ(runtime_config_member(*env, "instructions"), "<absent>");  // blank instructions
  }

  // The root still holds the tree of the last case, so this also builds over an existing one.
  auto env = build("anthropic/claude-x", {}, std::nullopt, "Stay read-only.");
  ASSERT_THAT(env, IsOk());
  const auto file = root() / ".quillarbor" / "opencode-instructions.md";
  std::string listed;
  // The expected path is escaped by the project's own JSON writer, so the comparison holds for a
  // temporary path with characters that need escaping.
  json::write_escaped_string(listed, file.string());
  EXPECT_EQ(runtime_config_member(*env, "instructions"), "[" + listed + "]");
  EXPECT_EQ(qz::testing::read_text_file(file), "Stay read-only.");
  // The member lookup above says nothing about position; this pins `instructions` directly after
  // `plugin`.
  EXPECT_NE(runtime_env_value(*env, "OPENCODE_CONFIG_CONTENT").find(R"("plugin":[],"instructions":[)"), std::string::npos);
}

TEST_F(OpenCodeRuntimeTest, ProviderMatchingRefusals) {
  struct Case {
    std::string name;
    std::string route;
    std::vector<OpenCodeProviderConfig> providers;
    std::string message;
  };
  // A configuration matches by its own id or, for a custom provider, by its id behind
  // "quillarbor-". Route "quillarbor-x" therefore meets both "x" and "quillarbor-x" and is
  // ambiguous. A disabled entry counts as absent, and "X" does not match "x".
  const std::vector<Case> cases = {
      {"two for one built-in", "openai/gpt", {runtime_provider("openai", std::nullopt), runtime_provider("openai", std::nullopt)},
       "multiple enabled provider configurations match managed route `openai`"},
      {"custom and built-in spelling", "quillarbor-x/m",
       {runtime_provider("x", "http://127.0.0.1:1/v1"), runtime_provider("quillarbor-x", std::nullopt)},
       "multiple enabled provider configurations match managed route `quillarbor-x`"},
      {"custom not configured", "quillarbor-x/m", {runtime_provider("y", "http://127.0.0.1:1/v1")},
       "managed custom provider `quillarbor-x` is not uniquely configured and enabled"},
      {"custom disabled", "quillarbor-x/m", {runtime_provider("x", "http://127.0.0.1:1/v1", false)},
       "managed custom provider `quillarbor-x` is not uniquely configured and enabled"},
      {"case matters", "quillarbor-X/m", {runtime_provider("x", "http://127.0.0.1:1/v1")},
       "managed custom provider `quillarbor-X` is not uniquely configured and enabled"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_THAT(build(c.route, c.providers), HasError(runtime_policy_error(c.message)));
  }
  EXPECT_FALSE(std::filesystem::exists(root()));  // refused before anything was written
  // A disabled duplicate does not count; a built-in provider needs no configuration.
  EXPECT_THAT(build("openai/gpt", {runtime_provider("openai", std::nullopt), runtime_provider("openai", std::nullopt, false)}), IsOk());
}

TEST_F(OpenCodeRuntimeTest, AmbientAuthPassesOnlyTheRouteProviderEntry) {
  auth_ = dir_.path() / "auth.json";
  struct Case {
    std::string file;
    std::string content;
  };
  // The first case keeps the anthropic entry unchanged and drops openai, which the route does not
  // use. In the others the right provider is present, but its type "wellknown", or an entry that
  // is not an object, is left out. The result is then "{}" and not an error.
  const std::vector<Case> cases = {
      {R"({"openai":{"type":"api","key":"o"},"anthropic":{"type":"oauth","refresh":"r"}})",
       R"({"anthropic":{"type":"oauth","refresh":"r"}})"},
      {R"({"anthropic":{"type":"wellknown","key":"k"},"openai":{"type":"api","key":"o"}})", "{}"},
      {R"({"anthropic":"api"})", "{}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    // Opening the stream truncates the file, so each case replaces the one before, and the
    // temporary closes before the build reads it.
    std::ofstream(*auth_) << c.file;
    auto env = build("anthropic/claude-x");
    ASSERT_THAT(env, IsOk());
    EXPECT_EQ(runtime_env_value(*env, "OPENCODE_AUTH_CONTENT"), c.content);
  }
  // Valid JSON of the wrong shape is an error, unlike a wrong entry inside an object, which is
  // only dropped.
  std::ofstream(*auth_) << "[1]";
  EXPECT_THAT(build("anthropic/claude-x"),
              HasError(runtime_policy_error("ambient OpenCode auth at " + auth_->string() +
                                                           " must be a JSON object")));
  std::ofstream(*auth_) << "{oops";
  auto invalid = build("anthropic/claude-x");
  ASSERT_FALSE(invalid.has_value());
  // Only the beginning is compared, because the rest is the parser's own wording.
  EXPECT_THAT(invalid.error().message, ::testing::StartsWith("ambient OpenCode auth at " + auth_->string() +
                                                             " is invalid JSON: "));

  std::filesystem::remove(*auth_);
  EXPECT_THAT(build("anthropic/claude-x"), IsOk());  // a missing file is no auth
  // A directory at the path exists but cannot be read as a file, so it must not pass for missing
  // auth. The error kind expected for this failed read is kWrite.
  std::filesystem::create_directory(*auth_);          // present but unreadable
  auto unreadable = build("anthropic/claude-x");
  ASSERT_FALSE(unreadable.has_value());
  EXPECT_EQ(unreadable.error().kind, OpenCodeConfigError::Kind::kWrite);
  EXPECT_THAT(unreadable.error().message, ::testing::StartsWith("could not read ambient OpenCode auth at " +
                                                                auth_->string() + ": "));
}

// A link at the instructions folder or file is refused, and what it points
// at stays as it was.
TEST_F(OpenCodeRuntimeTest, InstructionsThroughALinkAreRefused) {
  // A sibling of the root, so a link to it leads out of the isolation root. The file in it has the
  // same name as the managed one and would be overwritten if the link were followed.
  const auto outside = dir_.path() / "outside";
  std::filesystem::create_directories(outside);
  std::ofstream(outside / "opencode-instructions.md") << "mine";

  std::filesystem::create_directories(root());
  // The link has to stand before the build, which then finds the folder's name already taken. The
  // instructions are not blank, since blank ones would leave nothing to write.
  std::filesystem::create_directory_symlink(outside, root() / ".quillarbor");
  EXPECT_THAT(build("a/b", {}, std::nullopt, "text"),
              HasError(runtime_policy_error("managed instructions directory escaped the isolation root")));

  // Removes the link itself and not its target, so the outside folder is still there for the
  // second half.
  std::filesystem::remove(root() / ".quillarbor");
  // A real folder now, so the directory check passes and the check of the file is reached.
  std::filesystem::create_directories(root() / ".quillarbor");
  std::filesystem::create_symlink(outside / "opencode-instructions.md", root() / ".quillarbor" / "opencode-instructions.md");
  EXPECT_THAT(build("a/b", {}, std::nullopt, "text"),
              HasError(runtime_policy_error("managed instructions file cannot be a symbolic link")));
  // Checked after both refusals: an error returned only after writing through a link would show
  // here as changed content.
  EXPECT_EQ(qz::testing::read_text_file(outside / "opencode-instructions.md"), "mine");
}

}  // namespace
}  // namespace qz::agents::acp
