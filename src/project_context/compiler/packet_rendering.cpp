/*
 * Turns candidates and the live workspace state into the packet text within its character limits.
 * Live state lines come first in the item list, then one line per candidate in the order given,
 * each filed under a section that takes a limited number of items. The whole text is rendered and
 * measured, an item is dropped, and it is rendered again until it fits or nothing more may go. A
 * citation travels with its item, so a dropped line takes its citation along, and the returned
 * citations and sections are read from the items that remain.
 */
#include "project_context/compiler/packet_rendering.hpp"

#include <algorithm>
#include <array>

#include "core/utf8.hpp"
#include "core/white_space.hpp"
#include "utils/redaction.hpp"

namespace qz::project_context {
namespace {

constexpr std::array<std::string_view, 7> kSectionOrder = {kMustFollow,    kLiveState, kArchitecture, kChangeSurface,
                                                           kLandmines,     kVerification, kReferences};
// Live state, landmines and verification are missing here on purpose: they give way to the cap but
// not to the target, so a packet may stay above its target.
constexpr std::array<std::string_view, 3> kTargetTrimOrder = {kReferences, kArchitecture, kChangeSurface};
constexpr std::array<std::string_view, 7> kCapTrimOrder = {kReferences, kArchitecture, kChangeSurface, kVerification,
                                                           kLandmines,  kLiveState,    kMustFollow};
constexpr std::size_t kChangedPathsNamed = 10;

// The value is written as it stands, so callers escape free text first; a raw quote would end the
// attribute early.
void append_attribute(std::string& out, std::string_view name, std::string_view value) {
  out += ' ';
  out += name;
  out += "=\"";
  out += value;
  out += '"';
}

// Removes the last item of the first listed section that has one.
template <std::size_t N>
bool drop_last_section_item(std::vector<PacketItem>& items, const std::array<std::string_view, N>& sections) {
  for (const std::string_view section : sections) {
    // "MUST FOLLOW" is listed in the cap order but passed over here. When no other item is left
    // the result is false, which ends the trimming loops.
    if (section == kMustFollow) continue;
    for (auto at = items.rbegin(); at != items.rend(); ++at) {
      if (at->section != section) continue;
      // The base of a reverse iterator points one past its element, so it is advanced once to
      // erase the element itself.
      items.erase(std::next(at).base());
      return true;
    }
  }
  return false;
}

// Renders afresh after each drop, because losing an item also removes its citation line and
// perhaps a section heading. It may return with the text still over the limit. A limit of 0 does
// not mean unlimited here: it empties the listed sections, "MUST FOLLOW" apart.
template <std::size_t N>
void trim_packet_to_budget(std::vector<PacketItem>& items, std::uint64_t limit,
                           const std::array<std::string_view, N>& sections, const auto& render) {
  while (utf8_char_count(render(items)) > limit) {
    if (!drop_last_section_item(items, sections)) return;
  }
}

std::vector<PacketItem> live_state_items(const PacketLiveState& live) {
  std::vector<PacketItem> items;
  auto push = [&](std::string text) { push_packet_item(items, {std::move(text), std::nullopt, kLiveState}); };
  // A branch name wins over the detached flag; with neither, no branch line is written.
  if (live.branch) {
    push("- branch: " + sanitize_packet_field(*live.branch, kPacketFieldLimit));
  } else if (live.detached) {
    push("- branch: detached HEAD");
  }
  if (live.head) push("- head: " + sanitize_packet_field(*live.head, kPacketFieldLimit));
  if (live.operation) push("- in progress: " + sanitize_packet_field(*live.operation, kPacketFieldLimit));
  if (!live.changed_paths.empty()) {
    // The count covers the full list while ten paths at most are named: 14 changes print "(14)"
    // and ten names.
    std::string line = "- changed paths (" + std::to_string(live.changed_paths.size()) + "): ";
    const std::size_t named = std::min(live.changed_paths.size(), kChangedPathsNamed);
    for (std::size_t i = 0; i < named; ++i) {
      if (i > 0) line += ", ";
      line += sanitize_packet_field(live.changed_paths[i], kPacketFieldLimit);
    }
    // Ten paths of up to 300 characters each could fill the section, so the joined line is cut
    // once more.
    push(truncate_chars(line, kPacketFieldLimit));
  }
  return items;
}

// Returns a copy, since callers pass temporaries that end with the call's full expression.
template <class T>
std::optional<T> first_of(const std::optional<T>& a, const std::optional<T>& b) {
  return a ? a : b;
}

// The same id goes into the line's brackets and into the citation, which lets a reader match the
// two.
PacketItem candidate_item(const ContextCandidate& candidate) {
  const std::string id = packet_citation_id(candidate.id);
  std::string line = "- " + sanitize_packet_field(candidate.text, kPacketFieldLimit) + " [" +
                     sanitize_packet_field(id, kPacketFieldLimit) + "]";
  // Provisional is tested first, so a provisional claim with stale reasons shows "(provisional)"
  // alone. A verified or conflicted claim is marked stale when it has stale reasons and otherwise
  // carries no mark.
  if (candidate.state == ClaimState::kProvisional) {
    line += " (provisional)";
  } else if (candidate.state == ClaimState::kInvalidated || !candidate.stale_reasons.empty()) {
    line += " (stale)";
  }
  const CandidateEvidence* evidence = candidate.evidence.empty() ? nullptr : &candidate.evidence.front();
  RenderedCitation citation{.id = id};
  std::optional<std::string> own_path;
  if (!candidate.paths.empty()) own_path = candidate.paths.front();
  std::optional<std::string> own_symbol;
  if (!candidate.symbols.empty()) own_symbol = candidate.symbols.front();
  std::optional<std::string> own_revision = candidate.revision;
  // The source fingerprint stands in for a missing revision; for a file-map candidate that is the
  // indexed hash.
  if (!own_revision && !is_blank(candidate.source_fingerprint)) own_revision = candidate.source_fingerprint;
  // Each field falls back by itself: the path may come from the first evidence entry while the
  // symbol comes from the claim. Later evidence entries are not cited.
  citation.path = first_of(evidence ? evidence->path : std::nullopt, own_path);
  citation.revision = first_of(evidence ? evidence->revision : std::nullopt, own_revision);
  citation.symbol = first_of(evidence ? evidence->symbol : std::nullopt, own_symbol);
  if (evidence) citation.line = evidence->line;
  return {std::move(line), std::move(citation), packet_section_of(candidate)};
}

}  // namespace

std::string truncate_chars(std::string_view text, std::size_t limit) {
  if (limit == 0 || utf8_char_count(text) <= limit) return std::string(text);
  return cut_with_ellipsis(text, limit);
}

std::string escape_packet_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // Walking by code point rather than byte matters for the control range 127 to 159, whose upper
  // values also occur as bytes inside ordinary UTF-8 characters. Kept characters are copied with
  // their source bytes.
  for (auto at = Utf8CodePoints(text).begin(); at != std::default_sentinel; ++at) {
    const char32_t code_point = *at;
    switch (code_point) {
      case '\t':
      case '\n':
        out += ' ';
        continue;
      case '&':
        out += "&amp;";
        continue;
      case '<':
        out += "&lt;";
        continue;
      case '>':
        out += "&gt;";
        continue;
      case '"':
        out += "&quot;";
        continue;
      case '\'':
        out += "&#39;";
        continue;
      default:
        break;
    }
    if (code_point < 32 || (code_point >= 127 && code_point <= 159)) continue;
    out.append(text.substr(at.offset(), at.length()));
  }
  return out;
}

