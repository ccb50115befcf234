// OpenRouter's model catalogue against a loopback stand-in: the conversion of
// each entry, the strict price texts, the 900-second cache whatever the key,
// and the failure texts.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <string>

#include "assistant/openrouter_models.hpp"
#include "core/json/codec.hpp"
#include "core/runtime/runtime.hpp"
#include "fakes/fake_provider.hpp"
#include "support/block_on.hpp"
#include "support/scoped_temp_dir.hpp"

namespace qz::assistant {
namespace {

using ::testing::StartsWith;

// Follows a catalogue entry from its price text to the model shown, then through a fetch over HTTP
// and the cache. Price texts are read as amounts per token, the conversion scales them to a
// million tokens and fills in missing fields, and the fetch stores the converted list. The fetch
// tests share a fixture whose clock is moved by hand, so expiry is checked without waiting. Within
// such a test the order of calls matters, because each fetch may find what an earlier one stored.
TEST(OpenRouterPriceTest, OnlyTheStrictGrammarReads) {
  const struct {
    const char* text;
    double value;
  } cases[] = {
      {"0.000003", 0.000003}, {"+2", 2.0},    {"-1", -1.0},   {"3.", 3.0},  {".5", 0.5},  {"1e-6", 1e-6},
      {"1E+2", 100.0},        {"", 0.0},      {" 1", 0.0},    {"1 ", 0.0},  {"1,000", 0.0}, {"0x10", 0.0},
      {"e5", 0.0},            {"1e", 0.0},    {".", 0.0},     {"abc", 0.0}, {"1E-400", 0.0},
  };
  // A refused text reads as 0.0, just like a real zero, so the caller gets no error. `1E-400`
  // follows the grammar but is too small for a double and also ends as zero.
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(read_price_text(c.text), c.value) << c.text;
  EXPECT_TRUE(std::isinf(read_price_text("Infinity")));
  EXPECT_TRUE(std::isinf(read_price_text("-INF")));
  // NaN compares unequal to everything, itself included, so it cannot stand in the table above.
  EXPECT_TRUE(std::isnan(read_price_text("NaN")));
  EXPECT_TRUE(std::isinf(read_price_text("1e400")));
}

TEST(OpenRouterModelTest, EntriesTakeTheirDefaults) {
  // Without pricing both prices are zero and the model counts as free.
  EXPECT_EQ(json::encode_text(to_openrouter_model({"m/free", "Free", std::nullopt, std::nullopt, std::nullopt})),
            R"({"id":"m/free","name":"Free","isFree":true,"inputModalities":["text"],"outputModalities":["text"],)"
            R"("contextLength":4096,"pricingInput":0.0,"pricingOutput":0.0})");
  // A given value is kept even when it is empty: the context length stays 0 and the input list
  // stays empty. The output list is missing and takes its default.
  const OpenRouterModel priced = to_openrouter_model(
      {"m/p", "Priced", ApiPricing{"0.000003", "-1"}, 0, ApiArchitecture{std::vector<std::string>{}, std::nullopt}});
  // 0.000003 per token times 1,000,000 gives 3.0. The completion price of -1 comes out as 0.0 and
  // not as -1,000,000.
  EXPECT_DOUBLE_EQ(priced.pricing_input, 3.0);
  EXPECT_EQ(priced.pricing_output, 0.0);
  EXPECT_FALSE(priced.is_free);
  EXPECT_TRUE(priced.input_modalities.empty());
  EXPECT_EQ(priced.output_modalities, std::vector<std::string>{"text"});
  EXPECT_EQ(priced.context_length, 0U);
  const OpenRouterModel odd = to_openrouter_model({"m/n", "NaN", ApiPricing{"nan", std::nullopt}, {}, {}});
  // JSON has no way to write NaN as a number, so the price becomes null.
  EXPECT_THAT(json::encode_text(odd), ::testing::HasSubstr(R"("pricingInput":null)"));
}

class OpenRouterFetchTest : public ::testing::Test {
 protected:
  Result<std::vector<OpenRouterModel>, std::string> fetch(qz::testing::FakeProvider& fake, const std::string& key) {
    // The variable points the client at this fake and is put back when the function returns, which
    // is after `block_on` has the result. Each call can therefore use a different fake.
    qz::testing::ScopedEnv base("QUILLARBOR_PROVIDER_API_BASE", fake.url());
    return qz::testing::block_on(runtime_->executor(), fetch_openrouter_models(cache_, key));
  }
  std::chrono::steady_clock::duration now_{std::chrono::hours(1)};
  // The cache asks this function for the time, so adding to `now_` ages its entry. `now_` is
  // declared first and is thus set before the cache can read it.
  OpenRouterModelsCache cache_{[this] { return now_; }};
  std::unique_ptr<rt::Runtime> runtime_ = rt::Runtime::start(1);
};

TEST_F(OpenRouterFetchTest, TheListIsKeptForNineHundredSecondsWhateverTheKey) {
  qz::testing::FakeProvider fake(qz::testing::ProviderAnswer::json(
      200, R"({"data":[{"id":"a","name":"A","pricing":{"prompt":"0.000001","completion":"0.000002"},"extra":1},)"
           R"({"id":"b","name":"B"}]})", "OK"));
  auto first = fetch(fake, "k1");
  ASSERT_TRUE(first.has_value()) << first.error();
  ASSERT_EQ(first->size(), 2U);
  EXPECT_DOUBLE_EQ((*first)[0].pricing_output, 2.0);
  const auto request = fake.last_request();
  EXPECT_EQ(request.method, "GET");
  EXPECT_EQ(request.path, "/api/v1/models");
  EXPECT_EQ(request.header("Authorization"), "Bearer k1");
  EXPECT_TRUE(request.header("HTTP-Referer").has_value());
  EXPECT_TRUE(request.header("X-Title").has_value());

  now_ += std::chrono::seconds(899);
  // At 899 seconds even an empty key gets the stored list, and the fake still counts one request.
  EXPECT_EQ(fetch(fake, "").value(), *first);
  EXPECT_EQ(fake.requests().size(), 1U);
  // This brings the age to exactly 900 seconds, at which the entry no longer counts as fresh and a
  // second request goes out.
  now_ += std::chrono::seconds(1);
  EXPECT_TRUE(fetch(fake, "k2").has_value());
  EXPECT_EQ(fake.requests().size(), 2U);
}

TEST_F(OpenRouterFetchTest, FailuresAreNamedAndKeepTheCacheAsItWas) {
  qz::testing::FakeProvider refusing(qz::testing::ProviderAnswer::json(401, R"({"error":"no"})", "Unauthorized"));
  EXPECT_EQ(fetch(refusing, "k").error(), R"(OpenRouter API error 401 Unauthorized: {"error":"no"})");
  // Prices must be JSON strings; a number is refused, and one bad entry fails the whole list.
  qz::testing::FakeProvider numeric(qz::testing::ProviderAnswer::json(
      200, R"({"data":[{"id":"a","name":"A","pricing":{"prompt":0.1}}]})", "OK"));
  EXPECT_THAT(fetch(numeric, "k").error(), StartsWith("Failed to parse OpenRouter models: invalid type"));
  qz::testing::FakeProvider twice(qz::testing::ProviderAnswer::json(
      200, R"({"data":[{"id":"a","id":"b","name":"A"}]})", "OK"));
  EXPECT_THAT(fetch(twice, "k").error(), StartsWith("Failed to parse OpenRouter models: duplicate field `id`"));
  // None of the three failures stored anything. This also shows that each call above really
  // reached its own fake and was not answered from the cache.
  EXPECT_FALSE(cache_.fresh().has_value());
}

}  // namespace
}  // namespace qz::assistant
