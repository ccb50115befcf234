/*
 * Describes one settings record in two matching halves: a struct whose initialisers are the
 * defaults, and a tuple that ties its members to JSON keys. A new setting needs both a member and
 * a tuple entry; with the member alone, its key would be taken for an unknown one and the member
 * would keep its default. Nothing in this header checks ranges or names, so code that uses a value
 * has to cope with whatever its type can hold.
 */
#pragma once
// AppSettings: the user's settings, the record of `settings.json`.
//
// Ninety members in declaration order (the order the document is written
// in), each with its default when the document leaves the key out, plus
// `unknown_keys`: every top-level key that names no member, with its value,
// kept so that a document read and written again loses nothing. The record
// is declared once below; the file reader, the update_settings decoder and
// both writers all come from that one declaration.
//
// Maps are keyed by text exactly as written (project paths, session ids,
// provider names); nothing is normalised when reading.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/json/record.hpp"
#include "core/json/value.hpp"
#include "settings/codex_session_policy.hpp"
#include "settings/remote_settings.hpp"
#include "settings/settings_defaults.hpp"
#include "settings/settings_records.hpp"
#include "settings/settings_sections.hpp"

namespace qz::settings {

using TextMap = std::map<std::string, std::string>;
using TextListMap = std::map<std::string, std::vector<std::string>>;

// The initialisers act as part of the file format. A document that lacks a key takes on the value
// written here, so changing a default also changes the setting for users whose file lacks that
// key. Once a value has been written to the file, a later change of the default no longer reaches
// it.
struct AppSettings {
  // Appearance, terminal, quick commands, API keys and prices.
  std::string theme = "sand";
  std::string language = "system";
  std::uint32_t font_size = 13;
  std::string send_shortcut = "cmd+enter";
  // The optional keeps "not set" apart from an empty string, so code that reads it has to test for
  // a value first. The other optional members of this record follow the same rule.
  std::optional<std::string> terminal_shell;
  std::uint32_t terminal_font_size = 13;
  // The default list stands in when the key is missing. Its field entry has no skip_if_empty, so a
  // list the user has emptied is written as an empty list and does not turn back into the defaults
  // on the next read. The price map and the documentation prompts depend on the same arrangement.
  std::vector<QuickCommand> quick_commands = default_quick_commands();
  TextMap api_keys;            // plain, in memory only
  // Both key maps have a field entry below, so the split between memory and file rests on the code
  // that loads and stores the record, not on this declaration. The sealed map is skipped when
  // empty; the plain one is not.
  TextMap api_keys_encrypted;  // sealed, in the file only
  std::map<std::string, ModelPricing> model_pricing = default_model_pricing();
  // Changelog, documentation and assistant.
  bool changelog_enabled = false;
  // Provider and model names in this record are plain strings rather than enums, so a name this
  // build does not know is still read and written back unchanged. Whoever uses the name has to
  // deal with one it cannot match.
  std::string changelog_provider = "gemini";
  std::string changelog_model = "gemini-2.5-flash-lite";
  // The default prompt is copied into a string of the record's own, so an edit by the user changes
  // this record and not the shared default.
  std::string changelog_prompt = std::string(default_changelog_prompt());
  bool changelog_include_code_context = true;
  TextMap documentation_prompts = default_documentation_prompts();
  bool documentation_context_enabled = true;
  std::uint32_t documentation_context_budget_chars = 12000;
  TextMap documentation_model_by_agent;
  TextMap documentation_effort_by_agent;
  std::vector<AssistantShortcut> assistant_shortcuts;
  std::string assistant_default_provider = "claude-code";
  TextMap assistant_default_model;
  // Preview, task board, trivia and usage.
  std::uint32_t preview_default_width = 1024;
  std::uint32_t preview_default_height = 768;
  bool preview_auto_start = false;
  std::optional<std::string> preview_custom_dev_command;
  bool preview_console_auto_open = true;
  TextMap preview_last_urls;
  std::string task_board_planning_model = "gemini-3.5-flash";
  std::uint32_t task_board_max_tokens = 64000;
  std::uint32_t task_board_max_retries = 3;
  bool task_board_auto_start_next = true;
  bool task_board_auto_open_slide_over = true;
  bool trivia_enabled = false;
  bool usage_auto_sync_enabled = true;
  std::uint32_t usage_refresh_interval_mins = 2;
  // Held in 64 bits, like the Codex compaction limit further down, so a value above 4294967295
  // still fits. The other numeric settings declared directly in this struct are 32 bits wide, and
  // copying this one into such a variable could cut it short.
  std::uint64_t default_context_window = 1000000;
  // Files, CLI, onboarding, practice studio and shell.
  bool auto_open_files = false;
  std::optional<std::string> claude_binary_override;
  bool onboarding_completed = false;
  std::optional<std::string> studio_profile;
  std::optional<std::string> practice_locale;
  std::optional<std::string> cabinet_name;
  std::optional<std::string> cabinet_path;
  std::optional<std::string> cabinet_backup_path;
  std::optional<std::string> cabinet_portal_url;
  std::optional<std::string> default_shell_mode;
  bool api_key_banner_dismissed = false;
  std::optional<std::string> last_clone_directory;
  // Separate from max_live_agent_sessions, although both default to 20. Each has its own key, so
  // changing one leaves the other as it was.
  std::uint32_t max_coding_agent_sessions = 20;
  // A project without an entry and a project with an empty list are different states of this map.
  // Look a project up with find, because operator[] would add an empty entry that is then stored
  // with the settings.
  TextListMap mcp_allowlist_by_project;
  // Session limits, logs, Codex, speech and Rirud-Uvi.
  std::uint32_t max_live_agent_sessions = 20;
  std::uint32_t idle_session_reap_minutes = 0;
  bool session_logs_enabled = true;
  bool loop_metrics_enabled = false;
  std::uint32_t session_logs_retention_days = 30;
  bool codex_debug_logging_enabled = true;
  std::uint64_t codex_auto_compact_token_limit = 180000;
  std::uint32_t codex_native_agent_limit = 4;
  std::string speech_transcribe_model = "gpt-4o-mini-transcribe";
  std::string speech_structure_model = "gpt-4o-mini";
  bool speech_talk_and_point = false;
  bool rirud_uvi_enabled = false;
  // This false is what a document without the key reads as, which marks the migration as still to
  // be done. default_app_settings() sets it to true instead, so a plain AppSettings{} is not a
  // substitute for that function when there is no settings file.
  bool rirud_uvi_opt_in_migrated = false;
  std::string rirud_uvi_provider = "auto";
  std::string rirud_uvi_model = "auto";
  // Default efforts, per-project maps and worktrees.
  std::optional<std::string> default_thinking_effort;
  std::optional<std::string> default_codex_reasoning_effort;
  bool default_ultracode = false;
  TextMap pinned_project_modes;
  // The values are whole policy records with snake_case keys inside an otherwise camelCase
  // document. Within one, network_access may be left out and then reads as false, so a policy
  // without that key does not grant network access.
  std::map<std::string, CodexSessionPolicy> pinned_project_codex_policies;
  TextMap preferred_workspace_modes;
  std::optional<std::string> isolated_worktree_root;
  // Empty by default and skipped when empty, so the key shows up in the document once there is a
  // root to record.
  std::vector<std::string> managed_worktree_roots;
  std::map<std::string, ProjectRunBuildConfig> project_run_build;
  TextMap run_build_targets;
  // Changed through mutate_approved_tools, which erases a project's entry along with its last
  // tool. Together with skip_if_empty this means that revoking the last approval of the last
  // project removes the whole key from the document.
  TextListMap approved_tools_by_project;
  TextMap default_agent_by_task;
  // The order of the elements is the setting itself, so this list must not be sorted or rebuilt
  // through a set.
  std::vector<std::string> agent_display_order;
  // Sections and feature switches.
  bool second_opinion_privacy_acknowledged = false;
  // The sections are records with types and defaults of their own. Keys inside them do not pass
  // through this record's unknown_keys, which covers the top level.
  RecallConfig recall;
  DuoCodingConfig duo;
  BrowserProofSettings browser_proof;
  OpenCodeSettings opencode;
  GrokSettings grok;
  RemoteSettings remote;
  bool documentation_enabled = true;
  ProjectContextConfig project_context;
  bool supervised_git_integration = false;

