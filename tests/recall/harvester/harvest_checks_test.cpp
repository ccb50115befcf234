// The harvester's pure steps: triage, the fidelity check, the prompt's diff
// budget, the reply's reading and the note built from it.

#include <gtest/gtest.h>

#include "core/time/time_text.hpp"
#include "recall/harvester/harvest_note.hpp"
#include "recall/harvester/harvest_triage.hpp"
#include "recall/harvester/note_fidelity.hpp"

namespace qz::recall {
namespace {

// Builds a commit with paths but no patches or changed lines; tests that need content fill in
// commit.files afterwards. An empty message is replaced by the subject, so table rows can leave it
// out.
GitCommitInfo commit_of(std::string subject, std::vector<std::string> paths, std::string message = {}) {
  GitCommitInfo commit;
  commit.hash = std::string(40, 'a');
  commit.subject = subject;
  commit.message = message.empty() ? subject : message;
  for (auto& path : paths) commit.files.push_back(CommitFileDiff{.path = std::move(path)});
  return commit;
}

TEST(HarvestTriage, SkipsOrPicksTheNoteType) {
  struct Case {
    std::string subject;
    std::vector<std::string> paths;
    std::string message;
    std::optional<std::string_view> skip;
    // Compared only when skip is empty, so the {} in the skipping rows carries no meaning.
    NoteType type;
  };
  // In lower case the marker counts even inside a sentence; in capitals it counts on a line of its
  // own but not in the sentence tested here. The skips by file kind need all paths to be of one
  // kind: Cargo.lock beside src/lib.rs is harvested, and so is Cargo.lock beside locales/de.json,
  // although each of these two would be skipped alone.
  const std::vector<Case> cases = {
      {"x", {"src/a.rs"}, "x\n\n[NO-RECALL]", "no-recall-marker", {}},
      {"x", {"src/a.rs"}, "x\nsee [NO-RECALL] notes", std::nullopt, NoteType::kDecision},
      {"x", {"src/a.rs"}, "x\nsee [no-recall] notes", "no-recall-marker", {}},
      {"x", {}, "", "empty-diff", {}},
      {"x", {"Cargo.lock", "web/dist/app.js"}, "", "generated-only", {}},
      {"x", {"Cargo.lock", "web/dist/app.js", "src/lib.rs"}, "", std::nullopt, NoteType::kDecision},
      {"x", {"locales/de.json"}, "", "i18n-only", {}},
      {"x", {"README.md", "docs/guide.txt"}, "", "docs-only", {}},
      {"x", {"Cargo.lock", "locales/de.json"}, "", std::nullopt, NoteType::kDecision},
      {"Fix: crash", {"src/a.rs"}, "", std::nullopt, NoteType::kLandmine},
      {"fix!: crash", {"src/a.rs"}, "", std::nullopt, NoteType::kDecision},
      {"fix: schema", {"db/migrations/0004_add.sql"}, "", std::nullopt, NoteType::kDecision},
      {"fix: schema", {"db/Migrations/0004.SQL"}, "", std::nullopt, NoteType::kLandmine},
      {"Refactor(core): split", {"src/a.rs"}, "", std::nullopt, NoteType::kPattern},
  };
  // The note type follows the subject's prefix, whatever its case and with an optional scope:
  // "Fix:" gives a landmine, "Refactor(core):" a pattern. "fix!:" gives a decision, and so does a
  // fix that touches a migration. The migration path is matched by exact case, so
  // db/Migrations/0004.SQL leaves the fix a landmine.
  for (const Case& c : cases) {
    const HarvestTriage triage = triage_commit_for_harvest(commit_of(c.subject, c.paths, c.message));
    EXPECT_EQ(triage.skip_reason, c.skip) << c.subject << " " << c.message;
    if (!c.skip) {
      EXPECT_EQ(triage.note_type, c.type) << c.subject;
    }
  }
}

TEST(NoteFidelity, FlagsCodeReferencesTheDiffDoesNotHold) {
  GitCommitInfo commit = commit_of("x", {"src/main.ts"});
  // Names are looked up in the paths and in both added and removed lines, so config.toml counts as
  // known although the commit deletes it.
  commit.files[0].added = {"const max_retries = 3;", "class SessionStore {}"};
  commit.files[0].removed = {"import config.toml"};
  struct Case {
    std::string body;
    std::vector<std::string> flagged;
  };
  // Fenced blocks are not checked, and the full stop after a path is not part of it. Case is
  // ignored in the lookup and flagged names come back in lower case, as HashMap does. Short or
  // ordinary words such as a/b, Hello and .env are not taken for code references.
  const std::vector<Case> cases = {
      {"Plain prose only, nothing code-like.", {}},
      {"```text\nsrc/other.rs and HashMap\n```\n", {}},
      {"Changed `src/main.ts`. Also src/main.ts.", {}},
      {"Config.toml and config.toml and max_retries", {}},
      {"SessionStore uses HashMap from std.io in tests/api/", {"hashmap", "std.io", "tests/api/"}},
      {"io a/ a/b Hello HTTP .env", {}},
  };
  for (const Case& c : cases) {
    const FidelityReport report = check_note_fidelity(c.body, commit);
    EXPECT_EQ(report.flagged, c.flagged) << c.body;
    EXPECT_EQ(report.any_flagged(), !c.flagged.empty());
  }
}

TEST(HarvestPrompt, PatchesAreCutToTheBudget) {
  // Pins the prompt's length in bytes, so an edit that changes the length has to change this
  // number too.
  EXPECT_EQ(harvester_system_prompt().size(), 1645u);
  GitCommitInfo commit = commit_of("subject", {"a", "b"}, "subject\n\nwhy");
  commit.author_name = "Ann";
  commit.author_email = "ann@example.invalid";
  commit.timestamp = time::parse_rfc3339("2025-01-15T09:20:30Z").value();
  const std::string marker = "\n…[diff truncated to fit context budget]\n";

  // The patches share one budget: the first uses 30000 bytes, which leaves 10000 for the second.
  commit.files[0].patch = std::string(30000, 'x');
  commit.files[1].patch = std::string(30000, 'y');
  const std::string two = build_harvest_user_prompt(commit);
  EXPECT_TRUE(two.starts_with("COMMIT: " + commit.hash + "\nAUTHOR: Ann <ann@example.invalid>\n"
                              "DATE: 2025-01-15 09:20:30 UTC\n\nCOMMIT MESSAGE:\nsubject\n\nwhy\n\nDIFF:\n"));
  EXPECT_TRUE(two.ends_with(std::string(10000, 'y') + "\n" + marker));
  // The check above would also accept a longer run of y; this one makes 10000 the exact count.
  EXPECT_EQ(two.find(std::string(10001, 'y')), std::string::npos);

  // Exactly the budget: whole, and still marked.
  commit.files = {CommitFileDiff{.path = "a", .patch = std::string(kDiffContextBudget, 'z')}};
  EXPECT_TRUE(build_harvest_user_prompt(commit).ends_with(std::string(kDiffContextBudget, 'z') + "\n" + marker));
  // A cut never splits a character.
  commit.files = {CommitFileDiff{.path = "a", .patch = std::string(kDiffContextBudget - 1, 'z') + "€€"}};
  // One byte of budget is left and € takes three in UTF-8, so the text ends one byte short of the
  // budget.
  EXPECT_TRUE(build_harvest_user_prompt(commit).ends_with(std::string(kDiffContextBudget - 1, 'z') + "\n" + marker));
  // Without files there is nothing to cut, so the marker is absent as well.
  commit.files.clear();
  EXPECT_TRUE(build_harvest_user_prompt(commit).ends_with("DIFF:\n"));
}

TEST(HarvestReply, FencedRepliesParseAndTheNoteIsBuilt) {
  auto fenced = parse_note_reply("```json\n{\"title\":\" Fix race in Queue::push() \",\"id_slug\":\"  \","
                                 "\"body\":\" text \\n\",\"tags\":[\"API\",\"Retry-Logic\"]}\n```\n");
  ASSERT_TRUE(fenced.has_value()) << fenced.error().display();
  time::ManualClock clock(time::parse_rfc3339("2026-12-19T10:00:00Z").value());
  auto note = build_harvested_note(commit_of("x", {"src/q.rs", ""}), NoteType::kLandmine, *fenced, clock);
  ASSERT_TRUE(note.has_value());
  // The slug is blank, so the id is made from the title: lower case, with each run of other
  // characters turned into one hyphen and none left at the end. "Queue::push()" becomes
  // "queue-push".
  EXPECT_EQ(note->id, "fix-race-in-queue-push");
  EXPECT_EQ(note->title, "Fix race in Queue::push()");
  EXPECT_EQ(note->body, "text");
  EXPECT_EQ(note->tags, (std::vector<std::string>{"api", "retry-logic"}));
  // Paths are copied from the commit as they are, even an empty one.
  EXPECT_EQ(note->source_paths, (std::vector<std::string>{"src/q.rs", ""}));
  EXPECT_EQ(note->source_commits, std::vector<std::string>{std::string(40, 'a')});
  EXPECT_EQ(note->trust, TrustLevel::kHigh);
  // The date comes from the clock, not from the commit. Ten o'clock UTC is the same day in zones
  // from UTC-10 to UTC+13.
  EXPECT_EQ(note_date_text(note->discovered), "2026-12-19");

  // A closing fence without an opening one is removed too, and tags may be missing.
  auto untagged = parse_note_reply(R"({"title":"t","id_slug":"t","body":""}```)");
  ASSERT_TRUE(untagged.has_value()) << untagged.error().display();
  EXPECT_TRUE(untagged->tags.empty());
  // A missing tags key is accepted, but null or a plain text in its place is not. The body must be
  // present even if empty, and a null slug is refused although a blank one is not.
  for (const char* malformed : {R"({"title":"t","id_slug":"t"})", R"({"title":"t","id_slug":"t","body":"","tags":null})",
                                R"({"title":"t","id_slug":"t","body":"","tags":"api"})",
                                R"({"title":"t","id_slug":null,"body":""})"}) {
    SCOPED_TRACE(malformed);
    auto reply = parse_note_reply(malformed);
    ASSERT_FALSE(reply.has_value());
    EXPECT_TRUE(reply.error().display().starts_with("config error: harvester LLM returned malformed JSON: "));
  }
  // Only the lower-case language tag goes with the fence. "JSON" stays in the text, which then
  // fails to parse and is quoted in the error.
  EXPECT_TRUE(parse_note_reply("```JSON\n{}\n```").error().display().ends_with("(got: JSON\n{})"));

  const LlmNoteOutput blank{.title = "  ", .id_slug = "x", .body = "", .tags = {}};
  EXPECT_EQ(build_harvested_note(commit_of("x", {}), NoteType::kPattern, blank).error().display(),
            "config error: LLM returned empty title");
  // Neither the slug nor the title holds an ASCII letter or digit, so the fallback to the title
  // yields no id either.
  const LlmNoteOutput foreign{.title = "ÄÖÜ", .id_slug = "éè", .body = "", .tags = {}};
  EXPECT_EQ(build_harvested_note(commit_of("x", {}), NoteType::kPattern, foreign).error().display(),
            "config error: LLM returned an unusable id_slug");
}

}  // namespace
}  // namespace qz::recall