std::string sanitize_packet_field(std::string_view text, std::size_t limit) {
  // The order matters. Cutting before redaction could leave half a secret that no longer looks
  // like one, and escaping before the cut could split an entity such as "&amp;". Because escaping
  // is last, 300 ampersands come out as 1500 characters.
  return escape_packet_text(truncate_chars(utils::redact_secrets_in_text(text), limit));
}

std::string format_citation_line(const RenderedCitation& citation) {
  std::string line = "[" + sanitize_packet_field(citation.id, kPacketFieldLimit) + "]";
  if (citation.path) line += " " + sanitize_packet_field(*citation.path, kPacketFieldLimit);
  if (citation.revision) line += " @" + sanitize_packet_field(*citation.revision, kPacketFieldLimit);
  if (citation.line) line += " L" + std::to_string(*citation.line);
  if (citation.symbol) line += " #" + sanitize_packet_field(*citation.symbol, kPacketFieldLimit);
  return line;
}

std::string_view packet_section_of(const ContextCandidate& candidate) {
  // Negative knowledge outranks the kind, so even a constraint of authority 6 lands under
  // landmines, where the cap may drop it.
  if (candidate.negative_knowledge) return kLandmines;
  switch (candidate.kind) {
    case ClaimKind::kConstraint:
      // Authority 6 puts a constraint in the section that is never trimmed; at 5 it goes to the
      // references, the first to be dropped.
      return candidate.authority >= 6 ? kMustFollow : kReferences;
    case ClaimKind::kLandmine:
      return kLandmines;
    case ClaimKind::kVerification:
      return kVerification;
    case ClaimKind::kEnvironment:
    case ClaimKind::kObservation:
      return kReferences;
    case ClaimKind::kDependency:
    case ClaimKind::kStructure:
      return kChangeSurface;
    case ClaimKind::kArchitecture:
    case ClaimKind::kDecision:
      return kArchitecture;
  }
  return kReferences;
}

