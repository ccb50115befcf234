#include "agents/codex/codex_cli.hpp"

#include "agents/process/probe_child.hpp"
#include "agents/semantic_version.hpp"

namespace qz::agents::codex {

namespace codex_cli_detail {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string trimmed(std::string_view s) {
  while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
  return std::string(s);
}

}  // namespace codex_cli_detail

std::optional<std::string> parse_codex_version_output(std::string_view output) {
  using codex_cli_detail::is_blank;
  std::size_t i = 0;
  while (i < output.size()) {
    while (i < output.size() && is_blank(output[i])) ++i;
    std::size_t end = i;
    while (end < output.size() && !is_blank(output[end])) ++end;
    std::string_view word = output.substr(i, end - i);
    if (word.starts_with('v')) word.remove_prefix(1);
    if (auto version = parse_semantic_version(word)) return version->text();
    i = end;
  }
  return std::nullopt;
}

CodexCliStatus detect_codex_cli(const claude_code::CliEnvironment& env) {
  auto found = claude_code::find_on_path("codex", env.process_path);
  if (!found) found = claude_code::find_on_path("codex", env.search_path);
  if (!found) return {};
  const ProbeOutcome run = run_probe_child({{found->string(), "--version"}, env.search_path, env.version_time_limit});
  if (!run.succeeded()) return {};
  CodexCliStatus status;
  status.installed = true;
  status.version = codex_cli_detail::trimmed(run.out);
  status.parsed_version = parse_codex_version_output(*status.version);
  status.binary_path = found->string();
  return status;
}

Result<bool, std::string> probe_codex_login_status(const std::string& path, const claude_code::CliEnvironment& env) {
  const ProbeOutcome run = run_probe_child({{path, "login", "status"}, env.search_path, env.probe_time_limit});
  switch (run.kind) {
    case ProbeOutcome::Kind::kExited:
      return run.exit_code == 0;
    case ProbeOutcome::Kind::kTimedOut:
      return fail(std::string("`codex login status` did not exit within 5s"));
    case ProbeOutcome::Kind::kSpawnFailed:
    case ProbeOutcome::Kind::kWaitFailed:
      break;
  }
  return fail(run.error);
}

}  // namespace qz::agents::codex
