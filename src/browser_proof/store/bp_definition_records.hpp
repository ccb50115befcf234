/*
 * Maps schedules and the browser-proof configuration between C++ values and their stored JSON. The
 * structs hold the data, and the traits below them tie each member to its JSON key, so a member
 * can be renamed freely but a key string cannot without losing touch with stored data. Optional
 * members are left out when empty and may be absent when read; nearly all other keys are expected.
 * A schedule's trigger is the one tagged union, and its tag list must follow the order of the
 * variant.
 */
#pragma once
// The stored records that define a project's browser proofs and that this
// build only reads back: the schedules with their triggers, and the
// configuration with its Playwright runtime section. Read and written by the
// same rules as the run and finding records.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "browser_proof/store/bp_enums.hpp"
#include "browser_proof/store/bp_union_codec.hpp"
#include "core/json/record.hpp"
#include "core/json/variant_codec.hpp"

namespace qz::browser_proof {

// Both ends stay the strings that were stored; the record neither parses them nor compares start
// with end.
struct BpAllowedTimeWindow {
  std::string start_h_h_m_m = {};
  std::string end_h_h_m_m = {};
  friend bool operator==(const BpAllowedTimeWindow&, const BpAllowedTimeWindow&) = default;
};

// A default-built policy keeps 0.
struct BpArtifactRetentionPolicy {
  std::uint32_t keep = 0;
  friend bool operator==(const BpArtifactRetentionPolicy&, const BpArtifactRetentionPolicy&) = default;
};

// The first alternative of BpScheduleTrigger, so a default-built schedule holds this trigger with
// 0 minutes.
struct BpIntervalTrigger {
  std::uint32_t every_minutes = 0;
  friend bool operator==(const BpIntervalTrigger&, const BpIntervalTrigger&) = default;
};

struct BpDailyTrigger {
  std::string at_h_h_m_m = {};
  friend bool operator==(const BpDailyTrigger&, const BpDailyTrigger&) = default;
};

// Carries no data; its type alone is the information. The comparison is still needed, because
// comparing two variants requires it of each alternative. Variants compare the held alternative
// first, so an after-commit trigger never equals an after-deploy one.
struct BpAfterCommitTrigger {
  friend bool operator==(const BpAfterCommitTrigger&, const BpAfterCommitTrigger&) = default;
};

struct BpAfterDeployTrigger {
  friend bool operator==(const BpAfterDeployTrigger&, const BpAfterDeployTrigger&) = default;
};

// What starts a scheduled run; written and read as one object with its
// "kind" tag beside the variant's fields.
using BpScheduleTrigger = std::variant<BpIntervalTrigger, BpDailyTrigger, BpAfterCommitTrigger, BpAfterDeployTrigger>;

// Equality is member by member, so two schedules that differ only in last_run_at or next_run_at
// are unequal. A default-built schedule is disabled.
struct BpSchedule {
  std::string id = {};
  std::string name = {};
  std::string environment_id = {};
  BpRunType run_type = {};
  BpScheduleTrigger trigger = {};
  std::optional<BpAllowedTimeWindow> allowed_time_window = {};
  // An empty list is still written, unlike the empty optionals of this record.
  std::vector<std::string> persona_set = {};
  std::vector<std::string> journey_filter = {};
  BpFindingSeverity failure_severity_policy = {};
  BpArtifactRetentionPolicy artifact_retention_policy = {};
  BpNotificationPolicy notification_policy = {};
  BpAutoHandoffPolicy auto_handoff_policy = {};
  bool enabled = false;
  std::optional<std::string> last_run_at = {};
  std::optional<std::string> next_run_at = {};
  friend bool operator==(const BpSchedule&, const BpSchedule&) = default;
};

// Status is the one key that must be present. The optional members are empty when nothing was
// recorded for them.
struct BpPlaywrightRuntimeConfig {
  BpRuntimeStatus status = {};
  std::optional<BpPackageManager> package_manager = {};
  std::optional<std::string> runner_path = {};
  std::optional<std::string> playwright_version = {};
  // None and an empty list are different states: none leaves the key out, an empty list is written
  // as [].
  std::optional<std::vector<std::string>> installed_browsers = {};
  // Not optional, so there is always a value; a config built without a choice holds kChromium.
  BpBrowserEngine preferred_browser = BpBrowserEngine::kChromium;
  std::optional<std::string> last_checked_at = {};
  std::optional<std::string> last_install_at = {};
  std::optional<std::string> last_smoke_run_id = {};
  std::optional<std::string> error = {};
  friend bool operator==(const BpPlaywrightRuntimeConfig&, const BpPlaywrightRuntimeConfig&) = default;
};

// Seven members, from version to updated_at, are required in stored data, and the four optionals
// after them may be missing. The runtime section is nested whole, so it is either absent or a
// record with at least its status.
struct BpBrowserProofConfig {
  std::uint32_t version = 0;
  bool enabled = false;
  bool catalogue_committed = false;
  BpEvidenceStorage evidence_storage = {};
  std::uint32_t next_finding_seq = 0;
  std::string created_at = {};
  std::string updated_at = {};
  std::optional<std::string> last_discovery_commit = {};
  std::optional<BpExecutionBackend> execution_backend = {};
  std::optional<BpRuntimeMode> runtime_mode = {};
  std::optional<BpPlaywrightRuntimeConfig> playwright_runtime = {};
  friend bool operator==(const BpBrowserProofConfig&, const BpBrowserProofConfig&) = default;
};

}  // namespace qz::browser_proof

