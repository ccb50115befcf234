// The merge into a workspace's opencode.json: the cleaning of comments and
// trailing commas, the form OpenCode writes back, the members set, pruned
// and left in their order, the refusals of shapes we cannot manage, the
// instructions file written without following links, and its removal.

#include "agents/acp/opencode_workspace_config.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>

#include "agents/acp/opencode_instructions_file.hpp"
#include "core/json/parse.hpp"
#include "core/json/writer.hpp"
#include "core/log/capture_logs.hpp"
#include "support/result_matchers.hpp"
#include "support/scoped_temp_dir.hpp"
#include "support/text_file.hpp"

namespace qz::agents::acp {
namespace {

using qz::testing::HasError;
using qz::testing::IsOk;
using settings::OpenCodeProviderConfig;

// The form OpenCode writes back when it loads a project configuration: its
// schema member stamped in after the brace, the rest byte for byte.
TEST(OpenCodeLoadedForm, StampsTheSchemaIntoAnObjectWithoutIt) {
  const std::string stamp = "{\n  \"$schema\": \"https://opencode.ai/config.json\",";
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"{\n  \"model\": \"a/b\"\n}", stamp + "\n  \"model\": \"a/b\"\n}"},
      {" \n{\"share\":\"disabled\"}", stamp + "\"share\":\"disabled\"}"},
      {"{}", stamp + "}"},
      {"{\"a\": 1, /* note */ \"b\": 2,}", stamp + "\"a\": 1, /* note */ \"b\": 2,}"},
      {"{\"$schema\": \"https://example.test/other.json\"}", std::nullopt},
      {"[1]", std::nullopt},
      {"not json", std::nullopt},
  };
  for (const auto& [text, loaded] : cases) EXPECT_EQ(opencode_loaded_form(text), loaded) << text;
}

TEST(OpenCodeJsonCleaning, CommentsAndTrailingCommas) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"{\"a\": 1, // note\n}", "{\"a\": 1, \n}"},  // the comment hides the closer: the comma stays
      {"{/* x */\"a\":1,}", "{\"a\":1}"},
      {"[1,2,\n ]", "[1,2\n ]"},
      {"{\"a\":[1,]\u00A0,\u3000}", "{\"a\":[1]\u00A0\u3000}"},  // Unicode white space before the closer
      {"{\"a\":1, /* c */ }", "{\"a\":1,  }"},
      {R"({"u":"http://x//y","q":"a\"//b",})", R"({"u":"http://x//y","q":"a\"//b"})"},
      {"{\"a\":1} /* open", "{\"a\":1} "},
      {"{\"a\":1},  ", "{\"a\":1},  "},  // only white space up to the end: kept
      {"{\"a\":\"/*\"}", "{\"a\":\"/*\"}"},
  };
  for (const auto& [text, cleaned] : cases) {
    EXPECT_EQ(strip_json_comments_and_trailing_commas(text), cleaned) << text;
  }
}

class WorkspaceConfigTest : public ::testing::Test {
 protected:
  [[nodiscard]] std::filesystem::path workspace() const { return dir_.path() / "work"; }
  [[nodiscard]] std::filesystem::path config_file() const { return workspace() / "opencode.json"; }
  [[nodiscard]] std::filesystem::path instructions_file() const {
    return workspace() / ".quillarbor" / "opencode-instructions.md";
  }

  void SetUp() override { std::filesystem::create_directories(workspace()); }

  Result<std::optional<std::filesystem::path>, OpenCodeConfigError> merge(
      std::optional<std::string> model, std::optional<std::string> effort = std::nullopt,
      std::optional<std::string> instructions = std::nullopt) {
    WorkspaceConfigRequest request{.workspace_dir = workspace(),
                                   .providers = providers_,
                                   .model = std::move(model),
                                   .reasoning_effort = std::move(effort),
                                   .instructions = std::move(instructions)};
    return merge_workspace_opencode_config(request);
  }

  // The written file, compact (member order as written).
  [[nodiscard]] std::string written_compact() const {
    auto parsed = json::parse(qz::testing::read_text_file(config_file()));
    return parsed ? json::to_string(*parsed) : "<not JSON>";
  }

