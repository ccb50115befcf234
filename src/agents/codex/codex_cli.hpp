#pragma once
// Finding the Codex CLI, reading its version and asking whether it is signed in.

#include <optional>
#include <string>

#include "agents/claude_code/cli_detection.hpp"
#include "core/json/record.hpp"

namespace qz::agents::codex {

struct CodexCliStatus {
  bool installed = false;
  std::optional<std::string> version;
  std::optional<std::string> parsed_version;
  std::optional<std::string> binary_path;
  bool authenticated = false;
};

// The version number in a `--version` output such as "codex-cli 0.46.0":
// the first word that is a semantic version (after one leading "v").
[[nodiscard]] std::optional<std::string> parse_codex_version_output(std::string_view output);

// Blocking. `codex` on the process's PATH, then on the child-process search
// path; the hit must answer `--version` with exit code 0 (within 10 s).
[[nodiscard]] CodexCliStatus detect_codex_cli(const claude_code::CliEnvironment& env);

// Blocking. `<path> login status` within the probe limit: signed in exactly
// when it exits with code 0; an error text for a start failure, a failed
// wait or "`codex login status` did not exit within 5s".
Result<bool, std::string> probe_codex_login_status(const std::string& path, const claude_code::CliEnvironment& env);

}  // namespace qz::agents::codex

namespace qz::json {
template <>
struct RecordTraits<agents::codex::CodexCliStatus> {
  using R = agents::codex::CodexCliStatus;
  static constexpr std::string_view name = "CodexCliStatus";
  static constexpr auto fields =
      std::make_tuple(field("installed", &R::installed), field("version", &R::version),
                      field("parsed_version", &R::parsed_version), field("binary_path", &R::binary_path),
                      field("authenticated", &R::authenticated));
};
}  // namespace qz::json
