// The provider key test against loopback stand-ins of the providers: which
// request goes out (address, key header, SAP's form post), how each answer
// is read, and that nothing is sent where the key must not go.

#include "agents/acp/provider_key_test.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fakes/fake_npm_registry.hpp"
#include "support/result_matchers.hpp"
#include "support/scoped_temp_dir.hpp"

namespace qz::agents::acp {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using qz::testing::FakeRegistry;
using qz::testing::HasError;
using qz::testing::ScopedEnv;

constexpr std::string_view kKey = "sk-secret-123";

settings::AppSettings settings_with(const std::string& id, std::optional<std::string> base_url = std::nullopt,
                                    std::string key = std::string(kKey)) {
  settings::AppSettings saved;
  settings::OpenCodeProviderConfig provider;
  provider.id = id;
  provider.base_url = std::move(base_url);
  provider.api_key_id = id + "-key";
  provider.enabled = true;
  saved.opencode.providers.push_back(provider);
  saved.api_keys[id + "-key"] = std::move(key);
  return saved;
}

settings::OpenCodeProviderConfig provider_entry(std::string id, std::optional<std::string> api_key_id = std::nullopt,
                                                std::optional<std::string> base_url = std::nullopt,
                                                std::string kind = {}) {
  settings::OpenCodeProviderConfig provider;
  provider.id = std::move(id);
  provider.kind = std::move(kind);
  provider.base_url = std::move(base_url);
  provider.api_key_id = std::move(api_key_id);
  provider.enabled = true;
  return provider;
}

Result<ProviderCatalogue, std::string> no_catalogue() { return fail(std::string("offline")); }

Result<KeyTestResult, std::string> test_against(const FakeRegistry& server, const std::string& provider_id,
                                                const std::string& key = std::string(kKey)) {
  ScopedEnv base("QUILLARBOR_PROVIDER_API_BASE", server.url());
  return test_provider_key(settings_with(provider_id, std::nullopt, key), provider_id, no_catalogue,
                           std::chrono::seconds(5));
}

struct AnswerCase {
  std::string provider;
  int status;
  std::string body;
  KeyTestOutcome outcome;
  std::string message_part;
};

// Every answer carries the status it rests on; the key is in no message.
TEST(ProviderKeyTest, ReadsEachAnswerByStatusAndProviderRule) {
  const std::vector<AnswerCase> cases = {
      {"openai", 204, "", KeyTestOutcome::kAccepted, "OpenAI API key accepted"},
      {"openai", 401, "{}", KeyTestOutcome::kRejected, "rejected this key (HTTP 401)"},
      {"mistral", 498, "{}", KeyTestOutcome::kRejected, "rejected this key (HTTP 498)"},
      {"xai", 400, "{}", KeyTestOutcome::kRejected, "rejected this key (HTTP 400)"},
      {"cloudflare-ai-gateway", 400, "{}", KeyTestOutcome::kRejected, "rejected this key (HTTP 400)"},
      {"openai", 400, "{}", KeyTestOutcome::kInconclusive, "unexpected response (HTTP 400)"},
      {"openai", 403, "{}", KeyTestOutcome::kInconclusive, "denied this read-only request (HTTP 403)"},
      {"openai", 429, "{}", KeyTestOutcome::kInconclusive, "rate-limited the key test (HTTP 429)"},
      {"openai", 503, "{}", KeyTestOutcome::kInconclusive, "returned HTTP 503; key validity is inconclusive while"},
      {"google", 400, R"({"error":{"details":[{"reason":"OTHER"},{"reason":"API_KEY_INVALID"}]}})",
       KeyTestOutcome::kRejected, "Google rejected this API key (HTTP 400 / API_KEY_INVALID)"},
      {"gemini", 400, R"({"error":{"details":[{"reason":"RATE"}]}})", KeyTestOutcome::kInconclusive,
       "Google returned HTTP 400 without its API_KEY_INVALID reason"},
      {"google", 400, "not json", KeyTestOutcome::kInconclusive, "without its API_KEY_INVALID reason"},
      {"cloudflare-ai-gateway", 200, R"({"success":true,"result":{"status":"active"}})", KeyTestOutcome::kAccepted,
       "Cloudflare API token is active."},
      {"cloudflare-ai-gateway", 200, R"({"success":true,"result":{"status":"disabled"}})", KeyTestOutcome::kRejected,
       "the API token is not active"},
      {"cloudflare-ai-gateway", 200, R"({"success":false,"result":{"status":"active"}})", KeyTestOutcome::kRejected,
       "the API token is not active"},
      {"cloudflare-ai-gateway", 200, "<html>", KeyTestOutcome::kInconclusive, "could not be verified"},
      {"venice", 200, R"({"data":{"accessPermitted":true}})", KeyTestOutcome::kAccepted, "inference access is permitted"},
      {"venice", 200, R"({"data":{"accessPermitted":false}})", KeyTestOutcome::kRejected,
       "inference access is not permitted"},
      {"venice", 200, R"({"data":{"accessPermitted":"yes"}})", KeyTestOutcome::kInconclusive,
       "did not return a recognizable key-access state"},
      {"venice", 200, "[", KeyTestOutcome::kInconclusive, "key-access response could not be verified"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.provider + " " + std::to_string(c.status) + " " + c.body);
    FakeRegistry server(c.status, c.body);
    auto result = test_against(server, c.provider);
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_EQ(result->outcome, c.outcome);
    EXPECT_EQ(result->status, std::optional<std::uint16_t>(c.status));
    EXPECT_THAT(result->message, HasSubstr(c.message_part));
    EXPECT_THAT(result->message, Not(HasSubstr(std::string(kKey))));
    EXPECT_EQ(server.requests(), 1);
  }
}

TEST(ProviderKeyTest, SendsTheKeyInTheProvidersHeaderOnItsPath) {
  {
    FakeRegistry server(200, "{}");
    ASSERT_TRUE(test_against(server, "anthropic").has_value());
    EXPECT_EQ(server.last_path(), "/v1/models");
    EXPECT_THAT(server.last_head(), HasSubstr("x-api-key: sk-secret-123"));
    EXPECT_THAT(server.last_head(), HasSubstr("anthropic-version: 2023-06-01"));
    EXPECT_THAT(server.last_head(), Not(HasSubstr("Authorization")));
  }
  {
    FakeRegistry server(200, "{}");
    ASSERT_TRUE(test_against(server, "groq").has_value());
    EXPECT_EQ(server.last_path(), "/openai/v1/models");
    EXPECT_THAT(server.last_head(), HasSubstr("Authorization: Bearer sk-secret-123"));
  }
  {
    // A base URL replaces the table's probe, whatever the provider.
    FakeRegistry server(200, "{}");
    auto result = test_provider_key(settings_with("anthropic", server.url() + "/v1/"), "anthropic", no_catalogue,
                                    std::chrono::seconds(5));
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(server.last_path(), "/v1/models");
    EXPECT_THAT(server.last_head(), HasSubstr("Authorization: Bearer sk-secret-123"));
    EXPECT_EQ(result->message, "API key accepted — the provider authenticated its model-list request.");
  }
}

TEST(ProviderKeyTest, ARedirectIsAnAnswerAndIsNotFollowed) {
  FakeRegistry target(200, "{}");
  FakeRegistry server(302, "", "Location: " + target.url() + "/v1/models\r\n");
  auto result = test_against(server, "openai");
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->outcome, KeyTestOutcome::kInconclusive);
  EXPECT_EQ(result->status, std::optional<std::uint16_t>(302));
  EXPECT_THAT(result->message, HasSubstr("unexpected response (HTTP 302)"));
  EXPECT_EQ(target.requests(), 0);
}

