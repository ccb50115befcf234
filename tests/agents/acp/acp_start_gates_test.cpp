// The ACP agent definitions, launch arguments, MCP records, version verdict,
// start gates and the child environment.

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "agents/acp/acp_agent_definition.hpp"
#include "agents/acp/acp_child_environment.hpp"
#include "agents/acp/acp_mcp_records.hpp"
#include "agents/acp/acp_start_gates.hpp"
#include "agents/acp/opencode_version.hpp"
#include "core/json/parse.hpp"
#include "core/json/writer.hpp"
#include "support/result_matchers.hpp"
#include "support/scoped_temp_dir.hpp"
#include "support/text_file.hpp"

namespace qz::agents::acp {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::Not;
using qz::testing::HasError;
using qz::testing::HasValue;
using qz::testing::IsOk;

// Expectations compare rendered text instead of JSON values, so the order of members is part of
// what each test pins.
std::string compact(const json::Value& value) { return json::to_string(value); }

// An empty model or effort counts as absent: the second Grok case passes "" as its model and gets
// no `-m`. Grok's `stdio` word stays last, after the optional flags. OpenCode's form takes the
// working directory and leaves out the model and effort even when both are given.
TEST(AcpLaunchArgs, FollowTheDefinitionsForm) {
  struct Case {
    // A reference, so the definition must outlive the table. The definition functions return
    // lvalues, whose addresses a later test takes, so no temporary is bound here.
    const AcpAgentDefinition& definition;
    std::optional<std::string> model;
    std::optional<std::string> effort;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {grok_definition(), "grok-4", std::nullopt,
       {"--permission-mode", "default", "agent", "--no-leader", "-m", "grok-4", "stdio"}},
      {grok_definition(), "", "high",
       {"--permission-mode", "default", "agent", "--no-leader", "--reasoning-effort", "high", "stdio"}},
      {grok_definition(), "m", "low",
       {"--permission-mode", "default", "agent", "--no-leader", "-m", "m", "--reasoning-effort", "low", "stdio"}},
      {grok_definition(), std::nullopt, std::nullopt, {"--permission-mode", "default", "agent", "--no-leader", "stdio"}},
      {opencode_definition(), "p/m", "high", {"acp", "--cwd", "/work/project"}},
  };
  for (const auto& c : cases) {
    EXPECT_THAT(build_acp_launch_args(c.definition, "/work/project", c.model, c.effort), ElementsAreArray(c.expected));
  }
}

// The not-found hint names the vendor's page and the sign-in step, and never
// suggests a download piped into a shell.
TEST(AcpDefinitions, NotFoundTextNamesTheInstallPageAndSignIn) {
  EXPECT_EQ(acp_binary_not_found(opencode_definition()).display(),
            "Agent binary not found: OpenCode CLI not found. Install with: the installer on https://opencode.ai/docs "
            "(or `npm install -g opencode-ai`), then sign in with: opencode auth login");
  EXPECT_EQ(acp_binary_not_found(grok_definition()).display(),
            "Agent binary not found: Grok Build CLI not found. Install with: the installer on https://x.ai/cli, then "
            "sign in with: grok login");
  // The exact texts above already fix the wording. This loop states the rule apart from it, so
  // someone who rewrites a hint and its expected text together still trips over a piped download.
  for (const auto* definition : {&opencode_definition(), &grok_definition()}) {
    const auto text = acp_binary_not_found(*definition).display();
    EXPECT_THAT(text, Not(HasSubstr("|"))) << text;
    EXPECT_THAT(text, Not(HasSubstr("curl"))) << text;
  }
  // An agent without an ACP definition yields a null pointer, so a caller has to test the result
  // before using it. The next line dereferences directly because Grok has a definition.
  EXPECT_EQ(acp_definition_for(AgentId::kCodex), nullptr);
  EXPECT_EQ(acp_definition_for(AgentId::kGrok)->session_new_extra, std::optional<std::string_view>("rules"));
}

TEST(AcpDefinitions, RetryListDropsOnlyTheProjectContextServer) {
  // Two entries have no usable name: one lacks the member and one holds a number. Both must
  // survive the filter, as must the order of the rest, because only an exact name match drops a
  // server.
  auto servers = json::parse(R"([{"name":"quillarbor_project_context"},{"name":"docs"},{"url":"x"},{"name":5}])");
  ASSERT_TRUE(servers.has_value());
  EXPECT_EQ(compact(without_project_context_server(*servers->as_array())), R"([{"name":"docs"},{"url":"x"},{"name":5}])");
}

TEST(AcpMcpRecords, KeepTheRecordOrder) {
  EXPECT_EQ(compact(*internal_mcp_server_record("N", "U")), R"({"type":"http","name":"N","url":"U","headers":[]})");
  // The stdio record carries no `type` member, and its empty args and env are still written as
  // empty arrays. The result is dereferenced because this conversion can fail, unlike the SSE one
  // below, which returns its record directly.
  EXPECT_EQ(compact(*mcp_server_record(McpServerStdio{"s", "/bin/tool", {}, {}, std::nullopt})),
            R"({"name":"s","command":"/bin/tool","args":[],"env":[]})");
  // The byte 0xFF never occurs in valid UTF-8, so this command path cannot be put in a JSON
  // string. It is refused with an error and not altered to fit.
  EXPECT_THAT(mcp_server_record(McpServerStdio{"s", "/bin/\xff", {}, {}, std::nullopt}),
              HasError("path contains invalid UTF-8 characters"));
  // A header's own metadata object is passed on under `_meta`, after its name and value.
  EXPECT_EQ(compact(mcp_server_record(McpServerSse{"e", "u", {{"A", "b", json::Object{{"k", 1}}}}, std::nullopt})),
            R"({"type":"sse","name":"e","url":"u","headers":[{"name":"A","value":"b","_meta":{"k":1}}]})");
}

TEST(OpenCodeVersion, ReadsTheLastVersionWordAndJudgesItAgainstTheVerifiedRelease) {
  struct Case {
    std::string_view text;
    std::optional<std::string> parsed;
    OpenCodeVersionSupport support;
  };
  // A leading `v` is dropped and the last version word wins, so "1.17.18 then 2.0.1" reads as
  // 2.0.1, while the bracketed 42 does not count as one. A fourth number is cut off, but a suffix
  // stays: 1.17.18-beta is kept whole and ranks below the release. Text that gives no full
  // three-number version, such as "1.x" or "opencode", is judged untested and newer, not old.
  const std::vector<Case> cases = {
      {"opencode v1.17.18", "1.17.18", OpenCodeVersionSupport::kSupported},
      {"1.18.0", "1.18.0", OpenCodeVersionSupport::kUntestedNewer},
      {"1.17.3", "1.17.3", OpenCodeVersionSupport::kUnsupportedOld},
      {"1.17.18-beta", "1.17.18-beta", OpenCodeVersionSupport::kUnsupportedOld},
      {"opencode", std::nullopt, OpenCodeVersionSupport::kUntestedNewer},
      {"1.17.18 then 2.0.1", "2.0.1", OpenCodeVersionSupport::kUntestedNewer},
      {"1.17.18 (42)", "1.17.18", OpenCodeVersionSupport::kSupported},
      {"1.17.18.4", "1.17.18", OpenCodeVersionSupport::kSupported},
      {"1.x", "1.x", OpenCodeVersionSupport::kUntestedNewer},
      {"1.18", "1.18", OpenCodeVersionSupport::kUntestedNewer},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto parsed = extract_version_number(c.text);
    EXPECT_EQ(parsed, c.parsed);
    // The verdict is taken from the value just parsed, not from the expected one, so a parsing
    // mistake can show up as two failures for the same text.
    EXPECT_EQ(classify_opencode_version(parsed), c.support);
  }
}

// The gate is stricter than the classification: a newer or unreadable version is refused just like
// an old one, and the verdict's name ends the message.
TEST(OpenCodeVersionGate, PassesOnlyTheVerifiedRelease) {
  EXPECT_THAT(judge_opencode_version("/bin/oc", "1.17.18"), IsOk());
  EXPECT_THAT(judge_opencode_version("/bin/oc", "1.17.18-beta"),
              HasError("managed OpenCode sessions require the verified 1.17.18 release; detected 1.17.18-beta "
                       "(UnsupportedOld)"));
  EXPECT_THAT(judge_opencode_version("/bin/oc", "1.18.0"),
              HasError("managed OpenCode sessions require the verified 1.17.18 release; detected 1.18.0 (UntestedNewer)"));
  EXPECT_THAT(judge_opencode_version("/bin/oc", "opencode"),
              HasError("managed OpenCode sessions require the verified 1.17.18 release; detected an unparseable "
                       "version (UntestedNewer)"));
  // No value means the program gave no output to judge, which has its own message. Output without
  // a version in it, as in the case before, is reported as unparseable instead.
  EXPECT_THAT(judge_opencode_version("/bin/oc", std::nullopt),
              HasError("managed OpenCode sessions could not verify `/bin/oc --version`"));
}

TEST(OpenCodeVersionGate, RunsTheExecutable) {
  qz::testing::ScopedTempDir dir;
  const auto script = dir.path() / "opencode";
  // The stream is a temporary, so the script is flushed and closed at the end of this statement,
  // before it is made executable and run.
  std::ofstream(script) << "#!/bin/sh\necho \"opencode 1.17.18\"\n";
  ::chmod(script.c_str(), 0700);
  EXPECT_THAT(opencode_version_gate(script.string()), IsOk());
  // A program that cannot be run ends in the same message as missing output, so the caller gets an
  // error result and no separate launch failure.
  EXPECT_THAT(opencode_version_gate((dir.path() / "missing").string()),
              HasError(fmt::format("managed OpenCode sessions could not verify `{} --version`",
                                   (dir.path() / "missing").string())));
}

// Plans are made against a private home and a private temp folder, so the tests can check what a
// plan writes, or leaves behind, without touching the user's own files. The two are kept apart
// because the leftover check counts whatever lies in the temp folder.
class AcpPlanTest : public ::testing::Test {
 protected:
  // Returns a fresh value on each call, so a test can add keys, providers or a token to its copy
  // without affecting another plan. The models here differ from those the tests pass as options,
  // which shows whether a plan fell back to the settings.
  AcpPlanContext context() const {
    AcpPlanContext context;
    context.home = home_.path();
    context.temp_dir = temp_.path();
    context.settings.opencode.selected_model = "p/settings";
    context.settings.opencode.reasoning_effort = "medium";
    context.settings.grok.selected_model = "grok-settings";
    return context;
  }
  // Without a purpose the input is a plain managed writer. The settled and live review flags keep
  // their defaults, so a test sets just the one its case is about.
  static AcpStartInput managed(std::optional<std::string> purpose = std::nullopt) {
    AcpStartInput input;
    input.cwd = "/work";
    input.managed = true;
    input.managed_purpose = std::move(purpose);
    return input;
  }
  // A default-constructed iterator is the end iterator, so the two differ exactly when the folder
  // has an entry. Whatever a test puts there counts, so this check only works in tests that keep
  // their own files out of `temp_`.
  [[nodiscard]] bool isolation_roots_left() const {
    return std::filesystem::directory_iterator(temp_.path()) != std::filesystem::directory_iterator();
  }

