/*
 * Walks the capabilities once and reports those of the pre-existing-detection category that
 * already have a value, asking the secret store first and the environment only when the store
 * gives no yes.
 */
#include "preflight/detect_existing.hpp"

#include "core/utf8.hpp"

namespace qz::preflight {

std::vector<PreflightDetectionHit> detect_existing_capabilities(std::span<const DetectionCapability> capabilities,
                                                                std::string_view project_id,
                                                                const StoredSecretLookup& has_stored_secret,
                                                                const EnvironmentLookup& getenv) {
  std::vector<PreflightDetectionHit> hits;
  for (const auto& capability : capabilities) {
    if (capability.category != CapabilityCategory::kPreExistingDetection) continue;
    const auto stored = has_stored_secret(project_id, capability.id);
    if (stored.has_value() && *stored) {
      hits.push_back({capability.id, "secret_store", 1.0F, std::string("Already saved for this project")});
      continue;
    }
    for (const auto& name : capability.env_vars) {
      const char* value = getenv(name);
      // An unusable value does not end the search: with A empty and B set to text, the hit reads
      // "$B is set on your system".
      if (value == nullptr || *value == '\0' || !is_valid_utf8(value)) continue;
      hits.push_back({capability.id, "env_var", 0.85F, "$" + name + " is set on your system"});
      break;
    }
  }
  return hits;
}

}  // namespace qz::preflight
