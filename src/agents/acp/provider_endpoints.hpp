#pragma once
// Every outside HTTP address the OpenCode provider features talk to, in one
// table: the public model catalogue and the API host of each provider whose
// key can be tested. Two environment variables redirect them (read on every
// call), which is how tests point them at loopback fakes:
//   QUILLARBOR_MODEL_CATALOG_URL   the catalogue document's full URL
//   QUILLARBOR_PROVIDER_API_BASE   replaces every provider's scheme and host

#include <optional>
#include <string>
#include <string_view>

namespace qz::agents::acp {

// The catalogue's name in messages ("<name> request failed: ...").
inline constexpr std::string_view kModelCatalogueName = "models.dev";
// Named in the "OpenCode CLI not found" message.
inline constexpr std::string_view kOpenCodeWebsiteHost = "opencode.ai";

[[nodiscard]] std::string model_catalogue_url();

// "https://<host>" of the provider's public API, or the override; none for a
// provider the table does not know.
[[nodiscard]] std::optional<std::string> provider_api_base(std::string_view provider_id);

}  // namespace qz::agents::acp
