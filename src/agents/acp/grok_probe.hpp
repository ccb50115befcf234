#pragma once
// Finding the Grok CLI (with a line per place tried) and probing its version
// and sign-in for the agent picker and the status command. Nothing here
// fails. Blocking (file reads, one short `version --json` child).

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "agents/acp/opencode_version.hpp"
#include "agents/acp/opencode_probe.hpp"
#include "core/json/enum_codec.hpp"
#include "core/json/record.hpp"

namespace qz::agents::acp {

enum class GrokBinarySource : std::uint8_t {
  kBinaryOverride,
  kGrokBinDir,
  kProcessPath,
  kDefaultInstall,
  kLocalBin,
  kRefreshedPath,
};

struct GrokLaunchResolution {
  std::vector<std::string> discovery_details;
  std::optional<std::filesystem::path> executable;
  std::optional<GrokBinarySource> source;
};

struct GrokStatus {
  bool installed = false;
  std::optional<std::string> version;
  std::optional<std::string> parsed_version;
  std::optional<std::string> binary_path;
  std::optional<GrokBinarySource> binary_source;
  std::vector<std::string> discovery_details;
  OpenCodeVersionSupport support = OpenCodeVersionSupport::kNotInstalled;
  std::optional<bool> authenticated;
  std::string min_version = "1.0.0";
  std::string tested_max_version = "1.0.3";
  friend bool operator==(const GrokStatus&, const GrokStatus&) = default;
};

// What the locator reads besides the file system; `from_environment` takes
// $GROK_BIN_DIR, $PATH and $HOME.
struct GrokSearchPlaces {
  std::optional<std::string> grok_bin_dir;
  std::optional<std::string> process_path;
  std::optional<std::filesystem::path> home;
  static GrokSearchPlaces from_environment();
};

// Override (a regular file), $GROK_BIN_DIR/grok, PATH, ~/.grok/bin/grok,
// ~/.local/bin/grok, then the refreshed search path, stopping at the first
// executable hit; one detail line per place tried.
[[nodiscard]] GrokLaunchResolution resolve_grok_launcher(const std::optional<std::string>& override_path,
                                                         const GrokSearchPlaces& places);

// The first token of `currentVersion` checked against 1.0.0 ..= 1.0.3.
[[nodiscard]] OpenCodeVersionSupport classify_grok_version(const std::optional<std::string>& parsed_version);
// ~/.grok/auth.json holds an entry with a non-blank `refresh_token` (or,
// without that member, `key`).
[[nodiscard]] bool grok_signed_in(const std::optional<std::filesystem::path>& home);

[[nodiscard]] GrokStatus probe_grok(const std::optional<std::string>& override_path, const GrokSearchPlaces& places);

}  // namespace qz::agents::acp

namespace qz::json {
template <>
struct EnumTraits<agents::acp::GrokBinarySource> {
  using E = agents::acp::GrokBinarySource;
  static constexpr auto names = std::to_array<EnumName<E>>({{E::kBinaryOverride, "binary_override"},
                                                            {E::kGrokBinDir, "grok_bin_dir"},
                                                            {E::kProcessPath, "process_path"},
                                                            {E::kDefaultInstall, "default_install"},
                                                            {E::kLocalBin, "local_bin"},
                                                            {E::kRefreshedPath, "refreshed_path"}});
};
template <>
struct RecordTraits<agents::acp::GrokStatus> {
  using R = agents::acp::GrokStatus;
  static constexpr std::string_view name = "GrokStatus";
  static constexpr auto fields = std::make_tuple(
      field("installed", &R::installed), field("version", &R::version), field("parsedVersion", &R::parsed_version),
      field("binaryPath", &R::binary_path), field("binarySource", &R::binary_source),
      field("discoveryDetails", &R::discovery_details), field("support", &R::support),
      field("authenticated", &R::authenticated), field("minVersion", &R::min_version),
      field("testedMaxVersion", &R::tested_max_version));
};
}  // namespace qz::json