TEST(ProviderKeyTest, NoAnswerIsInconclusiveWithoutStatus) {
  ScopedEnv base("QUILLARBOR_PROVIDER_API_BASE", "http://127.0.0.1:1");
  auto result = test_provider_key(settings_with("openai"), "openai", no_catalogue, std::chrono::seconds(5));
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(*result, (KeyTestResult{KeyTestOutcome::kInconclusive, std::nullopt,
                                    "The automatic key test could not reach the provider because the request "
                                    "failed; key validity is inconclusive."}));
}

std::string sap_key(const std::string& url, const std::string& secret = "s3cret") {
  return R"({"clientid":"client-1","clientsecret":")" + secret + R"(","url":")" + url + R"(","extra":1})";
}

TEST(ProviderKeyTest, SapExchangePostsTheClientCredentialsForm) {
  FakeRegistry server(200, R"({"access_token":"tok","expires_in":3600})");
  auto result = test_provider_key(settings_with("sap-ai-core", std::nullopt, sap_key(server.url() + "///")),
                                  "sap-ai-core", no_catalogue, std::chrono::seconds(5));
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(*result, (KeyTestResult{KeyTestOutcome::kAccepted, 200,
                                    "SAP AI Core service key accepted — its OAuth client-credentials exchange "
                                    "succeeded."}));
  EXPECT_THAT(server.last_head(), HasSubstr("POST /oauth/token HTTP/1.1"));
  EXPECT_THAT(server.last_head(), HasSubstr("Authorization: Basic Y2xpZW50LTE6czNjcmV0"));  // client-1:s3cret
  EXPECT_THAT(server.last_head(), HasSubstr("Content-Type: application/x-www-form-urlencoded"));
  EXPECT_EQ(server.last_body(), "grant_type=client_credentials");
}

