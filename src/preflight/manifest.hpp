#pragma once
// preflight.yaml: the outside services and tools a project needs, one
// capability each, with how its presence is checked. Read afresh by every
// preflight command (nothing is cached), written only by the extraction.
// The JSON form sent to the interface keeps the file's own snake_case keys,
// every key present, absent values null.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/codec.hpp"
#include "core/result.hpp"
#include "preflight/detect_existing.hpp"
#include "preflight/verification_recipe.hpp"

namespace qz::preflight {

inline constexpr std::string_view kManifestFileName = "preflight.yaml";

enum class StorageKind : std::uint8_t { kSecretBox, kEnvVar, kProjectEnvFile, kOrmelStore };

struct CapabilityStorage {
  StorageKind kind = StorageKind::kSecretBox;
  std::string key;
  friend bool operator==(const CapabilityStorage&, const CapabilityStorage&) = default;
};

struct ManifestCapability {
  std::string id;
  std::string catalog_ref;
  std::string name;
  CapabilityCategory category = CapabilityCategory::kAutoResolvable;
  std::optional<std::string> purpose;
  std::vector<std::string> sessions_requiring;
  std::optional<CapabilityStorage> storage;
  Verification verification;
  std::optional<ValueValidation> value_validation;
  bool required = true;
  bool blocks_self_drive = true;
  std::vector<std::string> env_vars;  // detection_hints.env_vars
  friend bool operator==(const ManifestCapability&, const ManifestCapability&) = default;
};

struct Manifest {
  std::string schema_version;
  std::string project;
  std::optional<std::string> generated_by;
  std::optional<std::string> generated_at;
  std::vector<ManifestCapability> capabilities;
  friend bool operator==(const Manifest&, const Manifest&) = default;

  // The first capability with this id, or null.
  [[nodiscard]] const ManifestCapability* find(std::string_view capability_id) const;
};

// <project>/preflight.yaml, the project path unchanged.
[[nodiscard]] std::filesystem::path manifest_path(std::string_view project_path);

// "No preflight.yaml at <path>", the read error's own text, or
// "invalid manifest: <reader message>".
Result<Manifest, std::string> load_preflight_manifest(std::string_view project_path);
// Whether a load failure says only that there is no manifest.
[[nodiscard]] bool is_missing_manifest(std::string_view load_error);

// The document's text read into a manifest: the reader's message on failure.
Result<Manifest, std::string> parse_manifest_text(std::string_view text);

// The YAML text of the manifest; it reads back into an equal manifest, else
// the failure names the difference.
Result<std::string, std::string> manifest_to_yaml(const Manifest& manifest);

// The detection's view of the manifest's capabilities.
[[nodiscard]] std::vector<DetectionCapability> detection_view(const Manifest& manifest);

void write_manifest_json(json::Writer& w, const Manifest& manifest);

}  // namespace qz::preflight

namespace qz::json {

template <>
struct Codec<preflight::Manifest> {
  static void write(Writer& w, const preflight::Manifest& manifest) { preflight::write_manifest_json(w, manifest); }
};

}  // namespace qz::json
