#pragma once
// Checking one manifest capability and turning the answer into its status
// row: satisfied on Pass, missing on Fail or Error (the text going into
// `message` or `error`). A failed check is a result, never a failure.

#include <boost/asio/awaitable.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "preflight/manifest.hpp"
#include "preflight/preflight_records.hpp"
#include "preflight/verification/check_outcome.hpp"

namespace qz::preflight {

// Where a capability's secret came from: a settings API key may only go to
// its own provider's host, so the probe is told.
struct CapabilitySecret {
  std::string value;
  bool from_settings = false;
};

// The value stored for the project and capability (an empty one included);
// else a non-empty settings `apiKeys` entry under the capability id. Read
// failures count as no secret.
[[nodiscard]] std::optional<CapabilitySecret> load_capability_secret(std::string_view project_id,
                                                                     std::string_view capability_id);

// Whether a settings key may be sent with this probe: the capability names
// a model provider (by its id or its reference's first part) and the probe
// goes over https to that provider's own API host.
[[nodiscard]] bool settings_key_may_reach(const ManifestCapability& capability, std::string_view url);

[[nodiscard]] PreflightCapabilityStatus status_from_outcome(std::string_view project_id,
                                                            const ManifestCapability& capability,
                                                            const CheckOutcome& outcome);

// Both arguments must outlive the await.
boost::asio::awaitable<PreflightCapabilityStatus> verify_capability(const std::string& project_id,
                                                                    const ManifestCapability& capability);

}  // namespace qz::preflight
