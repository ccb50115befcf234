#pragma once
// The checks of an installed Claude Code CLI: its version judged against the
// newest release on the npm registry, the `--help` handshake that confirms
// the stream-json protocol, and the sign-in probe `auth status --json`.
// Every failure is folded into the record; only the sign-in probe on its own
// (run_claude_auth_status) reports errors.

#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string>
#include <string_view>

#include "agents/claude_code/cli_detection.hpp"
#include "agents/claude_code/cli_status.hpp"
#include "agents/semantic_version.hpp"
#include "core/result.hpp"

namespace qz::agents::claude_code {

class ClaudeCliCache;

inline constexpr std::string_view kOfflineMinimumVersion = "2.1.116";
inline constexpr std::uint64_t kSupportedPatchWindow = 10;
inline constexpr std::int64_t kLatestVersionCacheSeconds = 21'600;

// The verdict on installed version `installed` with or without a known newest
// release: sets latest_version, min_supported_version and support.
void judge_claude_version(ClaudeCliStatus& status, const SemanticVersion& installed,
                          const std::optional<SemanticVersion>& latest);

// One GET of <registry>/@anthropic-ai/claude-code/latest; the `version` of a
// 2xx JSON answer, or nothing on any failure. Blocking.
[[nodiscard]] std::optional<SemanticVersion> fetch_latest_claude_version(const CliEnvironment& env);

// The version check with the newest-release cache of `cache` (reused while
// at most 21,599 whole seconds old; only successful lookups are stored).
boost::asio::awaitable<void> check_claude_cli_version(ClaudeCliStatus& status, ClaudeCliCache& cache,
                                                      const CliEnvironment& env);

// `--help` within the probe limit, only when the verdict is unknown and a
// binary is known; may turn the verdict into outdated.
boost::asio::awaitable<void> probe_claude_cli_handshake(ClaudeCliStatus& status, const CliEnvironment& env);

enum class AuthAnswer : std::uint8_t { kSignedIn, kNotSignedIn };

// The output of `auth status --json` with its exit status.
Result<AuthAnswer, std::string> interpret_auth_status_output(bool exited_successfully, std::string_view output);

// Runs `<path> auth status --json` within the probe limit.
boost::asio::awaitable<Result<AuthAnswer, std::string>> run_claude_auth_status(std::string path,
                                                                               const CliEnvironment& env);

// Sets `authenticated` (false on every failure; nothing runs without a binary).
boost::asio::awaitable<void> probe_claude_auth_status(ClaudeCliStatus& status, const CliEnvironment& env);

}  // namespace qz::agents::claude_code
