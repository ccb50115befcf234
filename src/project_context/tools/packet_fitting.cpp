/*
 * Shortens a packet text by taking it apart and putting it together again. parse_packet splits the
 * text into its header line and titled sections, render turns those back into text with the
 * matching citations, and fit_packet_to_budget alternates between rendering and removing one
 * section line until the length fits. One section index is shared by the title table, the drop
 * order and the parsed form, so the three must change together.
 */
#include "project_context/tools/packet_fitting.hpp"

#include <array>
#include <string_view>

#include "core/utf8.hpp"
#include "core/white_space.hpp"

namespace qz::project_context {
namespace {

constexpr std::array<std::string_view, 7> kSectionTitles = {
    "MUST FOLLOW", "CURRENT LIVE STATE",    "TASK-SPECIFIC ARCHITECTURE", "LIKELY CHANGE SURFACE",
    "LANDMINES",   "REQUIRED VERIFICATION", "OPTIONAL REFERENCES"};
// Section positions in the order their lines are given up.
constexpr std::array<std::size_t, 7> kDropOrder = {6, 2, 3, 5, 4, 1, 0};
constexpr std::string_view kHeaderStart = "<quillarbor_project_context ";
constexpr std::string_view kClosingTag = "</quillarbor_project_context>";

struct ParsedPacket {
  std::string header;
  std::array<std::vector<std::string>, 7> sections;
};

// Citation lines are skipped rather than kept, since render writes them anew from the packet's
// citation list. A missing header, a missing closing tag or text after that tag gives none.
std::optional<ParsedPacket> parse_packet(std::string_view text) {
  std::vector<std::string_view> lines;
  // Runs once more at start == size, so "a\n" gives "a" and an empty last line.
  for (std::size_t start = 0; start <= text.size();) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (end < text.size() && line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    start = end + 1;
  }
  if (lines.empty() || !lines.front().starts_with(kHeaderStart)) return std::nullopt;
  ParsedPacket parsed{.header = std::string(lines.front()), .sections = {}};
  std::optional<std::size_t> current;
  bool in_citations = false;
  bool closed = false;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const std::string_view line = lines[i];
    if (closed) {
      if (!is_blank(line)) return std::nullopt;
      continue;
    }
    // Tested ahead of the citation skip below; otherwise a packet with citations would not be seen
    // as closed.
    if (line == kClosingTag) {
      closed = true;
      continue;
    }
    if (in_citations || line.empty()) continue;
    if (line == "CITATIONS") {
      in_citations = true;
      continue;
    }
    bool title = false;
    for (std::size_t s = 0; s < kSectionTitles.size(); ++s) {
      if (line == kSectionTitles[s]) {
        current = s;
        title = true;
      }
    }
    if (title) continue;
    if (!current) return std::nullopt;
    parsed.sections[*current].emplace_back(line);
  }
  if (!closed) return std::nullopt;
  return parsed;
}

FittedPacket render(const ParsedPacket& parsed, const std::vector<RenderedCitation>& citations) {
  FittedPacket out;
  for (const auto& citation : citations) {
    // The brackets keep id c1 from matching a line that mentions [c12].
    const std::string marker = "[" + citation.id + "]";
    bool mentioned = false;
    for (const auto& section : parsed.sections) {
      for (const auto& line : section) mentioned = mentioned || line.find(marker) != std::string::npos;
    }
    if (mentioned) out.citations.push_back(citation);
  }
  out.text = parsed.header + "\n";
  for (std::size_t s = 0; s < kSectionTitles.size(); ++s) {
    if (parsed.sections[s].empty()) continue;
    out.text += "\n";
    out.text += kSectionTitles[s];
    out.text += "\n";
    for (const auto& line : parsed.sections[s]) out.text += line + "\n";
  }
  if (!out.citations.empty()) {
    out.text += "\nCITATIONS\n";
    for (const auto& citation : out.citations) out.text += format_citation_line(citation) + "\n";
  }
  out.text += "\n";
  out.text += kClosingTag;
  return out;
}

}  // namespace

std::optional<FittedPacket> fit_packet_to_budget(const FittedPacket& packet, std::size_t budget_chars) {
  if (utf8_char_count(packet.text) <= budget_chars) return packet;
  auto parsed = parse_packet(packet.text);
  if (!parsed) return std::nullopt;
  while (true) {
    // The first round renders before anything is removed, because leaving out unmentioned
    // citations can already be enough.
    FittedPacket rendered = render(*parsed, packet.citations);
    if (utf8_char_count(rendered.text) <= budget_chars) return rendered;
    bool removed = false;
    // One line goes per round, from the end of the first section that still has lines: position 6
    // is emptied before position 2 is touched, and position 0 goes last. Rendering again after
    // each removal also frees the citations that only the removed line mentioned.
    for (const std::size_t s : kDropOrder) {
      if (parsed->sections[s].empty()) continue;
      parsed->sections[s].pop_back();
      removed = true;
      break;
    }
    if (!removed) return std::nullopt;
  }
}

}  // namespace qz::project_context
