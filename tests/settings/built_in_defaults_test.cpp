// The built-in default document, key by key, against the values the product
// promises; a document without the duo, recall or browserProof section reads
// with exactly these section values.

#include <gtest/gtest.h>

#include <string>

#include "core/json/parse.hpp"
#include "core/json/writer.hpp"
#include "settings/app_settings.hpp"
#include "settings/settings_defaults.hpp"
#include "settings/settings_document.hpp"

namespace qz::settings {
namespace {

// Every key the default document fixes by value; empty maps and lists are
// left out of the file, so an empty expectation also accepts an absent key.
constexpr std::string_view kExpectedDefaults = R"({
  "theme": "sand", "language": "system", "sendShortcut": "cmd+enter",
  "changelogProvider": "gemini", "changelogModel": "gemini-2.5-flash-lite",
  "assistantDefaultProvider": "claude-code", "taskBoardPlanningModel": "gemini-3.5-flash",
  "speechTranscribeModel": "gpt-4o-mini-transcribe", "speechStructureModel": "gpt-4o-mini",
  "rirudUviProvider": "auto", "rirudUviModel": "auto",
  "fontSize": 13, "terminalFontSize": 13, "documentationContextBudgetChars": 12000,
  "previewDefaultWidth": 1024, "previewDefaultHeight": 768, "taskBoardMaxTokens": 64000,
  "taskBoardMaxRetries": 3, "usageRefreshIntervalMins": 2, "defaultContextWindow": 1000000,
  "maxCodingAgentSessions": 20, "maxLiveAgentSessions": 20, "idleSessionReapMinutes": 0,
  "sessionLogsRetentionDays": 30, "codexAutoCompactTokenLimit": 180000, "codexNativeAgentLimit": 4,
  "changelogIncludeCodeContext": true, "documentationContextEnabled": true, "previewConsoleAutoOpen": true,
  "taskBoardAutoStartNext": true, "taskBoardAutoOpenSlideOver": true, "usageAutoSyncEnabled": true,
  "sessionLogsEnabled": true, "codexDebugLoggingEnabled": true, "rirudUviOptInMigrated": true,
  "documentationEnabled": true,
  "changelogEnabled": false, "previewAutoStart": false, "triviaEnabled": false, "autoOpenFiles": false,
  "onboardingCompleted": false, "apiKeyBannerDismissed": false, "loopMetricsEnabled": false,
  "speechTalkAndPoint": false, "rirudUviEnabled": false, "defaultUltracode": false,
  "secondOpinionPrivacyAcknowledged": false, "supervisedGitIntegration": false,
  "terminalShell": null, "previewCustomDevCommand": null, "claudeBinaryOverride": null, "studioProfile": null,
  "practiceLocale": null, "cabinetName": null, "cabinetPath": null, "cabinetBackupPath": null,
  "cabinetPortalUrl": null, "defaultShellMode": null, "lastCloneDirectory": null, "defaultThinkingEffort": null,
  "defaultCodexReasoningEffort": null, "isolatedWorktreeRoot": null,
  "apiKeys": {}, "apiKeysEncrypted": {}, "documentationModelByAgent": {}, "documentationEffortByAgent": {},
  "assistantDefaultModel": {}, "previewLastUrls": {}, "mcpAllowlistByProject": {}, "pinnedProjectModes": {},
  "pinnedProjectCodexPolicies": {}, "preferredWorkspaceModes": {}, "projectRunBuild": {}, "runBuildTargets": {},
  "approvedToolsByProject": {}, "defaultAgentByTask": {},
  "assistantShortcuts": [], "managedWorktreeRoots": [], "agentDisplayOrder": [],
  "duo": {"enabled": true, "tieBreakPolicy": "pause", "maxDialogueRounds": 3, "severeDriftNudgeEnabled": true,
          "severeDriftSensitivity": "conservative", "planGateEnabled": true, "liveReviewEnabled": true,
          "liveReviewCadence": "balanced", "analystEnabled": true, "analystProvider": "gemini",
          "analystModel": "gemini-2.5-flash-lite", "budgetUsdCap": null, "budgetTokenCap": null},
  "recall": {"enabled": false, "mode": "suggested", "enricherProvider": "google",
             "enricherModel": "gemini-3.1-flash-lite", "enricherThinking": "off", "harvesterProvider": "google",
             "harvesterModel": "gemini-3.1-flash-lite", "harvesterThinking": "off", "metaVaultPath": null,
             "crossProjectLinking": true, "autoHarvestTriggers": ["on_commit", "on_session_end"],
             "autoEnrichSources": ["agent_prompts"], "loggingLevel": "summary", "tokenBudgetPerBrief": 2000,
             "staleThresholdDays": 30, "showRecallPanel": true, "commitVaultToGit": false},
  "browserProof": {"gatewayHealthPolicy": "block", "discoveryAgentId": "claude_code",
                   "visualDiscoveryAgentId": "claude_code", "autoApproveRunnerTools": true,
                   "defaultArtifactRetention": 5, "catalogueDraftingProvider": "anthropic",
                   "catalogueDraftingModel": "claude-haiku-4-5", "autoOpenSessionOnHandoff": true,
                   "defaultScheduleBehavior": "off"},
  "grok": {"selectedModel": null, "reasoningEffort": null, "binaryOverride": null},
  "remote": {"enabled": false, "installationName": null, "defaultTier": "safe", "admittedProjects": [],
             "backgroundPresence": false}
})";

