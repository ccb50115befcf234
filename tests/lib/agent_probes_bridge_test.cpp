// The agent picker's and provider settings' commands through the shell
// bridge, with fake OpenCode and Grok CLIs, a settings file naming them, and
// loopback stand-ins for the model catalogue and a provider API.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/json/parse.hpp"
#include "fakes/fake_cli_script.hpp"
#include "fakes/fake_npm_registry.hpp"
#include "lib/bridge_call_fixture.hpp"
#include "support/scoped_temp_dir.hpp"
#include "support/text_file.hpp"

namespace qz::lib::agent_probes_bridge_test {
namespace {

using ::testing::HasSubstr;
using qz::testing::FakeRegistry;
using qz::testing::ScopedEnv;
using qz::testing::ScopedTempDir;

// Malformed parts sit beside good ones, and ModelsCatalogueAndKeyTest pins what becomes of each.
// The 7 in `env` is dropped, the effort option whose `values` is a plain string adds nothing, and
// `["low", 3, "high"]` comes out as low and high. Model `b` has no name and gets its id instead,
// and the entry without an id is left out. The reply also lists vercel before zeta and A before b,
// the reverse of the order here.
constexpr std::string_view kCatalogue = R"({
  "zeta": {"id": "zeta", "name": "beta", "env": ["ZETA_KEY", 7], "api": "https://zeta.example/v1",
           "models": {"b": {"id": "b"}, "A": {"id": "A", "name": "Model A", "reasoning": true,
                      "reasoning_options": [{"type": "budget"}, {"type": "effort", "values": "high"},
                                            {"type": "effort", "values": ["low", 3, "high"]}]}}},
  "vercel": {"id": "vercel", "name": "Alpha"},
  "broken": {"name": "no id"}
})";

class AgentProbesBridgeTest : public qz::testing::BridgeCallFixture {
 protected:
  AgentProbesBridgeTest()
      : data_("QUILLARBOR_APP_DATA_DIR", (dir_.path() / "data").string()),
        path_("PATH", (dir_.path() / "bin").string()),
        home_("HOME", (dir_.path() / "home").string()),
        catalogue_(200, std::string(kCatalogue)),
        provider_api_(204, ""),
        catalogue_url_("QUILLARBOR_MODEL_CATALOG_URL", catalogue_.url() + "/api.json"),
        api_base_("QUILLARBOR_PROVIDER_API_BASE", provider_api_.url()) {
    // PATH names only this folder and nothing is put in it, so a PATH lookup finds neither CLI.
    // Both fakes lie in `tools` and are reached through the `binaryOverride` paths in the
    // settings. The scripts use only shell built-ins, so they run under this PATH too.
    std::filesystem::create_directories(dir_.path() / "bin");
    // An argument other than these two matches no branch, so the script then prints nothing and
    // exits with 0.
    const auto opencode = qz::testing::write_script(dir_.path() / "tools" / "opencode",
                                                    "case \"$1\" in\n  --version) echo 'opencode 1.17.18';;\n"
                                                    "  models) echo openai/gpt-5; echo deepseek/chat;;\nesac\n");
    const auto grok = qz::testing::write_script(dir_.path() / "tools" / "grok",
                                                "echo '{\"currentVersion\":\"1.0.4\"}'\n");
    // The tests lean on two links in these settings: provider `openai` names its key through
    // `apiKeyId`, which is looked up in `apiKeys`, and `deepseek` is not listed, so its model must
    // come back as not configured.
    qz::testing::write_text_file(dir_.path() / "data" / "settings.json", R"({
      "opencode": {"binaryOverride": ")" + opencode + R"(",
                   "providers": [{"id": "openai", "kind": "builtin", "apiKeyId": "openai", "enabled": true}]},
      "grok": {"binaryOverride": ")" + grok + R"("},
      "apiKeys": {"openai": "sk-bridge-1"}})");
  }

  // Members are built in the order declared here. The folder comes first because the next three
  // take their paths from it, and each server comes before the variable that holds its URL.
  // Destruction runs the other way, so a variable's guard ends before its server or folder does.
  ScopedTempDir dir_;
  ScopedEnv data_;
  ScopedEnv path_;
  ScopedEnv home_;
  FakeRegistry catalogue_;
  FakeRegistry provider_api_;
  ScopedEnv catalogue_url_;
  ScopedEnv api_base_;
};

