#pragma once
// Every outside HTTP address of the provider features in one table: the
// public model catalogue and the API host of each provider whose key can be
// tested or whose models answer requests (OpenAI, Anthropic, Gemini under
// "google", OpenRouter). Two environment variables redirect them (read on every
// call), which is how tests point them at loopback fakes:
//   QUILLARBOR_MODEL_CATALOG_URL   the catalogue document's full URL
//   QUILLARBOR_PROVIDER_API_BASE   replaces every provider's scheme and host

#include <optional>
#include <string>
#include <string_view>

namespace qz::model_client {

// The catalogue's name in messages ("<name> request failed: ...").
inline constexpr std::string_view kModelCatalogueName = "models.dev";
// Named in the "OpenCode CLI not found" message.
inline constexpr std::string_view kOpenCodeWebsiteHost = "opencode.ai";

[[nodiscard]] std::string model_catalogue_url();

// "https://<host>" of the provider's public API, or the override; none for a
// provider the table does not know.
[[nodiscard]] std::optional<std::string> provider_api_base(std::string_view provider_id);

// Whether a base is plain HTTP to this machine: only the override can make
// it so, and only such a base may be reached without TLS.
[[nodiscard]] bool is_loopback_http_base(std::string_view base);

// What OpenRouter is told about the application sending a request.
inline constexpr std::string_view kOpenRouterReferer = "https://quillarbor.dev";
inline constexpr std::string_view kOpenRouterTitle = "Quillarbor";

}  // namespace qz::model_client
