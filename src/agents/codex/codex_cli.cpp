#include "agents/codex/codex_cli.hpp"

#include <sys/stat.h>

#include <cstdlib>

#include "agents/process/probe_child.hpp"
#include "core/utf8.hpp"
#include "core/white_space.hpp"

namespace qz::agents::codex {

namespace codex_cli_detail {

bool is_word_break(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

bool is_tail_part(std::string_view part) {
  if (part.empty()) return false;
  for (char c : part) {
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!letter && !is_ascii_digit(c) && c != '+' && c != '-') return false;
  }
  return true;
}

std::optional<std::string> version_token_of_word(std::string_view word) {
  while (word.starts_with('v')) word.remove_prefix(1);
  std::vector<std::string_view> parts;
  for (std::size_t at = 0;;) {
    const auto dot = word.find('.', at);
    parts.push_back(word.substr(at, dot == std::string_view::npos ? std::string_view::npos : dot - at));
    if (dot == std::string_view::npos) break;
    at = dot + 1;
  }
  if (parts.size() < 2 || parts[0].empty()) return std::nullopt;
  for (char c : parts[0]) {
    if (!is_ascii_digit(c)) return std::nullopt;
  }
  const std::size_t used = std::min<std::size_t>(parts.size(), 3);
  for (std::size_t i = 1; i < used; ++i) {
    if (!is_tail_part(parts[i])) return std::nullopt;
  }
  std::string token(parts[0]);
  for (std::size_t i = 1; i < used; ++i) {
    token.push_back('.');
    token.append(parts[i]);
  }
  return token;
}

bool is_file_present(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

}  // namespace codex_cli_detail

std::optional<std::string> extract_version_token(std::string_view text) {
  using codex_cli_detail::is_word_break;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && is_word_break(text[i])) ++i;
    std::size_t end = i;
    while (end < text.size() && !is_word_break(text[end])) ++end;
    if (end > i) {
      if (auto token = codex_cli_detail::version_token_of_word(text.substr(i, end - i))) return token;
    }
    i = end;
  }
  return std::nullopt;
}

std::optional<CodexCliInfo> probe_codex_version(const std::string& path, const claude_code::CliEnvironment& env) {
  if (!codex_cli_detail::is_file_present(path)) return std::nullopt;
  const ProbeOutcome run = run_probe_child({{path, "--version"}, env.search_path, env.version_time_limit});
  if (!run.succeeded()) return std::nullopt;
  CodexCliInfo info;
  info.installed = true;
  info.version = std::string(trim_white_space(to_valid_utf8(run.out)));
  info.parsed_version = extract_version_token(*info.version);
  info.binary_path = path;
  return info;
}

CodexCliInfo locate_codex_cli(const claude_code::CliEnvironment& env) {
  auto found = claude_code::find_on_path("codex", env.process_path);
  if (!found) found = claude_code::find_on_path("codex", env.search_path);
  if (!found) {
    if (const char* prefix = std::getenv("NPM_CONFIG_PREFIX"); prefix != nullptr && *prefix == '/') {
      found = claude_code::find_on_path("codex", std::string(prefix) + "/bin");
    }
  }
  if (!found) return {};
  auto probed = probe_codex_version(to_valid_utf8(found->string()), env);
  return probed ? std::move(*probed) : CodexCliInfo{};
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
