#include "scaffold/makefile_targets.hpp"

#include <algorithm>

namespace qz::scaffold {
namespace {

bool is_make_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

bool is_plain_make_target_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
         c == '+' || c == '@' || c == ',' || c == '-';
}

}  // namespace

std::optional<MakeCommandEntry> parse_makefile_target_line(std::string_view line, const ScriptDescriber& describe) {
  const bool candidate =
      line.ends_with(':') || line.find(": ") != std::string_view::npos || line.find(":\t") != std::string_view::npos;
  if (!candidate) return std::nullopt;

  std::string_view target = line.substr(0, line.find(':'));
  while (!target.empty() && is_make_space(target.front())) target.remove_prefix(1);
  while (!target.empty() && is_make_space(target.back())) target.remove_suffix(1);
  if (target.empty() || target.front() == '.') return std::nullopt;
  if (target.find('$') != std::string_view::npos || target.find('/') != std::string_view::npos) return std::nullopt;
  if (!std::all_of(target.begin(), target.end(), is_plain_make_target_char)) return std::nullopt;

  return MakeCommandEntry{"make " + std::string(target), describe(target, "")};
}

}  // namespace qz::scaffold
