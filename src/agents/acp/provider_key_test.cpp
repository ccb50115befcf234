/*
 * Tests a saved provider key with one request and turns the answer into a verdict.
 * test_provider_key finds the key, obtains a probe plan, loading the catalogue only when the
 * provider id and base URL give none, passes the plan through the transport check and then runs
 * either the SAP token exchange or a plain key probe. Both runners first judge what is special to
 * them, such as the response body, and leave other statuses to one shared classification. An error
 * result means that the test could not be set up; whatever is learned after that, including a
 * network failure, is a KeyTestResult.
 */
#include "agents/acp/provider_key_test.hpp"

#include <fmt/core.h>

#include "model_client/provider_endpoints.hpp"
#include "core/json/json.hpp"
#include "core/json/parse.hpp"
#include "core/white_space.hpp"
#include "platform/http/http_get.hpp"

namespace qz::agents::acp {

namespace provider_key_test_detail {

// The SAP key is saved as a JSON object, not as a bare token; these are the members the token
// exchange reads from it.
struct SapServiceKey {
  std::string clientid;
  std::string clientsecret;
  std::string url;
};

constexpr std::string_view kSapAccepted =
    "SAP AI Core service key accepted — its OAuth client-credentials exchange succeeded.";

// The status stays empty when the verdict was reached without an HTTP answer.
KeyTestResult answer(KeyTestOutcome outcome, std::optional<std::uint16_t> status, std::string message) {
  return KeyTestResult{outcome, status, std::move(message)};
}

bool is_success(long status) { return status >= 200 && status <= 299; }

// Reduces the failure to one of two fixed phrases; the transport's own error text does not reach
// the message.
std::string_view no_answer_reason(const http::HttpGetFailure& failure) {
  return failure.timed_out ? "the request timed out" : "the request failed";
}

// Drops the parse error, because the callers only need to know that the body could not be read as
// JSON.
std::optional<json::Value> body_as_json(const std::string& body) {
  auto parsed = json::parse(body);
  if (!parsed) return std::nullopt;
  return std::move(*parsed);
}

// Follows the keys one level at a time and stops with null at the first one missing. The result
// points into `value`, so it is valid only as long as that is.
const json::Value* member_path(const json::Value& value, std::initializer_list<std::string_view> keys) {
  const json::Value* at = &value;
  for (const auto key : keys) {
    at = at->find(key);
    if (at == nullptr) return nullptr;
  }
  return at;
}

}  // namespace provider_key_test_detail

}  // namespace qz::agents::acp

namespace qz::json {
// The specialisation must be declared before decode_text is used with SapServiceKey further down,
// which is why the agents namespace is closed and reopened around it.
template <>
struct RecordTraits<agents::acp::provider_key_test_detail::SapServiceKey> {
  using R = agents::acp::provider_key_test_detail::SapServiceKey;
  static constexpr std::string_view name = "SapServiceKey";
  static constexpr auto fields = std::make_tuple(field("clientid", &R::clientid),
                                                 field("clientsecret", &R::clientsecret), field("url", &R::url));
};
}  // namespace qz::json

