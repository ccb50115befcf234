#pragma once
// The two hook scripts a Claude Code CLI session runs, and the settings
// document (the "--settings" argument) that registers them.
//
// approval-hook.sh forwards the CLI's PreToolUse payload to the tool-approval
// server on loopback and relays its decision; any failure (no server, an
// error status, the 320-second limit) denies the tool use. The session's hook
// token travels as a header read from descriptor 3, never on a command line,
// so it does not show in /proc/<pid>/cmdline. title-hook.sh hands the
// UserPromptSubmit payload to this executable's title helper mode.
//
// Both are `#!/bin/sh` scripts in $HOME/.quillarbor (0700), written whole
// through a temporary and a rename at every session start that has an
// approval port. Log target quillarbor_lib::agents::claude_code::process.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "agents/hook_command.hpp"
#include "core/result.hpp"

namespace qz::agents::claude_code {

inline constexpr int kHookCurlMaxTimeSecs = 320;
inline constexpr int kApprovalHookTimeoutSecs = 360;
inline constexpr int kTitleHookTimeoutSecs = 10;
inline constexpr std::string_view kTitleHookFlag = "--quillarbor-title-hook-v1";
inline constexpr std::string_view kApprovalDenyReply =
    R"({"hookSpecificOutput":{"hookEventName":"PreToolUse","permissionDecision":"deny",)"
    R"("permissionDecisionReason":"Quillarbor approval server unavailable"}})";

// The script texts. `helper_executable` is the program the title hook execs
// (this executable).
[[nodiscard]] std::string approval_hook_script_text();
[[nodiscard]] std::string title_hook_script_text(const std::filesystem::path& helper_executable);

// Writes the script into `quillarbor_dir` (created 0700 with its parents).
// Errors: "Failed to create ~/.quillarbor: {error}", "Failed to write hook
// script: {error}" / "Failed to write title hook script: {error}".
Result<std::filesystem::path, std::string> write_approval_hook_script_in(const std::filesystem::path& quillarbor_dir);
Result<std::filesystem::path, std::string> write_title_hook_script_in(const std::filesystem::path& quillarbor_dir,
                                                                      const std::filesystem::path& helper_executable);
// The same in $HOME/.quillarbor ("Cannot determine home directory" without a
// home); the title hook execs /proc/self/exe's target.
Result<std::filesystem::path, std::string> write_approval_hook_script();
Result<std::filesystem::path, std::string> write_title_hook_script();

struct HookCommands {
  std::string approval;
  std::string title;
};
// The compact settings text; with hooks the PreToolUse and UserPromptSubmit
// entries follow the two thinking switches.
[[nodiscard]] std::string build_session_settings(const std::optional<HookCommands>& hooks);

// Takes our old approval-hook entries out of <cwd>/.claude/settings.local.json.
// An emptied "PreToolUse", then an emptied "hooks", is removed with the last
// member of its object moved into its place; the file keeps its mode. Never
// fails: problems are logged or ignored.
void remove_legacy_hook_entries(const std::filesystem::path& cwd);

}  // namespace qz::agents::claude_code
