/*
 * Reads a project's dotenv files from a fixed list and collects either the names they define or
 * their values. Both readers load a file whole, skip it if it cannot be used, and walk its lines
 * through one shared loop. They differ in the trimming they hand to that loop and in how they
 * treat a line without "=" or without a value.
 */
#include "project_capabilities/project_env.hpp"

#include <array>
#include <filesystem>
#include <optional>
#include <string_view>

#include "core/utf8.hpp"
#include "core/white_space.hpp"
#include "platform/fs/read_file.hpp"

namespace qz::project_capabilities {
namespace {

// The order carries meaning twice: read_project_env takes only the leading entries, so the test
// files must stay last, and a later file wins. PORT=1 in .env and PORT=2 in .env.local give 2.
constexpr std::array<std::string_view, 8> kEnvFiles = {
    ".env", ".env.local", ".env.development", ".env.development.local", ".env.production", ".env.production.local",
    ".env.test", ".env.test.local"};
// read_project_env leaves the two test files out.
constexpr std::size_t kValueFileCount = 6;

bool is_ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::string_view trim(std::string_view text) {
  while (!text.empty() && is_ascii_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_ascii_space(text.back())) text.remove_suffix(1);
  return text;
}

std::optional<std::string> read_env_file(const std::string& project_path, std::string_view name) {
  auto content = fs::read_file(std::filesystem::path(project_path) / name);
  if (!content.has_value() || !is_valid_utf8(*content)) return std::nullopt;
  return std::move(*content);
}

// The trimmed lines that are neither empty nor comments.
template <class Trim, class Visit>
void for_each_setting_line(std::string_view content, Trim trim_line, Visit visit) {
  while (!content.empty()) {
    const auto end = content.find('\n');
    // On a last line without a newline `end` is npos, so substr takes all that is left and the
    // next step ends the loop.
    std::string_view line = content.substr(0, end);
    content = end == std::string_view::npos ? std::string_view() : content.substr(end + 1);
    line = trim_line(line);
    if (line.empty() || line.front() == '#') continue;
    visit(line);
  }
}

// Strips any run of either quote character, without matching pairs: "'abc'" becomes abc, while a
// quote inside the value stays.
std::string_view strip_quotes(std::string_view value) {
  while (!value.empty() && (value.front() == '"' || value.front() == '\'')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == '"' || value.back() == '\'')) value.remove_suffix(1);
  return value;
}

}  // namespace

std::map<std::string, std::vector<std::string>> scan_env_file_keys(const std::string& project_path) {
  std::map<std::string, std::vector<std::string>> keys;
  for (const std::string_view file : kEnvFiles) {
    const auto content = read_env_file(project_path, file);
    if (!content) continue;
    // Names are found past any Unicode white space, so a line indented with a
    // no-break space is still a comment and a name keeps no stray space.
    for_each_setting_line(*content, trim_white_space, [&](std::string_view line) {
      const std::string_view name = trim_white_space(line.substr(0, line.find('=')));
      if (!name.empty()) keys[std::string(name)].emplace_back(file);
    });
  }
  return keys;
}

std::map<std::string, std::string> read_project_env(const std::string& project_path) {
  std::map<std::string, std::string> env;
  for (std::size_t index = 0; index < kValueFileCount; ++index) {
    const auto content = read_env_file(project_path, kEnvFiles[index]);
    if (!content) continue;
    for_each_setting_line(*content, trim, [&](std::string_view line) {
      const auto equals = line.find('=');
      if (equals == std::string_view::npos) return;
      const std::string_view name = trim(line.substr(0, equals));
      // Splitting at the first "=" keeps later ones in the value. Trimming comes before the quotes
      // go, so spaces inside quotes survive.
      const std::string_view value = strip_quotes(trim(line.substr(equals + 1)));
      if (name.empty() || value.empty()) return;
      env[std::string(name)] = std::string(value);
    });
  }
  return env;
}

}  // namespace qz::project_capabilities
