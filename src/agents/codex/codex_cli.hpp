#pragma once
// Finding the Codex CLI, reading its version and asking whether it is signed in.
//
// Blocking: run these on the blocking pool.

#include <optional>
#include <string>
#include <string_view>

#include "agents/cli_environment.hpp"
#include "core/json/record.hpp"

namespace qz::agents::codex {

// What was found: all optional fields absent and `installed` false when no
// usable CLI was found. `authenticated` is filled by check_codex_status only.
struct CodexCliInfo {
  bool installed = false;
  std::optional<std::string> version;
  std::optional<std::string> parsed_version;
  std::optional<std::string> binary_path;
  bool authenticated = false;
};

inline constexpr std::string_view kCodexNotFoundMessage =
    "OpenAI Codex CLI not found. Install with: npm install -g @openai/codex (or run `brew install codex`); then "
    "sign in with: codex login";

// The first white-space separated word that, after every leading "v",
// splits at "." into at least two parts: the first non-empty ASCII digits,
// the second (and a third) non-empty ASCII letters, digits, "+" and "-"; the
// first three parts joined with ".". "codex-cli 0.46.0" gives 0.46.0,
// "v1.2.3-beta.4" gives 1.2.3-beta.
[[nodiscard]] std::optional<std::string> extract_version_token(std::string_view text);

// `<path> --version` in a session of its own, 10 s, the group killed at the
// limit: the record when it exits 0, else nothing.
[[nodiscard]] std::optional<CodexCliInfo> probe_codex_version(const std::string& path,
                                                              const agents::CliEnvironment& env);

// The answer the last successful probe of `path` gave, when it was taken
// at most a minute ago of the very same file (its stamp: device, inode,
// size and times) with the same search path; else probe_codex_version now.
// A start asks this for the version the CLI's look-up just read, so that
// the CLI is not run a second time for the same answer.
[[nodiscard]] std::optional<CodexCliInfo> recent_codex_version(const std::string& path,
                                                               const agents::CliEnvironment& env);

// The first `codex` on the process's PATH, then on the augmented search
// path, then in $NPM_CONFIG_PREFIX/bin: the search alone, nothing run.
[[nodiscard]] std::optional<std::string> find_codex_cli(const agents::CliEnvironment& env);

// find_codex_cli's candidate, probed: the search ends there (a broken first
// hit is reported as not installed).
[[nodiscard]] CodexCliInfo locate_codex_cli(const agents::CliEnvironment& env);

// `<path> login status` within the probe limit (5 s): signed in exactly when
// it exits with code 0 (what it prints is dropped). It runs as a probe child
// (probe_child.hpp) with a `codex_auth_probe` ownership record while it
// lives (a registration failure is only a warning): when it exits or at the
// limit, whatever is left of its tree is killed before it is reaped. A
// killed child that outlives a short grace is left to the process reaper,
// its record kept for the start-up recovery. Fails with the start error's
// text, a failed exit check, or "`codex login status` did not exit within 5s".
Result<bool, std::string> probe_codex_login_status(const std::string& path, const agents::CliEnvironment& env);

}  // namespace qz::agents::codex

namespace qz::json {
template <>
struct RecordTraits<agents::codex::CodexCliInfo> {
  using R = agents::codex::CodexCliInfo;
  static constexpr std::string_view name = "CodexCliStatus";
  static constexpr auto fields =
      std::make_tuple(field("installed", &R::installed), field("version", &R::version),
                      field("parsed_version", &R::parsed_version), field("binary_path", &R::binary_path),
                      field("authenticated", &R::authenticated));
};
}  // namespace qz::json
