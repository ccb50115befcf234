#pragma once
// The STRICT inspection of a Team worker's shell command. It reads a small,
// explicit shell grammar (words, quotes, backslash escapes, separators,
// output redirections), refuses whatever it cannot see through (expansions,
// input redirection, subshells, comments, background jobs), checks each
// simple command against the command rules and resolves every write target
// against the command's working directory. It never approves: a command it
// fully understands is still `unknown` (shell execution is not attested by
// the broker), one it cannot read is `malformed`. Pure; any thread.

#include <string>
#include <string_view>
#include <vector>

#include "agents/approval/tool_approval_events.hpp"

namespace qz::agents::codex {

enum class WriteSetClassification { kRecognizedWrite, kNoWritePath, kUnknown, kMalformed };

// "recognized_write", "no_write_path", "unknown", "malformed".
[[nodiscard]] std::string_view write_set_label(WriteSetClassification classification);

struct ShellCommandClassification {
  std::vector<std::string> paths;  // always empty here
  std::string reason;
  WriteSetClassification classification = WriteSetClassification::kUnknown;
};

// For a "Bash" request: reads `commandArgv` (an argument vector) before
// `command` (an argument vector or a shell text), and `cwd`.
[[nodiscard]] ShellCommandClassification classify_strict_shell_command(const ToolApprovalRequest& request);

}  // namespace qz::agents::codex