  qz::testing::ScopedTempDir dir_;
  std::vector<OpenCodeProviderConfig> providers_;
};

// A new file is laid out with two spaces, `model` first, then `provider`.
TEST_F(WorkspaceConfigTest, NewFileIsPrettyPrinted) {
  ASSERT_THAT(merge("p/m", "high"), IsOk());
  EXPECT_EQ(qz::testing::read_text_file(config_file()),
            "{\n"
            "  \"model\": \"p/m\",\n"
            "  \"provider\": {\n"
            "    \"p\": {\n"
            "      \"models\": {\n"
            "        \"m\": {\n"
            "          \"options\": {\n"
            "            \"reasoningEffort\": \"high\"\n"
            "          }\n"
            "        }\n"
            "      }\n"
            "    }\n"
            "  }\n"
            "}");
  for (const auto& entry : std::filesystem::directory_iterator(workspace())) {
    EXPECT_THAT(entry.path().filename().string(), ::testing::Not(::testing::StartsWith(".opencode.json.")));
  }
}

// A start killed inside the write used to leave its temporary in the user's
// workspace for good; the next start's write removes it, and leaves the
// user's own look-alike and another start's temporary being written now.
TEST_F(WorkspaceConfigTest, TheNextWriteRemovesTheTemporaryOfAKilledOne) {
  const auto left = workspace() / ".opencode.json.0123456789abcdef.tmp";
  const auto users = workspace() / ".opencode.json.backup";
  const auto in_flight = workspace() / ".opencode.json.00000000000000ff.tmp";
  for (const auto& path : {left, users, in_flight}) qz::testing::write_text_file(path, "{}");
  for (const auto& path : {left, users}) {
    std::filesystem::last_write_time(path, std::filesystem::file_time_type::clock::now() - std::chrono::hours(1));
  }
  ASSERT_THAT(merge("p/m"), IsOk());
  EXPECT_FALSE(std::filesystem::exists(left));
  EXPECT_TRUE(std::filesystem::exists(users));
  EXPECT_TRUE(std::filesystem::exists(in_flight));
}

// What a start with or without an effort makes of an existing file: set in
// place, appended, pruned innermost first, the last member moved into each
// hole, the user's members kept.
TEST_F(WorkspaceConfigTest, MergesSetPruneAndKeepOrder) {
  struct Case {
    std::string name;
    std::string existing;
    std::optional<std::string> model;
    std::optional<std::string> effort;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"white space only", " \n\t", "p/m", std::nullopt, R"({"model":"p/m"})"},
      {"comments and a trailing comma", "// mine\n{\"theme\": \"dark\", /* why */ \"model\": \"old\",\n}", "p/m",
       "low", R"({"theme":"dark","model":"p/m","provider":{"p":{"models":{"m":{"options":{"reasoningEffort":"low"}}}}}})"},
      {"set in place", R"({"provider":{"p":{"models":{"m":{"options":{"reasoningEffort":"low","t":1}}}}},"model":"x"})",
       "p/m", "high", R"({"provider":{"p":{"models":{"m":{"options":{"reasoningEffort":"high","t":1}}}}},"model":"p/m"})"},
      {"no slash: model only",
       R"({"provider":{"p":{"models":{"m":{"options":{"reasoningEffort":"low"}}}}}})", "gpt", std::nullopt,
       R"({"provider":{"p":{"models":{"m":{"options":{"reasoningEffort":"low"}}}}},"model":"gpt"})"},
      {"pruned up to provider, model moves into its place",
       R"({"provider":{"p":{"models":{"m":{"options":{"reasoningEffort":"low"}}}}},"theme":"dark","model":"p/m"})",
       "p/m", std::nullopt, R"({"model":"p/m","theme":"dark"})"},
      {"the last option fills the hole",
       R"({"provider":{"p":{"models":{"m":{"options":{"reasoningEffort":"low","a":1,"b":2}}}}}})", "p/m",
       std::nullopt, R"({"provider":{"p":{"models":{"m":{"options":{"b":2,"a":1}}}}},"model":"p/m"})"},
      {"sibling providers stay",
       R"({"provider":{"p":{"models":{"m":{"options":{"reasoningEffort":"low"}}}},"q":{"k":1},"r":{"k":2}}})", "p/m",
       std::nullopt, R"({"provider":{"r":{"k":2},"q":{"k":1}},"model":"p/m"})"},
      {"a chain of another shape is left alone", R"({"provider":{"p":{"models":{"m":"fast"}}}})", "p/m", std::nullopt,
       R"({"provider":{"p":{"models":{"m":"fast"}}},"model":"p/m"})"},
      {"empty options go, the model entry keeps its other members",
       R"({"provider":{"p":{"models":{"m":{"options":{},"name":"M"}}}}})", "p/m", std::nullopt,
       R"({"provider":{"p":{"models":{"m":{"name":"M"}}}},"model":"p/m"})"},
      {"an empty model keeps the member", R"({"model":"kept"})", "", std::nullopt, R"({"model":"kept"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    qz::testing::write_text_file(config_file(), c.existing);
    ASSERT_THAT(merge(c.model, c.effort), IsOk());
    EXPECT_EQ(written_compact(), c.expected);
  }
}

