/*
 * Tests both directions of the note file format: parse_note reads Markdown with a YAML header into
 * a ParsedNote, and render_note_file writes one out. A defect in the text is expected to give a
 * default and a warning and to mark the note degraded, so fields and warnings are compared
 * together. Rendering is pinned to exact text first and then checked by parsing its output again,
 * also for random values. Writer and reader have to agree on quoting, so a change to one side has
 * to be checked against the other.
 */
#include <gtest/gtest.h>

#include <random>

#include "recall/index/parsed_note.hpp"
#include "support/scoped_time_zone.hpp"

namespace qz::recall {
namespace {

using std::chrono::day;
using std::chrono::month;
using std::chrono::year;

// 23:00 UTC on 2 January 2026, an hour before midnight, so the local date depends on the time
// zone.
const time::ManualClock kNoteClock(std::chrono::sys_days(year(2026) / 1 / 2) + std::chrono::hours(23));
// The cases list these texts in the order the parser reports them, because the warnings are
// compared element by element.
constexpr std::string_view kIdMissing = "frontmatter `id` missing — using fallback";
constexpr std::string_view kTypeNone = "frontmatter `type` invalid (None) — defaulting to module";
constexpr std::string_view kTrustMissing = "frontmatter `trust` missing — defaulting to low";
constexpr std::string_view kDiscoveredMissing = "frontmatter `discovered` missing";

TEST(ParseNoteTest, DefaultsWarningsAndTrust) {
  struct Case {
    std::string_view name;
    std::string text;
    std::string id;
    TrustLevel trust;
    // Filled only for a qualified trust such as seeded:existing-memory; a plain level leaves it
    // empty.
    std::string trust_text;
    std::string title;
    std::string body;
    std::vector<std::string_view> warnings;
  };
  // With an id and a trust line added this makes a header without warnings, so a row that uses it
  // shows only the effect of its own defect.
  const std::string complete = "type: landmine\nstatus: superseded\ndiscovered: 2025-03-07\n";
  // A bad field normally costs one warning and a default while the other fields are kept. A
  // missing id also lowers a high trust to low, as does the row with a bad type and status; a
  // missing date leaves trust alone. A header that fails as YAML, by a repeated key, a text in
  // place of a list or a broken occurrence, is dropped as a whole: its own warning comes first,
  // then those for id, type, trust and discovered, and the id is the fallback.
  const Case cases[] = {
      {"id only", "---\nid: retry-loop\n---\n# Retry loop\n\nOne line.\n", "retry-loop", TrustLevel::kLow, "",
       "Retry loop", "One line.\n", {kTypeNone, kTrustMissing, kDiscoveredMissing}},
      {"complete", "---\nid: a\n" + complete + "trust: high\n---\n# T\n", "a", TrustLevel::kHigh, "", "T", "", {}},
      {"qualified trust", "---\nid: a\n" + complete + "trust: seeded:existing-memory\n---\nbody\n", "a",
       TrustLevel::kSeeded, "seeded:existing-memory", "", "body\n", {}},
      {"trust is matched exactly", "---\nid: a\n" + complete + "trust: High\n---\n", "a", TrustLevel::kLow, "", "", "",
       {"frontmatter `trust` unrecognized (\"High\") — downgrading to low"}},
      {"missing id lowers trust", "---\n" + complete + "trust: high\n---\n", "fallback", TrustLevel::kLow, "", "", "",
       {kIdMissing}},
      {"missing date keeps trust", "---\nid: a\ntype: pattern\ntrust: medium\n---\n", "a", TrustLevel::kMedium, "", "",
       "", {kDiscoveredMissing}},
      {"unknown type and status", "---\nid: a\ntype: Pattern\nstatus: gone\ntrust: high\ndiscovered: 2025-03-07\n---\n",
       "a", TrustLevel::kLow, "", "", "",
       {"frontmatter `type` invalid (Some(\"Pattern\")) — defaulting to module",
        "frontmatter `status` invalid (\"gone\") — defaulting to active"}},
      {"no front matter", "# Title\ntext", "fallback", TrustLevel::kLow, "", "Title", "text",
       {"missing frontmatter", kIdMissing, kTypeNone, kTrustMissing, kDiscoveredMissing}},
      {"byte-order marks and a closing line with a blank", "\xEF\xBB\xBF\xEF\xBB\xBF---\nid: a\n--- \nx", "fallback",
       TrustLevel::kLow, "", "", "---\nid: a\n--- \nx",
       {"missing frontmatter", kIdMissing, kTypeNone, kTrustMissing, kDiscoveredMissing}},
      {"second-level heading is no title", "---\nid: a\n" + complete + "trust: low\n---\n## Sub\ntext\n", "a",
       TrustLevel::kLow, "", "", "## Sub\ntext\n", {}},
      {"blank lines before the title", "---\nid: a\n" + complete + "trust: low\n---\n\n\n# T \nlast\n", "a",
       TrustLevel::kLow, "", "T", "last\n", {}},
      {"carriage returns keep the empty line", "---\r\nid: a\r\n" + complete + "trust: low\r\n---\r\n# T\r\n\r\nx\r\n",
       "a", TrustLevel::kLow, "", "T", "\r\nx\r\n", {}},
      {"repeated key", "---\nid: a\nid: b\n" + complete + "trust: high\n---\n", "fallback", TrustLevel::kLow, "", "", "",
       {"frontmatter yaml: duplicate field `id`", kIdMissing, kTypeNone, kTrustMissing, kDiscoveredMissing}},
      {"a list key given a text", "---\nid: a\n" + complete + "trust: high\ntags: api\n---\n", "fallback",
       TrustLevel::kLow, "", "", "",
       {"frontmatter yaml: invalid type: expected a sequence of strings for `tags`", kIdMissing, kTypeNone,
        kTrustMissing, kDiscoveredMissing}},
      {"an occurrence without location",
       "---\nid: a\n" + complete + "trust: high\nprior_occurrences:\n  - {commit: c, date: 2025-01-05}\n---\n",
       "fallback", TrustLevel::kLow, "", "", "",
       {"frontmatter yaml: missing field `location`", kIdMissing, kTypeNone, kTrustMissing, kDiscoveredMissing}},
      {"an occurrence given as a text",
       "---\nid: a\n" + complete + "trust: high\nprior_occurrences:\n  - 3f9c2d1\n---\n", "fallback",
       TrustLevel::kLow, "", "", "",
       {"frontmatter yaml: invalid type: string \"3f9c2d1\", expected struct PriorOccurrence", kIdMissing, kTypeNone,
        kTrustMissing, kDiscoveredMissing}},
      {"an occurrence given as a list",
       "---\nid: a\n" + complete + "trust: high\nprior_occurrences: [[]]\n---\n", "fallback", TrustLevel::kLow, "",
       "", "",
       {"frontmatter yaml: invalid type: sequence, expected struct PriorOccurrence", kIdMissing, kTypeNone,
        kTrustMissing, kDiscoveredMissing}},
  };
  // The closing line may end in a carriage return but not in a blank: "--- " closes nothing, so
  // the text after the byte-order marks becomes the body. A title is a first-level heading that
  // opens the body, with empty lines before it skipped. The empty line after the title is dropped,
  // yet a line holding just a carriage return does not count as empty and stays.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ParsedNote note = parse_note(c.text, "fallback", kNoteClock);
    EXPECT_EQ(note.id, c.id);
    EXPECT_EQ(note.trust, c.trust);
    EXPECT_EQ(note.trust_text, c.trust_text);
    EXPECT_EQ(note.title, c.title);
    EXPECT_EQ(note.body, c.body);
    EXPECT_EQ(note.warnings, std::vector<std::string>(c.warnings.begin(), c.warnings.end()));
    // The flag must agree with the list: set exactly when there is a warning.
    EXPECT_EQ(note.degraded, !c.warnings.empty());
  }
}

TEST(ParseNoteTest, DatesAndLists) {
  // "soon" is no date, so last_verified takes the discovery date. The unknown key extra inside the
  // occurrence is ignored, while a missing location would reject the header.
  const ParsedNote note = parse_note(
      "---\nid: a\ndiscovered: 2025-03-07\nlast_verified: soon\nsource_paths: [src/a.rs]\n"
      "prior_occurrences:\n  - {commit: 3f9c2d1, date: 2025-01-05, location: src/io.rs, extra: x}\n---\n",
      "f", kNoteClock);
  EXPECT_EQ(note_date_text(note.discovered), "2025-03-07");
  EXPECT_EQ(note_date_text(note.last_verified), "2025-03-07");
  EXPECT_EQ(note.source_paths, std::vector<std::string>{"src/a.rs"});
  ASSERT_EQ(note.prior_occurrences.size(), 1U);
  EXPECT_EQ(note.prior_occurrences[0].location, "src/io.rs");

  // 30 February has the right form but is no day of the calendar. Its warning is the last one
  // because id, type and trust are missing too and are reported first.
  EXPECT_EQ(parse_note("---\ndiscovered: 2025-02-30\n---\n", "f", kNoteClock).warnings.back(),
            "frontmatter `discovered` invalid (\"2025-02-30\")");
}

// A missing or unreadable discovery date is today in the machine's time
// zone: at 23:00 UTC already the next day three hours east of UTC.
TEST(ParseNoteTest, AMissingDiscoveryDateIsTheLocalDay) {
  struct Case {
    const char* zone;
    std::string_view text;
    std::string_view date;
  };
  // POSIX zone strings count westwards: QZT+5 is five hours behind UTC and QZT-3 three hours
  // ahead. The clock's 23:00 UTC is therefore 18:00 on the 2nd in the first zone and 02:00 on the
  // 3rd in the second.
  const Case cases[] = {{"QZT+5", "---\nid: a\n---\n", "2026-01-02"},
                        {"QZT-3", "---\nid: a\n---\n", "2026-01-03"},
                        {"QZT-3", "---\ndiscovered: 2025-02-30\n---\n", "2026-01-03"}};
  for (const auto& c : cases) {
    // Declared inside the loop, so the zone is in force for the parsing and the checks of its own
    // case.
    const qz::testing::ScopedTimeZone zone(c.zone);
    const ParsedNote note = parse_note(c.text, "f", kNoteClock);
    EXPECT_EQ(note_date_text(note.discovered), c.date) << c.zone << " " << c.text;
    // None of the texts has a last_verified line, so it follows the day chosen for discovered.
    EXPECT_EQ(note_date_text(note.last_verified), c.date) << c.zone << " " << c.text;
  }
}

// A base for the render tests. Severity, trust_text, the lists and the body stay empty, and the
// two dates differ so that swapping them would show.
ParsedNote sample_note() {
  ParsedNote note;
  note.id = "retry-loop";
  note.type = NoteType::kLandmine;
  note.trust = TrustLevel::kHigh;
  note.discovered = year(2025) / 3 / 7;
  note.last_verified = year(2025) / 3 / 8;
  note.title = "Retry loop";
  return note;
}

TEST(RenderNoteFileTest, ExactLayout) {
  ParsedNote bare = sample_note();
  // The body has no line end, and the renderer has to add one.
  bare.body = "text";
  // An unset project is written as null and an empty list as [], while an empty severity gets no
  // line at all.
  EXPECT_EQ(render_note_file(bare),
            "---\nid: retry-loop\ntype: landmine\nproject: null\nstatus: active\ntrust: high\n"
            "discovered: 2025-03-07\nlast_verified: 2025-03-08\nsource_paths: []\nsource_commits: []\n"
            "prior_occurrences: []\nlinks: []\ntags: []\n---\n\n# Retry loop\n\ntext\n");

  ParsedNote full = sample_note();
  full.project = "/p";
  full.severity = "recurring";
  // The qualified text takes the place of the level: the sample's trust is high, yet the file must
  // say seeded:first-feature.
  full.trust_text = "seeded:first-feature";
  full.source_paths = {"src/a.rs", "src/b c.rs"};
  full.prior_occurrences = {{"3f9c2d1", year(2025) / 1 / 5, "src/io.rs"}};
  full.links = {"[[other-note]]"};
  full.tags = {"api", "db"};
  // The leading newline must not produce a second empty line below the title.
  full.body = "\nbody\n";
  // The link is quoted because a plain [[ would open a YAML list; the blank inside "src/b c.rs"
  // needs no quotes.
  EXPECT_EQ(render_note_file(full),
            "---\nid: retry-loop\ntype: landmine\nproject: /p\nstatus: active\ntrust: seeded:first-feature\n"
            "severity: recurring\ndiscovered: 2025-03-07\nlast_verified: 2025-03-08\n"
            "source_paths:\n  - src/a.rs\n  - src/b c.rs\nsource_commits: []\n"
            "prior_occurrences:\n  - {commit: 3f9c2d1, date: 2025-01-05, location: src/io.rs}\n"
            "links:\n  - \"[[other-note]]\"\ntags: [api, db]\n---\n\n# Retry loop\n\nbody\n");
}

// Punctuation that reads back as written stays plain; what a reader would
// take for an indicator or an end of the value is quoted.
TEST(RenderNoteFileTest, OnlyValuesThatWouldNotReadBackAreQuoted) {
  ParsedNote note = sample_note();
  // A dash starts a list item only when a blank follows, so -x.rs stays plain and "- x" is quoted.
  // A question mark alone would be read as a key indicator.
  note.source_paths = {"-x.rs", "src/a(b).rs", "- x", "?"};
  // Tags stand in a bracketed list, where a comma ends a value and a leading ? or - is quoted even
  // without a blank after it. A # opens a comment only after a blank, and a colon without a blank
  // after it separates nothing, so c# and k:v stay plain.
  note.tags = {"c#", "it's", "x;y", "a,b", "?q", "-z", "k:v"};
  const std::string text = render_note_file(note);
  EXPECT_NE(text.find("source_paths:\n  - -x.rs\n  - src/a(b).rs\n  - \"- x\"\n  - \"?\"\n"), std::string::npos) << text;
  EXPECT_NE(text.find("tags: [c#, it's, x;y, \"a,b\", \"?q\", \"-z\", k:v]\n"), std::string::npos) << text;
  // The text above shows where quotes are placed; reading it back shows that they are enough.
  const ParsedNote back = parse_note(text, "fallback", kNoteClock);
  EXPECT_EQ(back.source_paths, note.source_paths);
  EXPECT_EQ(back.tags, note.tags);
}

// Values a hand or a model could put into a note: every one must come back
// as written, whatever YAML would make of it plain.
TEST(RenderNoteFileTest, GeneratedValuesRoundTrip) {
  // Mixes ordinary letters with pieces YAML treats specially: indicators, comment starts, quotes,
  // the header's own --- line, line breaks, and words that plain YAML would read as null, a
  // boolean or a number.
  const std::vector<std::string> fragments = {"a", "Z", "9", " ", ":", ": ", " #", "#", ",", "[", "]", "{", "}", "\"",
                                           "'", "\\", "|", ">", "!", "&", "*", "@", "`", "%", "?", "-", "- ", "~",
                                           "null", "\t", "\n", "é", "---", "…", "true", "0x1"};
  // mt19937 gives the same sequence for a seed on every platform, so a failing round can be
  // repeated.
  std::mt19937 random(7);
  const auto value = [&](bool may_be_empty) {
    std::string text;
    // Gives zero to four pieces, or one to five when the value must not be empty.
    const int length = static_cast<int>(random() % 5) + (may_be_empty ? 0 : 1);
    for (int i = 0; i < length; ++i) text += fragments[random() % fragments.size()];
    return text;
  };
  for (int round = 0; round < 400; ++round) {
    ParsedNote note = sample_note();
    // The prefix keeps the id from becoming empty: the loop that cuts blanks and line breaks off
    // its end stops at the "d" at the latest, so back() always has a character to read.
    note.id = "id" + value(true);
    while (note.id.back() == ' ' || note.id.back() == '\t' || note.id.back() == '\n') note.id.pop_back();
    // May come out empty or as the word null; both must return as text and not as an unset
    // project.
    note.project = value(true);
    note.severity = value(true);
    // Whatever follows the prefix, the level has to read back as seeded, although the sample
    // note's own level is high.
    note.trust_text = "seeded:" + value(true);
    // A braced list is evaluated from left to right, so the order of the random draws is fixed as
    // well.
    note.source_paths = {value(true), value(false)};
    note.source_commits = {value(false)};
    // An occurrence is written inside braces, where a plain comma or closing brace would end a
    // value too early.
    note.prior_occurrences = {{value(false), year(2024) / 12 / 31, value(true)}};
    note.links = {value(false)};
    note.tags = {value(true), value(false)};
    const std::string text = render_note_file(note);
    SCOPED_TRACE(text);
    const ParsedNote back = parse_note(text, "fallback", kNoteClock);
    // Stops the test here, because after a warning the header may have been dropped whole and the
    // comparisons below would only repeat that.
    ASSERT_EQ(back.warnings, std::vector<std::string>{});
    EXPECT_EQ(back.id, note.id);
    EXPECT_EQ(back.project, note.project);
    EXPECT_EQ(back.severity, note.severity);
    EXPECT_EQ(back.trust_text, note.trust_text);
    EXPECT_EQ(back.trust, TrustLevel::kSeeded);
    EXPECT_EQ(back.source_paths, note.source_paths);
    EXPECT_EQ(back.source_commits, note.source_commits);
    EXPECT_EQ(back.prior_occurrences, note.prior_occurrences);
    EXPECT_EQ(back.links, note.links);
    EXPECT_EQ(back.tags, note.tags);
    // The title is not random. It comes back only if no generated value, such as a line break
    // followed by ---, has ended the header early.
    EXPECT_EQ(back.title, note.title);
  }
}

}  // namespace
}  // namespace qz::recall