TEST(ProviderKeyTest, SapAnswersAndBrokenServiceKeys) {
  {
    FakeRegistry server(400, "{}");
    auto result = test_provider_key(settings_with("sap-ai-core", std::nullopt, sap_key(server.url())), "sap-ai-core",
                                    no_catalogue, std::chrono::seconds(5));
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->outcome, KeyTestOutcome::kRejected);
    EXPECT_EQ(result->message, "The provider rejected this key (HTTP 400). Check the saved key and try again.");
  }
  {
    FakeRegistry server(200, R"({"access_token":"  "})");
    auto result = test_provider_key(settings_with("sap-ai-core", std::nullopt, sap_key(server.url())), "sap-ai-core",
                                    no_catalogue, std::chrono::seconds(5));
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->outcome, KeyTestOutcome::kInconclusive);
    EXPECT_THAT(result->message, HasSubstr("did not return an OAuth access token"));
  }
  const std::vector<std::pair<std::string, std::string>> broken = {
      {"not json", "The saved AICORE_SERVICE_KEY is not a valid SAP AI Core service-key JSON object."},
      {R"({"clientid":"a","url":"https://x"})",
       "The saved AICORE_SERVICE_KEY is not a valid SAP AI Core service-key JSON object."},
      {sap_key("https://auth.example", " "), "The saved SAP AI Core service key is missing clientid, clientsecret, or url."},
  };
  for (const auto& [key, message] : broken) {
    auto result = test_provider_key(settings_with("sap-ai-core", std::nullopt, key), "sap-ai-core", no_catalogue,
                                    std::chrono::seconds(5));
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(*result, (KeyTestResult{KeyTestOutcome::kRejected, std::nullopt, message}));
  }
  // The three values as an array are a service key too.
  FakeRegistry server(200, R"({"access_token":"tok"})");
  auto as_array = test_provider_key(
      settings_with("sap-ai-core", std::nullopt, R"(["client-1","s3cret",")" + server.url() + R"("])"), "sap-ai-core",
      no_catalogue, std::chrono::seconds(5));
  ASSERT_TRUE(as_array.has_value());
  EXPECT_EQ(as_array->outcome, KeyTestOutcome::kAccepted);
}

