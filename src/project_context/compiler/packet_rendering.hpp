#pragma once
// The text of a context packet: a tagged block with one opening line of
// attributes, up to seven titled sections of "- " lines, the citation list
// and the closing tag. Every field is made safe to splice into an agent's
// prompt (secrets redacted, cut to 300 characters, markup escaped), and the
// packet is trimmed to its target and then its cap by dropping the least
// essential sections' last items first; "MUST FOLLOW" is never dropped.
// Pure apart from the clock of `generated_at`.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "project_context/compiler/context_candidate.hpp"

namespace qz::project_context {

inline constexpr std::string_view kPacketTag = "quillarbor_project_context";
inline constexpr std::size_t kPacketFieldLimit = 300;
inline constexpr std::size_t kPacketSectionItemLimit = 12;

// The section names, in the order they appear in a packet.
inline constexpr std::string_view kMustFollow = "MUST FOLLOW";
inline constexpr std::string_view kLiveState = "CURRENT LIVE STATE";
inline constexpr std::string_view kArchitecture = "TASK-SPECIFIC ARCHITECTURE";
inline constexpr std::string_view kChangeSurface = "LIKELY CHANGE SURFACE";
inline constexpr std::string_view kLandmines = "LANDMINES";
inline constexpr std::string_view kVerification = "REQUIRED VERIFICATION";
inline constexpr std::string_view kReferences = "OPTIONAL REFERENCES";

// What the packet shows of the workspace as git sees it now.
struct PacketLiveState {
  std::optional<std::string> branch = {};
  bool detached = false;
  std::optional<std::string> head = {};
  std::optional<std::string> operation = {};  // "merge", "rebase", ... in progress
  std::vector<std::string> changed_paths = {};
  std::int64_t live_state_generation = 0;
  bool partial = false;
};

struct PacketHeader {
  std::string project_key = {};
  std::string workspace_key = {};
};

struct RenderedCitation {
  std::string id = {};
  std::optional<std::string> path = std::nullopt;
  std::optional<std::string> revision = std::nullopt;
  std::optional<std::string> symbol = std::nullopt;
  std::optional<std::uint32_t> line = std::nullopt;
  friend bool operator==(const RenderedCitation&, const RenderedCitation&) = default;
};

struct PacketItem {
  std::string text = {};  // the whole line, "- " first
  std::optional<RenderedCitation> citation = {};
  std::string_view section = {};
};

struct PacketLimits {
  std::uint64_t target_chars = 0;
  std::uint64_t cap_chars = 0;
};

struct RenderedPacket {
  std::string text = {};
  std::vector<RenderedCitation> citations = {};
  std::vector<PacketItem> items = {};  // what remained, in item order
  std::string status = {};
  std::vector<std::string_view> sections = {};
};

// Redacted, cut to `limit` characters (0: no limit) with "…" appended, then
// escaped; so the result can be longer than the limit.
[[nodiscard]] std::string sanitize_packet_field(std::string_view text, std::size_t limit);
// Tab and line feed become a space; & < > " ' become entities; every other
// control character (carriage return included) is dropped.
[[nodiscard]] std::string escape_packet_text(std::string_view text);
// The first `limit` characters and "…" when the text is longer; a limit of 0
// keeps it whole.
[[nodiscard]] std::string truncate_chars(std::string_view text, std::size_t limit);

// "[id]" then " path", " @revision", " L<line>", " #symbol" where present.
[[nodiscard]] std::string format_citation_line(const RenderedCitation& citation);

// The section a candidate stands in.
[[nodiscard]] std::string_view packet_section_of(const ContextCandidate& candidate);
// The id with "pc-" in front unless it already begins with it.
[[nodiscard]] std::string packet_citation_id(std::string_view id);

// Appends unless the item's section holds 12 items already.
void push_packet_item(std::vector<PacketItem>& items, PacketItem item);

// `generated_at` is the RFC 3339 instant printed in the opening line.
[[nodiscard]] std::string render_packet_text(const PacketHeader& header, const PacketLiveState& live,
                                             const std::vector<PacketItem>& items, std::string_view status,
                                             std::string_view generated_at);

[[nodiscard]] RenderedPacket render_packet_sections(const PacketHeader& header, const PacketLiveState& live,
                                                    const std::vector<ContextCandidate>& candidates,
                                                    const PacketLimits& limits, std::string status,
                                                    std::string_view generated_at);

}  // namespace qz::project_context