  // Top-level keys that name no member, in byte order of the key.
  std::map<std::string, json::Value> unknown_keys;

  // Compares member by member, unknown_keys and both API key maps included, so two records that
  // differ in a single unrecognised key are unequal. Each member type needs its own operator==;
  // adding one without it would delete this operator and break the code that compares settings.
  friend bool operator==(const AppSettings&, const AppSettings&) = default;
};

// The record used when there is no settings file: every default, and the
// one-time Rirud-Uvi migration already counted as done.
[[nodiscard]] AppSettings default_app_settings();

}  // namespace qz::settings

namespace qz::json {

// The codec finds the record's layout through this specialisation, so it has to be visible
// wherever AppSettings is read or written. It holds constants and member pointers, no settings
// values.
template <>
struct RecordTraits<settings::AppSettings> {
  using R = settings::AppSettings;
  static constexpr std::string_view name = "AppSettings";
  // Because leftovers are collected here, renaming a key raises no error: the old key would land
  // in this map and the setting would fall back to its default. To rename one without losing
  // stored values, keep the old name with also_read_as, as apiKeys does for changelogApiKeys.
  static constexpr auto unknown_keys = &R::unknown_keys;
  // CodexSessionPolicy makes the same choice, so a repeated key is treated alike at the top level
  // and inside a pinned policy.
  static constexpr bool duplicate_at_key = true;
  // The settings, from the file or from the interface, take a number
  // written as an integer beyond 64 bits for the float it reads as.
  static constexpr bool wide_integers_as_floats = true;
  // Entries stand in the order of the struct's members, and a new one belongs at the matching
  // place, since this order is the one written. Use skip_if_empty just for members whose default
  // is empty. An empty agentDisplayOrder is left out and reads back as empty, whereas an empty
  // quickCommands left out would read back as the default commands.
  static constexpr auto fields = std::make_tuple(
      field("theme", &R::theme).with_default(),
      field("language", &R::language).with_default(),
      field("fontSize", &R::font_size).with_default(),
      field("sendShortcut", &R::send_shortcut).with_default(),
      field("terminalShell", &R::terminal_shell).with_default(),
      field("terminalFontSize", &R::terminal_font_size).with_default(),
      field("quickCommands", &R::quick_commands).with_default(),
      field("apiKeys", &R::api_keys).with_default().also_read_as("changelogApiKeys"),
      field("apiKeysEncrypted", &R::api_keys_encrypted).with_default().skip_if_empty(),
      field("modelPricing", &R::model_pricing).with_default().also_read_as("changelogModelPricing"),
      field("changelogEnabled", &R::changelog_enabled).with_default(),
      field("changelogProvider", &R::changelog_provider).with_default(),
      field("changelogModel", &R::changelog_model).with_default(),
      field("changelogPrompt", &R::changelog_prompt).with_default(),
      field("changelogIncludeCodeContext", &R::changelog_include_code_context).with_default(),
      field("documentationPrompts", &R::documentation_prompts).with_default(),
      field("documentationContextEnabled", &R::documentation_context_enabled).with_default(),
      field("documentationContextBudgetChars", &R::documentation_context_budget_chars).with_default(),
      field("documentationModelByAgent", &R::documentation_model_by_agent).with_default().skip_if_empty(),
      field("documentationEffortByAgent", &R::documentation_effort_by_agent).with_default().skip_if_empty(),
      field("assistantShortcuts", &R::assistant_shortcuts).with_default(),
      field("assistantDefaultProvider", &R::assistant_default_provider).with_default(),
      field("assistantDefaultModel", &R::assistant_default_model).with_default(),
      field("previewDefaultWidth", &R::preview_default_width).with_default(),
      field("previewDefaultHeight", &R::preview_default_height).with_default(),
      field("previewAutoStart", &R::preview_auto_start).with_default(),
      field("previewCustomDevCommand", &R::preview_custom_dev_command).with_default(),
      field("previewConsoleAutoOpen", &R::preview_console_auto_open).with_default(),
      field("previewLastUrls", &R::preview_last_urls).with_default(),
      field("taskBoardPlanningModel", &R::task_board_planning_model).with_default(),
      field("taskBoardMaxTokens", &R::task_board_max_tokens).with_default(),
      field("taskBoardMaxRetries", &R::task_board_max_retries).with_default(),
      field("taskBoardAutoStartNext", &R::task_board_auto_start_next).with_default(),
      field("taskBoardAutoOpenSlideOver", &R::task_board_auto_open_slide_over).with_default(),
      field("triviaEnabled", &R::trivia_enabled).with_default(),
      field("usageAutoSyncEnabled", &R::usage_auto_sync_enabled).with_default(),
      field("usageRefreshIntervalMins", &R::usage_refresh_interval_mins).with_default(),
      field("defaultContextWindow", &R::default_context_window).with_default(),
      field("autoOpenFiles", &R::auto_open_files).with_default(),
      field("claudeBinaryOverride", &R::claude_binary_override).with_default(),
      field("onboardingCompleted", &R::onboarding_completed).with_default(),
      field("studioProfile", &R::studio_profile).with_default(),
      field("practiceLocale", &R::practice_locale).with_default(),
      field("cabinetName", &R::cabinet_name).with_default(),
      field("cabinetPath", &R::cabinet_path).with_default(),
      field("cabinetBackupPath", &R::cabinet_backup_path).with_default(),
      field("cabinetPortalUrl", &R::cabinet_portal_url).with_default(),
      field("defaultShellMode", &R::default_shell_mode).with_default(),
      field("apiKeyBannerDismissed", &R::api_key_banner_dismissed).with_default(),
      field("lastCloneDirectory", &R::last_clone_directory).with_default(),
      field("maxCodingAgentSessions", &R::max_coding_agent_sessions).with_default(),
      field("mcpAllowlistByProject", &R::mcp_allowlist_by_project).with_default(),
      field("maxLiveAgentSessions", &R::max_live_agent_sessions).with_default(),
      field("idleSessionReapMinutes", &R::idle_session_reap_minutes).with_default(),
      field("sessionLogsEnabled", &R::session_logs_enabled).with_default(),
      field("loopMetricsEnabled", &R::loop_metrics_enabled).with_default(),
      field("sessionLogsRetentionDays", &R::session_logs_retention_days).with_default(),
      field("codexDebugLoggingEnabled", &R::codex_debug_logging_enabled).with_default(),
      field("codexAutoCompactTokenLimit", &R::codex_auto_compact_token_limit).with_default(),
      field("codexNativeAgentLimit", &R::codex_native_agent_limit).with_default(),
      field("speechTranscribeModel", &R::speech_transcribe_model).with_default(),
      field("speechStructureModel", &R::speech_structure_model).with_default(),
      field("speechTalkAndPoint", &R::speech_talk_and_point).with_default(),
      field("rirudUviEnabled", &R::rirud_uvi_enabled).with_default(),
      field("rirudUviOptInMigrated", &R::rirud_uvi_opt_in_migrated).with_default(),
      field("rirudUviProvider", &R::rirud_uvi_provider).with_default(),
      field("rirudUviModel", &R::rirud_uvi_model).with_default(),
      field("defaultThinkingEffort", &R::default_thinking_effort).with_default(),
      field("defaultCodexReasoningEffort", &R::default_codex_reasoning_effort).with_default(),
      field("defaultUltracode", &R::default_ultracode).with_default(),
      field("pinnedProjectModes", &R::pinned_project_modes).with_default().skip_if_empty(),
      field("pinnedProjectCodexPolicies", &R::pinned_project_codex_policies).with_default().skip_if_empty(),
      field("preferredWorkspaceModes", &R::preferred_workspace_modes).with_default().skip_if_empty(),
      field("isolatedWorktreeRoot", &R::isolated_worktree_root).with_default(),
      field("managedWorktreeRoots", &R::managed_worktree_roots).with_default().skip_if_empty(),
      field("projectRunBuild", &R::project_run_build).with_default().skip_if_empty(),
      field("runBuildTargets", &R::run_build_targets).with_default().skip_if_empty(),
      field("approvedToolsByProject", &R::approved_tools_by_project).with_default().skip_if_empty(),
      field("defaultAgentByTask", &R::default_agent_by_task).with_default().skip_if_empty(),
      field("agentDisplayOrder", &R::agent_display_order).with_default().skip_if_empty(),
      field("secondOpinionPrivacyAcknowledged", &R::second_opinion_privacy_acknowledged).with_default(),
      field("recall", &R::recall).with_default(),
      field("duo", &R::duo).with_default(),
      field("browserProof", &R::browser_proof).with_default(),
      field("opencode", &R::opencode).with_default(),
      field("grok", &R::grok).with_default(),
      field("remote", &R::remote).with_default(),
      field("documentationEnabled", &R::documentation_enabled).with_default(),
      field("projectContext", &R::project_context).with_default(),
      field("supervisedGitIntegration", &R::supervised_git_integration).with_default());
};

}  // namespace qz::json