// Tells whether a value may be missing from the written file. Null, false, 0 and an empty string
// are not containers and give false, so a setting whose default is null, such as terminalShell,
// must still be written out.
bool is_empty_container(const json::Value& value) {
  if (const auto* object = value.as_object()) return object->empty();
  if (const auto* array = value.as_array()) return array->empty();
  return false;
}

// Walks the expected object and looks up each of its keys in the actual one. The top level is
// checked in this direction only: extra keys there, such as changelogPrompt or modelPricing, pass
// unnoticed and need their own checks in the test. The expected value must be an object, which the
// root is and the condition before the recursive call ensures.
void expect_same_values(const json::Value& expected, const json::Value& actual, const std::string& where) {
  for (const auto& [key, want] : *expected.as_object()) {
    const json::Value* have = actual.find(key);
    // Grows with the depth, so a failure names the full place of the key, such as
    // /duo/budgetUsdCap.
    const std::string path = where + "/" + key;
    if (have == nullptr) {
      EXPECT_TRUE(is_empty_container(want)) << path << " is missing";
    } else if (want.as_object() != nullptr && !want.as_object()->empty()) {
      // A section with content is compared key by key, so that a failure points at one setting
      // instead of printing the whole section.
      expect_same_values(want, *have, path);
      // Catches keys that the walk cannot see because it follows the expected side. The count also
      // makes empty lists inside a section compulsory: remote has five keys with admittedProjects,
      // so a file without that list would pass the missing-key rule but fail here with four.
      EXPECT_EQ(have->as_object()->size(), want.as_object()->size()) << path << " has other keys";
    } else {
      // Compares the written form, so the order of a list matters: the two autoHarvestTriggers
      // swapped would fail. An expected empty map that is present must be empty as well.
      EXPECT_EQ(json::to_string(*have), json::to_string(want)) << path;
    }
  }
}

TEST(BuiltInDefaults, DefaultDocumentHoldsEveryPromisedValue) {
  const auto expected = json::parse(kExpectedDefaults).value();
  // Goes through the text that is written to the settings file and parses it again, so the test
  // covers the writer and its omissions as well as the values in memory.
  const auto actual = json::parse(settings_file_text(default_app_settings())).value();
  expect_same_values(expected, actual, "");

  // Shows that the prompt reaches the file unchanged. Both sides come from the same function, so
  // this cannot notice an edit to the prompt itself; the length and ending below do that.
  EXPECT_EQ(json::to_string(*actual.find("changelogPrompt")),
            json::to_string(json::Value(std::string(default_changelog_prompt()))));
  // The size counts bytes, so a change to the prompt that alters its length needs a new number
  // here.
  EXPECT_EQ(default_changelog_prompt().size(), 1666U);
  EXPECT_TRUE(default_changelog_prompt().ends_with("2 bash commands\"}"));
  // For this list and the two maps below the test fixes the number of entries and not their
  // content. Adding or removing a default entry means changing the count, while an edit inside an
  // entry passes.
  EXPECT_EQ(actual.find("quickCommands")->as_array()->size(), 4U);
  EXPECT_EQ(actual.find("modelPricing")->as_object()->size(), 13U);
  EXPECT_EQ(actual.find("documentationPrompts")->as_object()->size(), 5U);
  // This section is missing from the expected document, so its flag is checked here. The optional
  // on the right means that a value of another type fails the comparison.
  EXPECT_EQ(actual.find("opencode")->find("debugLoggingEnabled")->as_bool(), std::optional<bool>(true));
}

TEST(BuiltInDefaults, MissingSectionsReadAsTheirDefaults) {
  // The document leaves out recall and browserProof and gives duo with a single key, so one read
  // covers both absent sections and an incomplete one.
  auto read = read_app_settings(R"({"theme":"dark","duo":{"enabled":false}})");
  ASSERT_TRUE(read.has_value()) << read.error();
  // Compares whole structs, so a default that differs in one field of the section is enough to
  // fail.
  EXPECT_EQ(read->recall, default_recall_config());
  EXPECT_EQ(read->browser_proof, default_browser_proof_settings());
  // The built-in value is true, so false here proves that the file's value wins over the default.
  EXPECT_FALSE(read->duo.enabled);
  // Looks at the built-in settings and not at the document read above, whose duo section has
  // enabled switched off and so differs from the default.
  EXPECT_EQ(default_app_settings().duo, default_duo_coding_config());
}

}  // namespace
}  // namespace qz::settings
