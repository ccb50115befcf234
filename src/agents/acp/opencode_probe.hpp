#pragma once
// Finding the OpenCode executable and probing its installation for the agent
// picker and the status command. Nothing here fails: every problem becomes a
// field value. Blocking (file look-ups, one short `--version` child).

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "agents/acp/opencode_version.hpp"
#include "core/json/enum_codec.hpp"
#include "core/json/record.hpp"

namespace qz::agents::acp {

struct OpenCodeStatus {
  bool installed = false;
  std::optional<std::string> version;
  std::optional<std::string> parsed_version;
  std::optional<std::string> binary_path;
  OpenCodeVersionSupport support = OpenCodeVersionSupport::kNotInstalled;
  std::string min_version{kVerifiedOpenCodeVersion};
  std::string tested_max_version{kVerifiedOpenCodeVersion};
  friend bool operator==(const OpenCodeStatus&, const OpenCodeStatus&) = default;
};

// `program` on the augmented search path: a regular file this process may
// execute.
[[nodiscard]] std::optional<std::filesystem::path> find_on_augmented_path(std::string_view program);

// The override when something exists at that path (returned unchanged;
// otherwise a warning and the search goes on), then "opencode" on the
// process's PATH, on the augmented search path, and in $NPM_CONFIG_PREFIX/bin.
[[nodiscard]] std::optional<std::filesystem::path> resolve_opencode_binary(const std::optional<std::string>& override_path);

[[nodiscard]] OpenCodeStatus opencode_not_installed_status();
[[nodiscard]] OpenCodeStatus probe_opencode(const std::optional<std::string>& override_path);
// The probe's parsed version only.
[[nodiscard]] std::optional<std::string> opencode_installed_version(const std::optional<std::string>& override_path);

}  // namespace qz::agents::acp

namespace qz::json {
template <>
struct EnumTraits<agents::acp::OpenCodeVersionSupport> {
  using E = agents::acp::OpenCodeVersionSupport;
  static constexpr auto names = std::to_array<EnumName<E>>({{E::kSupported, "supported"},
                                                            {E::kUntestedNewer, "untested_newer"},
                                                            {E::kUnsupportedOld, "unsupported_old"},
                                                            {E::kNotInstalled, "not_installed"}});
};
template <>
struct RecordTraits<agents::acp::OpenCodeStatus> {
  using R = agents::acp::OpenCodeStatus;
  static constexpr std::string_view name = "OpenCodeStatus";
  static constexpr auto fields =
      std::make_tuple(field("installed", &R::installed), field("version", &R::version),
                      field("parsed_version", &R::parsed_version), field("binary_path", &R::binary_path),
                      field("support", &R::support), field("min_version", &R::min_version),
                      field("tested_max_version", &R::tested_max_version));
};
}  // namespace qz::json