  qz::testing::ScopedTempDir home_;
  qz::testing::ScopedTempDir temp_;
};

TEST_F(AcpPlanTest, GrokNeedsTheApprovalServer) {
  auto plan = plan_acp_session_start(grok_definition(), {}, std::nullopt, "s1", context());
  ASSERT_FALSE(plan.has_value());
  const std::string text = plan.error().display();
  // Removes the 14 characters of the "Spawn failed: " prefix and pins the length of the rest at
  // 164, which catches a change in the part of the sentence that the next check does not quote.
  EXPECT_EQ(text.substr(std::string("Spawn failed: ").size()).size(), 164u);
  EXPECT_THAT(text, HasSubstr("Grok Build cannot start without Quillarbor's approval server"));
  // The refusal has to come before the hook is installed, so the home folder is still untouched.
  EXPECT_FALSE(std::filesystem::exists(home_.path() / ".quillarbor"));
}

TEST_F(AcpPlanTest, GrokWithTheServerInstallsTheHookAndPointsTheChildAtIt) {
  auto ctx = context();
  ctx.approval_token = "tok";
  AcpStartInput input;
  // The effort is set but empty, while the model is not set at all. The two are treated
  // differently below: the unset model comes from the settings and the empty effort stays empty.
  input.options.reasoning_effort = "";
  auto plan = plan_acp_session_start(grok_definition(), input, 4321, "s1", ctx);
  ASSERT_THAT(plan, IsOk());
  const auto grok_home = home_.path() / ".quillarbor" / "grok-home";
  // The match is exact in both count and order. The port travels as decimal text, and the token is
  // the one the context supplied.
  EXPECT_THAT(plan->env, ElementsAre(std::pair<std::string, std::string>("GROK_HOME", grok_home.string()),
                                     std::pair<std::string, std::string>("QUILLARBOR_APPROVAL_PORT", "4321"),
                                     std::pair<std::string, std::string>("QUILLARBOR_SESSION_ID", "s1"),
                                     std::pair<std::string, std::string>("QUILLARBOR_APPROVAL_TOKEN", "tok")));
  // The summary keeps the variable names and hides each value, including harmless ones such as the
  // port, so it needs no list of which variables are secret.
  EXPECT_EQ(plan->env_summary,
            "GROK_HOME=***redacted***, QUILLARBOR_APPROVAL_PORT=***redacted***, QUILLARBOR_SESSION_ID=***redacted***, "
            "QUILLARBOR_APPROVAL_TOKEN=***redacted***");
  EXPECT_EQ(plan->model, "grok-settings");
  EXPECT_EQ(plan->reasoning_effort, "");  // an empty effort of the options is kept
  EXPECT_FALSE(plan->instructions_file.has_value());
  EXPECT_FALSE(plan->isolation_root.has_value());
  // The hook file lies under the same folder that GROK_HOME names, which is how the child comes to
  // find it.
  EXPECT_TRUE(std::filesystem::exists(grok_home / "hooks" / "gate.json"));
}

// An ordinary session: the settings' model for an empty one, the empty
// effort kept, both instruction texts joined into the workspace's file, and
// every enabled provider's saved key in the environment.
TEST_F(AcpPlanTest, NonManagedOpenCodeMergesTheWorkspaceAndInjectsSavedKeys) {
  const auto workspace = temp_.path() / "work";
  std::filesystem::create_directories(workspace);
  auto ctx = context();
  settings::OpenCodeProviderConfig openai;
  openai.id = "openai";
  openai.api_key_id = "openai";
  openai.enabled = true;
  // A key is injected when an enabled provider's key id has an entry in the saved keys. No
  // variable name is configured here, so OPENAI_API_KEY is derived.
  ctx.settings.opencode.providers = {openai};
  ctx.settings.api_keys = {{"openai", "sk-1"}};
  AcpStartInput input;
  input.cwd = workspace.string();
  input.options.model = "";
  input.options.reasoning_effort = "";
  // Each text is trimmed and the two are joined by a blank line, developer text first: "  a " and
  // "b" become "a\n\nb" in the file.
  input.options.developer_instructions = "  a ";
  input.options.workspace_instructions = "b";
  auto plan = plan_acp_session_start(opencode_definition(), input, std::nullopt, "s1", ctx);
  ASSERT_THAT(plan, IsOk());
  EXPECT_EQ(plan->model, "p/settings");
  EXPECT_EQ(plan->reasoning_effort, "");
  EXPECT_THAT(plan->env, ElementsAre(std::pair<std::string, std::string>("OPENAI_API_KEY", "sk-1")));
  EXPECT_EQ(plan->env_summary, "OPENAI_API_KEY=***redacted***");
  EXPECT_FALSE(plan->isolation_root.has_value());
  const auto instructions = workspace / ".quillarbor" / "opencode-instructions.md";
  EXPECT_EQ(plan->instructions_file, std::optional<std::filesystem::path>(instructions));
  EXPECT_EQ(qz::testing::read_text_file(instructions), "a\n\nb");
  // The model is split at its slash, so `p/settings` becomes provider `p` with model `settings`,
  // and the empty effort is written out as an empty option. Parsing the file and rendering it
  // again removes the layout from the comparison but keeps the member order.
  EXPECT_EQ(compact(*json::parse(qz::testing::read_text_file(workspace / "opencode.json"))),
            R"({"model":"p/settings","provider":{"p":{"models":{"settings":{"options":{"reasoningEffort":""}}}}},)"
            R"("instructions":["./.quillarbor/opencode-instructions.md"]})");

  // `[1]` parses, but it is an array, so there is no object to merge the settings into. The start
  // is refused and the user is asked to fix the file.
  qz::testing::write_text_file(workspace / "opencode.json", "[1]");
  EXPECT_THAT(plan_acp_session_start(opencode_definition(), input, std::nullopt, "s1", ctx),
              HasError("Spawn failed: Your opencode.json contains invalid JSON, so Quillarbor can't manage it. Fix or "
                       "remove the file, then start the session again."));
  // The bad file goes first, or its error would hide the one tested next. The real `.quillarbor`
  // folder must go too, since a link cannot be created over an existing name. The link leads out
  // of the workspace, so following it would write into another folder.
  std::filesystem::remove(workspace / "opencode.json");
  std::filesystem::remove_all(workspace / ".quillarbor");
  std::filesystem::create_directory_symlink(home_.path(), workspace / ".quillarbor");
  EXPECT_THAT(plan_acp_session_start(opencode_definition(), input, std::nullopt, "s1", ctx),
              HasError("Spawn failed: Could not write opencode.json: .quillarbor is a symbolic link or not a folder; "
                       "it is not followed."));
}

TEST_F(AcpPlanTest, ManagedGatesRefuseInTheirOrder) {
  struct Case {
    std::string name;
    AcpStartInput input;
    std::string error;
  };
  // Breaks two rules at once, being settled and carrying workspace instructions. The expected
  // error is the one about instructions, which fixes the order of those two gates; `settled` below
  // breaks one rule alone.
  auto settled_ambient = managed();
  settled_ambient.settled = true;
  settled_ambient.options.workspace_instructions = "a";
  auto settled = managed();
  settled.settled = true;
  // The contract is compared exactly: a single trailing newline is enough to be refused.
  auto contract_newline = managed("private_review");
  contract_newline.live_private_review = true;
  contract_newline.options.developer_instructions = std::string(kReviewerContract) + "\n";
  // The live flag and the purpose must agree. Here a live review is claimed for another purpose,
  // and the next input has the review purpose without a live owner; each mismatch has its own
  // error.
  auto live_other_purpose = managed("writer");
  live_other_purpose.live_private_review = true;
  auto reviewer_without_owner = managed("private_review");
  auto writer_instructions = managed();
  writer_instructions.options.developer_instructions = "do things";
  const std::vector<Case> cases = {
      {"ambient first", settled_ambient, "Spawn failed: Managed OpenCode sessions cannot load ambient workspace instructions"},
      {"settled", settled, "Spawn failed: Settled managed OpenCode sessions cannot spawn"},
      {"contract", contract_newline,
       "Spawn failed: Private review OpenCode sessions require the exact host reviewer contract"},
      {"live other", live_other_purpose,
       "Spawn failed: Private review instructions require a live durable reviewer capability"},
      {"no owner", reviewer_without_owner,
       "Spawn failed: A private review capability cannot spawn without its live backend owner"},
      {"writer", writer_instructions, "Spawn failed: Managed OpenCode writer sessions cannot load developer instructions"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_THAT(plan_acp_session_start(opencode_definition(), c.input, std::nullopt, "s1", context()),
                HasError(c.error));
  }
  // Checked once after the loop, so an isolation root left by any of the refused starts would show
  // here.
  EXPECT_FALSE(isolation_roots_left());
}

// A managed writer gets the isolated runtime's 27 assignments and then the
// route provider's saved key, and nothing else; its isolation root lives as
// long as the plan holds it.
TEST_F(AcpPlanTest, ManagedOpenCodeGetsTheIsolatedRuntimeAndOneKey) {
  auto ctx = context();
  settings::OpenCodeProviderConfig openai;
  openai.id = "openai";
  openai.api_key_id = "openai";
  openai.enabled = true;
  // The second provider is also enabled, with a saved key and an ambient login. Its absence from
  // the results therefore comes from the route `openai/gpt-5` and not from a lack of credentials.
  auto other = openai;
  other.id = "other";
  other.api_key_id = "other";
  ctx.settings.opencode.providers = {openai, other};
  ctx.settings.api_keys = {{"openai", "sk-1"}, {"other", "sk-2"}};
  ctx.ambient_auth_path = home_.path() / "auth.json";
  std::ofstream(*ctx.ambient_auth_path) << R"({"openai":{"type":"api","key":"ambient"},"other":{"type":"api"}})";
  auto writer = managed();
  // Instructions of nothing but white space count as none; otherwise the gate against ambient
  // workspace instructions would refuse this start.
  writer.options.workspace_instructions = "  \n ";
  writer.options.model = "openai/gpt-5";
  {
    // The plan lives in its own block because it owns the isolation root: leaving the block
    // destroys it, and the check after the block then finds the temp folder empty.
    auto plan = plan_acp_session_start(opencode_definition(), writer, std::nullopt, "s1", ctx);
    ASSERT_THAT(plan, IsOk());
    // The 27 assignments of the isolated runtime plus one provider key make 28. The checks on the
    // first, sixteenth and last entries also pin their order, so adding a runtime variable means
    // updating both the count and the index.
    ASSERT_EQ(plan->env.size(), 28u);
    EXPECT_EQ(plan->env.front(), (std::pair<std::string, std::string>("QUILLARBOR_MANAGED_ORCHESTRATION", "1")));
    // The ambient login file is cut down to the route's provider before it is handed over, so the
    // entry for `other` is gone.
    EXPECT_EQ(plan->env[15], (std::pair<std::string, std::string>("OPENCODE_AUTH_CONTENT",
                                                                   R"({"openai":{"type":"api","key":"ambient"}})")));
    EXPECT_EQ(plan->env.back(), (std::pair<std::string, std::string>("OPENAI_API_KEY", "sk-1")));
    EXPECT_THAT(plan->env_summary, ::testing::Not(HasSubstr("sk-")));
    EXPECT_FALSE(plan->instructions_file.has_value());
    ASSERT_TRUE(plan->isolation_root.has_value());
    const auto root = plan->isolation_root->path();
    EXPECT_EQ(root.parent_path(), temp_.path());
    EXPECT_THAT(root.filename().string(), ::testing::StartsWith("quillarbor-managed-opencode-"));
    EXPECT_TRUE(std::filesystem::is_directory(root / "xdg-config"));
    // A writer has no instructions to store, so the folder is not even created. The reviewer below
    // does get one.
    EXPECT_FALSE(std::filesystem::exists(root / ".quillarbor"));
  }
  EXPECT_FALSE(isolation_roots_left());

  auto reviewer = managed("private_review");
  reviewer.live_private_review = true;
  reviewer.options.developer_instructions = std::string(kReviewerContract);
  auto reviewed = plan_acp_session_start(opencode_definition(), reviewer, std::nullopt, "s1", ctx);
  ASSERT_THAT(reviewed, IsOk());
  // The contract reaches the file unchanged. The plan must still be alive at this point, since the
  // file lies in the isolation root that goes with it.
  EXPECT_EQ(qz::testing::read_text_file(reviewed->isolation_root->path() / ".quillarbor" / "opencode-instructions.md"),
            kReviewerContract);
}

// A failure after the isolation root was made removes it again.
TEST_F(AcpPlanTest, ManagedOpenCodeFailuresLeaveNoIsolationRoot) {
  auto ctx = context();
  settings::OpenCodeProviderConfig pat;
  pat.id = "github";
  pat.api_key_id = "github";
  pat.env_var = "GITHUB_PAT";
  pat.enabled = true;
  // This test saves no key for the provider, yet the second case still fails on the variable's
  // name, so the name is judged before a missing key can end the search quietly.
  ctx.settings.opencode.providers = {pat};
  struct Case {
    std::string model;
    std::string error;
  };
  // The cases fail at different stages. `noslash` cannot be split into provider and model, so the
  // runtime policy is never built; `github/copilot` gets past that and fails when the credential
  // is chosen.
  const std::vector<Case> cases = {
      {"noslash", "Spawn failed: Could not build isolated OpenCode runtime policy: invalid managed OpenCode runtime "
                  "policy: managed OpenCode model `noslash` must use provider/model syntax"},
      {"github/copilot", "Spawn failed: Could not select the frozen OpenCode provider credential: provider credential "
                         "env name `GITHUB_PAT` is not allowed for managed OpenCode"},
  };
  for (const auto& c : cases) {
    auto writer = managed();
    writer.options.model = c.model;
    EXPECT_THAT(plan_acp_session_start(opencode_definition(), writer, std::nullopt, "s1", ctx), HasError(c.error));
  }
  EXPECT_FALSE(isolation_roots_left());
}

TEST(AcpStartGates, FrozenProviderCredential) {
  settings::OpenCodeProviderConfig config;
  config.id = "p";
  config.api_key_id = "k";
  config.enabled = true;
  const settings::TextMap keys = {{"k", "secret"}};
  // The accepted names are upper case and end in KEY or TOKEN, bare or after a prefix, and digits
  // may appear after the first character, as in R2_ACCESS_KEY.
  const std::vector<std::string> allowed = {"OPENAI_API_KEY", "TOKEN", "MY_TOKEN", "QUILLARBOR_X_KEY", "API_KEY",
                                            "AWS_SECRET_KEY", "R2_ACCESS_KEY"};
  for (const auto& name : allowed) {
    config.env_var = name;
    EXPECT_THAT(select_frozen_provider_credential("p/m", {config}, keys), HasValue(EnvPairs{{name, "secret"}})) << name;
  }
  // Each name breaks the form in one way: the ending, lower case, a leading digit, a leading
  // underscore, the length, or a hyphen. The long one has 121 + 8 = 129 characters and is
  // otherwise well formed.
  const std::vector<std::string> refused = {"GITHUB_PAT", "api_key", "1_API_KEY", "_TOKEN",
                                            std::string(121, 'A') + "_API_KEY", "MY-TOKEN"};
  for (const auto& name : refused) {
    config.env_var = name;
    EXPECT_THAT(select_frozen_provider_credential("p/m", {config}, keys),
                HasError("provider credential env name `" + name + "` is not allowed for managed OpenCode"));
  }
  // The loops above leave the last refused name in the shared configuration. It has to be cleared,
  // or the cases below would fail on that name instead of reaching their own condition.
  config.env_var.reset();
  // No saved key, no key id, a disabled or missing configuration: no credential.
  EXPECT_THAT(select_frozen_provider_credential("p/m", {config}, {}), HasValue(EnvPairs{}));
  // The part of the route before the slash is matched against the provider's id. No provider is
  // called `q`, which gives an empty result and not an error.
  EXPECT_THAT(select_frozen_provider_credential("q/m", {config}, keys), HasValue(EnvPairs{}));
  auto disabled = config;
  disabled.enabled = false;
  EXPECT_THAT(select_frozen_provider_credential("p/m", {disabled}, keys), HasValue(EnvPairs{}));
  auto keyless = config;
  keyless.api_key_id.reset();
  EXPECT_THAT(select_frozen_provider_credential("p/m", {keyless}, keys), HasValue(EnvPairs{}));
  // Two enabled matches are an error even when they are identical, so the choice never depends on
  // the order of the list.
  EXPECT_THAT(select_frozen_provider_credential("p/m", {config, config}, keys),
              HasError("multiple enabled provider configurations match managed route `p`"));
  // Without an explicit variable the derived name must pass too.
  EXPECT_THAT(select_frozen_provider_credential("p/m", {config}, keys),
              HasValue(EnvPairs{{"QUILLARBOR_K_KEY", "secret"}}));
}

TEST(AcpStartGates, TextsForOtherAgentsAndTheSummary) {
  EXPECT_EQ(acp_not_served(AgentId::kCodex).display(), "Spawn failed: OpenAI Codex is not served by the ACP adapter");
  EXPECT_EQ(summarize_injected_env({{"A", "secret"}, {"B", "other"}}), "A=***redacted***, B=***redacted***");
  // Reviewer sessions must present this text exactly, so a change in its length should be noticed
  // here first.
  EXPECT_EQ(kReviewerContract.size(), 177u);
}

TEST(AcpStartGates, PrivateReviewCwdMustBeTheSnapshot) {
  qz::testing::ScopedTempDir dir;
  std::filesystem::create_directories(dir.path() / "snap" / "sub");
  const auto snap = (dir.path() / "snap").string();
  // Without a snapshot there is nothing to compare, so even a folder that does not exist passes
  // and the result holds no path.
  EXPECT_THAT(check_private_review_cwd(std::nullopt, "/nowhere"), HasValue(std::optional<std::filesystem::path>()));
  // Both sides are resolved before they are compared: `snap/sub/..` is the snapshot itself, and
  // the resolved path is what comes back. A folder inside the snapshot, as in the next case, does
  // not match.
  EXPECT_THAT(check_private_review_cwd(snap, snap + "/sub/.."),
              HasValue(std::optional<std::filesystem::path>(std::filesystem::canonical(snap))));
  EXPECT_THAT(check_private_review_cwd(snap, snap + "/sub"),
              HasError("Spawn failed: Private review cwd does not match its backend-owned frozen snapshot"));
  // Here the snapshot is the missing side. The text after the colon is left unchecked, so only the
  // fixed start of the message is compared.
  auto missing = check_private_review_cwd(snap + "/gone", snap);
  ASSERT_FALSE(missing.has_value());
  EXPECT_THAT(missing.error().display(),
              HasSubstr("Spawn failed: Could not resolve private review snapshot from backend ownership: "));
}

TEST(AcpChildEnvironment, ManagedChildrenKeepOnlyTheAllowList) {
  // The near misses matter here: `LANG` is kept while `lang` is dropped, so names are matched by
  // case, and `https_proxy` passes in its lower-case form.
  const std::vector<std::string> parent = {"PATH=/usr/bin", "HOME=/home/u", "https_proxy=http://p", "LANG=C.UTF-8",
                                           "lang=x", "SSH_AUTH_SOCK=/s"};
  // The parent's PATH gives way to the augmented one, and HOME and the SSH socket are dropped. The
  // plan's pairs come last, and for a repeated name the later value wins, so `X` appears once with
  // 2.
  EXPECT_THAT(build_acp_child_env(parent, "/aug", {{"QUILLARBOR_MANAGED_ORCHESTRATION", "1"}, {"X", "1"}, {"X", "2"}}),
              ElementsAre("https_proxy=http://p", "LANG=C.UTF-8", "PATH=/aug", "QUILLARBOR_MANAGED_ORCHESTRATION=1",
                          "X=2"));
  // The marker must have exactly this name and the value `1`. With either variant the child counts
  // as ordinary and inherits the parent's environment, HOME included.
  for (const EnvPairs& not_managed : {EnvPairs{{"QUILLARBOR_MANAGED_ORCHESTRATION", "true"}},
                                      EnvPairs{{"quillarbor_managed_orchestration", "1"}}}) {
    EXPECT_FALSE(is_managed_orchestration_env(not_managed));
    EXPECT_THAT(build_acp_child_env(parent, "/aug", not_managed), ::testing::Contains("HOME=/home/u"));
  }
  // A PATH in the plan overrides the augmented one, so the plan has the last word on it.
  EXPECT_THAT(build_acp_child_env(parent, "/aug", {{"PATH", "/plan"}}), ::testing::Contains("PATH=/plan"));
}

TEST(AcpWireLog, NamesPrunesAndOpensPrivately) {
  // The space, the dot and the two-byte é each become one underscore, so replacement goes by
  // character and not by byte. Letters, digits and the hyphen stay, and the number follows after a
  // hyphen.
  EXPECT_EQ(acp_wire_log_file_name("a b.c\xC3\xA9-1", 42), "a_b_c_-1-42.ndjson");
  qz::testing::ScopedTempDir data;
  const auto folder = data.path() / "opencode-wire-logs";
  std::filesystem::create_directories(folder);
  // Makes twelve logs, 10 to 21. Opening a new one removes the three oldest, 10 to 12, which
  // leaves nine and, with the new log, ten. Two-digit numbers keep the order by name the same as
  // the order of creation.
  for (int i = 10; i < 22; ++i) std::ofstream(folder / fmt::format("old-{}.ndjson", i)) << "x";
  // Lacks the `.ndjson` ending, so pruning must neither remove it nor count it.
  std::ofstream(folder / "keep.txt") << "x";
  auto log = open_opencode_wire_log("s 1", 99, data.path());
  ASSERT_NE(log, nullptr);
  EXPECT_EQ(log->path(), folder / "s_1-99.ndjson");
  EXPECT_FALSE(std::filesystem::exists(folder / "old-10.ndjson"));
  EXPECT_FALSE(std::filesystem::exists(folder / "old-12.ndjson"));
  EXPECT_TRUE(std::filesystem::exists(folder / "old-13.ndjson"));
  EXPECT_TRUE(std::filesystem::exists(folder / "keep.txt"));
  struct stat info {};
  ASSERT_EQ(::stat(log->path().c_str(), &info), 0);
  // The mask strips the file type bits and leaves the permissions: the owner may read and write,
  // and nobody else may do either.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  // A line sent keeps its line feed; lines read carry none.
  log->record_line("send", "{\"id\":0}\n");
  log->record_line("recv", "{\"id\":0,\"result\":{}}");
  // The log is still open while it is read, so each record has to reach the file when it is
  // written and not when the log closes.
  std::istringstream records(qz::testing::read_text_file(log->path()));
  std::vector<std::string> lines;
  // The line feed inside the sent text is escaped within its JSON string, so it does not end the
  // record, and one read gives one whole record.
  for (std::string record; std::getline(records, record);) {
    auto parsed = json::parse(record);
    ASSERT_TRUE(parsed.has_value()) << record;
    lines.push_back(*parsed->find("dir")->as_string() + " " + *parsed->find("line")->as_string());
  }
  EXPECT_THAT(lines, ElementsAre("send {\"id\":0}\n", "recv {\"id\":0,\"result\":{}}"));
  qz::testing::ScopedEnv on("QZ_OPENCODE_WIRE_LOG", "1");
  EXPECT_TRUE(opencode_wire_log_enabled());
  // The switch is not a general truth test: `1` turns the log on, but `true` does not.
  qz::testing::ScopedEnv other("QZ_OPENCODE_WIRE_LOG", "true");
  EXPECT_FALSE(opencode_wire_log_enabled());
}

}  // namespace
}  // namespace qz::agents::acp
