#pragma once
// The workspace `opencode.json` of an ordinary (not orchestration-owned)
// OpenCode session: the few members the system manages (model, the model's
// reasoning effort, one entry per enabled custom provider, the instructions
// file reference) merged into the user's file, everything else left in its
// place. The user's file may hold comments and trailing commas; they do not
// survive the rewrite. The file is replaced through a temporary beside it and
// a rename, so a failed merge leaves it as it was; it keeps its mode.
//
// Blocking file-system work; no lock: two starts in one workspace each
// rename, the last one wins.

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "agents/acp/opencode_config.hpp"
#include "core/json/value.hpp"
#include "core/result.hpp"
#include "settings/app_settings.hpp"

namespace qz::agents::acp {

// The `instructions` entry that points OpenCode at the file we write.
inline constexpr std::string_view kManagedInstructionsEntry = "./.quillarbor/opencode-instructions.md";

struct WorkspaceConfigRequest {
  std::filesystem::path workspace_dir;
  std::span<const settings::OpenCodeProviderConfig> providers;
  std::optional<std::string> model;  // normally "provider/model"
  std::optional<std::string> reasoning_effort;
  std::optional<std::string> instructions;
};

// The instructions file written (the session removes it at teardown), or
// none; NotManageable or Write on failure.
[[nodiscard]] Result<std::optional<std::filesystem::path>, OpenCodeConfigError> merge_workspace_opencode_config(
    const WorkspaceConfigRequest& request);

// The text OpenCode makes of a project configuration as it loads it (it
// writes that back into the file): without a top-level `$schema` member, the
// white space before the opening brace and the brace give way to
// `{\n  "$schema": "https://opencode.ai/config.json",`, the rest stays byte
// for byte. None when the member is there or the text is not an object. Pure.
[[nodiscard]] std::optional<std::string> opencode_loaded_form(std::string_view text);

// Whether the array holds the string `kManagedInstructionsEntry`.
[[nodiscard]] bool has_managed_instructions_entry(const json::Array& instructions);

// The text without `//` and `/* */` comments and without commas that only
// white space separates from a closing `}` or `]`; strings are copied as they
// are. Run on a file that is not strict JSON before parsing it again.
[[nodiscard]] std::string strip_json_comments_and_trailing_commas(std::string_view text);

}  // namespace qz::agents::acp