TEST_F(AgentProbesBridgeTest, StatusProbesAndTheAgentList) {
  auto opencode = call("check_opencode_status", "{}");
  ASSERT_EQ(opencode.status, 200) << opencode.body;
  EXPECT_THAT(opencode.body, HasSubstr(R"("installed":true,"version":"opencode 1.17.18","parsed_version":"1.17.18")"));
  // The fake reports exactly the minimum version, so this pins the bound as inclusive.
  EXPECT_THAT(opencode.body, HasSubstr(R"("support":"supported","min_version":"1.17.18")"));

  auto grok = call("check_grok_status", "{}");
  ASSERT_EQ(grok.status, 200) << grok.body;
  EXPECT_THAT(grok.body, HasSubstr(R"("version":"1.0.4","parsedVersion":"1.0.4")"));
  // The expected text stops before the path, which lies in this test's own temporary folder.
  EXPECT_THAT(grok.body, HasSubstr(R"("binarySource":"binary_override","discoveryDetails":["binary override: )"));
  EXPECT_THAT(grok.body, HasSubstr(R"("support":"untested_newer","authenticated":false)"));

  auto agents = call("list_agents", "{}");
  ASSERT_EQ(agents.status, 200) << agents.body;
  auto listed = json::parse(agents.body);
  ASSERT_TRUE(listed.has_value() && listed->is_array());
  // This has to be an ASSERT, because entries 2 and 3 are indexed below.
  ASSERT_EQ(listed->as_array()->size(), 4u);
  const json::Value& entry = (*listed->as_array())[2];
  EXPECT_EQ(*entry.find("agentId"), json::Value("opencode"));
  EXPECT_EQ(*entry.find("displayName"), json::Value("OpenCode"));
  EXPECT_EQ(*entry.find("installed"), json::Value(true));
  // The list carries the bare number, where the status reply's `version` keeps the whole line,
  // `opencode 1.17.18`.
  EXPECT_EQ(*entry.find("version"), json::Value("1.17.18"));
  EXPECT_EQ(*entry.find("capabilities")->find("supports_image_input"), json::Value(true));
  EXPECT_EQ(*(*listed->as_array())[3].find("version"), json::Value("1.0.4"));
}

TEST_F(AgentProbesBridgeTest, ModelsCatalogueAndKeyTest) {
  auto models = call("list_opencode_models", R"({"refresh":true})");
  ASSERT_EQ(models.status, 200) << models.body;
  // The provider is the part of the printed line before the slash: `deepseek/chat` gives
  // `deepseek`.
  EXPECT_EQ(models.body, R"([{"id":"openai/gpt-5","provider":"openai","configured":true},)"
                         R"({"id":"deepseek/chat","provider":"deepseek","configured":false}])");

  // With `refresh` false and nothing kept yet, this call still has to fetch, which accounts for
  // the single request counted below.
  auto catalogue = call("list_provider_catalog", R"({"refresh":false})");
  ASSERT_EQ(catalogue.status, 200) << catalogue.body;
  EXPECT_EQ(catalogue.body,
            R"([{"id":"vercel","name":"Alpha","env":[],"api":null,"models":[],"probe_support":{"available":false,)"
            R"("reason":"Automatic key testing is unavailable — Vercel AI Gateway's model list is public and does )"
            R"(not validate an AI_GATEWAY_API_KEY."}},)"
            R"({"id":"zeta","name":"beta","env":["ZETA_KEY"],"api":"https://zeta.example/v1","models":[)"
            R"({"id":"A","name":"Model A","reasoning":true,"effort_values":["low","high"]},)"
            R"({"id":"b","name":"b","reasoning":false,"effort_values":null}],)"
            R"("probe_support":{"available":true,"reason":null}}])");
  ASSERT_EQ(call("list_provider_catalog", R"({"refresh":false})").status, 200);
  EXPECT_EQ(catalogue_.requests(), 1);  // the second answer came from the kept copy

  auto tested = call("test_opencode_provider", R"({"providerId":"openai"})");
  ASSERT_EQ(tested.status, 200) << tested.body;
  EXPECT_EQ(tested.body, R"({"outcome":"accepted","status":204,"message":"OpenAI API key accepted — the provider )"
                         R"(authenticated its model-list request."})");
  // Shows that the key sent is the one reached from the provider through `apiKeyId`.
  EXPECT_THAT(provider_api_.last_head(), HasSubstr("Authorization: Bearer sk-bridge-1"));

  auto unknown = call("test_opencode_provider", R"({"providerId":"absent"})");
  EXPECT_NE(unknown.status, 200);
  EXPECT_THAT(unknown.body, HasSubstr("Provider 'absent' is not configured."));
  EXPECT_NE(call("list_opencode_models", "{}").status, 200);  // `refresh` is required
}

// The first call succeeds and so gives the core a list it could keep. After the script is removed,
// a call with `refresh` false must still fail rather than answer from that list.
TEST_F(AgentProbesBridgeTest, TheModelListFailsWhenTheCliIsGoneEvenWithAKeptList) {
  ASSERT_EQ(call("list_opencode_models", R"({"refresh":true})").status, 200);
  std::filesystem::remove(dir_.path() / "tools" / "opencode");
  auto gone = call("list_opencode_models", R"({"refresh":false})");
  EXPECT_NE(gone.status, 200);
  EXPECT_THAT(gone.body, HasSubstr("OpenCode CLI not found. Install it from opencode.ai, then Re-check in Settings"));
}

}  // namespace
}  // namespace qz::lib::agent_probes_bridge_test
