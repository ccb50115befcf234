/*
 * Plain records for the preflight results, followed by the traits that give each one its JSON
 * form. The structs hold data only; the specialisations in qz::json pair every key with a member
 * pointer. A field added to a struct stays out of the JSON until it is also added to that struct's
 * tuple. The state words live in one table, which parse_capability_state searches as well.
 */
#pragma once
// What the preflight sends to the interface: the state of each prerequisite
// capability of a project, the project's summary and found installations.
// Results of the preflight_* commands and payloads of the events
// "preflight:all_complete", "preflight:verification_complete" and
// "preflight:detection_hit".

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/enum_codec.hpp"
#include "core/json/record.hpp"

namespace qz::preflight {

// A new state also needs a row in the EnumTraits table below; without one parse_capability_state
// can never return it.
enum class CapabilityState : std::uint8_t {
  kUnknown,
  kDetecting,
  kSatisfied,
  kMissing,
  kStale,
  kAutoInstalling,
  kAwaitingUserAction,
};

// The state whose word equals `text` exactly, or nothing; stored words that
// are not one of the seven read as kUnknown in the store.
std::optional<CapabilityState> parse_capability_state(std::string_view text);

inline constexpr std::string_view kAllCompleteEvent = "preflight:all_complete";
inline constexpr std::string_view kVerificationCompleteEvent = "preflight:verification_complete";
inline constexpr std::string_view kDetectionHitEvent = "preflight:detection_hit";

// A default-built status claims nothing: unknown state, a last_checked of 0 and no skip
// acknowledged. The optional members keep "no text" apart from an empty text.
struct PreflightCapabilityStatus {
  std::string project_id;
  std::string capability_id;
  std::optional<std::string> catalog_ref;
  CapabilityState state = CapabilityState::kUnknown;
  std::int64_t last_checked = 0;
  std::optional<std::string> message;
  std::optional<std::string> error;
  std::optional<std::string> detection_source;
  bool user_acknowledged_optional_skip = false;
};

// The flag and both counts are plain stored values that nothing here derives from `capabilities`,
// so whoever fills the summary must keep them in step with the list.
struct PreflightStatusSummary {
  std::string project_id;
  bool all_satisfied = false;
  std::uint32_t blocking_count = 0;
  std::uint32_t optional_count = 0;
  std::vector<PreflightCapabilityStatus> capabilities;
};

// Names the capability but not the project; the detection event adds the project id next to it.
struct PreflightDetectionHit {
  std::string capability_id;
  std::string source;
  float confidence = 0;  // written as null when not finite
  std::optional<std::string> suggestion;
};

}  // namespace qz::preflight

namespace qz::json {

// These words are what stored and received text is matched against, so renaming one makes the old
// word unparseable: "auto_installing" gives kAutoInstalling, "autoInstalling" gives nothing. The
// array takes its size from the rows.
template <>
struct EnumTraits<preflight::CapabilityState> {
  using S = preflight::CapabilityState;
  static constexpr auto names = std::to_array<EnumName<S>>({
      {S::kUnknown, "unknown"},
      {S::kDetecting, "detecting"},
      {S::kSatisfied, "satisfied"},
      {S::kMissing, "missing"},
      {S::kStale, "stale"},
      {S::kAutoInstalling, "auto_installing"},
      {S::kAwaitingUserAction, "awaiting_user_action"},
  });
};

// Keys are camelCase where the members are snake_case, as in projectId for project_id. Renaming a
// member leaves the JSON alone; changing a key string changes what the interface receives.
template <>
struct RecordTraits<preflight::PreflightCapabilityStatus> {
  using R = preflight::PreflightCapabilityStatus;
  static constexpr std::string_view name = "PreflightCapabilityStatus";
  static constexpr auto fields = std::make_tuple(
      field("projectId", &R::project_id), field("capabilityId", &R::capability_id),
      field("catalogRef", &R::catalog_ref), field("state", &R::state), field("lastChecked", &R::last_checked),
      field("message", &R::message), field("error", &R::error), field("detectionSource", &R::detection_source),
      field("userAcknowledgedOptionalSkip", &R::user_acknowledged_optional_skip));
};

// The elements of `capabilities` are records with traits of their own, so a key changed in
// PreflightCapabilityStatus changes this payload too.
template <>
struct RecordTraits<preflight::PreflightStatusSummary> {
  using R = preflight::PreflightStatusSummary;
  static constexpr std::string_view name = "PreflightStatusSummary";
  static constexpr auto fields = std::make_tuple(
      field("projectId", &R::project_id), field("allSatisfied", &R::all_satisfied),
      field("blockingCount", &R::blocking_count), field("optionalCount", &R::optional_count),
      field("capabilities", &R::capabilities));
};

template <>
struct RecordTraits<preflight::PreflightDetectionHit> {
  using R = preflight::PreflightDetectionHit;
  static constexpr std::string_view name = "PreflightDetectionHit";
  static constexpr auto fields =
      std::make_tuple(field("capabilityId", &R::capability_id), field("source", &R::source),
                      field("confidence", &R::confidence), field("suggestion", &R::suggestion));
};

}  // namespace qz::json
