/*
 * Turns stored text into the form shown to the user. Free text is redacted as a whole, then
 * rebuilt line by line and word by word, with each word that looks like an absolute path sent
 * through the path shortener. The overloads without a home folder read HOME on each call and pass
 * it on.
 */
#include "project_context/tools/display_text.hpp"

#include <cctype>
#include <cstdlib>
#include <vector>

#include "core/white_space.hpp"
#include "utils/redaction.hpp"

namespace qz::project_context {

namespace {

std::optional<std::string> home_folder() {
  const char* home = std::getenv("HOME");
  if (home == nullptr || *home == '\0') return std::nullopt;
  return std::string(home);
}

std::string forward_slashes(std::string_view text) {
  std::string out(text);
  for (auto& c : out) c = c == '\\' ? '/' : c;
  return out;
}

// Accepts a leading "/" or a drive such as "C:/" or "C:\". A bare "C:" is too short, and a path
// behind an opening bracket does not count. The cast matters because isalpha is undefined for
// negative char values.
bool is_absolute_word(std::string_view word) {
  if (word.starts_with("/")) return true;
  return word.size() >= 3 && std::isalpha(static_cast<unsigned char>(word[0])) && word[1] == ':' &&
         (word[2] == '/' || word[2] == '\\');
}

}  // namespace

std::string display_path(std::string_view path) { return display_path(path, home_folder()); }

std::string display_path(std::string_view path, const std::optional<std::string>& home) {
  const std::string text = forward_slashes(path);
  if (home) {
    std::string base = forward_slashes(*home);
    // A home of "/" alone strips to nothing and shortens no path.
    while (!base.empty() && base.back() == '/') base.pop_back();
    if (!base.empty()) {
      if (text == base) return "~";
      // The added "/" keeps the match on a folder boundary: a home of /home/me must not claim
      // /home/melon/x.
      if (text.starts_with(base + "/")) return "~/" + text.substr(base.size() + 1);
    }
  }
  std::vector<std::string_view> pieces;
  std::string_view rest = text;
  while (true) {
    const auto slash = rest.find('/');
    pieces.push_back(rest.substr(0, slash));
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  // A leading slash yields an empty first piece, so "/tmp" has two pieces and stays as it is,
  // while "/usr/lib" has three and becomes "…/usr/lib".
  if (pieces.size() <= 2) return text;
  return "\u2026/" + std::string(pieces[pieces.size() - 2]) + "/" + std::string(pieces.back());
}

std::string sanitize_display_text(std::string_view text) { return sanitize_display_text(text, home_folder()); }

std::string sanitize_display_text(std::string_view text, const std::optional<std::string>& home) {
  // Redaction comes before the splitting, while the text is still in its original form; the views
  // below point into this string.
  const std::string cleaned = utils::redact_bridge_capability_urls(utils::redact_secrets_in_text(text));
  std::string out;
  std::string_view rest = cleaned;
  bool first_line = true;
  while (true) {
    const auto newline = rest.find('\n');
    const std::string_view line = rest.substr(0, newline);
    if (!first_line) out.push_back('\n');
    first_line = false;
    // Words end at any Unicode white space (a no-break space included), so a
    // path after one is still shortened.
    bool first_word = true;
    for (const auto word : split_white_space(line)) {
      if (!first_word) out.push_back(' ');
      first_word = false;
      out += is_absolute_word(word) ? display_path(word, home) : std::string(word);
    }
    // Checked after the line is written, so the last line is kept even when empty and "a\n" keeps
    // its newline.
    if (newline == std::string_view::npos) return out;
    rest.remove_prefix(newline + 1);
  }
}

}  // namespace qz::project_context
