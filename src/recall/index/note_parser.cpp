/*
 * Turns the raw text of a note into a ParsedNote, and converts types, statuses, trust levels and
 * dates to and from text. parse_note has no error result: it splits off the front matter, reads it
 * as one block, takes title and body from the rest, then settles field after field, with a default
 * where a value is missing or unreadable. The order of those steps counts, because the warnings
 * gathered so far decide the trust level and the complete list decides whether the note is
 * degraded.
 */
#include <charconv>
#include <ctime>

#include "core/white_space.hpp"
#include "recall/index/parsed_note.hpp"
#include "recall/index/wikilinks.hpp"
#include "utils/front_matter.hpp"

namespace qz::recall {
namespace {

// In this and the next two tables a word's position is its enumerator's numeric value, as the
// casts below rely on. Reordering or inserting a word needs the same change in the enum, or notes
// get the wrong type, status or trust.
constexpr std::string_view kTypeWords[] = {"landmine", "pattern", "decision", "db-table", "provider-handbook", "module"};
constexpr std::string_view kStatusWords[] = {"active", "superseded", "archived"};
constexpr std::string_view kTrustWords[] = {"high", "medium", "low", "inferred", "seeded"};

// A value shown in a warning: in double quotes, with a quoted string's escapes.
std::string shown_quoted(std::string_view value) {
  std::string text = "\"";
  for (const char c : value) {
    switch (c) {
      case '"': text += "\\\""; break;
      case '\\': text += "\\\\"; break;
      case '\n': text += "\\n"; break;
      case '\r': text += "\\r"; break;
      case '\t': text += "\\t"; break;
      default: text += c;
    }
  }
  return text + "\"";
}

// The keys of one front matter, read as they are; any wrongly typed value
// spoils the whole block, as the reader's own errors do.
struct FrontMatterValues {
  // parse_note takes an empty optional for a missing key and falls back to a default; the lists
  // below simply stay empty.
  std::optional<std::string> id, type, project, status, trust, severity, discovered, last_verified;
  std::vector<std::string> source_paths, source_commits, links, tags;
  std::vector<PriorOccurrence> prior_occurrences;
};

Result<FrontMatterValues, std::string> read_values(std::string_view yaml) {
  QZ_TRY(const YAML::Node mapping, utils::read_front_matter_mapping(yaml));
  FrontMatterValues values;
  QZ_TRY(values.id, utils::scalar_text(mapping, "id"));
  QZ_TRY(values.type, utils::scalar_text(mapping, "type"));
  QZ_TRY(values.project, utils::scalar_text(mapping, "project"));
  QZ_TRY(values.status, utils::scalar_text(mapping, "status"));
  QZ_TRY(values.trust, utils::scalar_text(mapping, "trust"));
  QZ_TRY(values.severity, utils::scalar_text(mapping, "severity"));
  QZ_TRY(values.discovered, utils::scalar_text(mapping, "discovered"));
  QZ_TRY(values.last_verified, utils::scalar_text(mapping, "last_verified"));
  QZ_TRY(values.source_paths, utils::text_list(mapping, "source_paths"));
  QZ_TRY(values.source_commits, utils::text_list(mapping, "source_commits"));
  QZ_TRY(values.links, utils::text_list(mapping, "links"));
  QZ_TRY(values.tags, utils::text_list(mapping, "tags"));
  QZ_TRY(const auto occurrences, utils::mapping_list(mapping, "prior_occurrences", "struct PriorOccurrence",
                                                           {"commit", "date", "location"}));
  for (const YAML::Node& entry : occurrences) {
    QZ_TRY(const auto commit, utils::scalar_text(entry, "commit"));
    QZ_TRY(const auto date_text, utils::scalar_text(entry, "date"));
    QZ_TRY(const auto location, utils::scalar_text(entry, "location"));
    const auto date = parse_note_date(*date_text);
    // One bad occurrence date fails the whole block, whereas a bad `discovered` only falls back to
    // today. The text is not trimmed here either, so a date with a space around it is refused.
    if (!date) return fail("invalid date " + shown_quoted(*date_text) + " for `date`");
    values.prior_occurrences.push_back(PriorOccurrence{.commit = *commit, .date = *date, .location = *location});
  }
  return values;
}

// Strips every trailing CR and LF, so a bare "\r\n" line counts as empty in split_title. A line of
// spaces does not.
std::string_view without_line_ends(std::string_view line) {
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
  return line;
}

// The first non-empty line is the title when it begins with "# "; the body
// then starts after it and one bare line feed.
void split_title(std::string_view text, ParsedNote& note) {
  // For "\n# Foo\n\nBar" the empty first line moves `at` to 1, the title line gives "Foo" with
  // `next` at 7, and the line feed at 7 is skipped, so the body is "Bar".
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    const std::size_t next = end == std::string_view::npos ? text.size() : end + 1;
    const std::string_view line = without_line_ends(text.substr(at, next - at));
    if (line.empty()) {
      at = next;
      continue;
    }
    // Text such as "## Foo" or "#Foo" ends the search: the title stays unset and the body is the
    // whole text, leading empty lines included.
    if (!line.starts_with("# ")) break;
    note.title = std::string(trim_white_space(line.substr(2)));
    std::size_t body = next;
    if (body < text.size() && text[body] == '\n') ++body;
    note.body = std::string(text.substr(body));
    return;
  }
  note.body = std::string(text);
}

}  // namespace

