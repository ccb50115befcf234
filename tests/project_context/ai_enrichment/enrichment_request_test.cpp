/*
 * Checks both halves of claim enrichment: choosing stored claims and writing them into a bounded
 * JSON prompt, then turning a reply into new claims. The trigger name decides which claims qualify
 * and which goes first. A reply is judged against the sources its request returned, so the reply
 * tests build a request first and pass its sources on. An accepted claim cites those sources as
 * evidence, and the last test sends such claims through a real store.
 */
#include "project_context/ai_enrichment/enrichment_request.hpp"

#include <gtest/gtest.h>

#include "core/json/parse.hpp"
#include "platform/crypto/sha256_hex.hpp"
#include "project_context/ai_enrichment/enrichment_reply.hpp"
#include "project_context/store/claim_store.hpp"
#include "support/scoped_temp_dir.hpp"

namespace qz::project_context {
namespace {

// These keys must match the ones claim_of sets, because claims of another workspace are not
// selected.
ContextScope enrichment_scope() {
  ContextScope scope;
  scope.project_key = "p";
  scope.workspace_key = "w";
  return scope;
}

StoredEvidence evidence_of(std::string source_type, std::string revision) {
  StoredEvidence evidence;
  evidence.source_type = std::move(source_type);
  evidence.revision = std::move(revision);
  return evidence;
}

// Builds a claim that is usable as a source when its type qualifies, so a test can spoil one field
// and watch the effect. Text and fingerprint come from the id, which lets expected prompts and
// digests be written out by hand.
StoredClaim claim_of(std::string id, std::string type, std::vector<std::string> paths = {"src/a.rs"}) {
  StoredClaim claim;
  claim.id = std::move(id);
  claim.project_key = "p";
  claim.workspace_key = "w";
  claim.claim_type = std::move(type);
  // The id is read from the claim because the parameter has already been moved from.
  claim.claim_text = "Text of " + claim.id;
  claim.paths = std::move(paths);
  claim.symbols = {"parse"};
  claim.source_fingerprint = "fp-" + claim.id;
  claim.status = "verified";
  claim.authority = 5;
  return claim;
}

TEST(EnrichmentRequestTest, FileChangeSelectionAndPrompt) {
  const auto scope = enrichment_scope();
  EXPECT_FALSE(build_enrichment_request("file_change", scope, {claim_of("a", "architecture")}));
  EXPECT_FALSE(build_enrichment_request(
      "file_change", scope,
      {claim_of("a", "verification"), claim_of("b", "environment"), claim_of("c", "observation")}));
  // Two entries with one id count as a single claim, and a request needs two different ones.
  EXPECT_FALSE(
      build_enrichment_request("file_change", scope, {claim_of("a", "structure"), claim_of("a", "structure")}));
  EXPECT_FALSE(build_enrichment_request("git_head", scope, {claim_of("a", "structure"), claim_of("b", "structure")}));

  // Unusable entries are removed without losing the claim. Only src/a.rs survives of the paths, as
  // the others are absolute, climb with "..", or look like a key assignment; the 121-character
  // symbol goes and "ok" stays.
  auto a =
      claim_of("a", "architecture", {"/abs", "src/x/../y", "src/a.rs", "api_key=sk-proj-AAAAAAAAAAAAAAAAAAAAAAAA"});
  a.symbols = {std::string(121, 's'), "ok"};
  const auto request = build_enrichment_request("file_change", scope, {a, claim_of("b", "decision")});
  ASSERT_TRUE(request);
  EXPECT_EQ(request->prompt,
            R"({"trigger":"file_change","sources":[{"id":"a","type":"architecture","text":"Text of a",)"
            R"("negativeKnowledge":false,"paths":["src/a.rs"],"symbols":["ok"]},{"id":"b","type":"decision",)"
            R"("text":"Text of b","negativeKnowledge":false,"paths":["src/a.rs"],"symbols":["parse"]}]})");

  struct Case {
    std::string id;
    bool kept;
  };
  // An id may have up to 128 characters. Letters, digits, hyphen, dot, colon and underscore pass,
  // while a space or a slash drops the claim from the pool.
  for (const auto& c : {Case{"has space", false}, Case{"a/b", false}, Case{std::string(129, 'x'), false},
                        Case{std::string(128, 'x'), true}, Case{"claim-1.x:y_z", true}}) {
    EXPECT_EQ(enrichment_claim_pool({claim_of(c.id, "structure")}).size(), c.kept ? 1U : 0U) << c.id;
  }
  // The first three claims each break one rule: foreign workspace, blank fingerprint, conflicted
  // status. That leaves only x, one short of the two a request needs.
  auto other = claim_of("o", "structure");
  other.workspace_key = "elsewhere";
  auto blank = claim_of("n", "structure");
  blank.source_fingerprint = " ";
  auto conflicted = claim_of("c", "structure");
  conflicted.status = "conflicted";
  EXPECT_FALSE(build_enrichment_request("file_change", scope, {other, blank, conflicted, claim_of("x", "structure")}));
}

TEST(EnrichmentRequestTest, PromptBoundAndCompactForm) {
  const auto scope = enrichment_scope();
  std::vector<StoredClaim> claims;
  for (int i = 0; i < 13; ++i) {
    auto claim = claim_of("c" + std::to_string(10 + i), "structure");
    claim.claim_text = std::string(300, static_cast<char>('a' + i));
    claims.push_back(claim);
  }
  const auto request = build_enrichment_request("file_change", scope, claims);
  ASSERT_TRUE(request);
  EXPECT_LE(request->prompt.size(), kEnrichmentPromptLimit);
  // The full form keeps 240 of the 300 characters.
  EXPECT_EQ(request->sources.front().text, std::string(240, 'a'));
  // The ids run from c10 to c22, so the claim left out is the thirteenth and last.
  EXPECT_TRUE(std::none_of(request->sources.begin(), request->sources.end(),
                           [](const EnrichmentSource& s) { return s.claim.id == "c22"; }));
  // Later sources only fit compact: 120 characters, no paths or symbols.
  const auto& last = request->sources.back();
  EXPECT_EQ(last.text.size(), 120U);
  EXPECT_TRUE(last.paths.empty());
  // The limit is met by shortening or leaving out sources, not by cutting the finished text, so
  // the prompt still parses.
  EXPECT_TRUE(json::parse(request->prompt).has_value());
}

TEST(EnrichmentRequestTest, CommitAndPostTurnSelection) {
  const auto scope = enrichment_scope();
  const std::string revision(40, 'a');
  // The repository and commit claims are tied by the same revision in their evidence. The commit
  // claim leads although its id sorts last, and b-related joins through the shared path src/b.rs.
  // The repository claim itself is not sent as a source.
  auto repository = claim_of("repo", "environment", {});
  repository.evidence.push_back(evidence_of("git_repository", revision));
  auto commit = claim_of("z-commit", "observation", {"src/a.rs", "src/b.rs"});
  commit.evidence.push_back(evidence_of("git_commit", revision));
  auto related = claim_of("b-related", "structure", {"src/b.rs"});
  auto stale = claim_of("a-stale", "structure", {"src/a.rs"});
  // This claim shares src/a.rs with the commit but was recorded at another head, so it is left
  // out.
  stale.head_commit = std::string(40, 'b');
  auto request = build_enrichment_request("commit", scope, {repository, stale, related, commit});
  ASSERT_TRUE(request);
  ASSERT_EQ(request->sources.size(), 2U);
  EXPECT_EQ(request->sources[0].claim.id, "z-commit");
  EXPECT_EQ(request->sources[1].claim.id, "b-related");
  // Two repository claims with different revisions leave no single head to match the commit
  // against, so no request is built.
  auto second_repository = claim_of("repo2", "environment", {});
  second_repository.evidence.push_back(evidence_of("git_repository", std::string(40, 'c')));
  EXPECT_FALSE(build_enrichment_request("commit", scope, {repository, second_repository, commit, related}));

  auto agent = claim_of("agent", "observation");
  agent.authority = kEnrichmentAuthority;
  EXPECT_TRUE(build_enrichment_request("post_turn", scope, {agent, claim_of("x", "structure")}));
  EXPECT_FALSE(build_enrichment_request("post_turn", scope, {claim_of("x", "structure")}));
  // The trigger check needs only the starting claims; neither list holds a related claim to pair
  // them with.
  EXPECT_TRUE(enrichment_trigger_applies("post_turn", {agent}));
  EXPECT_TRUE(enrichment_trigger_applies("commit", {repository, commit}));
}

TEST(EnrichmentReplyTest, StrictReaderAndProvenance) {
  const auto scope = enrichment_scope();
  // Both sources have head h1 but only this one has a branch. The derived claim keeps h1, on which
  // they agree, and gets no branch.
  auto a = claim_of("a", "architecture", {"src/a.rs", "src/b.rs"});
  a.head_commit = "h1";
  a.branch = "main";
  auto b = claim_of("b", "decision", {"src/c.rs"});
  b.head_commit = "h1";
  const auto request = build_enrichment_request("file_change", scope, {a, b});
  ASSERT_TRUE(request);
  const auto& sources = request->sources;

  // Faults in the form of a reply, such as a code fence, an extra key, a missing field or an
  // unknown type, refuse the whole reply instead of counting one rejected proposal.
  for (
      const char* unusable :
      {"not json", "```json\n{\"claims\":[]}\n```", R"({"claims":[],"extra":1})", R"({"claims":[{"text":"t"}]})",
       R"({"claims":[{"text":"t","type":"opinion","negativeKnowledge":false,"sourceClaimIds":["a"],"paths":[],"symbols":[]}]})",
       R"({"claims":[1,2,3,4,5,6,7]})"}) {
    EXPECT_FALSE(validate_enrichment_reply(unusable, scope, sources)) << unusable;
  }
  // The ids and paths are pasted in as raw JSON, so callers must quote each item; an empty string
  // gives an empty array.
  auto proposal = [](const std::string& ids, const std::string& paths, const std::string& text = "Derived") {
    return R"({"text":")" + text + R"(","type":"structure","negativeKnowledge":false,"sourceClaimIds":[)" + ids +
           R"(],"paths":[)" + paths + R"(],"symbols":[]})";
  };
  // Only the first proposal passes, its repeated id and path collapsing to one each. The others
  // fail in turn because src/c.rs belongs to b and not to the cited a, zzz is no source,
  // "./src/a.rs" is not spelled as the source has it, no source is cited, and the text is blank.
  const auto reply = " {\"claims\":[" + proposal(R"("a","b","a")", R"("src/a.rs","src/c.rs","src/a.rs")") + "," +
                     proposal(R"("a")", R"("src/c.rs")") + "," + proposal(R"("zzz")", "") + "," +
                     proposal(R"("a")", R"("./src/a.rs")") + "," + proposal("", "") + "," +
                     proposal(R"("b")", "", "   ") + "]}\n";
  const auto outcome = validate_enrichment_reply(reply, scope, sources);
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome->rejected, 5U);
  ASSERT_EQ(outcome->accepted.size(), 1U);
  const auto& claim = outcome->accepted.front();
  EXPECT_TRUE(claim.id.starts_with("claim-ai-"));
  // The prefix takes 9 characters, which leaves 32 for the rest of the id.
  EXPECT_EQ(claim.id.size(), 41U);
  EXPECT_EQ(claim.paths, (std::vector<std::string>{"src/a.rs", "src/c.rs"}));
  EXPECT_EQ(claim.authority, 2);
  EXPECT_DOUBLE_EQ(claim.confidence, 0.35);
  EXPECT_EQ(claim.head_commit, "h1");
  EXPECT_FALSE(claim.branch.has_value());
  ASSERT_EQ(claim.evidence.size(), 2U);
  // Each source gives one piece of evidence, carrying the claim path that this source itself
  // holds.
  EXPECT_EQ(claim.evidence[0].source_uri, "project-context://claims/a");
  EXPECT_EQ(claim.evidence[0].path, "src/a.rs");
  EXPECT_EQ(claim.evidence[1].path, "src/c.rs");
  EXPECT_EQ(claim.evidence[0].id.size(), 30U);

