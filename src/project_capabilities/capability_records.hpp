/*
 * Plain data types for detected capabilities, together with the tables that map them to JSON. The
 * probe and the live-fire code fill the same ProbedCapability type, and discovered_by tells which
 * of them made an entry. The traits below fix the JSON names, so changing a string there changes
 * the stored format, while renaming a C++ member does not.
 */
#pragma once
// Detected project capabilities: the elements of the stored
// `.claude/project-capabilities.json` and of live_fire_capabilities' answer.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json/enum_codec.hpp"
#include "core/json/record.hpp"

namespace qz::project_capabilities {

enum class CapabilityDiscovery : std::uint8_t { kPassiveProbe, kUserHandshake, kLiveFire };

// Built with designated initializers, which must follow declaration order, so reordering members
// breaks the code that fills them.
struct ProbedCapability {
  std::string id;
  std::string status;  // set by the probe, for example "claimed-unverified"
  CapabilityDiscovery discovered_by = CapabilityDiscovery::kPassiveProbe;
  std::string evidence;
  // RFC 3339 text, also set on "absent" entries: it is the time of the check, not of a success.
  std::string last_verified_at;
  // How to repeat or complete the check: a command, a request or a short description.
  std::optional<std::string> verify_method;
  std::optional<std::string> expires;
  std::optional<std::string> notes;
};

struct ProjectCapabilitiesRecord {
  std::uint32_t schema_version = 0;
  std::string probed_at;
  std::optional<std::string> probed_by_cli_version;
  std::optional<std::string> probed_by_rorarazivo_version;
  std::vector<ProbedCapability> capabilities;
  std::string staleness_window;
};

}  // namespace qz::project_capabilities

namespace qz::json {

template <>
struct EnumTraits<project_capabilities::CapabilityDiscovery> {
  using D = project_capabilities::CapabilityDiscovery;
  // Each enumerator needs a row here to have a JSON name.
  static constexpr auto names = std::to_array<EnumName<D>>({
      {D::kPassiveProbe, "passive-probe"},
      {D::kUserHandshake, "user-handshake"},
      {D::kLiveFire, "live-fire"},
  });
};

template <>
struct RecordTraits<project_capabilities::ProbedCapability> {
  using R = project_capabilities::ProbedCapability;
  static constexpr std::string_view name = "ProbedCapability";
  // Only `notes` carries the skip_if_none and with_default modifiers; the other optional fields
  // are listed plainly.
  static constexpr auto fields = std::make_tuple(
      field("id", &R::id), field("status", &R::status), field("discoveredBy", &R::discovered_by),
      field("evidence", &R::evidence), field("lastVerifiedAt", &R::last_verified_at),
      field("verifyMethod", &R::verify_method), field("expires", &R::expires), field("notes", &R::notes).skip_if_none().with_default());
};

template <>
struct RecordTraits<project_capabilities::ProjectCapabilitiesRecord> {
  using R = project_capabilities::ProjectCapabilitiesRecord;
  static constexpr std::string_view name = "ProjectCapabilitiesRecord";
  static constexpr auto fields = std::make_tuple(
      field("schemaVersion", &R::schema_version), field("probedAt", &R::probed_at),
      field("probedByCliVersion", &R::probed_by_cli_version),
      field("probedByRoraRazivoVersion", &R::probed_by_rorarazivo_version), field("capabilities", &R::capabilities),
      field("stalenessWindow", &R::staleness_window));
};

}  // namespace qz::json