std::string_view note_type_text(NoteType type) { return kTypeWords[static_cast<std::size_t>(type)]; }
std::string_view note_status_text(NoteStatus status) { return kStatusWords[static_cast<std::size_t>(status)]; }
std::string_view trust_level_text(TrustLevel trust) { return kTrustWords[static_cast<std::size_t>(trust)]; }

std::optional<NoteType> parse_note_type(std::string_view text) {
  for (std::size_t i = 0; i < std::size(kTypeWords); ++i) {
    if (kTypeWords[i] == text) return static_cast<NoteType>(i);
  }
  return std::nullopt;
}

std::optional<TrustLevel> parse_trust_level(std::string_view text) {
  // Only the part before the first colon is compared, so "seeded:first-feature" gives the seeded
  // level. Without a colon, find returns npos and substr keeps the whole text.
  const std::string_view level = trim_white_space(text.substr(0, text.find(':')));
  for (std::size_t i = 0; i < std::size(kTrustWords); ++i) {
    if (kTrustWords[i] == level) return static_cast<TrustLevel>(i);
  }
  return std::nullopt;
}

std::optional<NoteDate> parse_note_date(std::string_view text) {
  // The exact length check comes first because the fixed positions read below need ten characters.
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
  const auto number = [&](std::size_t from, std::size_t length) -> std::optional<int> {
    int value = 0;
    for (std::size_t i = from; i < from + length; ++i) {
      if (text[i] < '0' || text[i] > '9') return std::nullopt;
      value = value * 10 + (text[i] - '0');
    }
    return value;
  };
  const auto year = number(0, 4), month = number(5, 2), day = number(8, 2);
  if (!year || !month || !day) return std::nullopt;
  const NoteDate date{std::chrono::year(*year), std::chrono::month(static_cast<unsigned>(*month)),
                      std::chrono::day(static_cast<unsigned>(*day))};
  // Digits alone do not make a date: 2023-02-29 gets this far and is refused here.
  if (!date.ok()) return std::nullopt;
  return date;
}

std::string note_date_text(NoteDate date) {
  char text[16];
  std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()));
  return text;
}

// floor rounds towards the earlier day, also for times before 1970, where a truncating cast would
// land a day late.
NoteDate utc_date(const time::Clock& clock) { return NoteDate(std::chrono::floor<std::chrono::days>(clock.now())); }

NoteDate local_date(const time::Clock& clock) {
  const std::time_t now = std::chrono::system_clock::to_time_t(clock.now());
  std::tm local{};
  // localtime_r returns null when it cannot convert the time; the UTC date then stands in. In
  // `tm`, years count from 1900 and months from 0, so March 2024 arrives as 124 and 2.
  if (::localtime_r(&now, &local) == nullptr) return utc_date(clock);
  return NoteDate(std::chrono::year(local.tm_year + 1900), std::chrono::month(static_cast<unsigned>(local.tm_mon + 1)),
                  std::chrono::day(static_cast<unsigned>(local.tm_mday)));
}

