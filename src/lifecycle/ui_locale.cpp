/*
 * Picks a language index by trying sources in turn and stopping at the first one that names a
 * supported language. The saved setting must match a code as a whole, while environment values are
 * cut into pieces and reduced to their language part by parse_locale_tag. Both paths end in
 * exact_language, the one table from codes to indexes. Nothing is cached, so each call reads the
 * file and the environment again.
 */
#include "lifecycle/ui_locale.hpp"

#include <cstdlib>
#include <string>
#include <vector>

#include "core/json/parse.hpp"
#include "core/utf8.hpp"
#include "platform/fs/read_file.hpp"

namespace qz::lifecycle {

namespace ui_locale_detail {

// Spelled out instead of calling std::isspace, which depends on the C locale and is undefined for
// negative char values.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view trim(std::string_view text) {
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  return text;
}

// Changes only A to Z; other bytes, such as those of UTF-8 sequences, are copied as they are.
std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (auto& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::optional<LocaleIndex> exact_language(std::string_view code) {
  if (code == "en") return LocaleIndex{0};
  if (code == "ro") return LocaleIndex{1};
  if (code == "de") return LocaleIndex{2};
  return std::nullopt;
}

// A missing directory, an unreadable file, broken JSON and a value that is not a string all give
// nothing, so the caller moves on to the environment.
std::optional<std::string> saved_language(const std::optional<std::filesystem::path>& data_dir) {
  if (!data_dir) return std::nullopt;
  auto text = fs::read_file(*data_dir / "settings.json");
  if (!text.has_value()) return std::nullopt;
  auto document = json::parse(*text);
  if (!document.has_value() || !document->is_object()) return std::nullopt;
  const json::Value* language = document->find("language");
  if (language == nullptr || !language->is_string()) return std::nullopt;
  return *language->as_string();
}

}  // namespace ui_locale_detail

// For example " de_DE.UTF-8" is trimmed, cut at index 2 to "de" and gives 2, while "C" gives
// nothing. Without a separator, substr takes the whole tag.
std::optional<LocaleIndex> parse_locale_tag(std::string_view tag) {
  using namespace ui_locale_detail;
  tag = trim(tag);
  if (tag.empty()) return std::nullopt;
  const std::size_t cut = tag.find_first_of("-.:@_");
  if (cut == 0) return std::nullopt;
  return exact_language(lower_ascii(tag.substr(0, cut)));
}

LocaleIndex ui_locale_index_from(const std::optional<std::filesystem::path>& data_dir, const EnvReader& getenv) {
  using namespace ui_locale_detail;
  if (auto saved = saved_language(data_dir)) {
    // Compares the whole string: a saved "de-DE" does not count here, though the same text in LANG
    // would.
    if (auto index = exact_language(lower_ascii(trim(*saved)))) return *index;
  }
  // Linux has no separate user-locale source: the environment is it.
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANGUAGE", "LANG"}) {
    const char* value = getenv(name);
    if (value == nullptr || !is_valid_utf8(value)) continue;
    std::string_view rest(value);
    while (true) {
      const std::size_t colon = rest.find(':');
      // With LANGUAGE set to "fr:de", "fr" is unsupported and the loop goes on to "de", giving 2.
      // At the last piece colon is npos, so substr takes all that is left.
      const std::string_view piece = trim(rest.substr(0, colon));
      if (!piece.empty()) {
        if (auto index = parse_locale_tag(piece)) return *index;
      }
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
  }
  return 0;
}

LocaleIndex ui_locale_index(const std::optional<std::filesystem::path>& data_dir) {
  return ui_locale_index_from(data_dir, [](const char* name) { return std::getenv(name); });
}

}  // namespace qz::lifecycle
