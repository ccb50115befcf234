/*
 * Checks `test_provider_api_key`, which tries a key with one cheap request and reports a yes, or a
 * no with a reason. The fixture's `serve` sets up a fake provider, `run` drives the coroutine to
 * its result, and the tests then inspect the request the fake received and the warnings that were
 * logged. Failures that concern the request are logged, while an unknown provider name is only
 * returned. The last test fixes the JSON form of the result.
 */
#include "model_client/api_key_test.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>

#include "core/json/codec.hpp"
#include "core/json/writer.hpp"
#include "core/log/capture_logs.hpp"
#include "model_client/provider_test_fixture.hpp"

namespace qz::model_client {
namespace {

using namespace std::chrono_literals;
using qz::log::Level;
using qz::testing::ProviderAnswer;
using ::testing::StartsWith;

class ApiKeyTestTest : public testing::ProviderFixture {};

// Keeps only warnings with the summarizer's log target, so a message from another part cannot
// upset the exact comparisons below.
std::vector<std::string> warnings(const qz::log::testing::CaptureLogs& logs) {
  std::vector<std::string> found;
  for (const auto& record : logs.records()) {
    if (record.level == Level::kWarn && record.target == "quillarbor_lib::changelog::summarizer") {
      found.push_back(record.message);
    }
  }
  return found;
}

// Each provider's test request: a GET of its list endpoint with its key
// header, no body; a 2xx accepts, whatever the body.
TEST_F(ApiKeyTestTest, SendsEachProvidersTestRequest) {
  // One answer serves the whole table; a body that is not JSON shows that the body of a 2xx is not
  // parsed.
  serve(ProviderAnswer::json(200, "not even json"));
  const struct {
    const char* provider;
    const char* path;
    std::vector<std::string> lines;
  } cases[] = {
      {"openai", "/v1/models", {"Authorization: Bearer sk-1"}},
      {"anthropic", "/v1/models", {"x-api-key: sk-1", "anthropic-version: 2023-06-01"}},
      {"gemini", "/v1beta/models", {"x-goog-api-key: sk-1"}},
      {"openrouter", "/api/v1/key", {"Authorization: Bearer sk-1"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.provider);
    qz::log::testing::CaptureLogs logs(Level::kWarn);
    // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
    EXPECT_EQ(run(test_provider_api_key(c.provider, "sk-1")), (ApiKeyTestResult{true, std::nullopt}));
    const auto request = fake().last_request();
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.path, c.path);
    EXPECT_TRUE(request.body.empty());
    std::vector<std::string> own;
    for (const auto& line : request.header_lines) {
      // Host and Accept are left out of the comparison; any other header the request carried must
      // be in the table, in the same order and letter case.
      if (!line.starts_with("Host:") && !line.starts_with("Accept:")) own.push_back(line);
    }
    EXPECT_EQ(own, c.lines);
    EXPECT_TRUE(warnings(logs).empty());
  }
}

TEST_F(ApiKeyTestTest, ReportsEveryOutcome) {
  // The two error bodies take different paths. JSON with an error message gives that message after
  // the bare code, "401: bad key"; plain text gives the code with its reason phrase and then the
  // body, "404 Not Found: gone". Provider names are matched exactly, so a capital or a trailing
  // blank makes them unknown.
  const struct {
    const char* name;
    const char* provider;
    std::string key;
    ProviderAnswer answer;
    ApiKeyTestResult expected;
    bool logged;
  } cases[] = {
      {"204", "openai", "k", ProviderAnswer::json(204, ""), {true, std::nullopt}, false},
      {"rejected key",
       "anthropic",
       "k",
       ProviderAnswer::json(401, R"({"error":{"message":"bad key"}})"),
       {false, "anthropic API error 401: bad key"},
       true},
      {"404", "gemini", "k", ProviderAnswer::json(404, "gone"), {false, "gemini API error 404 Not Found: gone"}, true},
      {"unknown case", "OpenAI", "k", ProviderAnswer::json(200, ""), {false, "Unknown provider: OpenAI"}, false},
      {"trailing blank", "openai ", "k", ProviderAnswer::json(200, ""), {false, "Unknown provider: openai "}, false},
      {"injected header",
       "openai",
       "k\r\nX-Injected: 1",
       ProviderAnswer::json(200, ""),
       {false, "openai request failed: the API key contains a line break or NUL character"},
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Called for each row, so the connection count checked at the end of the loop belongs to that
    // row alone.
    serve(c.answer);
    qz::log::testing::CaptureLogs logs(Level::kWarn);
    EXPECT_EQ(run(test_provider_api_key(c.provider, c.key)), c.expected);
    const auto logged = warnings(logs);
    if (c.logged) {
      // The warning repeats the returned detail after the provider name, so the two texts must
      // change together.
      EXPECT_EQ(logged, std::vector<std::string>{"API key test failed for " + std::string(c.provider) + ": " +
                                                 *c.expected.detail});
    } else {
      EXPECT_TRUE(logged.empty());
    }
    // Tells from the expected result whether the provider was reached: a yes or an "API error"
    // means it answered. An unknown name and a key with a line break are refused earlier, so those
    // rows expect 0 connections.
    const bool sent = c.expected.ok || (c.expected.detail && c.expected.detail->find("API error") != std::string::npos);
    EXPECT_EQ(fake().connections(), sent ? 1 : 0);
  }
}

// A provider that never answers ends the test within its limit, as a
// request failure.
TEST_F(ApiKeyTestTest, AStalledProviderFailsWithinTheLimit) {
  serve(ProviderAnswer::stalled());
  const auto started = std::chrono::steady_clock::now();
  // The 300 ms limit has to end the call; the 10 s one is too long to explain a finish under 900
  // ms.
  auto result = run(test_provider_api_key("openrouter", "k", ApiKeyTestLimits{10s, 300ms}));
  // Past the limit only by a busy machine's delay; a limit counted in whole
  // seconds would take a second.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 900ms);
  EXPECT_FALSE(result.ok);
  // Stops the test here when there is no detail, since the next line dereferences it.
  ASSERT_TRUE(result.detail);
  EXPECT_THAT(*result.detail, StartsWith("openrouter request failed: Operation timed out"));
  EXPECT_EQ(ApiKeyTestLimits{}.total_limit, 30s);
}

TEST(ApiKeyTestResultJson, WritesOkFirstAndDetailOnlyWhenPresent) {
  EXPECT_EQ(json::to_string(json::encode(ApiKeyTestResult{true, std::nullopt})), R"({"ok":true})");
  EXPECT_EQ(json::to_string(json::encode(ApiKeyTestResult{false, "Unknown provider: x"})),
            R"({"ok":false,"detail":"Unknown provider: x"})");
}

}  // namespace
}  // namespace qz::model_client