// A trust value written with a colon comes back word for word, qualifier included. Otherwise the
// word follows the settled level, so a plain "high" that parse_note lowered reads "low".
std::string stored_trust_text(const ParsedNote& note) {
  return note.trust_text.empty() ? std::string(trust_level_text(note.trust)) : note.trust_text;
}

// Only the body is hashed, so a change to the title line or the front matter leaves the hash as it
// was.
std::string compute_note_body_hash(const ParsedNote& note) { return compute_body_hash(note.body); }

ParsedNote parse_note(std::string_view text, std::string_view fallback_id, const time::Clock& clock) {
  ParsedNote note;
  text = utils::skip_byte_order_marks(text);
  FrontMatterValues values;
  const auto block = utils::find_front_matter(text);
  if (!block) {
    note.warnings.emplace_back("missing frontmatter");
    split_title(text, note);
  } else {
    // The block counts as a whole or not at all. After a failed read `values` is still empty, so
    // the defaults below apply and add their own warnings for id, type, trust and `discovered`,
    // making five in total. Title and body are still read from the text after the block.
    if (auto read = read_values(block->yaml)) {
      values = std::move(*read);
    } else {
      note.warnings.push_back("frontmatter yaml: " + read.error());
    }
    split_title(block->rest, note);
  }

  // An id of nothing but white space counts as missing. The view points into `values.id`, so it
  // must be copied into the note while that string is unchanged.
  const std::string_view id = values.id ? trim_white_space(*values.id) : std::string_view();
  if (!id.empty()) {
    note.id = std::string(id);
  } else {
    note.id = std::string(fallback_id);
    note.warnings.emplace_back("frontmatter `id` missing — using fallback");
  }

  const auto type = values.type ? parse_note_type(*values.type) : std::nullopt;
  note.type = type.value_or(NoteType::kModule);
  if (!type) {
    const std::string shown = values.type ? "Some(" + shown_quoted(*values.type) + ")" : "None";
    note.warnings.push_back("frontmatter `type` invalid (" + shown + ") — defaulting to module");
  }

  // A missing status is no cause for a warning, and so does not lower the trust. An unknown one
  // leaves `note.status` at its initial value.
  if (values.status) {
    bool known = false;
    for (std::size_t i = 0; i < std::size(kStatusWords); ++i) {
      if (kStatusWords[i] == *values.status) {
        note.status = static_cast<NoteStatus>(i);
        known = true;
      }
    }
    if (!known) note.warnings.push_back("frontmatter `status` invalid (" + shown_quoted(*values.status) + ") — defaulting to active");
  }

  std::string trust = "low";
  if (values.trust) {
    trust = *values.trust;
  } else {
    note.warnings.emplace_back("frontmatter `trust` missing — defaulting to low");
  }
  const auto level = parse_trust_level(trust);
  if (!level) {
    note.warnings.push_back("frontmatter `trust` unrecognized (" + shown_quoted(trust) + ") — downgrading to low");
  }
  // Any doubt about the front matter so far lowers the trust.
  note.trust = level && note.warnings.empty() ? *level : TrustLevel::kLow;
  if (trust.find(':') != std::string::npos) note.trust_text = trust;

  const NoteDate today = local_date(clock);
  if (!values.discovered) {
    note.discovered = today;
    note.warnings.emplace_back("frontmatter `discovered` missing");
  } else if (auto date = parse_note_date(trim_white_space(*values.discovered))) {
    note.discovered = *date;
  } else {
    note.discovered = today;
    note.warnings.push_back("frontmatter `discovered` invalid (" + shown_quoted(*values.discovered) + ")");
  }
  const auto verified =
      values.last_verified ? parse_note_date(trim_white_space(*values.last_verified)) : std::nullopt;
  // Needs `discovered` to be settled first. A missing or invalid `last_verified` takes that date
  // without a warning: with `discovered` at 2024-03-01 and no `last_verified`, both are
  // 2024-03-01.
  note.last_verified = verified.value_or(note.discovered);

  note.project = std::move(values.project);
  note.severity = std::move(values.severity);
  note.source_paths = std::move(values.source_paths);
  note.source_commits = std::move(values.source_commits);
  note.prior_occurrences = std::move(values.prior_occurrences);
  note.links = std::move(values.links);
  note.tags = std::move(values.tags);
  // Computed last so that the date warnings count too.
  note.degraded = !note.warnings.empty();
  return note;
}

}  // namespace qz::recall