// A key goes only over https, or plain http to this computer.
TEST(ProviderKeyTest, NothingIsSentOverPlainHttpToAnotherHost) {
  auto custom = test_provider_key(settings_with("corp", "http://models.corp.example/v1"), "corp", no_catalogue,
                                  std::chrono::seconds(5));
  ASSERT_TRUE(custom.has_value());
  EXPECT_EQ(custom->outcome, KeyTestOutcome::kUnavailable);
  EXPECT_EQ(custom->status, std::nullopt);
  EXPECT_THAT(custom->message, ::testing::StartsWith("Automatic key testing is unavailable — "));
  EXPECT_THAT(custom->message, HasSubstr("HTTPS"));
  auto sap = test_provider_key(settings_with("sap-ai-core", std::nullopt, sap_key("http://auth.example")),
                               "sap-ai-core", no_catalogue, std::chrono::seconds(5));
  ASSERT_TRUE(sap.has_value());
  EXPECT_EQ(sap->outcome, KeyTestOutcome::kUnavailable);
  for (const std::string url : {"https://api.example/v1", "http://127.0.0.1:8080/v1", "http://localhost/v1",
                                "http://[::1]:9/v1", "HTTPS://Api.Example"}) {
    EXPECT_TRUE(key_may_travel_to(url)) << url;
  }
  for (const std::string url : {"http://example.com", "http://127.0.0.1.evil.example/", "http://user@10.0.0.1/",
                                "ftp://127.0.0.1/", "api.example/v1", "https:///nohost"}) {
    EXPECT_FALSE(key_may_travel_to(url)) << url;
  }
  // Only plain http to another host would carry the key in the clear; a URL
  // without a scheme or a host builds no request at all.
  for (const std::string url : {"http://example.com", "HTTP://10.0.0.1/v1", "http://user@10.0.0.1/"}) {
    EXPECT_TRUE(key_would_travel_in_clear(url)) << url;
  }
  for (const std::string url :
       {"https://api.example/v1", "http://127.0.0.1/v1", "api.example/v1", "https:///nohost"}) {
    EXPECT_FALSE(key_would_travel_in_clear(url)) << url;
  }
}

TEST(ProviderKeyTest, UnknownProvidersAskTheCatalogue) {
  FakeRegistry server(200, "{}");
  CatalogueProvider entry{"deepseek", "DeepSeek", {"DEEPSEEK_API_KEY"}, server.url() + "/v1", {}};
  const CatalogueSource catalogue = [&]() -> Result<ProviderCatalogue, std::string> {
    return ProviderCatalogue{entry};
  };
  auto result = test_provider_key(settings_with("deepseek"), "deepseek", catalogue, std::chrono::seconds(5));
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->outcome, KeyTestOutcome::kAccepted);
  EXPECT_EQ(server.last_path(), "/v1/models");

  auto missing = test_provider_key(settings_with("nobody"), "nobody", catalogue, std::chrono::seconds(5));
  ASSERT_TRUE(missing.has_value());
  EXPECT_EQ(*missing, (KeyTestResult{KeyTestOutcome::kUnavailable, std::nullopt,
                                     "Automatic key testing is unavailable — no reliable read-only validation "
                                     "endpoint is registered for 'nobody'."}));
  EXPECT_THAT(test_provider_key(settings_with("deepseek"), "deepseek", no_catalogue, std::chrono::seconds(5)),
              HasError("Could not load models.dev to determine the key-test endpoint: offline"));
}