namespace qz::agents::acp {

// The first configured entry with this id decides. An entry without a key id is a local endpoint,
// while a key id with no stored text, or an empty one, counts as no saved key. The entry's base
// URL is returned along with the key because the probe is planned from it.
Result<ProviderKey, std::string> resolve_provider_key(const settings::AppSettings& settings,
                                                      std::string_view provider_id) {
  for (const auto& provider : settings.opencode.providers) {
    if (provider.id != provider_id) continue;
    if (!provider.api_key_id) return fail(std::string("This provider is a local endpoint — there is no API key to test."));
    const auto saved = settings.api_keys.find(*provider.api_key_id);
    if (saved == settings.api_keys.end() || saved->second.empty()) {
      return fail(std::string("No API key saved for this provider yet."));
    }
    return ProviderKey{saved->second, provider.base_url};
  }
  return fail(fmt::format("Provider '{}' is not configured.", provider_id));
}

// The order of the tests matters. The caller's extra rejections come before the 403, 429 and 5xx
// branches, so 403 is inconclusive with an empty list but a rejection when the list holds 403.
// Success is tested first, so listing a 2xx status has no effect.
KeyTestResult classify_key_probe_status(std::uint16_t status, std::string_view success_message,
                                        const std::vector<std::uint16_t>& also_rejected) {
  using provider_key_test_detail::answer;
  if (status >= 200 && status <= 299) return answer(KeyTestOutcome::kAccepted, status, std::string(success_message));
  if (status == 401 || status == 498 || std::ranges::find(also_rejected, status) != also_rejected.end()) {
    return answer(KeyTestOutcome::kRejected, status,
                  fmt::format("The provider rejected this key (HTTP {}). Check the saved key and try again.", status));
  }
  if (status == 403) {
    return answer(KeyTestOutcome::kInconclusive, status,
                  "The provider denied this read-only request (HTTP 403). The key may be valid but lack permission "
                  "for the probe endpoint.");
  }
  if (status == 429) {
    return answer(KeyTestOutcome::kInconclusive, status,
                  "The provider rate-limited the key test (HTTP 429), so key validity is inconclusive.");
  }
  if (status >= 500 && status <= 599) {
    return answer(
        KeyTestOutcome::kInconclusive, status,
        fmt::format("The provider returned HTTP {}; key validity is inconclusive while the service is unavailable.",
                    status));
  }
  // Everything else ends here, for example a 404, or a 302, since the requests in this code do not
  // follow redirects.
  return answer(
      KeyTestOutcome::kInconclusive, status,
      fmt::format("The provider returned an unexpected response (HTTP {}); key validity is inconclusive.", status));
}

// One matching reason among the details is enough. A body of any other shape gives false, which
// the caller reports as inconclusive and not as a good key.
bool google_reports_invalid_key(const json::Value& body) {
  const json::Value* details = provider_key_test_detail::member_path(body, {"error", "details"});
  if (details == nullptr || !details->is_array()) return false;
  for (const json::Value& detail : *details->as_array()) {
    const json::Value* reason = detail.find("reason");
    if (reason != nullptr && reason->as_string() != nullptr && *reason->as_string() == "API_KEY_INVALID") return true;
  }
  return false;
}

bool cloudflare_token_active(const json::Value& body) {
  const json::Value* success = body.find("success");
  const json::Value* status = provider_key_test_detail::member_path(body, {"result", "status"});
  // as_bool gives an optional, so comparing it with true also turns away a "success" that is not a
  // boolean.
  return success != nullptr && success->as_bool() == true && status != nullptr && status->as_string() != nullptr &&
         *status->as_string() == "active";
}

// A token made only of white space does not count as one.
bool has_access_token(const json::Value& body) {
  const json::Value* token = body.find("access_token");
  return token != nullptr && token->as_string() != nullptr && !trim_white_space(*token->as_string()).empty();
}

// Sends the key once and judges the answer in two stages: the probe's response check may return a
// verdict from the body, and a case that breaks out instead leaves the verdict to the status.
KeyTestResult run_key_probe(const KeyProbe& probe, const std::string& key, std::chrono::milliseconds time_limit) {
  using namespace provider_key_test_detail;
  // libcurl would guess http for a URL without a scheme: such a URL (or one
  // without a host) builds no request.
  if (!key_may_travel_to(probe.url)) {
    return answer(KeyTestOutcome::kInconclusive, std::nullopt, "Could not build the provider key-test request.");
  }
  http::HttpGetRequest request;
  request.url = probe.url;
  request.time_limit = time_limit;
  // The key goes only to the planned address; a redirect answer is judged by its own status.
  request.follow_redirects = false;
  request.protocols = "http,https";
  // With a header name in the plan the key is sent bare under that name; without one it goes as a
  // Bearer token.
  request.headers.push_back(probe.key_header ? *probe.key_header + ": " + key : "Authorization: Bearer " + key);
  for (const auto& [name, value] : probe.extra_headers) request.headers.push_back(name + ": " + value);
  auto response = http::http_get_exchange(request);
  if (!response) {
    if (response.error().stage == http::HttpGetFailure::Stage::kBuild) {
      return answer(KeyTestOutcome::kInconclusive, std::nullopt, "Could not build the provider key-test request.");
    }
    return answer(KeyTestOutcome::kInconclusive, std::nullopt,
                  fmt::format("The automatic key test could not reach the provider because {}; key validity is "
                              "inconclusive.",
                              no_answer_reason(response.error())));
  }
  const auto status = static_cast<std::uint16_t>(response->status);
  const bool success = is_success(response->status);
  switch (probe.response_check) {
    case ResponseCheck::kGoogleInvalidKeyReason:
      // A 400 alone does not show that the key is bad, so only the reason in the body rejects it.
      // Both outcomes return here, so for this check a 400 never reaches the shared
      // classification.
      if (status == 400) {
        auto body = body_as_json(response->body);
        if (body && google_reports_invalid_key(*body)) {
          return answer(KeyTestOutcome::kRejected, status,
                        "Google rejected this API key (HTTP 400 / API_KEY_INVALID). Check the saved key and try "
                        "again.");
        }
        return answer(KeyTestOutcome::kInconclusive, status,
                      "Google returned HTTP 400 without its API_KEY_INVALID reason; key validity is inconclusive.");
      }
      break;
    case ResponseCheck::kCloudflareTokenStatus:
      // A 2xx only shows that the verification request was answered; the body says whether the
      // token is active. An unreadable body is inconclusive, but readable JSON that does not
      // report an active token is a rejection.
      if (success) {
        auto body = body_as_json(response->body);
        if (!body) {
          return answer(KeyTestOutcome::kInconclusive, status,
                        "Cloudflare answered the token verification request, but its response could not be "
                        "verified; key validity is inconclusive.");
        }
        if (!cloudflare_token_active(*body)) {
          return answer(KeyTestOutcome::kRejected, status,
                        "Cloudflare answered the verification request, but the API token is not active.");
        }
      }
      break;
    case ResponseCheck::kVeniceAccessFlag:
      if (success) {
        auto body = body_as_json(response->body);
        if (!body) {
          return answer(KeyTestOutcome::kInconclusive, status,
                        "Venice authenticated the request, but its key-access response could not be verified; key "
                        "usability is inconclusive.");
        }
        const json::Value* permitted = member_path(*body, {"data", "accessPermitted"});
        // Three states follow: true goes on to the status verdict, false rejects, and an empty
        // flag (member missing or not a boolean) is inconclusive. An empty optional does not equal
        // false, so the first test below cannot catch it.
        const std::optional<bool> flag = permitted != nullptr ? permitted->as_bool() : std::nullopt;
        if (flag == false) {
          return answer(KeyTestOutcome::kRejected, status,
                        "Venice authenticated this key, but inference access is not permitted for it.");
        }
        if (!flag) {
          return answer(KeyTestOutcome::kInconclusive, status,
                        "Venice authenticated the request, but did not return a recognizable key-access state; key "
                        "usability is inconclusive.");
        }
      }
      break;
    case ResponseCheck::kStatusOnly:
      break;
  }
  // Reached by successes that passed their body check and by the statuses that the check above
  // does not treat specially.
  return classify_key_probe_status(status, probe.success_message, probe.rejected_statuses);
}

// Proves the key by trading it for an access token. Problems in the saved JSON or its URL are
// answered before any request is made, so those verdicts carry no status.
KeyTestResult run_sap_token_exchange(const std::string& service_key, std::chrono::milliseconds time_limit) {
  using namespace provider_key_test_detail;
  auto parsed = json::decode_text<SapServiceKey>(service_key);
  if (!parsed) {
    return answer(KeyTestOutcome::kRejected, std::nullopt,
                  "The saved AICORE_SERVICE_KEY is not a valid SAP AI Core service-key JSON object.");
  }
  // Trimming serves only this emptiness test; the id and the secret are sent exactly as saved.
  if (trim_white_space(parsed->clientid).empty() || trim_white_space(parsed->clientsecret).empty() ||
      trim_white_space(parsed->url).empty()) {
    return answer(KeyTestOutcome::kRejected, std::nullopt,
                  "The saved SAP AI Core service key is missing clientid, clientsecret, or url.");
  }
  // Trailing slashes go first, so a url saved with or without them leads to the same token path
  // and no double slash.
  std::string token_url = parsed->url;
  while (!token_url.empty() && token_url.back() == '/') token_url.pop_back();
  token_url += "/oauth/token";
  // Tested before the general URL check, so an address that would expose the secret is answered as
  // unavailable, which says nothing about the key, whatever the later check would find.
  if (key_would_travel_in_clear(token_url)) {
    return answer(KeyTestOutcome::kUnavailable, std::nullopt,
                  "Automatic key testing is unavailable — the service key's OAuth URL does not use HTTPS, and its "
                  "client secret is only sent over HTTPS (or plain HTTP to this computer).");
  }
  if (!key_may_travel_to(token_url)) {
    return answer(KeyTestOutcome::kRejected, std::nullopt,
                  "The SAP AI Core service key contains an invalid OAuth URL.");
  }
  http::HttpGetRequest request;
  request.url = std::move(token_url);
  request.time_limit = time_limit;
  request.follow_redirects = false;
  // This is the OAuth 2.0 client-credentials grant: the body names only the grant type, and the id
  // and secret travel as Basic credentials.
  request.form_body = "grant_type=client_credentials";
  request.basic_auth = http::BasicCredentials{parsed->clientid, parsed->clientsecret};
  auto response = http::http_get_exchange(request);
  if (!response) {
    // Unlike in run_key_probe, a request that cannot be built is a rejection here, because the URL
    // came out of the saved key itself.
    if (response.error().stage == http::HttpGetFailure::Stage::kBuild) {
      return answer(KeyTestOutcome::kRejected, std::nullopt,
                    "The SAP AI Core service key contains an invalid OAuth URL.");
    }
    return answer(KeyTestOutcome::kInconclusive, std::nullopt,
                  fmt::format("The SAP AI Core OAuth test could not complete because {}; credential validity is "
                              "inconclusive.",
                              no_answer_reason(response.error())));
  }
  const auto status = static_cast<std::uint16_t>(response->status);
  if (is_success(response->status)) {
    auto body = body_as_json(response->body);
    // Success needs the token as well as the 2xx status; without it the answer proves nothing
    // about the credentials.
    if (body && has_access_token(*body)) return answer(KeyTestOutcome::kAccepted, status, std::string(kSapAccepted));
    return answer(KeyTestOutcome::kInconclusive, status,
                  "SAP AI Core answered successfully, but did not return an OAuth access token; credential validity "
                  "is inconclusive.");
  }
  // OAuth token endpoints may answer 400 for credentials they refuse, so 400 is listed as a
  // rejection. A 2xx has already returned above, so the accepted message is passed only to fill
  // the parameter.
  return classify_key_probe_status(status, kSapAccepted, {400});
}

Result<KeyTestResult, std::string> test_provider_key(const settings::AppSettings& settings,
                                                    std::string_view provider_id, const CatalogueSource& catalogue,
                                                    std::chrono::milliseconds time_limit) {
  QZ_TRY(ProviderKey saved, resolve_provider_key(settings, provider_id));
  // An empty plan means that the id and base URL were not enough; only then is the catalogue
  // source called, so other providers can be tested without it.
  std::optional<KeyProbePlan> plan = plan_key_probe(provider_id, saved.base_url);
  if (!plan) {
    auto loaded = catalogue();
    if (!loaded) {
      return fail(fmt::format("Could not load {} to determine the key-test endpoint: {}",
                              model_client::kModelCatalogueName, loaded.error()));
    }
    // Points into `loaded`, so the plan has to be made inside this block. It stays null when the
    // catalogue does not list the provider, and the planner is given that null.
    const CatalogueProvider* entry = nullptr;
    for (const auto& provider : *loaded) {
      if (provider.id == provider_id) entry = &provider;
      if (entry != nullptr) break;
    }
    plan = plan_key_probe_from_catalogue(provider_id, entry);
  }
  // Applied after both ways of planning, so no plan skips it. A refusal comes back as
  // KeyProbeUnavailable and leaves through the same branch as a provider that has no test.
  plan = refuse_insecure_key_transport(std::move(*plan));
  if (const auto* unavailable = std::get_if<KeyProbeUnavailable>(&*plan)) {
    return KeyTestResult{KeyTestOutcome::kUnavailable, std::nullopt, unavailable->message};
  }
  // Without a client no answer could be read, whatever the saved key holds.
  if (!http::http_client_ready()) {
    return KeyTestResult{KeyTestOutcome::kInconclusive, std::nullopt,
                         "Could not initialize the automatic key-test client."};
  }
  if (std::holds_alternative<SapOAuthExchange>(*plan)) return run_sap_token_exchange(saved.key, time_limit);
  // std::get throws for another alternative, so this relies on the unavailable and SAP cases
  // having returned above; a new kind of plan needs its own branch before this line.
  return run_key_probe(std::get<KeyProbe>(*plan), saved.key, time_limit);
}

// Plans as test_provider_key does but never loads the catalogue or looks at the saved key. Where
// the first plan is empty, the planner gets a null entry, so the answer is the one for a provider
// without a catalogue entry. None means that nothing in the plan rules the test out.
std::optional<std::string> provider_key_test_unavailability(const settings::OpenCodeProviderConfig& provider) {
  std::optional<KeyProbePlan> plan = plan_key_probe(provider.id, provider.base_url);
  KeyProbePlan chosen =
      refuse_insecure_key_transport(plan ? std::move(*plan) : plan_key_probe_from_catalogue(provider.id, nullptr));
  if (const auto* unavailable = std::get_if<KeyProbeUnavailable>(&chosen)) return unavailable->message;
  return std::nullopt;
}

}  // namespace qz::agents::acp
