// The changelog settings' key test through the shell bridge, against the
// loopback provider fake named by the endpoint override.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fakes/fake_provider.hpp"
#include "lib/app_process.hpp"
#include "lib/bridge_call_fixture.hpp"
#include "support/scoped_temp_dir.hpp"

namespace qz::lib::changelog_key_test_bridge_test {
namespace {

using qz::testing::FakeProvider;
using qz::testing::ProviderAnswer;
using qz::testing::ProviderRequest;
using qz::testing::ScopedEnv;

// Tests the check of a provider API key, first by calling the command through the fixture's bridge
// and then by posting to a separately started application. In both, an environment override sends
// the provider request to a loopback fake, whose recorded requests show what left the program. The
// fixture's fake answers 401 to a request with an x-api-key header and 204 otherwise, so the
// chosen provider decides the outcome.
class ChangelogKeyTestBridgeTest : public qz::testing::BridgeCallFixture {
 protected:
  // Members are initialised in declaration order, so provider_ must stay declared before
  // api_base_, which needs its URL.
  ChangelogKeyTestBridgeTest()
      : provider_([](const ProviderRequest& request) {
          if (request.header("x-api-key")) return ProviderAnswer::json(401, R"({"error":{"message":"bad key"}})");
          return ProviderAnswer::json(204, "");
        }),
        api_base_("QUILLARBOR_PROVIDER_API_BASE", provider_.url()) {}

  FakeProvider provider_;
  ScopedEnv api_base_;
};

// A rejected key is still a successful call: status 200 with ok false and a detail. Only malformed
// arguments change the status.
TEST_F(ChangelogKeyTestBridgeTest, AnswersEveryOutcomeAsTheKeyTestRecord) {
  auto accepted = call("test_changelog_api_key", R"({"provider":"openai","apiKey":"sk-1","model":"m"})");
  ASSERT_EQ(accepted.status, 200) << accepted.body;
  EXPECT_EQ(accepted.body, R"({"ok":true})");
  EXPECT_EQ(provider_.last_request().header("Authorization"), "Bearer sk-1");

  // Provider names are matched by case, so OpenAI is not openai.
  auto unknown = call("test_changelog_api_key", R"({"provider":"OpenAI","apiKey":"sk-1","model":"m"})");
  ASSERT_EQ(unknown.status, 200) << unknown.body;
  EXPECT_EQ(unknown.body, R"({"ok":false,"detail":"Unknown provider: OpenAI"})");

  // The detail joins the provider name, the HTTP status and the message taken from the fake's JSON
  // error body.
  auto refused = call("test_changelog_api_key", R"({"provider":"anthropic","apiKey":"sk-2","model":"m"})");
  ASSERT_EQ(refused.status, 200) << refused.body;
  EXPECT_EQ(refused.body, R"({"ok":false,"detail":"anthropic API error 401: bad key"})");

  // The raw string keeps the backslashes, so the JSON parser is what turns them into a real line
  // break. Sent on, such a key could add a header line of its own.
  auto injected = call("test_changelog_api_key", R"({"provider":"openai","apiKey":"k\r\nX-Injected: 1","model":"m"})");
  ASSERT_EQ(injected.status, 200) << injected.body;
  EXPECT_EQ(injected.body,
            R"({"ok":false,"detail":"openai request failed: the API key contains a line break or NUL character"})");
  EXPECT_EQ(provider_.connections(), 2);  // the unknown name and the injected key sent nothing

  EXPECT_NE(call("test_changelog_api_key", R"({"provider":"openai","apiKey":"k"})").status,
            200);  // `model` is required
}

// The real executable, started with the override naming the fake, answers
// through its bridge and sends the key test nowhere else.
TEST(ChangelogKeyTestProcess, TheStartedAppTestsKeysAgainstTheOverride) {
  // Declared before the application so that it is destroyed after it and can answer for as long as
  // the application runs.
  FakeProvider provider(ProviderAnswer::json(204, ""));
  lib::testing::AppSandbox sandbox;
  // Must come before AppProcess is constructed, because a process receives its environment when it
  // starts.
  sandbox.set_env("QUILLARBOR_PROVIDER_API_BASE", provider.url());
  lib::testing::AppProcess app(sandbox, {});
  auto bridge = app.wait_for_bridge();
  ASSERT_TRUE(bridge.has_value());
  qz::testing::TestHttpConnection connection(bridge->port, 60);
  // Two different tokens are in play: the bridge's token admits this request, while sk-app in the
  // body is the key passed on to the provider.
  auto reply = connection.request(boost::beast::http::verb::post, "/ipc/test_changelog_api_key",
                                  R"({"provider":"openai","apiKey":"sk-app","model":"m"})",
                                  {{"Authorization", "Bearer " + bridge->token}, {"Content-Type", "application/json"}});
  ASSERT_EQ(reply.status, 200) << reply.body;
  EXPECT_EQ(reply.body, R"({"ok":true})");
  // The key is tried against the models path, and the requested model m does not appear in it.
  EXPECT_EQ(provider.last_request().path, "/v1/models");
  EXPECT_EQ(provider.last_request().header("Authorization"), "Bearer sk-app");
}

}  // namespace
}  // namespace qz::lib::changelog_key_test_bridge_test
