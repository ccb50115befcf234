#pragma once
// A recall note as read from its Markdown file: front matter (id, type,
// status, trust, dates, lists), title line and body. Every reader of notes
// goes through `parse_note`, every writer through `render_note_file`, so a
// written note reads back the same. Pure.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/time/clock.hpp"

namespace qz::recall {

enum class NoteType : std::uint8_t { kLandmine, kPattern, kDecision, kDbTable, kProviderHandbook, kModule };
enum class NoteStatus : std::uint8_t { kActive, kSuperseded, kArchived };
enum class TrustLevel : std::uint8_t { kHigh, kMedium, kLow, kInferred, kSeeded };

[[nodiscard]] std::string_view note_type_text(NoteType type);
[[nodiscard]] std::string_view note_status_text(NoteStatus status);
[[nodiscard]] std::string_view trust_level_text(TrustLevel trust);
[[nodiscard]] std::optional<NoteType> parse_note_type(std::string_view text);
// The part before the first colon, trimmed, matched exactly.
[[nodiscard]] std::optional<TrustLevel> parse_trust_level(std::string_view text);

using NoteDate = std::chrono::year_month_day;

// "%Y-%m-%d": four-digit year, two-digit month and day, a real calendar day.
[[nodiscard]] std::optional<NoteDate> parse_note_date(std::string_view text);
[[nodiscard]] std::string note_date_text(NoteDate date);
[[nodiscard]] NoteDate utc_date(const time::Clock& clock);
// Today in the machine's time zone: the date a hand-written note without a
// readable `discovered` date takes, and the day staleness counts from.
[[nodiscard]] NoteDate local_date(const time::Clock& clock);

struct PriorOccurrence {
  std::string commit;
  NoteDate date;
  std::string location;
  bool operator==(const PriorOccurrence&) const = default;
};

struct ParsedNote {
  std::string id;
  NoteType type = NoteType::kModule;
  std::optional<std::string> project;
  NoteStatus status = NoteStatus::kActive;
  TrustLevel trust = TrustLevel::kLow;
  std::string trust_text;  // the whole `trust` value when it carries ":qualifier", else empty
  std::optional<std::string> severity;
  NoteDate discovered{};
  NoteDate last_verified{};
  std::vector<std::string> source_paths;
  std::vector<std::string> source_commits;
  std::vector<PriorOccurrence> prior_occurrences;
  std::vector<std::string> links;
  std::vector<std::string> tags;
  std::string title;
  std::string body;
  std::optional<std::string> file_path;  // set by the vault's file reader
  std::vector<std::string> warnings;
  bool degraded = false;  // some front-matter value was missing or invalid
};

// The stored trust: the qualified text when there is one, else the level word.
[[nodiscard]] std::string stored_trust_text(const ParsedNote& note);

// Never fails: each front-matter defect becomes a warning and a default, and
// marks the note degraded. `fallback_id` stands in for a missing `id`; a
// missing or invalid `discovered` is the clock's UTC date.
[[nodiscard]] ParsedNote parse_note(std::string_view text, std::string_view fallback_id,
                                    const time::Clock& clock = time::system_clock());

// The whole file text; `parse_note` of it gives the note back (a body gains
// a final line feed, a single leading one is absorbed).
[[nodiscard]] std::string render_note_file(const ParsedNote& note);

// The body's SHA-256 as 64 lower-case hex digits.
[[nodiscard]] std::string compute_note_body_hash(const ParsedNote& note);

}  // namespace qz::recall
