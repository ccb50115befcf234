/*
 * Chooses the request that would test a provider key and describes it as data; nothing is sent
 * from here. plan_key_probe answers from a configured base URL or the built-in table, and an empty
 * result means the id is unknown and plan_key_probe_from_catalogue should decide. The chosen plan
 * then goes through refuse_insecure_key_transport, which replaces a probe that would expose the
 * key over plain http. probe_support_for runs that whole chain without a base URL and reduces the
 * plan to available or not, with a reason.
 */
#include "agents/acp/key_probe_plan.hpp"

#include <array>
#include <fmt/core.h>

#include "model_client/provider_endpoints.hpp"
#include "core/white_space.hpp"

namespace qz::agents::acp {

namespace key_probe_plan_detail {

// One row of the built-in table. A row without a path is unavailable with
// `message`; "sap" marks the OAuth exchange.
struct ProbeRow {
  std::string_view id;
  // Appended to the provider's API base, so it starts with a slash.
  std::string_view path;
  std::string_view message;  // success message, or why testing is unavailable
  // Empty leaves the key to travel as a Bearer token.
  std::string_view key_header = {};
  ResponseCheck check = ResponseCheck::kStatusOnly;
  // One more status that means the key was refused; 0 means there is none.
  std::uint16_t also_rejects = 0;
  // Must be tested before the empty path, because the marked row has no path either.
  bool sap = false;
};

// Names no provider, since model_list_probe is given only a URL.
constexpr std::string_view kModelListAccepted = "API key accepted — the provider authenticated its model-list request.";

// clang-format off
constexpr auto kProbeRows = std::to_array<ProbeRow>({
    {"aihubmix", "", "Automatic key testing is unavailable — AIHubMix's model APIs are public or use a separate Manage Key credential, so they cannot reliably validate the saved inference key."},
    {"amazon-bedrock", "", "Automatic key testing is unavailable — Amazon Bedrock requires a region plus a multi-credential AWS profile and SigV4 (or a Bedrock bearer-token profile), which Quillarbor does not yet collect as one testable profile."},
    {"anthropic", "/v1/models", "Anthropic API key accepted — the provider authenticated its model-list request.", "x-api-key"},
    {"azure", "", "Automatic key testing is unavailable — Azure OpenAI's endpoint is resource-name and API-version specific, and the current OpenCode provider profile does not collect those fields."},
    {"azure-cognitive-services", "", "Automatic key testing is unavailable — Azure Cognitive Services needs a resource-specific endpoint and key profile that the current OpenCode provider settings do not collect."},
    {"cerebras", "/v1/models", "Cerebras API key accepted — the provider authenticated its model-list request."},
    {"cloudflare-ai-gateway", "/client/v4/user/tokens/verify", "Cloudflare API token is active. The account and AI Gateway IDs were not checked.", {}, ResponseCheck::kCloudflareTokenStatus, 400},
    {"cohere", "/v1/models", "Cohere API key accepted — the provider authenticated its model-list request."},
    {"deepinfra", "/v1/models", "DeepInfra API key accepted — the provider authenticated its model-list request."},
    {"gitlab", "/api/v4/user", "GitLab token accepted. GitLab Duo entitlement was not checked.", "PRIVATE-TOKEN"},
    {"google", "/v1beta/models", "Google Gemini API key accepted — the provider authenticated its model-list request.", "x-goog-api-key", ResponseCheck::kGoogleInvalidKeyReason},
    {"google-vertex", "", "Automatic key testing is unavailable — OpenCode's Google Vertex provider profile needs project and location settings plus its configured Google Cloud credentials; Quillarbor currently collects only one provider secret."},
    {"google-vertex-anthropic", "", "Automatic key testing is unavailable — OpenCode's Anthropic on Vertex profile needs project and location settings plus its configured Google Cloud credentials; Quillarbor currently collects only one provider secret."},
    {"groq", "/openai/v1/models", "Groq API key accepted — the provider authenticated its model-list request."},
    {"merge-gateway", "/v1/models", "Merge AI Gateway API key accepted — the provider authenticated its model-list request."},
    {"mistral", "/v1/models", "Mistral API key accepted — the provider authenticated its model-list request."},
    {"openai", "/v1/models", "OpenAI API key accepted — the provider authenticated its model-list request."},
    {"openrouter", "/api/v1/key", "OpenRouter API key accepted — the provider returned this key's account information."},
    {"perplexity", "/v1/async/sonar", "Perplexity API key accepted — the provider authenticated its asynchronous-request list."},
    {"sap-ai-core", "", "", {}, ResponseCheck::kStatusOnly, 0, true},
    {"togetherai", "/v1/models", "Together AI API key accepted — the provider authenticated its model-list request."},
    {"v0", "/v1/projects", "v0 API key accepted — the provider authenticated its project-list request."},
    {"venice", "/api/v1/api_keys/rate_limits", "Venice API key accepted — inference access is permitted for this key.", {}, ResponseCheck::kVeniceAccessFlag},
    {"vercel", "", "Automatic key testing is unavailable — Vercel AI Gateway's model list is public and does not validate an AI_GATEWAY_API_KEY."},
    {"xai", "/v1/models", "xAI API key accepted — the provider authenticated its model-list request.", {}, ResponseCheck::kStatusOnly, 400},
});
// clang-format on

bool starts_with_ignoring_ascii_case(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

// The host of an absolute http(s) URL, brackets of an IPv6 literal removed,
// lower-cased; empty when there is none.
std::string url_host(std::string_view url, std::size_t scheme_length) {
  std::string_view rest = url.substr(scheme_length);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  // The last '@' ends the user information, so an earlier one cannot pose as the start of the
  // host.
  if (const auto at = rest.rfind('@'); at != std::string_view::npos) rest.remove_prefix(at + 1);
  std::string_view host;
  if (rest.starts_with('[')) {
    const auto close = rest.find(']');
    // An unclosed bracket yields no host, which callers treat as neither loopback nor a valid
    // https target.
    if (close == std::string_view::npos) return {};
    host = rest.substr(1, close - 1);
  } else {
    host = rest.substr(0, rest.find(':'));
  }
  std::string lowered(host);
  for (auto& c : lowered) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lowered;
}

// Expects the output of url_host: lower case and without brackets.
bool is_loopback_host(const std::string& host) {
  if (host == "localhost" || host == "::1") return true;
  if (!host.starts_with("127.")) return false;
  // The prefix alone is not enough: "127.example.com" is a name that can resolve to another
  // machine, and its letters rule it out here.
  return host.find_first_not_of("0123456789.") == std::string::npos;
}

}  // namespace key_probe_plan_detail

KeyProbe model_list_probe(std::string_view base_url) {
  std::string url(base_url);
  while (!url.empty() && url.back() == '/') url.pop_back();
  if (!(url.size() > 6 && url.ends_with("/models"))) url += "/models";
  // Initialised by position, so the order of KeyProbe's fields matters here. The empty key_header
  // selects the Bearer form.
  return KeyProbe{std::move(url), {}, std::string(key_probe_plan_detail::kModelListAccepted), std::nullopt, {},
                  ResponseCheck::kStatusOnly};
}

std::optional<KeyProbePlan> plan_key_probe(std::string_view provider_id, const std::optional<std::string>& base_url) {
  using namespace key_probe_plan_detail;
  // Checked before the table, so a configured address overrides a built-in row entirely: even
  // "anthropic" then gets a Bearer model-list request without its own headers. A blank address
  // counts as none.
  if (base_url && !trim_white_space(*base_url).empty()) return model_list_probe(*base_url);
  const std::string_view id = provider_id == "gemini" ? std::string_view("google") : provider_id;
  for (const ProbeRow& row : kProbeRows) {
    if (row.id != id) continue;
    if (row.sap) return SapOAuthExchange{};
    // A known provider that cannot be tested is still an answer, so the caller does not go on to
    // the catalogue.
    if (row.path.empty()) return KeyProbeUnavailable{std::string(row.message)};
    KeyProbe probe;
    // Uses the row's id rather than provider_id, so that "gemini" looks up the base address of
    // "google".
    probe.url = model_client::provider_api_base(row.id).value_or(std::string()) + std::string(row.path);
    if (row.also_rejects != 0) probe.rejected_statuses.push_back(row.also_rejects);
    probe.success_message = std::string(row.message);
    if (!row.key_header.empty()) probe.key_header = std::string(row.key_header);
    // Anthropic's API requires a version header on its requests.
    if (row.id == "anthropic") probe.extra_headers.emplace_back("anthropic-version", "2023-06-01");
    probe.response_check = row.check;
    return probe;
  }
  // Empty means only that the id has no row, which is different from a row that says testing is
  // unavailable.
  return std::nullopt;
}

KeyProbePlan plan_key_probe_from_catalogue(std::string_view provider_id, const CatalogueProvider* entry) {
  if (entry != nullptr && entry->api && !trim_white_space(*entry->api).empty()) {
    // "${" marks a placeholder that would have to be filled in from another setting, and several
    // variables mean that one stored key is not enough. An entry with one variable and a plain
    // address is probed; with two variables it is reported as unavailable.
    if (entry->api->find("${") == std::string::npos && entry->env.size() == 1) return model_list_probe(*entry->api);
    return KeyProbeUnavailable{fmt::format(
        "Automatic key testing is unavailable — '{}' needs additional endpoint or credential fields, while the "
        "current Quillarbor provider profile stores only one credential.",
        provider_id)};
  }
  // Reached when there is no entry, or when its address is absent or blank.
  return KeyProbeUnavailable{fmt::format(
      "Automatic key testing is unavailable — no reliable read-only validation endpoint is registered for '{}'.",
      provider_id)};
}

bool key_may_travel_to(std::string_view url) {
  using namespace key_probe_plan_detail;
  if (starts_with_ignoring_ascii_case(url, "https://")) return !url_host(url, 8).empty();
  if (starts_with_ignoring_ascii_case(url, "http://")) return is_loopback_host(url_host(url, 7));
  return false;
}

bool key_would_travel_in_clear(std::string_view url) {
  using namespace key_probe_plan_detail;
  return starts_with_ignoring_ascii_case(url, "http://") && !is_loopback_host(url_host(url, 7));
}

KeyProbePlan refuse_insecure_key_transport(KeyProbePlan plan) {
  const auto* probe = std::get_if<KeyProbe>(&plan);
  // Only a KeyProbe carries a URL to judge; the OAuth exchange and an already unavailable plan
  // pass through unchanged.
  if (probe == nullptr || !key_would_travel_in_clear(probe->url)) return plan;
  return KeyProbeUnavailable{
      "Automatic key testing is unavailable — the provider's address does not use HTTPS, and a saved key is only "
      "sent over HTTPS (or plain HTTP to this computer)."};
}

ProbeSupport probe_support_for(const CatalogueProvider& provider) {
  auto plan = plan_key_probe(provider.id, std::nullopt);
  // The transport rule is applied to whichever source supplied the plan, so a catalogue address
  // over plain http to another host is listed as unavailable, with that reason.
  KeyProbePlan chosen = refuse_insecure_key_transport(
      plan ? std::move(*plan) : plan_key_probe_from_catalogue(provider.id, &provider));
  if (const auto* unavailable = std::get_if<KeyProbeUnavailable>(&chosen)) {
    return ProbeSupport{false, unavailable->message};
  }
  // The OAuth exchange counts as available too, since only KeyProbeUnavailable is turned down.
  return ProbeSupport{true, std::nullopt};
}

}  // namespace qz::agents::acp