TEST_F(WorkspaceConfigTest, CustomProvidersReplaceTheirMember) {
  auto custom = [](std::string id, std::optional<std::string> url, bool enabled, std::optional<std::string> key) {
    OpenCodeProviderConfig config;
    config.id = std::move(id);
    config.base_url = std::move(url);
    config.enabled = enabled;
    config.api_key_id = std::move(key);
    config.env_var = "LOCAL_API_KEY";
    return config;
  };
  providers_ = {custom("off", "http://127.0.0.1:2/v1", false, std::nullopt),
                custom("builtin", std::nullopt, true, "openai")};
  ASSERT_THAT(merge(std::nullopt), IsOk());
  EXPECT_EQ(written_compact(), "{}");

  qz::testing::write_text_file(config_file(), R"({"provider":{"quillarbor-local":{"old":true},"mine":{}}})");
  providers_ = {custom("local", "http://127.0.0.1:1/v1", true, "k1"), custom("nokey", "http://127.0.0.1:3/v1", true, std::nullopt)};
  ASSERT_THAT(merge(std::nullopt), IsOk());
  EXPECT_EQ(written_compact(),
            R"({"provider":{"quillarbor-local":{"npm":"@ai-sdk/openai-compatible","options":{"baseURL":"http://127.0.0.1:1/v1",)"
            R"("apiKey":"{env:LOCAL_API_KEY}"}},"mine":{},"quillarbor-nokey":{"npm":"@ai-sdk/openai-compatible",)"
            R"("options":{"baseURL":"http://127.0.0.1:3/v1"}}}})");
}

TEST_F(WorkspaceConfigTest, InstructionsFileAndEntry) {
  qz::testing::write_text_file(config_file(), R"({"instructions":["AGENTS.md"]})");
  auto written = merge(std::nullopt, std::nullopt, "Be brief.\n");
  ASSERT_THAT(written, IsOk());
  EXPECT_EQ(*written, std::optional<std::filesystem::path>(instructions_file()));
  EXPECT_EQ(qz::testing::read_text_file(instructions_file()), "Be brief.\n");
  EXPECT_EQ(written_compact(), R"({"instructions":["AGENTS.md","./.quillarbor/opencode-instructions.md"]})");
  ASSERT_THAT(merge(std::nullopt, std::nullopt, "Again."), IsOk());  // already listed: left as it is
  EXPECT_EQ(written_compact(), R"({"instructions":["AGENTS.md","./.quillarbor/opencode-instructions.md"]})");

  auto none = merge(std::nullopt);
  ASSERT_THAT(none, IsOk());
  EXPECT_EQ(*none, std::nullopt);

  log::testing::CaptureLogs logs(log::Level::kWarn);
  remove_instructions_file(instructions_file());
  EXPECT_FALSE(std::filesystem::exists(instructions_file()));
  remove_instructions_file(instructions_file());  // already gone: nothing to say
  EXPECT_TRUE(logs.records().empty());
}

// Shapes we cannot manage fail NotManageable and leave the file as it was.
TEST_F(WorkspaceConfigTest, UnmanageableShapes) {
  struct Case {
    std::string existing;
    std::optional<std::string> effort;
    std::optional<std::string> instructions;
    std::string message;  // empty: only the kind is checked
  };
  const std::vector<Case> cases = {
      {"[1,2]", std::nullopt, std::nullopt, "top-level value is not an object"},
      {"{\"a\":1, // c\n}", std::nullopt, std::nullopt, ""},
      {R"({"provider":"x"})", "high", std::nullopt, "`provider` exists but is not an object"},
      {R"({"provider":{"p":[]}})", "high", std::nullopt, "`provider.p` exists but is not an object"},
      {R"({"provider":{"p":{"models":1}}})", "high", std::nullopt, "`provider.p.models` exists but is not an object"},
      {R"({"provider":{"p":{"models":{"m":null}}}})", "high", std::nullopt,
       "`provider.p.models.m` exists but is not an object"},
      {R"({"provider":{"p":{"models":{"m":{"options":true}}}}})", "high", std::nullopt,
       "`provider.p.models.m.options` exists but is not an object"},
      {R"({"instructions":"AGENTS.md"})", std::nullopt, "text", "`instructions` exists but is not an array"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.existing);
    qz::testing::write_text_file(config_file(), c.existing);
    auto merged = merge("p/m", c.effort, c.instructions);
    ASSERT_FALSE(merged.has_value());
    EXPECT_EQ(merged.error().kind, OpenCodeConfigError::Kind::kNotManageable);
    if (!c.message.empty()) {
      EXPECT_EQ(merged.error().display(), "existing opencode.json is not manageable: " + c.message);
    }
    EXPECT_EQ(qz::testing::read_text_file(config_file()), c.existing);
  }
}

// A repository cannot make the merge write or read outside the workspace
// through a link at `.quillarbor`, the instructions file or opencode.json.
TEST_F(WorkspaceConfigTest, LinksAreRefusedNotFollowed) {
  const auto outside = dir_.path() / "outside";
  std::filesystem::create_directories(outside);
  qz::testing::write_text_file(outside / "opencode-instructions.md", "mine");
  qz::testing::write_text_file(outside / "auth.json", R"({"openai":{"type":"api","key":"secret"}})");

  std::filesystem::create_directory_symlink(outside, workspace() / ".quillarbor");
  auto through_folder = merge("p/m", std::nullopt, "text");
  ASSERT_FALSE(through_folder.has_value());
  EXPECT_EQ(through_folder.error().display(),
            "could not write opencode.json: .quillarbor is a symbolic link or not a folder; it is not followed");

  std::filesystem::remove(workspace() / ".quillarbor");
  std::filesystem::create_directory(workspace() / ".quillarbor");
  std::filesystem::create_symlink(outside / "opencode-instructions.md", instructions_file());
  auto through_file = merge("p/m", std::nullopt, "text");
  ASSERT_FALSE(through_file.has_value());
  EXPECT_EQ(through_file.error().display(),
            "could not write opencode.json: .quillarbor/opencode-instructions.md is a symbolic link; it is not followed");
  EXPECT_EQ(qz::testing::read_text_file(outside / "opencode-instructions.md"), "mine");
  EXPECT_FALSE(std::filesystem::exists(config_file()));

  std::filesystem::create_symlink(outside / "auth.json", config_file());
  auto through_config = merge("p/m");
  ASSERT_FALSE(through_config.has_value());
  EXPECT_EQ(through_config.error().kind, OpenCodeConfigError::Kind::kWrite);
  EXPECT_TRUE(std::filesystem::is_symlink(config_file()));

  // Removal does not follow a `.quillarbor` swapped for a link either.
  std::filesystem::remove_all(workspace() / ".quillarbor");
  std::filesystem::create_directory_symlink(outside, workspace() / ".quillarbor");
  log::testing::CaptureLogs logs(log::Level::kWarn);
  remove_instructions_file(instructions_file());
  EXPECT_EQ(qz::testing::read_text_file(outside / "opencode-instructions.md"), "mine");
  EXPECT_TRUE(logs.contains(log::Level::kWarn, "[opencode] failed to remove instructions file"));
}

}  // namespace
}  // namespace qz::agents::acp