// The member names spell the capitals out as start_h_h_m_m, while the stored key is startHHMM; the
// strings here are the only link between the two.
template <>
struct qz::json::RecordTraits<qz::browser_proof::BpAllowedTimeWindow> {
  using R = browser_proof::BpAllowedTimeWindow;
  static constexpr std::string_view name = "AllowedTimeWindow";
  static constexpr bool skipped_values_nest = true;
  static constexpr auto fields =
      std::make_tuple(field("startHHMM", &R::start_h_h_m_m), field("endHHMM", &R::end_h_h_m_m));
};

template <>
struct qz::json::RecordTraits<qz::browser_proof::BpArtifactRetentionPolicy> {
  using R = browser_proof::BpArtifactRetentionPolicy;
  static constexpr std::string_view name = "ArtifactRetentionPolicy";
  static constexpr bool skipped_values_nest = true;
  static constexpr auto fields = std::make_tuple(field("keep", &R::keep));
};

// Each of the four trigger records names "ScheduleTrigger" as its enum_name, equal to the name in
// the VariantTraits below; a change to one belongs in all five places. The tag itself is not a
// field here, since it is declared once for the whole union.
template <>
struct qz::json::RecordTraits<qz::browser_proof::BpIntervalTrigger> {
  using R = browser_proof::BpIntervalTrigger;
  static constexpr std::string_view name = "Interval";
  static constexpr std::string_view enum_name = "ScheduleTrigger";
  static constexpr auto fields = std::make_tuple(field("everyMinutes", &R::every_minutes));
};

template <>
struct qz::json::RecordTraits<qz::browser_proof::BpDailyTrigger> {
  using R = browser_proof::BpDailyTrigger;
  static constexpr std::string_view name = "Daily";
  static constexpr std::string_view enum_name = "ScheduleTrigger";
  static constexpr auto fields = std::make_tuple(field("atHHMM", &R::at_h_h_m_m));
};

// With an empty field list the stored object consists of its tag alone, as in
// {"kind":"after-commit"}.
template <>
struct qz::json::RecordTraits<qz::browser_proof::BpAfterCommitTrigger> {
  using R = browser_proof::BpAfterCommitTrigger;
  static constexpr std::string_view name = "AfterCommit";
  static constexpr std::string_view enum_name = "ScheduleTrigger";
  static constexpr auto fields = std::make_tuple();
};

template <>
struct qz::json::RecordTraits<qz::browser_proof::BpAfterDeployTrigger> {
  using R = browser_proof::BpAfterDeployTrigger;
  static constexpr std::string_view name = "AfterDeploy";
  static constexpr std::string_view enum_name = "ScheduleTrigger";
  static constexpr auto fields = std::make_tuple();
};