std::string packet_citation_id(std::string_view id) {
  if (id.starts_with("pc-")) return std::string(id);
  return "pc-" + std::string(id);
}

void push_packet_item(std::vector<PacketItem>& items, PacketItem item) {
  // Places go to whoever comes first, so the order of the candidates decides which ones a full
  // section turns away.
  const auto held = std::count_if(items.begin(), items.end(),
                                  [&](const PacketItem& present) { return present.section == item.section; });
  if (static_cast<std::size_t>(held) >= kPacketSectionItemLimit) return;
  items.push_back(std::move(item));
}

std::string render_packet_text(const PacketHeader& header, const PacketLiveState& live,
                               const std::vector<PacketItem>& items, std::string_view status,
                               std::string_view generated_at) {
  std::string out = "<";
  out += kPacketTag;
  append_attribute(out, "schema_version", "1");
  append_attribute(out, "project", sanitize_packet_field(header.project_key, kPacketFieldLimit));
  append_attribute(out, "workspace", sanitize_packet_field(header.workspace_key, kPacketFieldLimit));
  // A missing branch or head is printed as an empty attribute, so the opening line keeps the same
  // set of names.
  append_attribute(out, "branch", sanitize_packet_field(live.branch.value_or(""), kPacketFieldLimit));
  append_attribute(out, "head", sanitize_packet_field(live.head.value_or(""), kPacketFieldLimit));
  append_attribute(out, "dirty_generation", std::to_string(live.live_state_generation));
  append_attribute(out, "generated_at", sanitize_packet_field(generated_at, kPacketFieldLimit));
  append_attribute(out, "status", sanitize_packet_field(status, kPacketFieldLimit));
  out += ">\n";
  for (const std::string_view section : kSectionOrder) {
    bool opened = false;
    for (const auto& item : items) {
      if (item.section != section) continue;
      // The heading waits for the section's first item, so an empty section leaves no trace.
      if (!opened) {
        out += '\n';
        out += section;
        out += '\n';
        opened = true;
      }
      // Item text is not escaped again here; it was made ready when the item was built, and a
      // second pass would turn "&amp;" into "&amp;amp;".
      out += item.text;
      out += '\n';
    }
  }
  bool cited = false;
  // Citations follow item order, which can differ from the section order of the lines above.
  for (const auto& item : items) {
    if (!item.citation) continue;
    if (!cited) {
      out += "\nCITATIONS\n";
      cited = true;
    }
    out += format_citation_line(*item.citation);
    out += '\n';
  }
  out += "\n</";
  out += kPacketTag;
  out += '>';
  return out;
}

RenderedPacket render_packet_sections(const PacketHeader& header, const PacketLiveState& live,
                                      const std::vector<ContextCandidate>& candidates, const PacketLimits& limits,
                                      std::string status, std::string_view generated_at) {
  std::vector<PacketItem> items = live_state_items(live);
  for (const auto& candidate : candidates) push_packet_item(items, candidate_item(candidate));
  auto render = [&](const std::vector<PacketItem>& current) {
    // The lambda reads status by reference, so status may be moved away only after the last
    // render.
    return render_packet_text(header, live, current, status, generated_at);
  };
  // The target pass goes first and takes from the three least essential sections; the cap pass
  // then starts from what is left and may reach further.
  trim_packet_to_budget(items, limits.target_chars, kTargetTrimOrder, render);
  trim_packet_to_budget(items, limits.cap_chars, kCapTrimOrder, render);
  // Redaction can lengthen the text (a marker longer than the secret), so
  // the cap is checked on the redacted whole.
  std::string text = utils::redact_secrets_in_text(render(items));
  // The size test stands before the drop, so nothing is removed from a text that already fits. If
  // just "MUST FOLLOW" items remain, the text is returned even when it exceeds the cap.
  while (utf8_char_count(text) > limits.cap_chars && drop_last_section_item(items, kCapTrimOrder)) {
    text = utils::redact_secrets_in_text(render(items));
  }
  RenderedPacket packet{.text = std::move(text), .citations = {}, .items = {}, .status = std::move(status), .sections = {}};
  for (const auto& item : items) {
    if (item.citation) packet.citations.push_back(*item.citation);
  }
  for (const std::string_view section : kSectionOrder) {
    if (std::any_of(items.begin(), items.end(), [&](const PacketItem& item) { return item.section == section; })) {
      packet.sections.push_back(section);
    }
  }
  // The items are moved last because the citation and section loops above still read them.
  packet.items = std::move(items);
  return packet;
}

}  // namespace qz::project_context
