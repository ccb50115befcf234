#include "preflight/yaml_write.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>

#include "preflight/yaml_read.hpp"

namespace qz::preflight {

YamlOut::YamlOut() = default;
YamlOut::~YamlOut() = default;
YamlOut::YamlOut(const YamlOut&) = default;
YamlOut::YamlOut(YamlOut&&) noexcept = default;
YamlOut& YamlOut::operator=(const YamlOut&) = default;
YamlOut& YamlOut::operator=(YamlOut&&) noexcept = default;

namespace {

bool plain_safe(std::string_view text) {
  if (text.empty() || text.back() == ' ') return false;
  const auto first = static_cast<unsigned char>(text.front());
  if (std::isalpha(first) == 0 && first != '_' && first != '/') return false;
  const bool chars_ok = std::all_of(text.begin(), text.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return std::isalnum(u) != 0 || c == ' ' || c == '_' || c == '.' || c == '/' || c == '@' || c == '+' || c == '(' ||
           c == ')' || c == '-';
  });
  if (!chars_ok || resolve_plain_scalar(text) != PlainKind::kText) return false;
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](char c) { return std::tolower(static_cast<unsigned char>(c)); });
  for (std::string_view word : {"yes", "no", "on", "off", "y", "n", "true", "false", "null"}) {
    if (lower == word) return false;
  }
  return true;
}

bool literal_safe(std::string_view text) {
  if (text.find('\n') == std::string_view::npos) return false;
  std::size_t start = 0;
  while (start <= text.size()) {
    const auto end = std::min(text.find('\n', start), text.size());
    const std::string_view line = text.substr(start, end - start);
    if (!line.empty() && line.find_first_not_of(' ') == std::string_view::npos) return false;
    for (char c : line) {
      const auto u = static_cast<unsigned char>(c);
      if ((u < 0x20 && c != '\t') || u == 0x7F) return false;
    }
    if (line.find("\xC2\x85") != std::string_view::npos || line.find("\xE2\x80\xA8") != std::string_view::npos ||
        line.find("\xE2\x80\xA9") != std::string_view::npos || line.find("\xEF\xBB\xBF") != std::string_view::npos) {
      return false;
    }
    start = end + 1;
  }
  return true;
}

std::string literal_block(std::string_view text, std::size_t indent) {
  std::size_t trailing = 0;
  while (trailing < text.size() && text[text.size() - 1 - trailing] == '\n') ++trailing;
  // Clipping keeps the last line break only after some content: a text of
  // line breaks alone keeps them all.
  const char* chomp = trailing == 0 ? "-" : (trailing == 1 && trailing < text.size() ? "" : "+");
  std::string out = fmt::format("|2{}\n", chomp);
  const std::string_view body = text.substr(0, text.size() - trailing);
  const std::string pad(indent + 2, ' ');
  std::size_t start = 0;
  while (start <= body.size()) {
    const auto end = std::min(body.find('\n', start), body.size());
    const std::string_view line = body.substr(start, end - start);
    if (!line.empty()) out += pad;
    out.append(line);
    out += '\n';
    start = end + 1;
  }
  for (std::size_t i = 1; i < trailing; ++i) out += '\n';
  return out;
}

struct Emitter {
  bool literal_blocks;
  std::string out;

  // A scalar's text after "key:" or "- ", with its line end.
  std::string scalar(const YamlOut& value, std::size_t indent) const {
    switch (value.kind) {
      case YamlOut::Kind::kNull:
        return " null\n";
      case YamlOut::Kind::kBoolean:
        return value.boolean ? " true\n" : " false\n";
      case YamlOut::Kind::kInteger:
        return " " + std::to_string(value.integer) + "\n";
      case YamlOut::Kind::kText:
        if (plain_safe(value.text)) return " " + value.text + "\n";
        if (literal_blocks && literal_safe(value.text)) return " " + literal_block(value.text, indent);
        return " " + yaml_double_quoted(value.text) + "\n";
      case YamlOut::Kind::kSequence:
        return " []\n";
      case YamlOut::Kind::kMapping:
        return " {}\n";
    }
    return " null\n";
  }

  static bool nested(const YamlOut& value) {
    return (value.kind == YamlOut::Kind::kSequence && !value.items.empty()) ||
           (value.kind == YamlOut::Kind::kMapping && !value.entries.empty());
  }

  void mapping(const YamlOut& map, std::size_t indent, bool first_inline) {
    bool first = true;
    for (const auto& [key, value] : map.entries) {
      if (!(first && first_inline)) out += std::string(indent, ' ');
      first = false;
      out += plain_safe(key) ? key : yaml_double_quoted(key);
      out += ':';
      if (!nested(value)) {
        out += scalar(value, indent);
      } else if (value.kind == YamlOut::Kind::kMapping) {
        out += '\n';
        mapping(value, indent + 2, false);
      } else {
        out += '\n';
        sequence(value, indent + 2);
      }
    }
  }

  void sequence(const YamlOut& seq, std::size_t indent) {
    for (const auto& item : seq.items) {
      out += std::string(indent, ' ') + "-";
      if (item.kind == YamlOut::Kind::kMapping && !item.entries.empty()) {
        out += ' ';
        mapping(item, indent + 2, true);
      } else if (item.kind == YamlOut::Kind::kSequence && !item.items.empty()) {
        out += '\n';
        sequence(item, indent + 2);
      } else {
        out += scalar(item, indent);
      }
    }
  }
};

}  // namespace

std::string yaml_double_quoted(std::string_view text) {
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20 || c == 0x7F) {
      out += fmt::format("\\x{:02X}", c);
    } else if (text.substr(i, 2) == "\xC2\x85") {
      // Not "\N": yaml-cpp reads that escape back as the lone byte 0x85.
      out += "\\x85";
      ++i;
    } else if (text.substr(i, 3) == "\xE2\x80\xA8" || text.substr(i, 3) == "\xE2\x80\xA9") {
      out += text[i + 2] == '\xA8' ? "\\L" : "\\P";
      i += 2;
    } else if (text.substr(i, 3) == "\xEF\xBB\xBF") {
      out += "\\uFEFF";
      i += 2;
    } else {
      out += static_cast<char>(c);
    }
  }
  out += '"';
  return out;
}

std::string write_yaml_document(const YamlOut& root, bool literal_blocks) {
  Emitter emitter{literal_blocks, {}};
  if (root.kind == YamlOut::Kind::kMapping && !root.entries.empty()) {
    emitter.mapping(root, 0, false);
  } else if (root.kind == YamlOut::Kind::kSequence && !root.items.empty()) {
    emitter.sequence(root, 0);
  } else {
    std::string line = emitter.scalar(root, 0);
    emitter.out = line.substr(1);
  }
  return emitter.out;
}

}  // namespace qz::preflight
