/*
 * Describes sections of the settings document twice: as plain value structs, and as compile-time
 * tables that tie their members to JSON. A struct's member initialisers supply the defaults, the
 * enum tables give the text an enumerator has in JSON, and the record tables pair each key with a
 * member. The structs hold no behaviour beyond comparison, so checks across members belong to the
 * code that loads the document. A new member needs both a declaration and a table entry at the
 * same position, because the array form goes by position.
 */
#pragma once
// The nested sections of the settings document: recall, duo coding, browser
// proof, OpenCode, Grok and project context (remote access is in
// remote_settings.hpp). Inside a section every key may be left out and takes
// the default given here; a section also reads from an array of its values
// in declaration order, missing trailing values taking their defaults.
//
// Read from the settings file, every section places a repeated key where it
// stands, and what a key naming no field holds counts toward the file's
// nesting limit, as it does everywhere else in the document.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/json/enum_codec.hpp"
#include "core/json/record.hpp"

namespace qz::settings {

// RecallMode{} is kOff, the enumerator with value 0, while a fresh RecallConfig starts at
// kSuggested. Take the default from the struct, not from a value-initialised enum.
// RecallLoggingLevel (kSilent against kSummary) and ResourceMode (kConservative against kBalanced)
// differ in the same way.
enum class RecallMode : std::uint8_t { kOff, kSuggested, kEnforced };
enum class RecallLoggingLevel : std::uint8_t { kSilent, kSummary, kFull };
enum class AutoHarvestTrigger : std::uint8_t { kOnCommit, kOnSessionEnd };
enum class AutoEnrichSource : std::uint8_t { kAgentPrompts, kManualChat };
enum class ResourceMode : std::uint8_t { kConservative, kBalanced };

struct RecallConfig {
  bool enabled = false;
  RecallMode mode = RecallMode::kSuggested;
  std::string enricher_provider = "google";
  std::string enricher_model = "gemini-3.1-flash-lite";
  std::string enricher_thinking = "off";
  std::string harvester_provider = "google";
  std::string harvester_model = "gemini-3.1-flash-lite";
  std::string harvester_thinking = "off";
  std::optional<std::string> meta_vault_path;
  bool cross_project_linking = true;
  // A key that is left out and an empty list are different: without the key both triggers are set,
  // while [] leaves none. The vector keeps order and repeats, so the same two triggers in reverse
  // order compare unequal to this default.
  std::vector<AutoHarvestTrigger> auto_harvest_triggers = {AutoHarvestTrigger::kOnCommit,
                                                           AutoHarvestTrigger::kOnSessionEnd};
  // Unlike the triggers above, this default does not list every enumerator: kManualChat is there
  // only when a document or a caller adds it.
  std::vector<AutoEnrichSource> auto_enrich_sources = {AutoEnrichSource::kAgentPrompts};
  RecallLoggingLevel logging_level = RecallLoggingLevel::kSummary;
  std::uint32_t token_budget_per_brief = 2000;
  std::uint32_t stale_threshold_days = 30;
  bool show_recall_panel = true;
  bool commit_vault_to_git = false;
  // The defaulted comparison covers every member and picks up new ones by itself, but the record
  // table does not. A member added here without a table entry would be compared yet never carried
  // through JSON, so a saved and reloaded record could differ from the one in memory.
  friend bool operator==(const RecallConfig&, const RecallConfig&) = default;
};

struct DuoCodingConfig {
  bool enabled = true;
  // A plain string, as are the sensitivity and cadence below: no enum table limits their values,
  // so a text other than the default loads and is kept as it stands. Code that acts on them has to
  // deal with values it does not know.
  std::string tie_break_policy = "pause";
  std::uint32_t max_dialogue_rounds = 3;
  bool severe_drift_nudge_enabled = true;
  std::string severe_drift_sensitivity = "conservative";
  bool plan_gate_enabled = true;
  bool live_review_enabled = true;
  std::string live_review_cadence = "balanced";
  bool analyst_enabled = true;
  std::string analyst_provider = "gemini";
  std::string analyst_model = "gemini-2.5-flash-lite";
  // An unset cap is not a cap of zero: nullopt and 0 are distinct values and compare unequal. The
  // token cap is 64 bits wide, so it can pass 4294967295, the most the 32-bit counters in these
  // structs can hold.
  std::optional<double> budget_usd_cap;
  std::optional<std::uint64_t> budget_token_cap;
  friend bool operator==(const DuoCodingConfig&, const DuoCodingConfig&) = default;
};

struct BrowserProofSettings {
  std::string gateway_health_policy = "block";
  std::string discovery_agent_id = "claude_code";
  std::string visual_discovery_agent_id = "claude_code";
  bool auto_approve_runner_tools = true;
  std::uint32_t default_artifact_retention = 5;
  std::string catalogue_drafting_provider = "anthropic";
  std::string catalogue_drafting_model = "claude-haiku-4-5";
  bool auto_open_session_on_handoff = true;
  std::string default_schedule_behavior = "off";
  friend bool operator==(const BrowserProofSettings&, const BrowserProofSettings&) = default;
};

struct OpenCodeProviderConfig {
  std::string id;
  std::string kind;
  std::optional<std::string> base_url;
  // seal_api_keys works on the document's own apiKeys maps and does not reach into this section.
  // Text stored here is written to the file as it stands, so a key's own text belongs in those
  // maps.
  std::optional<std::string> api_key_id;
  std::optional<std::string> env_var;
  // This initialiser serves records built in code; the table entry for `enabled` carries no
  // with_default(), unlike the three optional members.
  bool enabled = false;
  friend bool operator==(const OpenCodeProviderConfig&, const OpenCodeProviderConfig&) = default;
};

struct OpenCodeSettings {
  std::optional<std::string> selected_model;
  std::optional<std::string> reasoning_effort;
  std::vector<OpenCodeProviderConfig> providers;
  std::optional<std::string> binary_override;
  bool debug_logging_enabled = true;
  friend bool operator==(const OpenCodeSettings&, const OpenCodeSettings&) = default;
};

struct GrokSettings {
  std::optional<std::string> selected_model;
  std::optional<std::string> reasoning_effort;
  std::optional<std::string> binary_override;
  friend bool operator==(const GrokSettings&, const GrokSettings&) = default;
};

struct ProjectContextConfig {
  bool enabled = false;
  // The type does not tie the three budgets to each other, and any 32-bit value fits. When the
  // settings file is read, the store passes this section through
  // normalize_project_context_settings before anything else uses it; a record built directly in
  // code has not been through that step.
  std::uint32_t automatic_context_budget_chars = 12000;
  std::uint32_t combined_context_budget_chars = 24000;
  std::uint32_t tool_context_budget_chars = 8000;
  ResourceMode resource_mode = ResourceMode::kBalanced;
  bool include_safe_untracked = true;
  bool agent_learning_enabled = true;
  bool ai_enrichment_enabled = false;
  std::string ai_provider = "anthropic";
  std::string ai_model;
  std::uint32_t ai_daily_token_limit = 200000;
  // The map is sorted by key, so walking it does not follow the order of keys in the file, and
  // that order does not affect comparison. The order of globs within one project's list does.
  std::map<std::string, std::vector<std::string>> project_exclusion_globs;
  friend bool operator==(const ProjectContextConfig&, const ProjectContextConfig&) = default;
};

// Returning {} runs the member initialisers, so these functions and a left-out key share one
// source of defaults. Changing an initialiser changes both, including what an existing file that
// lacks the key loads as.
inline RecallConfig default_recall_config() { return {}; }
inline DuoCodingConfig default_duo_coding_config() { return {}; }
inline BrowserProofSettings default_browser_proof_settings() { return {}; }
inline ProjectContextConfig default_project_context_config() { return {}; }

}  // namespace qz::settings

