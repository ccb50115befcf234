/*
 * Decides by shape alone, without touching the disk, whether a piece of text names a project file,
 * and collects such pieces from a Markdown text. extract_spec_paths walks the text twice, first
 * for backtick spans and then for bare words, and offers each candidate to one PathList, which
 * tests it and drops repeats. Both public tests run the same path_shape and differ just in the
 * folder and extension lists they pass.
 */
#include "documentation/spec_writer/spec_paths.hpp"

#include <algorithm>
#include <array>
#include <unordered_set>

#include "core/utf8.hpp"
#include "core/white_space.hpp"

namespace qz::documentation {
namespace {

// Each prefix ends in "/", so "src/main" matches but "srcs/main" does not. Wrapping the literals
// in string_view gives the elements the one type std::array needs to deduce, that of
// kDesktopShellSourceFolder.
constexpr std::array kProjectPrefixes = {
    std::string_view("src/"),      std::string_view("tests/"),  std::string_view("docs/"),
    std::string_view("supabase/"), kDesktopShellSourceFolder,   std::string_view("components/"),
    std::string_view("hooks/"),    std::string_view("api/"),    std::string_view("server/"),
    std::string_view("client/"),   std::string_view("config/"), std::string_view("migrations/")};
constexpr std::array kProjectExtensions = {"rs",  "ts",  "js",  "md",   "py",   "go",   "tsx",  "jsx",
                                           "yml", "sql", "css", "json", "toml", "yaml", "html", "scss"};

// Holds all of kProjectPrefixes and more, as kSourceExtensions does for its counterpart, so what
// passes the project test passes this one too: "cmd/tool" passes only here, "cmd/tool.go" passes
// both.
constexpr std::array kSourcePrefixes = {
    std::string_view("src/"),        std::string_view("tests/"),    std::string_view("docs/"),
    std::string_view("lib/"),        std::string_view("app/"),      std::string_view("pages/"),
    std::string_view("components/"), std::string_view("hooks/"),    std::string_view("api/"),
    std::string_view("server/"),     std::string_view("client/"),   std::string_view("config/"),
    std::string_view("scripts/"),    std::string_view("internal/"), std::string_view("pkg/"),
    std::string_view("cmd/"),        kDesktopShellSourceFolder,     std::string_view("supabase/"),
    std::string_view("migrations/")};
constexpr std::array kSourceExtensions = {"rs",  "ts",  "js",  "md",   "py",   "go",   "kt",   "sh",   "tsx",  "jsx",
                                          "yml", "css", "sql", "json", "toml", "yaml", "java", "scss", "html", "swift"};

template <std::size_t N, std::size_t M, class E>
bool path_shape(std::string_view text, const std::array<std::string_view, N>& prefixes,
                const std::array<E, M>& extensions) {
  if (text.size() < 3 || text.find('/') == std::string_view::npos) return false;
  if (text.find("://") != std::string_view::npos || text.starts_with("http")) return false;
  if (text.starts_with('/') || text.starts_with("./") || text.starts_with("../")) return true;
  for (const auto prefix : prefixes) {
    if (text.starts_with(prefix)) return true;
  }
  const std::size_t dot = text.rfind('.');
  // Without a dot the whole text stands in for the extension; it holds a "/" by now, so it matches
  // none: "and/or" is refused, while "notes/plan.md" passes with "md".
  const std::string_view extension = dot == std::string_view::npos ? text : text.substr(dot + 1);
  // The lists hold plain C strings; the string_view parameter makes this compare text and not
  // pointers.
  return std::any_of(extensions.begin(), extensions.end(), [&](std::string_view known) { return known == extension; });
}

bool is_word_break(char32_t c) {
  return is_white_space(c) || c == U'"' || c == U'(' || c == U')' || c == U',' || c == U';' || c == U'<' || c == U'>' ||
         c == U'`';
}

bool is_stripped(char c) { return c == '.' || c == ':' || c == '[' || c == ']' || c == '{' || c == '}'; }

class PathList {
 public:
  void offer(std::string_view candidate) {
    if (!looks_like_project_path(candidate)) return;
    std::string path(candidate);
    if (!seen_.insert(path).second) return;
    paths_.push_back(std::move(path));
  }
  // Empties the list but not the set of seen paths, so call it once, after the last offer.
  std::vector<std::string> take() { return std::move(paths_); }

 private:
  std::vector<std::string> paths_;
  std::unordered_set<std::string> seen_;
};

}  // namespace

std::vector<std::string> extract_spec_paths(std::string_view text) {
  PathList list;
  std::size_t start = 0;
  bool inside = false;
  while (true) {
    // Segments alternate between outside and inside a span; after an unpaired backtick the rest of
    // the text is offered as one span.
    const std::size_t tick = text.find('`', start);
    const std::string_view segment = text.substr(start, tick == std::string_view::npos ? text.npos : tick - start);
    if (inside) list.offer(trim_white_space(segment));
    if (tick == std::string_view::npos) break;
    inside = !inside;
    start = tick + 1;
  }

  std::size_t word_start = 0;
  std::size_t i = 0;
  const auto offer_word = [&](std::size_t end) {
    std::string_view word = text.substr(word_start, end - word_start);
    while (!word.empty() && is_stripped(word.front())) word.remove_prefix(1);
    while (!word.empty() && is_stripped(word.back())) word.remove_suffix(1);
    list.offer(word);
  };
  while (i < text.size()) {
    const Utf8Decoded decoded = decode_utf8_at(text, i);
    if (is_word_break(decoded.code_point)) {
      offer_word(i);
      // Skips the whole break, which can be a white space character of several bytes.
      word_start = i + decoded.length;
    }
    i += decoded.length;
  }
  // The last word has no break after it.
  offer_word(text.size());
  return list.take();
}

bool looks_like_project_path(std::string_view text) { return path_shape(text, kProjectPrefixes, kProjectExtensions); }

bool looks_like_source_path(std::string_view text) { return path_shape(text, kSourcePrefixes, kSourceExtensions); }

}  // namespace qz::documentation
