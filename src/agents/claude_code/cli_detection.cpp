/*
 * Searches for the CLI, runs it with --version and turns what it prints into a status record.
 * Automatic detection and a given path both go through inspect_claude_binary but treat a failed
 * --version differently: detection keeps an installed record without a version, while
 * locate_claude_binary returns nothing. The support verdict is only a placeholder until the
 * version check runs.
 */
#include "agents/claude_code/cli_detection.hpp"

#include <unistd.h>

#include <system_error>

#include "agents/process/probe_child.hpp"
#include "agents/semantic_version.hpp"
#include "core/utf8.hpp"

namespace qz::agents::claude_code {

namespace cli_detection_detail {

// A fixed ASCII set, so the result does not depend on the locale and bytes above 127 are not an
// issue, as they can be with std::isspace.
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view trim_blanks(std::string_view s) {
  while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
  return s;
}

}  // namespace cli_detection_detail

std::optional<std::string> parse_claude_version_output(std::string_view version_output) {
  using cli_detection_detail::is_blank;
  std::string_view text = cli_detection_detail::trim_blanks(version_output);
  // The 12 characters include the trailing blank. For example, "claude-code v2.1.116 (beta)"
  // shrinks to "v2.1.116" and then to "2.1.116".
  if (text.starts_with("claude-code ")) text.remove_prefix(12);
  std::size_t end = 0;
  while (end < text.size() && !is_blank(text[end])) ++end;
  text = text.substr(0, end);
  if (text.starts_with('v')) text.remove_prefix(1);
  auto version = parse_semantic_version(text);
  if (!version) return std::nullopt;
  return version->text();
}

ClaudeCliStatus not_installed_status() {
  ClaudeCliStatus status;
  status.support = cli_support::NotInstalled{};
  return status;
}

ClaudeCliStatus inspect_claude_binary(const std::string& path, const CliEnvironment& env) {
  ClaudeCliStatus status;
  status.installed = true;
  status.binary_path = path;
  status.support = cli_support::Unknown{std::string(kNotYetCheckedReason)};
  const ProbeOutcome run = run_probe_child({{path, "--version"}, env.search_path, env.version_time_limit});
  if (run.succeeded()) {
    // trim_blanks returns a view, so the text is copied into a string that the record owns.
    status.version = std::string(cli_detection_detail::trim_blanks(to_valid_utf8(run.out)));
    // May stay empty while version is set, when the text holds no readable version;
    // check_claude_cli_version then reports Unknown.
    status.parsed_version = parse_claude_version_output(*status.version);
  }
  return status;
}

ClaudeCliStatus detect_claude_cli(const CliEnvironment& env) {
  std::optional<std::filesystem::path> found = find_on_path("claude", env.search_path);
  // Later places are tried only when the earlier ones gave nothing. The first hit is final, even
  // if its --version then fails.
  if (!found) found = find_on_path("claude", env.process_path);
  if (!found && env.home) found = find_on_path("claude", (*env.home / ".local" / "bin").string());
  if (!found) return not_installed_status();
  return inspect_claude_binary(found->string(), env);
}

std::optional<ClaudeCliStatus> locate_claude_binary(const std::string& path, const CliEnvironment& env) {
  std::error_code error;
  // The C calls behind the checks would stop at a NUL and judge a shorter path
  // than the one that gets saved.
  if (path.empty() || path.find('\0') != std::string::npos) return std::nullopt;
  // The error_code overload makes a failed lookup count as not existing instead of throwing.
  if (!std::filesystem::exists(path, error)) return std::nullopt;
  ClaudeCliStatus status = inspect_claude_binary(path, env);
  if (!status.version) {
    // --version could not run or did not exit 0.
    return std::nullopt;
  }
  return status;
}

}  // namespace qz::agents::claude_code