namespace qz::json {

// The enum tables stand before the record tables whose members use them, since a specialisation
// must be declared before the first use that would instantiate it.
template <>
struct EnumTraits<settings::RecallMode> {
  using T = settings::RecallMode;
  // These texts are what settings files hold, so renaming an enumerator is harmless but changing
  // its text is not. The array takes its length from the rows, so a new enumerator needs its own
  // row added by hand.
  static constexpr auto names =
      std::to_array<EnumName<T>>({{T::kOff, "off"}, {T::kSuggested, "suggested"}, {T::kEnforced, "enforced"}});
};
template <>
struct EnumTraits<settings::RecallLoggingLevel> {
  using T = settings::RecallLoggingLevel;
  static constexpr auto names =
      std::to_array<EnumName<T>>({{T::kSilent, "silent"}, {T::kSummary, "summary"}, {T::kFull, "full"}});
};
template <>
struct EnumTraits<settings::AutoHarvestTrigger> {
  using T = settings::AutoHarvestTrigger;
  static constexpr auto names =
      std::to_array<EnumName<T>>({{T::kOnCommit, "on_commit"}, {T::kOnSessionEnd, "on_session_end"}});
};
template <>
struct EnumTraits<settings::AutoEnrichSource> {
  using T = settings::AutoEnrichSource;
  static constexpr auto names =
      std::to_array<EnumName<T>>({{T::kAgentPrompts, "agent_prompts"}, {T::kManualChat, "manual_chat"}});
};
template <>
struct EnumTraits<settings::ResourceMode> {
  using T = settings::ResourceMode;
  static constexpr auto names =
      std::to_array<EnumName<T>>({{T::kConservative, "conservative"}, {T::kBalanced, "balanced"}});
};

template <>
struct RecordTraits<settings::RecallConfig> {
  using R = settings::RecallConfig;
  static constexpr std::string_view name = "RecallConfig";
  // This flag and the next switch on the repeated-key and nesting rules described at the top. Each
  // record sets them for itself, nested ones included, so a new section has to repeat both.
  static constexpr bool duplicate_at_key = true;
  static constexpr bool skipped_values_nest = true;
  // The order here is the order of the array form: [true, "enforced"] sets `enabled` and `mode`
  // and leaves the other members at their defaults. Append new entries at the end, or existing
  // arrays shift onto the wrong members.
  static constexpr auto fields = std::make_tuple(
      field("enabled", &R::enabled).with_default(), field("mode", &R::mode).with_default(),
      field("enricherProvider", &R::enricher_provider).with_default(),
      field("enricherModel", &R::enricher_model).with_default(),
      field("enricherThinking", &R::enricher_thinking).with_default(),
      field("harvesterProvider", &R::harvester_provider).with_default(),
      field("harvesterModel", &R::harvester_model).with_default(),
      field("harvesterThinking", &R::harvester_thinking).with_default(),
      field("metaVaultPath", &R::meta_vault_path).with_default(),
      field("crossProjectLinking", &R::cross_project_linking).with_default(),
      field("autoHarvestTriggers", &R::auto_harvest_triggers).with_default(),
      field("autoEnrichSources", &R::auto_enrich_sources).with_default(),
      field("loggingLevel", &R::logging_level).with_default(),
      field("tokenBudgetPerBrief", &R::token_budget_per_brief).with_default(),
      field("staleThresholdDays", &R::stale_threshold_days).with_default(),
      field("showRecallPanel", &R::show_recall_panel).with_default(),
      field("commitVaultToGit", &R::commit_vault_to_git).with_default());
};

template <>
struct RecordTraits<settings::DuoCodingConfig> {
  using R = settings::DuoCodingConfig;
  static constexpr std::string_view name = "DuoCodingConfig";
  static constexpr bool duplicate_at_key = true;
  static constexpr bool skipped_values_nest = true;
  // The two caps come last, in positions 12 and 13, so an array of eleven values leaves both
  // unset.
  static constexpr auto fields = std::make_tuple(
      field("enabled", &R::enabled).with_default(), field("tieBreakPolicy", &R::tie_break_policy).with_default(),
      field("maxDialogueRounds", &R::max_dialogue_rounds).with_default(),
      field("severeDriftNudgeEnabled", &R::severe_drift_nudge_enabled).with_default(),
      field("severeDriftSensitivity", &R::severe_drift_sensitivity).with_default(),
      field("planGateEnabled", &R::plan_gate_enabled).with_default(),
      field("liveReviewEnabled", &R::live_review_enabled).with_default(),
      field("liveReviewCadence", &R::live_review_cadence).with_default(),
      field("analystEnabled", &R::analyst_enabled).with_default(),
      field("analystProvider", &R::analyst_provider).with_default(),
      field("analystModel", &R::analyst_model).with_default(),
      field("budgetUsdCap", &R::budget_usd_cap).with_default(),
      field("budgetTokenCap", &R::budget_token_cap).with_default());
};

template <>
struct RecordTraits<settings::BrowserProofSettings> {
  using R = settings::BrowserProofSettings;
  static constexpr std::string_view name = "BrowserProofSettings";
  static constexpr bool duplicate_at_key = true;
  static constexpr bool skipped_values_nest = true;
  // `autoApproveRunnerTools` has a second accepted key, autoApproveDiscoveryTools; both fill the
  // same member, so a document using either one keeps its choice.
  static constexpr auto fields = std::make_tuple(
      field("gatewayHealthPolicy", &R::gateway_health_policy).with_default(),
      field("discoveryAgentId", &R::discovery_agent_id).with_default(),
      field("visualDiscoveryAgentId", &R::visual_discovery_agent_id).with_default(),
      field("autoApproveRunnerTools", &R::auto_approve_runner_tools).with_default().also_read_as(
          "autoApproveDiscoveryTools"),
      field("defaultArtifactRetention", &R::default_artifact_retention).with_default(),
      field("catalogueDraftingProvider", &R::catalogue_drafting_provider).with_default(),
      field("catalogueDraftingModel", &R::catalogue_drafting_model).with_default(),
      field("autoOpenSessionOnHandoff", &R::auto_open_session_on_handoff).with_default(),
      field("defaultScheduleBehavior", &R::default_schedule_behavior).with_default());
};

template <>
struct RecordTraits<settings::OpenCodeProviderConfig> {
  using R = settings::OpenCodeProviderConfig;
  static constexpr std::string_view name = "OpenCodeProviderConfig";
  static constexpr bool duplicate_at_key = true;
  static constexpr bool skipped_values_nest = true;
  static constexpr auto fields = std::make_tuple(
      field("id", &R::id), field("kind", &R::kind), field("baseUrl", &R::base_url).with_default(),
      field("apiKeyId", &R::api_key_id).with_default(), field("envVar", &R::env_var).with_default(),
      field("enabled", &R::enabled));
};

// Placed after the table for OpenCodeProviderConfig, which the elements of `providers` are read
// with.
template <>
struct RecordTraits<settings::OpenCodeSettings> {
  using R = settings::OpenCodeSettings;
  static constexpr std::string_view name = "OpenCodeSettings";
  static constexpr bool duplicate_at_key = true;
  static constexpr bool skipped_values_nest = true;
  static constexpr auto fields = std::make_tuple(
      field("selectedModel", &R::selected_model).with_default(),
      field("reasoningEffort", &R::reasoning_effort).with_default(),
      field("providers", &R::providers).with_default(), field("binaryOverride", &R::binary_override).with_default(),
      field("debugLoggingEnabled", &R::debug_logging_enabled).with_default());
};

template <>
struct RecordTraits<settings::GrokSettings> {
  using R = settings::GrokSettings;
  static constexpr std::string_view name = "GrokSettings";
  static constexpr bool duplicate_at_key = true;
  static constexpr bool skipped_values_nest = true;
  // Positions differ from OpenCodeSettings despite the shared key names: the third array value is
  // binaryOverride here, but `providers` there.
  static constexpr auto fields = std::make_tuple(field("selectedModel", &R::selected_model).with_default(),
                                                 field("reasoningEffort", &R::reasoning_effort).with_default(),
                                                 field("binaryOverride", &R::binary_override).with_default());
};

template <>
struct RecordTraits<settings::ProjectContextConfig> {
  using R = settings::ProjectContextConfig;
  static constexpr std::string_view name = "ProjectContextConfig";
  static constexpr bool duplicate_at_key = true;
  static constexpr bool skipped_values_nest = true;
  // As an array, [true, 12000, 24000] fills the first three members and leaves the tool budget at
  // 8000.
  static constexpr auto fields = std::make_tuple(
      field("enabled", &R::enabled).with_default(),
      field("automaticContextBudgetChars", &R::automatic_context_budget_chars).with_default(),
      field("combinedContextBudgetChars", &R::combined_context_budget_chars).with_default(),
      field("toolContextBudgetChars", &R::tool_context_budget_chars).with_default(),
      field("resourceMode", &R::resource_mode).with_default(),
      field("includeSafeUntracked", &R::include_safe_untracked).with_default(),
      field("agentLearningEnabled", &R::agent_learning_enabled).with_default(),
      field("aiEnrichmentEnabled", &R::ai_enrichment_enabled).with_default(),
      field("aiProvider", &R::ai_provider).with_default(), field("aiModel", &R::ai_model).with_default(),
      field("aiDailyTokenLimit", &R::ai_daily_token_limit).with_default(),
      field("projectExclusionGlobs", &R::project_exclusion_globs).with_default());
};

}  // namespace qz::json
