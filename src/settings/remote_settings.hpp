#pragma once
// RemoteSettings: the remote-access section (`remote`) of the settings
// document and the answer of get_remote_settings. Read from the settings
// file, both records place a repeated key where it stands, and what their
// unknown keys hold counts toward the file's nesting limit.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json/enum_codec.hpp"
#include "core/json/record.hpp"

namespace qz::settings {

enum class RemoteAccessTier : std::uint8_t { kSafe, kPower, kNone };

// The remote-access admission of one project.
struct ProjectAdmission {
  std::string project_id;
  RemoteAccessTier tier = RemoteAccessTier::kSafe;

  friend bool operator==(const ProjectAdmission&, const ProjectAdmission&) = default;
};

struct RemoteSettings {
  bool enabled = false;
  std::optional<std::string> installation_name;
  RemoteAccessTier default_tier = RemoteAccessTier::kSafe;
  std::vector<ProjectAdmission> admitted_projects;
  bool background_presence = false;

  friend bool operator==(const RemoteSettings&, const RemoteSettings&) = default;
};

}  // namespace qz::settings

namespace qz::json {

template <>
struct EnumTraits<settings::RemoteAccessTier> {
  using T = settings::RemoteAccessTier;
  static constexpr auto names =
      std::to_array<EnumName<T>>({{T::kSafe, "safe"}, {T::kPower, "power"}, {T::kNone, "none"}});
};

template <>
struct RecordTraits<settings::ProjectAdmission> {
  using R = settings::ProjectAdmission;
  static constexpr std::string_view name = "ProjectAdmission";
  static constexpr bool duplicate_at_key = true;
  static constexpr bool skipped_values_nest = true;
  static constexpr auto fields = std::make_tuple(field("projectId", &R::project_id), field("tier", &R::tier).with_default());
};

template <>
struct RecordTraits<settings::RemoteSettings> {
  using R = settings::RemoteSettings;
  static constexpr std::string_view name = "RemoteSettings";
  static constexpr bool duplicate_at_key = true;
  static constexpr bool skipped_values_nest = true;
  // Read on its own by update_remote_settings, as the settings read it.
  static constexpr bool wide_integers_as_floats = true;
  static constexpr auto fields = std::make_tuple(
      field("enabled", &R::enabled).with_default(), field("installationName", &R::installation_name).with_default(),
      field("defaultTier", &R::default_tier).with_default(),
      field("admittedProjects", &R::admitted_projects).with_default(),
      field("backgroundPresence", &R::background_presence).with_default());
};

}  // namespace qz::json
