/*
 * Turns a model's answer into the digest's markdown. The code fence is taken off first; text that
 * is not a JSON object is returned as it stands. For an object, a ready text under a wrapper key
 * wins, otherwise its keys are matched to known sections, sorted by rank and written as headed
 * blocks. Helpers answer nullopt when the object does not fit that shape, and the caller then
 * falls back to the unfenced text, so an odd answer is kept and not lost.
 */
#include "changelog/digest_render.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <optional>
#include <vector>

#include "core/json/parse.hpp"
#include "core/json/writer.hpp"
#include "core/unicode_case.hpp"
#include "core/utf8.hpp"
#include "core/white_space.hpp"

namespace qz::changelog {
namespace digest_render_detail {

constexpr std::string_view kFence = "```";
constexpr int kExtraRank = 6;

struct KnownSection {
  std::string_view key;
  int rank;
  std::string_view heading;
};
// Keys are compared in their normalized form, so "In progress / open" is found as
// "inprogressopen". The three keys with one shared heading hold neighbouring ranks, which puts
// them side by side after sorting and lets them be merged.
constexpr std::array<KnownSection, 6> kKnownSections = {{
    {"objective", 0, "Objective"},
    {"accomplished", 1, "Accomplished"},
    {"inprogress", 2, "In progress / open"},
    {"inprogressopen", 3, "In progress / open"},
    {"open", 4, "In progress / open"},
    {"currentstate", 5, "Current state"},
}};

// The answer without its code fence: the text before the last closing
// fence, or the answer itself when a fence opens and never closes.
std::string unfenced_content(std::string_view answer) {
  const auto trimmed = trim_white_space(answer);
  if (!trimmed.starts_with(kFence)) return std::string(trimmed);
  auto rest = trimmed.substr(kFence.size());
  if (rest.starts_with("json")) rest.remove_prefix(4);
  // Searching from the end keeps fenced blocks inside the content whole.
  const auto closing = rest.rfind(kFence);
  if (closing == std::string_view::npos) return std::string(trimmed);
  return std::string(trim_white_space(rest.substr(0, closing)));
}

// The key's letters and digits (Unicode ones too), each replaced by its full
// lower-case mapping (a capital I with a dot gives "i" and the combining
// dot, so "\u0130nprogress" is not a known section): any punctuation or
// spacing, a non-breaking space or a typographic quote included, is dropped.
std::string normalized_key(std::string_view key) {
  std::string kept;
  for (const char32_t code_point : decode_utf8(key)) {
    if (is_unicode_letter_or_number(code_point)) append_utf8(kept, code_point);
  }
  return to_full_unicode_lower(kept);
}

// "nextSteps" and "next_steps" give "Next steps"; a capital beyond ASCII
// ("prochainesÉtapes") opens a word the same way.
std::string extra_heading(std::string_view key) {
  std::string heading;
  std::size_t position = 0;
  // position counts characters while i counts bytes; it keeps a capital at the very start from
  // getting a space before it.
  for (std::size_t i = 0; i < key.size(); ++position) {
    const auto [code_point, length] = decode_utf8_at(key, i);
    const auto bytes = key.substr(i, length);
    i += length;
    if (code_point == U'-' || code_point == U'_') {
      heading.push_back(' ');
      continue;
    }
    const bool capital = code_point < 0x80 ? (code_point >= U'A' && code_point <= U'Z')
                                           : code_point >= 0xC0 && to_unicode_lower(bytes) != bytes;
    if (capital && position > 0) {
      heading.push_back(' ');
      heading += to_unicode_lower(bytes);
    } else {
      heading += bytes;
    }
  }
  const auto trimmed = trim_white_space(heading);
  // A key of dashes and underscores alone ends here, and the empty heading makes render_sections
  // give up.
  if (trimmed.empty()) return {};
  const auto first = decode_utf8_at(trimmed, 0).length;
  return to_unicode_upper(trimmed.substr(0, first)) + std::string(trimmed.substr(first));
}

// Numbers and booleans become their JSON text, such as 12 or true; null and nested values have no
// one-line form.
std::optional<std::string> scalar_text(const json::Value& value) {
  if (const auto* text = value.as_string()) return std::string(trim_white_space(*text));
  if (value.is_object() || value.as_array() != nullptr || value.kind() == json::Value::Kind::kNull) return std::nullopt;
  return json::to_string(value);
}

// The section body of a value; none when the value cannot be a section.
std::optional<std::string> section_body(const json::Value& value) {
  // A null section counts as empty and is skipped later, but a null inside a list fails the whole
  // rendering through scalar_text.
  if (value.kind() == json::Value::Kind::kNull) return std::string();
  if (value.is_object()) return std::nullopt;
  if (const auto* items = value.as_array()) {
    std::vector<std::string> lines;
    for (const auto& item : *items) {
      auto text = scalar_text(item);
      if (!text) return std::nullopt;
      // Blank items vanish: ["a", "", 3] gives "- a" and "- 3".
      if (!text->empty()) lines.push_back("- " + *text);
    }
    return fmt::format("{}", fmt::join(lines, "\n"));
  }
  return scalar_text(value);
}

// value points into the parsed object, which must stay alive until the sections are written.
struct Section {
  int rank;
  std::string heading;
  const json::Value* value;
};

std::optional<std::string> render_sections(const json::Object& object) {
  std::vector<Section> sections;
  bool any_known = false;
  for (const auto& [key, value] : object.entries()) {
    const auto normalized = normalized_key(key);
    const auto known = std::ranges::find(kKnownSections, normalized, &KnownSection::key);
    if (known != kKnownSections.end()) {
      any_known = true;
      sections.push_back({known->rank, std::string(known->heading), &value});
      continue;
    }
    auto heading = extra_heading(key);
    if (heading.empty()) return std::nullopt;
    sections.push_back({kExtraRank, std::move(heading), &value});
  }
  // Without one familiar key the object is taken to be something other than a digest.
  if (!any_known) return std::nullopt;
  // Stable, so sections of equal rank, the unknown ones above all, keep the object's order.
  std::ranges::stable_sort(sections, {}, &Section::rank);
  std::vector<std::pair<std::string, std::string>> written;
  for (const auto& section : sections) {
    auto body = section_body(*section.value);
    if (!body) return std::nullopt;
    const auto trimmed = trim_white_space(*body);
    if (trimmed.empty()) continue;
    // Ranks 2 to 4 are neighbours by now, so "in_progress": "c" and "open": ["b"] give one block
    // with the lines "c" and "- b".
    if (!written.empty() && written.back().first == section.heading) {
      written.back().second += "\n" + std::string(trimmed);
    } else {
      written.emplace_back(section.heading, std::string(trimmed));
    }
  }
  std::vector<std::string> parts;
  for (const auto& [heading, body] : written) parts.push_back("## " + heading + "\n" + body);
  auto rendered = fmt::format("{}", fmt::join(parts, "\n\n"));
  if (rendered.empty()) return std::nullopt;
  return rendered;
}

}  // namespace digest_render_detail

std::string render_session_digest(std::string_view answer) {
  using namespace digest_render_detail;
  auto content = unfenced_content(answer);
  auto parsed = json::parse(content);
  if (!parsed || !parsed->is_object()) return content;
  const auto& object = *parsed->as_object();
  // Tried in this order, and ahead of the sections: with both "summary" and "objective" filled,
  // just the summary text is returned. A blank or non-string value moves on to the next key.
  for (const std::string_view key : {"summary", "digest", "markdown", "text"}) {
    const auto* value = object.find(key);
    if (value == nullptr || value->as_string() == nullptr) continue;
    const auto trimmed = trim_white_space(*value->as_string());
    if (!trimmed.empty()) return std::string(trimmed);
  }
  auto rendered = render_sections(object);
  return rendered ? std::move(*rendered) : content;
}

}  // namespace qz::changelog