TEST(ProviderKeyTest, UnusableProvidersFailTheCommand) {
  settings::AppSettings saved = settings_with("openai");
  saved.opencode.providers.push_back(provider_entry("local", std::nullopt, std::nullopt, "openai-compatible-local"));
  saved.opencode.providers.push_back(provider_entry("empty", "empty-key"));
  saved.api_keys["empty-key"] = "";
  saved.opencode.providers.push_back(provider_entry("unsaved", "unsaved-key"));
  EXPECT_THAT(test_provider_key(saved, "absent", no_catalogue, std::chrono::seconds(1)),
              HasError("Provider 'absent' is not configured."));
  EXPECT_THAT(test_provider_key(saved, "local", no_catalogue, std::chrono::seconds(1)),
              HasError("This provider is a local endpoint — there is no API key to test."));
  EXPECT_THAT(test_provider_key(saved, "empty", no_catalogue, std::chrono::seconds(1)),
              HasError("No API key saved for this provider yet."));
  EXPECT_THAT(test_provider_key(saved, "unsaved", no_catalogue, std::chrono::seconds(1)),
              HasError("No API key saved for this provider yet."));
}

TEST(KeyProbePlanTest, ModelListAddressesAndCataloguePlans) {
  EXPECT_EQ(model_list_probe("https://h.example/v1/").url, "https://h.example/v1/models");
  EXPECT_EQ(model_list_probe("https://h.example/v1/models//").url, "https://h.example/v1/models");
  auto blank_base = plan_key_probe("openai", std::string("  "));  // white space is no base URL
  ASSERT_TRUE(blank_base.has_value());
  EXPECT_EQ(std::get<KeyProbe>(*blank_base).url, "https://api.openai.com/v1/models");
  EXPECT_FALSE(plan_key_probe("deepseek", std::nullopt).has_value());
  auto unavailable_text = [](const KeyProbePlan& plan) {
    const auto* unavailable = std::get_if<KeyProbeUnavailable>(&plan);
    return unavailable != nullptr ? unavailable->message : std::string("<available>");
  };
  const CatalogueProvider placeholder{"acct", "Acct", {"KEY"}, "https://${ACCOUNT}.example/v1", {}};
  const CatalogueProvider two_keys{"pair", "Pair", {"A_KEY", "B_KEY"}, "https://pair.example/v1", {}};
  const CatalogueProvider no_api{"bare", "Bare", {"KEY"}, std::nullopt, {}};
  EXPECT_THAT(unavailable_text(plan_key_probe_from_catalogue("acct", &placeholder)),
              HasSubstr("'acct' needs additional endpoint or credential fields"));
  EXPECT_THAT(unavailable_text(plan_key_probe_from_catalogue("pair", &two_keys)),
              HasSubstr("'pair' needs additional endpoint or credential fields"));
  EXPECT_THAT(unavailable_text(plan_key_probe_from_catalogue("bare", &no_api)),
              HasSubstr("no reliable read-only validation endpoint is registered for 'bare'"));
  EXPECT_EQ(probe_support_for({"openai", "OpenAI", {}, std::nullopt, {}}), (ProbeSupport{true, std::nullopt}));
  const auto vercel = probe_support_for({"vercel", "Vercel", {}, std::nullopt, {}});
  EXPECT_FALSE(vercel.available);
  EXPECT_THAT(vercel.reason.value_or(""), HasSubstr("Vercel AI Gateway's model list is public"));
}

TEST(KeyProbePlanTest, UnavailabilityOfASettingsProvider) {
  EXPECT_THAT(provider_key_test_unavailability(provider_entry("amazon-bedrock")).value_or(""),
              HasSubstr("Amazon Bedrock requires a region"));
  EXPECT_EQ(provider_key_test_unavailability(provider_entry("openai")), std::nullopt);
  EXPECT_EQ(provider_key_test_unavailability(provider_entry("sap-ai-core")), std::nullopt);
  EXPECT_EQ(provider_key_test_unavailability(provider_entry("x", std::nullopt, "https://proxy.example/v1")), std::nullopt);
  EXPECT_THAT(provider_key_test_unavailability(provider_entry("deepseek")).value_or(""),
              HasSubstr("no reliable read-only validation endpoint is registered for 'deepseek'"));
}

}  // namespace
}  // namespace qz::agents::acp
