#pragma once
// The capability catalog: the known outside services and tools, one YAML
// entry per file under <resource dir>/catalog/services and .../system (read
// in that order, so a system entry replaces a services one of the same
// reference). Read afresh, whole, by every command that needs it; a single
// bad file fails the whole load.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/result.hpp"
#include "preflight/remediation.hpp"
#include "preflight/verification_recipe.hpp"

namespace qz::preflight {

enum class TrustTier : std::uint8_t { kCurated, kCommunity, kAiGenerated, kAiGeneratedVerified };

struct ServiceMeta {
  std::string name;
  std::optional<std::string> category;
  std::optional<std::string> homepage;
  std::optional<std::string> icon;
  TrustTier trust_tier = TrustTier::kCurated;
  std::optional<std::string> last_verified;
};

struct CatalogEntry {
  std::string schema_version;
  std::string catalog_ref;
  std::string display_name;
  ServiceMeta service;
  std::optional<std::string> description;
  Verification verification_recipe;
  std::optional<ValueValidation> value_validation;
  Remediation remediation;
};

using CapabilityCatalog = std::unordered_map<std::string, CatalogEntry>;

// One entry file's text: the reader's message on failure.
Result<CatalogEntry, std::string> parse_catalog_entry(std::string_view text);

// "catalog directory not found: <dir>", "io error: ...", or
// "yaml parse error in <file>: ...".
Result<CapabilityCatalog, std::string> read_catalog_dir(const std::filesystem::path& catalog_dir);

// <resource dir>/catalog; "resource_dir: ..." when the folder is unknown.
Result<CapabilityCatalog, std::string> load_capability_catalog();

}  // namespace qz::preflight