// Twelve keys are required and three may be absent: allowedTimeWindow, lastRunAt and nextRunAt. A
// schedule that has not run is therefore stored without lastRunAt rather than with a null.
template <>
struct qz::json::RecordTraits<qz::browser_proof::BpSchedule> {
  using R = browser_proof::BpSchedule;
  static constexpr std::string_view name = "Schedule";
  static constexpr bool skipped_values_nest = true;
  static constexpr auto fields = std::make_tuple(
      field("id", &R::id), field("name", &R::name), field("environmentId", &R::environment_id),
      field("runType", &R::run_type),
      field_with<browser_proof::BpTaggedUnionCodec<browser_proof::BpScheduleTrigger>>("trigger", &R::trigger),
      field("allowedTimeWindow", &R::allowed_time_window).with_default().skip_if_none(),
      field("personaSet", &R::persona_set), field("journeyFilter", &R::journey_filter),
      field("failureSeverityPolicy", &R::failure_severity_policy),
      field("artifactRetentionPolicy", &R::artifact_retention_policy),
      field("notificationPolicy", &R::notification_policy), field("autoHandoffPolicy", &R::auto_handoff_policy),
      field("enabled", &R::enabled), field("lastRunAt", &R::last_run_at).with_default().skip_if_none(),
      field("nextRunAt", &R::next_run_at).with_default().skip_if_none());
};

// The keys marked with both with_default and skip_if_none can be missing on reading and are
// dropped on writing when empty. preferredBrowser has only with_default: it may be missing on
// reading, yet is written each time, so reading and writing back a record without it adds the key.
template <>
struct qz::json::RecordTraits<qz::browser_proof::BpPlaywrightRuntimeConfig> {
  using R = browser_proof::BpPlaywrightRuntimeConfig;
  static constexpr std::string_view name = "PlaywrightRuntimeConfig";
  static constexpr bool skipped_values_nest = true;
  static constexpr auto fields = std::make_tuple(
      field("status", &R::status), field("packageManager", &R::package_manager).with_default().skip_if_none(),
      field("runnerPath", &R::runner_path).with_default().skip_if_none(),
      field("playwrightVersion", &R::playwright_version).with_default().skip_if_none(),
      field("installedBrowsers", &R::installed_browsers).with_default().skip_if_none(),
      field("preferredBrowser", &R::preferred_browser).with_default(),
      field("lastCheckedAt", &R::last_checked_at).with_default().skip_if_none(),
      field("lastInstallAt", &R::last_install_at).with_default().skip_if_none(),
      field("lastSmokeRunId", &R::last_smoke_run_id).with_default().skip_if_none(),
      field("error", &R::error).with_default().skip_if_none());
};

// A new key added here should be optional in the same way as the last four, or configurations
// already stored without it could no longer be read.
template <>
struct qz::json::RecordTraits<qz::browser_proof::BpBrowserProofConfig> {
  using R = browser_proof::BpBrowserProofConfig;
  static constexpr std::string_view name = "BrowserProofConfig";
  static constexpr bool skipped_values_nest = true;
  static constexpr auto fields =
      std::make_tuple(field("version", &R::version), field("enabled", &R::enabled),
                      field("catalogueCommitted", &R::catalogue_committed),
                      field("evidenceStorage", &R::evidence_storage), field("nextFindingSeq", &R::next_finding_seq),
                      field("createdAt", &R::created_at), field("updatedAt", &R::updated_at),
                      field("lastDiscoveryCommit", &R::last_discovery_commit).with_default().skip_if_none(),
                      field("executionBackend", &R::execution_backend).with_default().skip_if_none(),
                      field("runtimeMode", &R::runtime_mode).with_default().skip_if_none(),
                      field("playwrightRuntime", &R::playwright_runtime).with_default().skip_if_none());
};

// Tags and variant alternatives are matched by position: "interval" is index 0 and
// BpIntervalTrigger comes first, "after-deploy" is index 3 and BpAfterDeployTrigger comes last. So
// {"kind":"interval","everyMinutes":15} reads as a BpIntervalTrigger with 15. Reordering one list
// without the other would give stored triggers the wrong type, and a new alternative needs its tag
// at the same index and the array size raised.
template <>
struct qz::json::VariantTraits<qz::browser_proof::BpScheduleTrigger> {
  static constexpr std::string_view name = "ScheduleTrigger";
  static constexpr std::array<std::string_view, 4> tags = {"interval", "daily", "after-commit", "after-deploy"};
  static constexpr std::string_view tag_key = "kind";
};
