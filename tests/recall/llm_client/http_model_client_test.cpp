/*
 * Runs the recall model client against a fake provider and checks replies, cost, error texts and
 * the requests that arrived. A test first scripts the fake with serve(), then calls the fixture's
 * complete(), which fills in a fixed request and price table. Failures come back as text starting
 * with "config error: ", whether the call was refused beforehand, rejected by the provider or
 * timed out.
 */
#include "recall/llm_client/http_model_client.hpp"

#include <gtest/gtest.h>

#include "model_client/provider_test_fixture.hpp"

namespace qz::recall {
namespace {

using qz::testing::ProviderAnswer;

// Combines the answer shapes and token count names of the three provider APIs in one body, so a
// single scripted answer serves every case in the loop.
constexpr std::string_view kAnyProviderAnswer =
    R"({"content":[{"text":"picked"}],"choices":[{"message":{"content":"picked"}}],)"
    R"("candidates":[{"content":{"parts":[{"text":"picked"}]}}],)"
    R"("usage":{"input_tokens":1000,"output_tokens":200,"prompt_tokens":1000,"completion_tokens":200},)"
    R"("usageMetadata":{"promptTokenCount":1000,"candidatesTokenCount":200}})";

class RecallModelClientTest : public model_client::testing::ProviderFixture {
 protected:
  Result<RecallModelReply, std::string> complete(std::string provider, std::string key,
                                                 std::chrono::seconds timeout = std::chrono::seconds(30)) {
    RecallSelectionRequest request{.provider = std::move(provider),
                                   .model = "priced",
                                   .system_text = "sys",
                                   .user_text = "user",
                                   .thinking = "low",
                                   .timeout = timeout};
    // The key must equal the model name in the request, since prices are found by exact name. The
    // two numbers are dollars per million input and output tokens.
    std::map<std::string, settings::ModelPricing> pricing{{"priced", {3.0, 15.0}}};
    return run(client->complete(std::move(request), std::move(key), std::move(pricing)));
  }
  std::shared_ptr<RecallModelClient> client = make_recall_model_client();
};

TEST_F(RecallModelClientTest, PicksTheProviderCallAndPricesByExactModel) {
  serve(ProviderAnswer::json(200, std::string(kAnyProviderAnswer)));
  const std::pair<std::string, std::string> cases[] = {
      {"anthropic", "/v1/messages"},
      {"openai", "/v1/chat/completions"},
      {"google", "/v1beta/models/priced:generateContent"},
      {"gemini", "/v1beta/models/priced:generateContent"},
  };
  for (const auto& [provider, path] : cases) {
    SCOPED_TRACE(provider);
    auto reply = complete(provider, "k-1");
    ASSERT_TRUE(reply.has_value()) << reply.error();
    EXPECT_EQ(reply->text, "picked");
    EXPECT_EQ(reply->model, "priced");
    EXPECT_EQ(reply->input_tokens, 1000U);
    // 1000 input tokens at 3.0 per million cost 0.003, and 200 output tokens at 15.0 per million
    // cost another 0.003.
    EXPECT_DOUBLE_EQ(reply->cost_usd, 0.006);
    // Compares the beginning of the path, so anything after it, such as a query string, is
    // ignored.
    EXPECT_EQ(fake().requests().back().path.substr(0, path.size()), path);
  }
}

TEST_F(RecallModelClientTest, RefusalsComeBeforeAnyRequest) {
  serve(ProviderAnswer::json(401, R"({"error":{"message":"bad key"}})"));
  EXPECT_EQ(complete("openai", "").error(), "config error: no API key configured for provider openai");
  // The missing key is reported before the unknown name; with a key present, the capitalised name
  // itself is refused, as names are case-sensitive.
  EXPECT_EQ(complete("Gemini", "").error(), "config error: no API key configured for provider Gemini");
  EXPECT_EQ(complete("Gemini", "k").error(), "config error: unknown provider: Gemini");
  EXPECT_TRUE(fake().requests().empty());
  // This call does reach the fake, and its 401 is reported under the same 14-character prefix.
  EXPECT_EQ(complete("anthropic", "k").error().substr(0, 14), "config error: ");
}

TEST_F(RecallModelClientTest, ADeadlineEndsAStalledCall) {
  serve(ProviderAnswer::stalled());
  // The limit appears in the message in compact form, the same form the checks below pin for whole
  // seconds, fractions and milliseconds.
  EXPECT_EQ(complete("openai", "k", std::chrono::seconds(1)).error(), "config error: llm call timed out after 1s");
  EXPECT_EQ(compact_duration(std::chrono::seconds(30)), "30s");
  EXPECT_EQ(compact_duration(std::chrono::milliseconds(1500)), "1.5s");
  EXPECT_EQ(compact_duration(std::chrono::milliseconds(250)), "250ms");
}

}  // namespace
}  // namespace qz::recall
