#pragma once
// Which of a project's pre-existing-detection prerequisites are already
// satisfied on this machine: by a secret stored earlier for the project, or
// by a set environment variable. Only reads: stores nothing, starts no
// process, reaches no network.

#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "preflight/preflight_records.hpp"

namespace qz::preflight {

enum class CapabilityCategory : std::uint8_t { kAutoResolvable, kGuidedHuman, kPreExistingDetection };

// What the detection reads of a manifest capability.
struct DetectionCapability {
  std::string id;
  CapabilityCategory category = CapabilityCategory::kAutoResolvable;
  std::vector<std::string> env_vars;  // detection_hints.env_vars, in manifest order
};

// Whether a secret is stored under "<project>.<capability>"; an unreadable
// store is an error.
using StoredSecretLookup = std::function<Result<bool, std::string>(std::string_view project_id,
                                                                   std::string_view capability_id)>;
// The value of an environment variable, or null when unset.
using EnvironmentLookup = std::function<const char*(const std::string& name)>;

// At most one record per pre-existing-detection capability, in manifest
// order: the stored secret wins ("secret_store", 1.0); otherwise the first
// hint variable set to a non-empty, valid UTF-8 value ("env_var", 0.85). A
// store error counts as "not stored". Never fails.
[[nodiscard]] std::vector<PreflightDetectionHit> detect_existing_capabilities(
    std::span<const DetectionCapability> capabilities, std::string_view project_id,
    const StoredSecretLookup& has_stored_secret, const EnvironmentLookup& getenv);

}  // namespace qz::preflight
