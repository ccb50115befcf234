/*
 * Checks how text becomes evidence: first the sentence, word and path rules as plain function
 * calls, then the bounds of the cache with hand-made records, then whole files read from a
 * temporary folder. The extraction fixture writes a file and returns its listing entry under a
 * hash the test can choose; extract_text_evidence() takes that entry and a source that holds the
 * root folder and the cache. The source also carries flags that are set during extraction and stay
 * readable after the call.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "project_context/evidence/generic/text_evidence.hpp"
#include "support/scoped_temp_dir.hpp"

namespace qz::project_context {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

TEST(TextEvidenceTest, PolicySentences) {
  // A rule word may stand inside the sentence, as in `it must stay green`. `Notify` begins with
  // `not` and is still refused, and so is `Don't` when written with the typographic apostrophe.
  const std::pair<std::string_view, bool> items[] = {
      {"Do not push to main", true},  {"Prefer small commits", true},        {"Notify reviewers early", false},
      {"The build is slow", false},   {"Keep the log short", true},          {"it must stay green", true},
      {"Don\u2019t panic", false},
  };
  for (const auto& [text, rule] : items) EXPECT_EQ(is_policy_sentence(text), rule) << text;
  // The blanks at both ends let a word be looked up as ` word ` even when it is the first or the
  // last one.
  EXPECT_EQ(normalize_words("Don't commit .env files!"), " don't commit env files ");
  EXPECT_EQ(list_item_text("  - Use tabs  "), "Use tabs");
  EXPECT_EQ(list_item_text("12) Run it"), "Run it");
  EXPECT_EQ(list_item_text("Use tabs"), std::nullopt);
  EXPECT_EQ(list_item_text("-   "), std::nullopt);
  EXPECT_EQ(truncate_chars_with_ellipsis(std::string(200, 'a'), 200), std::string(200, 'a'));
  // The limit counts characters, not bytes: the accented letter takes two bytes but counts once,
  // so 1 + 199 characters stay and the dots come on top.
  EXPECT_EQ(truncate_chars_with_ellipsis("\u00e9" + std::string(200, 'a'), 200), "\u00e9" + std::string(199, 'a') + "...");
  EXPECT_TRUE(is_ci_workflow_path("app/.github/workflows/ci.yaml"));
  EXPECT_FALSE(is_ci_workflow_path(".github/workflows/readme.md"));
  EXPECT_TRUE(is_policy_file("web/AGENTS.md"));
}

TEST(TextEvidenceTest, CacheBounds) {
  TextEvidenceCache cache;
  auto heavy = std::make_shared<TextEvidence>();
  // An entry weighs its path length plus its bytes, so `a` lands exactly on the limit and `ab` one
  // above it.
  heavy->byte_total = TextEvidenceCache::kEntryWeightLimit - 1;
  EXPECT_TRUE(cache.store("a", heavy));
  EXPECT_FALSE(cache.store("ab", heavy));  // 65,537 with its path
  auto light = std::make_shared<TextEvidence>();
  light->byte_total = 1;
  // The count starts at 1 because `a` already holds one place.
  for (std::size_t i = 1; i < TextEvidenceCache::kEntryLimit; ++i) EXPECT_TRUE(cache.store(std::to_string(i), light));
  EXPECT_EQ(cache.size(), TextEvidenceCache::kEntryLimit);
  EXPECT_FALSE(cache.store("new", light));
  EXPECT_TRUE(cache.store("1", heavy));  // an existing path can be replaced
  // Pruning keeps the path it is given and drops the rest, and the total weight shrinks to 1 for
  // the path plus the record's bytes.
  cache.prune({{"1", ""}});
  EXPECT_EQ(cache.size(), 1u);
  EXPECT_EQ(cache.total_weight(), 1 + heavy->byte_total);
}

class ExtractTextEvidenceTest : public ::testing::Test {
 protected:
  WorkspaceFile write(const std::string& path, const std::string& content, std::string classification,
                      std::string hash = "h1") {
    std::filesystem::create_directories((dir.path() / path).parent_path());
    std::ofstream(dir.path() / path, std::ios::binary) << content;
    return WorkspaceFile{.path = path,
                         .content_hash = std::move(hash),
                         .classification = std::move(classification),
                         .size = content.size()};
  }
  testing::ScopedTempDir dir;
  TextEvidenceCache cache;
  // The source is built from dir and cache, so both have to be declared before it.
  TextEvidenceSource source{.root = dir.path(), .cache = &cache};
};

TEST_F(ExtractTextEvidenceTest, AgentPolicyFile) {
  const auto file = write("AGENTS.md",
                          "# Rules\n- Run `cargo test` before pushing; see src/lib.rs and docs/a.md.\n"
                          "Do not read this: it is no list item.\n- Never force-push.\n",
                          "policy");
  const auto record = extract_text_evidence(source, file);
  ASSERT_NE(record, nullptr);
  // Tokens are taken as they stand, with the full stop of the sentence still attached.
  EXPECT_THAT(record->path_tokens, ElementsAre("src/lib.rs", "docs/a.md."));
  ASSERT_EQ(record->commands.size(), 1u);
  EXPECT_EQ(record->commands[0].command, "cargo test");
  // Line numbers start at 1 and count the heading and the skipped sentence too, which gives 2 and
  // 4.
  EXPECT_EQ(record->policy_sentences, (std::vector<PolicySentence>{
                                          {"Run `cargo test` before pushing; see src/lib.rs and docs/a.md.", 2},
                                          {"Never force-push.", 4}}));
  EXPECT_EQ(record->first_line, "# Rules");
  EXPECT_FALSE(record->truncated);
  EXPECT_FALSE(source.evidence_bounded);

  // The same hash is served from the cache without the file; a new hash reads it again.
  std::filesystem::remove(dir.path() / "AGENTS.md");
  EXPECT_EQ(*extract_text_evidence(source, file), *record);
  auto changed = file;
  changed.content_hash = "h2";
  // A read that fails gives no record, and the source keeps the flag.
  EXPECT_EQ(extract_text_evidence(source, changed), nullptr);
  EXPECT_TRUE(source.evidence_incomplete);
}

TEST_F(ExtractTextEvidenceTest, LargeBinaryAndLimitedFiles) {
  // One byte above 1 MiB still gives a record, but without a first line; a file of exactly 1 MiB
  // is read.
  const auto big = write("big.txt", std::string(1048577, 'a'), "docs");
  const auto exact = write("exact.txt", std::string(1048576, 'a'), "docs");
  // The explicit length keeps the zero byte and what follows it, including `cd/ef`, which looks
  // like a path but must not become a token.
  const auto binary = write("bin.dat", std::string("ab\0cd/ef", 8), "source");
  EXPECT_EQ(extract_text_evidence(source, big)->first_line, std::nullopt);
  EXPECT_TRUE(extract_text_evidence(source, exact)->first_line.has_value());
  EXPECT_THAT(extract_text_evidence(source, binary)->path_tokens, IsEmpty());

  std::string sentences;
  // 41 sentences are one more than a record keeps.
  for (int i = 0; i < 41; ++i) sentences += "- Use rule " + std::to_string(i) + "\n";
  const auto policy = write("CLAUDE.md", sentences, "policy");
  const auto record = extract_text_evidence(source, policy);
  EXPECT_EQ(record->policy_sentences.size(), 40u);
  EXPECT_TRUE(record->policy_sentences_truncated);
  EXPECT_TRUE(source.evidence_bounded);

  std::string targets;
  // The same check for commands: 61 targets against a limit of 60.
  for (int i = 0; i < 61; ++i) targets += "t" + std::to_string(i) + ":\n";
  const auto make = write("Makefile", targets, "config");
  EXPECT_EQ(extract_text_evidence(source, make)->commands.size(), 60u);
}

}  // namespace
}  // namespace qz::project_context