  // Objects may also come as arrays with their fields in order: the outer array is the reply, the
  // next its claims list, the innermost one claim.
  const auto as_arrays =
      validate_enrichment_reply(R"([[["Derived","structure",false,["b"],["src/c.rs"],[]]]])", scope, sources);
  ASSERT_TRUE(as_arrays);
  EXPECT_EQ(as_arrays->accepted.size(), 1U);
  const auto empty = validate_enrichment_reply(R"({"claims":[]})", scope, sources);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->accepted.empty());
  EXPECT_EQ(empty->rejected, 0U);
}

// Each reference of an accepted claim names the claim's first symbol that its
// own source was sent and the digest of that source's text, and the store
// gives both back.
TEST(EnrichmentReplyTest, StoredReferencesKeepTheirSymbolAndExcerptDigest) {
  const auto scope = enrichment_scope();
  auto a = claim_of("a", "architecture");
  auto b = claim_of("b", "decision");
  // Different symbols show which source a reference took its symbol from. The reply lists "load"
  // first, yet the reference to a must still say "parse".
  b.symbols = {"load"};
  const auto request = build_enrichment_request("file_change", scope, {a, b});
  ASSERT_TRUE(request);
  const auto outcome = validate_enrichment_reply(
      R"({"claims":[{"text":"Derived","type":"structure","negativeKnowledge":false,"sourceClaimIds":["a","b"],)"
      R"("paths":["src/a.rs"],"symbols":["load","parse"]}]})",
      scope, request->sources);
  ASSERT_TRUE(outcome);
  ASSERT_EQ(outcome->accepted.size(), 1U);

  testing::ScopedTempDir dir;
  auto store = ContextStore::open((dir.path() / "project-context.sqlite3").string());
  ASSERT_TRUE(store.has_value());
  ASSERT_TRUE(upsert_claims(**store, outcome->accepted).has_value());
  const auto stored = read_claims_for_paths(**store, "p", "w", {"src/a.rs"}, 10);
  ASSERT_EQ(stored.size(), 1U);
  const auto& evidence = stored.front().evidence;
  ASSERT_EQ(evidence.size(), 2U);
  for (const auto& ref : evidence) {
    // The source is recognised by its URI, so the check does not depend on the order in which the
    // store returns references.
    const bool of_a = ref.source_uri == "project-context://claims/a";
    SCOPED_TRACE(ref.source_uri);
    EXPECT_EQ(ref.symbol, of_a ? "parse" : "load");
    EXPECT_EQ(ref.excerpt_hash, crypto::sha256_hex(of_a ? "Text of a" : "Text of b"));
  }
}

}  // namespace
}  // namespace qz::project_context
