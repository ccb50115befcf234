#include "preflight/detect_existing.hpp"

namespace qz::preflight {

namespace detect_existing_detail {

bool is_valid_utf8_value(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const std::size_t length =
        lead < 0x80 ? 1 : (lead & 0xE0) == 0xC0 ? 2 : (lead & 0xF0) == 0xE0 ? 3 : (lead & 0xF8) == 0xF0 ? 4 : 0;
    if (length == 0 || i + length > text.size()) return false;
    char32_t code = length == 1 ? lead : lead & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      code = (code << 6) | (next & 0x3F);
    }
    constexpr char32_t kMinimum[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < kMinimum[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
    i += length;
  }
  return true;
}

}  // namespace detect_existing_detail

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
      if (value == nullptr || *value == '\0' || !detect_existing_detail::is_valid_utf8_value(value)) continue;
      hits.push_back({capability.id, "env_var", 0.85F, "$" + name + " is set on your system"});
      break;
    }
  }
  return hits;
}

}  // namespace qz::preflight
