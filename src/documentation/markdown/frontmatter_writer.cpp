// Our own YAML emitter for front matter: deterministic bytes, every text
// reading back unchanged through yaml-cpp. A text is plain only when it is
// clearly a string to every YAML reader (so `true`, `42`, `null` and dates
// are quoted), single-quoted when every character is printable, written as
// a literal block when it spans lines, double-quoted with escapes otherwise.

#include <fmt/format.h>

#include "core/utf8.hpp"
#include "core/white_space.hpp"
#include "documentation/markdown/document_file.hpp"

namespace qz::documentation {
namespace {

bool is_plain_character(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ' || c == '_' ||
         c == '.' || c == '/' || c == '-' || c == '+' || c == '@' || c == '(' || c == ')' || c == ':' || c == '=';
}

bool is_reserved_word(std::string_view text) {
  std::string lowered(text);
  for (char& c : lowered) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
  for (const std::string_view word : {"true", "false", "null", "yes", "no", "on", "off", "y", "n", "~"}) {
    if (lowered == word) return true;
  }
  return false;
}

bool can_be_plain(std::string_view text) {
  if (text.empty() || is_reserved_word(text)) return false;
  const char first = text.front();
  const bool letter_start = (first >= 'a' && first <= 'z') || (first >= 'A' && first <= 'Z') || first == '_' ||
                            first == '/' || first == '(';
  if (!letter_start || text.back() == ' ' || text.back() == ':') return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (!is_plain_character(text[i])) return false;
    if (text[i] == ':' && i + 1 < text.size() && text[i + 1] == ' ') return false;
  }
  return true;
}

// Characters a single-quoted or literal scalar carries unchanged.
bool is_printable(char32_t c) {
  if (c == U'\t') return true;
  if (c < 0x20 || c == 0x7F) return false;
  if (c >= 0x80 && c <= 0x9F) return false;
  if (c == 0x2028 || c == 0x2029 || c == 0xFEFF) return false;
  if (c >= 0xD800 && c <= 0xDFFF) return false;
  return c != 0xFFFE && c != 0xFFFF;
}

bool all_printable(std::string_view text, bool allow_line_feed) {
  for (const char32_t c : decode_utf8(text)) {
    if (c == U'\n' && allow_line_feed) continue;
    if (!is_printable(c)) return false;
  }
  return is_valid_utf8(text);
}

std::string single_quoted(std::string_view text) {
  std::string out = "'";
  for (const char c : text) {
    if (c == '\'') out += '\'';
    out += c;
  }
  return out + "'";
}

std::string double_quoted(std::string_view text) {
  std::string out = "\"";
  for (const char32_t c : decode_utf8(text)) {
    if (c == U'"') {
      out += "\\\"";
    } else if (c == U'\\') {
      out += "\\\\";
    } else if (c == U'\n') {
      out += "\\n";
    } else if (c == U'\t') {
      out += "\\t";
    } else if (c == U'\r') {
      out += "\\r";
    } else if (!is_printable(c)) {
      out += fmt::format("\\u{:04x}", static_cast<std::uint32_t>(c));
    } else {
      append_utf8(out, c);
    }
  }
  return out + "\"";
}

// "|2-" or "|2+", then every line indented by two spaces (empty lines stay
// empty). "+" keeps the trailing line feeds exactly; "-" is for a text
// without one.
std::string literal_block(std::string_view text) {
  const bool ends_with_feed = text.ends_with('\n');
  std::string out = ends_with_feed ? "|2+" : "|2-";
  std::string_view rest = ends_with_feed ? text.substr(0, text.size() - 1) : text;
  std::size_t start = 0;
  while (true) {
    const std::size_t feed = rest.find('\n', start);
    const std::string_view line = rest.substr(start, feed == std::string_view::npos ? std::string_view::npos : feed - start);
    out += '\n';
    if (!line.empty()) out += "  " + std::string(line);
    if (feed == std::string_view::npos) break;
    start = feed + 1;
  }
  return out;
}

void emit_key_text(std::string& out, std::string_view key, std::string_view value) {
  out += key;
  out += ": ";
  out += emit_yaml_text(value);
  out += '\n';
}

void emit_key_list(std::string& out, std::string_view key, const std::vector<std::string>& values) {
  out += key;
  if (values.empty()) {
    out += ": []\n";
    return;
  }
  out += ":\n";
  for (const auto& value : values) {
    const std::string emitted = emit_yaml_text(value);
    out += "- ";
    if (emitted.starts_with('|')) {
      // Entries are single lines after validation; a block under an item
      // would need its own indentation, so such a text goes double-quoted.
      out += double_quoted(value);
    } else {
      out += emitted;
    }
    out += '\n';
  }
}

}  // namespace

bool is_emitted_plain(std::string_view text) { return can_be_plain(text); }
bool is_plain_safe_quoted(std::string_view text) { return all_printable(text, false); }

std::string emit_yaml_text(std::string_view text) {
  if (can_be_plain(text)) return std::string(text);
  const bool multi_line = text.find('\n') != std::string_view::npos;
  if (!multi_line && all_printable(text, false)) return single_quoted(text);
  // yaml-cpp drops the trailing empty lines of a kept literal block, so a
  // text ending in more than one line feed goes double-quoted.
  const bool block_safe = !text.ends_with("\n\n") && text != "\n";
  if (multi_line && block_safe && all_printable(text, true)) return literal_block(text);
  return double_quoted(text);
}

std::string render_markdown(const FrontmatterDisk& f, std::string_view body) {
  std::string yaml;
  yaml += fmt::format("schema_version: {}\n", f.schema_version);
  emit_key_text(yaml, "id", f.id);
  emit_key_text(yaml, "title", f.title);
  emit_key_text(yaml, "description", f.description);
  yaml += fmt::format("category: {}\n", category_name(f.category));
  yaml += fmt::format("status: {}\n", status_name(f.status));
  emit_key_list(yaml, "tags", f.tags);
  emit_key_text(yaml, "created_at", f.created_at);
  emit_key_text(yaml, "updated_at", f.updated_at);
  emit_key_list(yaml, "features", f.features);
  emit_key_list(yaml, "application_sections", f.application_sections);
  emit_key_list(yaml, "source_paths", f.source_paths);
  emit_key_list(yaml, "source_sessions", f.source_sessions);
  emit_key_list(yaml, "branches", f.branches);
  emit_key_list(yaml, "commits", f.commits);
  emit_key_list(yaml, "related_docs", f.related_docs);
  if (f.archived_from) emit_key_text(yaml, "archived_from", *f.archived_from);
  emit_key_text(yaml, "revision", f.revision);

  std::string_view yaml_text = yaml;
  while (yaml_text.starts_with('\n')) yaml_text.remove_prefix(1);
  while (yaml_text.ends_with('\n')) yaml_text.remove_suffix(1);
  while (body.starts_with('\n')) body.remove_prefix(1);
  while (body.ends_with('\n')) body.remove_suffix(1);

  std::string out;
  out.reserve(yaml_text.size() + body.size() + 64 + f.title.size());
  out += "---\n";
  out += yaml_text;
  out += "\n---\n\n# ";
  out += trim_white_space(f.title);
  out += '\n';
  if (!body.empty()) {
    out += '\n';
    out += body;
    out += '\n';
  }
  return out;
}

}  // namespace qz::documentation
