// The compilation driver on a real store: every abstention, a compiled and
// cited packet, the live-state filter by phase, and a failing phase
// contained as "unavailable".

#include "project_context/packet_compilation.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>
#include <stdexcept>

#include "core/utf8.hpp"
#include "platform/crypto/sha256_hex.hpp"
#include "project_context/compiler/candidate_retrieval.hpp"
#include "project_context/compiler/task_classification.hpp"
#include "project_context/store/claim_store.hpp"
#include "support/git_repo.hpp"
#include "support/scoped_temp_dir.hpp"

namespace qz::project_context {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// Builds a stored claim under project "p" and workspace "w", the same keys that job() uses, so
// that retrieval can find it. It has no evidence, so freshness is judged by the claim's own paths
// unless a test adds some.
StoredClaim claim(std::string id, std::string type, std::string text, std::vector<std::string> paths,
                  std::string status = "verified") {
  StoredClaim c;
  c.id = std::move(id);
  c.project_key = "p";
  c.workspace_key = "w";
  c.claim_type = std::move(type);
  c.claim_text = std::move(text);
  c.paths = std::move(paths);
  c.authority = 3;
  c.confidence = 0.8;
  c.status = std::move(status);
  c.created_at = c.updated_at = "2026-12-01T00:00:00.000Z";
  return c;
}

// Gives each test an empty store in its own folder, and a compile job that is ready to run. Tests
// add claims, change single fields of the job and then compile.
class PacketCompilationTest : public ::testing::Test {
 protected:
  PacketCompilationTest() {
    auto opened = ContextStore::open((dir.path() / "project-context.sqlite3").string());
    EXPECT_TRUE(opened.has_value());
    store = *opened;
  }

  // The job shares the fixture's store and has ample characters and time, so a limit matters only
  // where a test lowers it. The paths name no real checkout; the test that needs one replaces
  // them.
  CompileJob job(std::string text) {
    CompileJob job{.store = store,
                   .project_key = "p",
                   .workspace_key = "w",
                   .project_path = "/ws",
                   .workspace_path = "/ws",
                   .task = classify_task_text(text),
                   .agent_id = "claude_code",
                   .budget = compile_budget_for(12000, std::chrono::seconds(30)),
                   .generated_at = "2026-12-19T10:00:00.000Z"};
    // The phase is set after classification, so the task text cannot influence it. Tests of the
    // lookup and impact phases overwrite it again.
    job.task.phase = "initial";
    return job;
  }

  // Members are destroyed in reverse order, so the fixture lets go of the store before the folder
  // beneath it is removed.
  testing::ScopedTempDir dir;
  std::shared_ptr<ContextStore> store;
};

// Gives nullopt for a compiled or an unavailable outcome, so a wrong kind of outcome fails the
// comparison instead of throwing.
std::optional<PacketAbstention> abstention_of(const PacketOutcome& outcome) {
  if (const auto* abstained = std::get_if<PacketAbstained>(&outcome)) return abstained->reason;
  return std::nullopt;
}

TEST_F(PacketCompilationTest, AbstainsForEachReason) {
  // Both claims concern src/reader.rs and neither may be used: one is invalidated and the other
  // conflicted.
  ASSERT_TRUE(upsert_claims(*store, {claim("gone", "architecture", "old reader design", {"src/reader.rs"},
                                           "invalidated"),
                                     claim("split", "architecture", "reader design disputed", {"src/reader.rs"},
                                           "conflicted")})
                  .has_value());
  CompileJob disabled = job("fix the reader");
  disabled.enabled = false;
  CompileJob blank = job(" \t ");
  CompileJob no_project = job("fix the reader");
  no_project.project_path = "  ";
  CompileJob no_time = job("fix the reader");
  no_time.budget.time = std::chrono::nanoseconds(0);
  // This task names no path and matches neither claim, so nothing is found. The next one names
  // src/reader.rs, finds a claim and has to reject it, which is a different reason.
  CompileJob nothing_found = job("explain the tokenizer");
  CompileJob only_conflicted = job("fix src/reader.rs");
  struct Row {
    // The rows point at the jobs above, which outlive the loop.
    const CompileJob* job;
    PacketAbstention reason;
  };
  for (const Row& row : {Row{&disabled, PacketAbstention::kDisabled}, Row{&blank, PacketAbstention::kEmptyTask},
                         Row{&no_project, PacketAbstention::kScopeUnresolved},
                         Row{&no_time, PacketAbstention::kDeadline}, Row{&nothing_found, PacketAbstention::kNoCoverage},
                         Row{&only_conflicted, PacketAbstention::kAllStaleOrConflicted}}) {
    const PacketOutcome outcome = compile_context_packet(*row.job, {});
    EXPECT_EQ(abstention_of(outcome), row.reason) << packet_abstention_text(row.reason);
  }
  // The task was classified when the job was built, so even a disabled job can report its type in
  // the statistics.
  const auto disabled_outcome = compile_context_packet(disabled, {});
  EXPECT_EQ(std::get<PacketAbstained>(disabled_outcome).stats.task_type, "fix");
}

TEST_F(PacketCompilationTest, RetrievalWithNothingWorthItsCharactersIsValueBelowCost) {
  // The claim only repeats the words of the task. It is found, so this is not missing coverage,
  // but it adds nothing worth its length.
  ASSERT_TRUE(upsert_claims(*store, {claim("restate", "architecture", "fix reader", {"src/reader.rs"})}).has_value());
  EXPECT_EQ(abstention_of(compile_context_packet(job("fix reader src/reader.rs"), {})),
            PacketAbstention::kValueBelowCost);
}

TEST_F(PacketCompilationTest, CompilesACitedPacketAndMeasuresIt) {
  // The task names only the first claim's file, so that claim is expected in the first part of the
  // packet.
  ASSERT_TRUE(upsert_claims(*store, {claim("arch1", "architecture", "The reader owns its socket buffer",
                                           {"src/reader.rs"}),
                                     claim("rule1", "constraint", "Never log request bodies", {"src/log.rs"})})
                  .has_value());
  const PacketOutcome outcome = compile_context_packet(job("fix the failing build in src/reader.rs"), {});
  const auto* compiled = std::get_if<CompiledPacket>(&outcome);
  ASSERT_NE(compiled, nullptr);
  EXPECT_THAT(compiled->text, StartsWith("<quillarbor_project_context schema_version=\"1\" project=\"p\""));
  // A claim is cited as "pc-" and its identifier, once after its text and once in front of its
  // path. The two must agree for a reader to follow the citation.
  EXPECT_THAT(compiled->text, HasSubstr("- The reader owns its socket buffer [pc-arch1]"));
  EXPECT_THAT(compiled->text, HasSubstr("[pc-arch1] src/reader.rs"));
  ASSERT_FALSE(compiled->parts.empty());
  EXPECT_EQ(compiled->parts.front().first_text, "pc-arch1");
  EXPECT_EQ(compiled->parts.front().citations.front().path, "src/reader.rs");
  // The length is counted in characters rather than bytes, which differ for text outside ASCII,
  // and the token estimate is derived from that count.
  EXPECT_EQ(compiled->stats.injected_chars, utf8_char_count(compiled->text));
  EXPECT_EQ(compiled->stats.estimated_tokens, estimate_tokens(compiled->stats.injected_chars));
  EXPECT_EQ(compiled->stats.task_type, "fix");
  EXPECT_GE(compiled->stats.candidate_count, 1U);
}

TEST_F(PacketCompilationTest, AChangedFileDropsItsClaimExceptInTheImpactPhase) {
  ASSERT_TRUE(upsert_claims(*store, {claim("arch1", "architecture", "The reader owns its socket buffer",
                                           {"src/reader.rs"})})
                  .has_value());
  CompileLiveState live;
  // There is no fingerprint and the claim has no evidence, so the changed path is all that speaks
  // against it.
  live.packet.changed_paths = {"src/reader.rs"};
  CompileJob lookup = job("explain src/reader.rs");
  lookup.task.phase = "lookup";
  EXPECT_EQ(abstention_of(compile_context_packet(lookup, live)), PacketAbstention::kAllStaleOrConflicted);
  CompileJob impact = job("explain src/reader.rs");
  impact.task.phase = "impact";
  const PacketOutcome outcome = compile_context_packet(impact, live);
  ASSERT_TRUE(std::holds_alternative<CompiledPacket>(outcome));
  // The impact phase keeps the claim because it describes what the change touches, but marks it so
  // that it is not taken as current.
  EXPECT_THAT(std::get<CompiledPacket>(outcome).text, HasSubstr("[pc-arch1] (stale)"));
}

TEST(LiveStateFilter, FingerprintsDecideOverChangedPaths) {
  // Evidence is attached only if a path or a hash is given. With neither, the candidate is judged
  // by its own paths, src/own.rs by default.
  const auto item = [](std::optional<std::string> evidence_path, std::optional<std::string> hash,
                       std::vector<std::string> paths = {"src/own.rs"}) {
    ContextCandidate c;
    c.paths = std::move(paths);
    if (evidence_path || hash) {
      c.evidence.push_back(CandidateEvidence{.path = std::move(evidence_path), .content_hash = std::move(hash)});
    }
    return c;
  };
  CompileLiveState live;
  // src/a.rs is both fingerprinted and listed as changed, so its rows show which of the two
  // decides. src/b.rs is only changed, and src/c.rs appears in neither list.
  live.fingerprints = {{"src/a.rs", "h-now"}, {"src/own.rs", "h-own"}};
  live.packet.changed_paths = {"src/a.rs", "src/b.rs"};
  live.unreadable_requested = {"src/gone.rs"};
  // A matching hash keeps a claim although its file is listed as changed, and "h-old" against
  // "h-now" drops it. With a fingerprint but no recorded hash there is nothing to contradict, so
  // the claim stays. Evidence without a path falls back on the candidate's own file. A candidate
  // with two files is not dropped because one of them changed.
  const struct {
    const char* name;
    ContextCandidate item;
    bool stale;
  } cases[] = {
      {"indexed from the live content", item("src/a.rs", "h-now"), false},
      {"indexed from older content", item("src/a.rs", "h-old"), true},
      {"fingerprinted, no recorded hash", item("src/a.rs", std::nullopt), false},
      {"changed, not fingerprinted", item("src/b.rs", "h-any"), true},
      {"named but unreadable", item("src/gone.rs", std::nullopt), true},
      {"untouched file", item("src/c.rs", "h-any"), false},
      {"path-less evidence, own file changed", item(std::nullopt, "h-any", {"src/b.rs"}), true},
      {"own file changed", item(std::nullopt, std::nullopt, {"src/b.rs"}), true},
      {"own file fingerprinted", item(std::nullopt, std::nullopt, {"src/own.rs"}), false},
      {"two files of its own", item(std::nullopt, std::nullopt, {"src/b.rs", "src/c.rs"}), false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_stale_against_live_state(c.item, live), c.stale) << c.name;
  // An empty live state knows nothing about the file, so even an old hash is no ground for
  // dropping the claim.
  EXPECT_FALSE(is_stale_against_live_state(item("src/a.rs", "h-old"), CompileLiveState{}));
}

// Through the live read of a real checkout: an edited file's claim stays
// when it was indexed from the edited content and goes when it was not.
TEST_F(PacketCompilationTest, AnEditedFileKeepsOnlyTheClaimsOfItsPresentContent) {
  testing::GitRepo repo;
  repo.commit_file("src/reader.rs", "fn old() {}\n", "first");
  // The second version is written but not committed, so the checkout has a changed file whose live
  // content differs from its last commit.
  repo.write("src/reader.rs", "fn new() {}\n");
  StoredClaim current = claim("current", "architecture", "The reader owns its socket buffer", {"src/reader.rs"});
  StoredClaim outdated = claim("outdated", "architecture", "The reader keeps a line cache", {"src/reader.rs"});
  const auto evidence = [](std::string id, std::string content) {
    StoredEvidence ref;
    ref.id = std::move(id);
    ref.source_type = "static";
    ref.source_uri = "static:src/reader.rs";
    ref.path = "src/reader.rs";
    ref.content_hash = crypto::sha256_hex(content);
    ref.captured_at = "2026-12-01T00:00:00.000Z";
    return ref;
  };
  // Both claims name the same path and differ in the content they were indexed from, so only the
  // hash can separate them.
  current.evidence = {evidence("ev-current", "fn new() {}\n")};
  outdated.evidence = {evidence("ev-outdated", "fn old() {}\n")};
  ASSERT_TRUE(upsert_claims(*store, {current, outdated}).has_value());
  CompileJob lookup = job("explain src/reader.rs");
  lookup.task.phase = "lookup";
  // The live state is not passed in here: it is read from this checkout, which needs the real path
  // and the Git flag.
  lookup.workspace_path = repo.path().string();
  lookup.is_git = true;
  const PacketOutcome outcome = run_contained_compilation(lookup);
  ASSERT_TRUE(std::holds_alternative<CompiledPacket>(outcome));
  EXPECT_THAT(std::get<CompiledPacket>(outcome).text, HasSubstr("[pc-current]"));
  EXPECT_THAT(std::get<CompiledPacket>(outcome).text, Not(HasSubstr("[pc-outdated]")));
  // The dropped claim is counted, so the statistics show that something was found and left out as
  // stale.
  EXPECT_EQ(std::get<CompiledPacket>(outcome).stats.stale_excluded, 1U);
}

TEST_F(PacketCompilationTest, AFailingPhaseIsContainedAsUnavailable) {
  ASSERT_TRUE(upsert_claims(*store, {claim("arch1", "architecture", "The reader owns its socket buffer",
                                           {"src/reader.rs"})})
                  .has_value());
  // The callable passed as second argument throws inside the compilation. The exception must not
  // reach the caller; it comes back as an outcome.
  const PacketOutcome outcome =
      run_contained_compilation(job("explain src/reader.rs"), [] { throw std::runtime_error("rerank broke"); });
  ASSERT_TRUE(std::holds_alternative<PacketUnavailable>(outcome));
  EXPECT_EQ(std::get<PacketUnavailable>(outcome).reason, "panic");
  // The statistics survive the failure, with the type that this task text was given at
  // classification.
  EXPECT_EQ(std::get<PacketUnavailable>(outcome).stats.task_type, "mixed");
}

// "/etc/hosts" names a file outside the workspace, not the indexed
// "etc/hosts" inside it.
TEST_F(PacketCompilationTest, AbsolutePathsInTheTaskReachNoClaim) {
  ASSERT_TRUE(upsert_claims(*store, {claim("hosts", "environment", "names map", {"etc/hosts"})}).has_value());
  // The task is filled in by hand, so the mentioned paths reach retrieval exactly as written,
  // without the classifier in between.
  TaskClassification task;
  task.task_text = "x";
  task.mentioned_paths = {"/etc/hosts", "~/etc/hosts"};
  // The input holds a pointer to the task, so the new paths set below apply to the second call
  // without building another input.
  RetrievalInput input{.project_key = "p", .workspace_key = "w", .task = &task, .budget = std::chrono::seconds(1)};
  EXPECT_TRUE(retrieve_context_candidates(*store, input).empty());
  task.mentioned_paths = {"etc/hosts"};
  EXPECT_EQ(retrieve_context_candidates(*store, input).size(), 1U);
}

// Indexing holds the store's writer for whole batches; the prompt path's
// reads go through their own connection and see the last commit meanwhile.
TEST_F(PacketCompilationTest, ReadsDoNotWaitForAnIndexingWrite) {
  ASSERT_TRUE(upsert_claims(*store, {claim("arch1", "architecture", "The reader owns its socket buffer",
                                           {"src/reader.rs"})})
                  .has_value());
  // Holding the lock in an optional lets the test release it before its end, which the final steps
  // depend on.
  std::optional<ContextStore::Lock> writer(store->lock());
  // BEGIN IMMEDIATE takes SQLite's write lock at once, and the update stays uncommitted, so a
  // correct reader must still see the old text.
  ASSERT_TRUE((*writer)->execute_batch("BEGIN IMMEDIATE; UPDATE pc_claims SET claim_text = 'changed';").has_value());
  auto read = std::async(std::launch::async, [this] {
    return read_claims_for_paths(*store, "p", "w", {"src/reader.rs"}, 40);
  });
  // The wait is limited, so a reader that blocks on the writer gives a failed check and not a test
  // that hangs.
  const bool answered = read.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
  EXPECT_TRUE((*writer)->execute_batch("ROLLBACK;").has_value());
  // The lock has to go before the assertion that may leave the test. The future from std::async
  // waits for its thread when destroyed, and a thread still waiting for this lock would never
  // finish.
  writer.reset();
  ASSERT_TRUE(answered) << "the read waited for the writer";
  const auto claims = read.get();
  ASSERT_EQ(claims.size(), 1U);
  EXPECT_EQ(claims.front().claim_text, "The reader owns its socket buffer");
}

TEST(CompileBudget, CapTargetAndTime) {
  // A cap of 100 is raised to the minimum of 2000, and the target is two thirds of that, rounded
  // down: 1333.
  const CompileBudget small = compile_budget_for(100, std::chrono::milliseconds(90));
  EXPECT_EQ(small.cap_chars, 2000U);
  EXPECT_EQ(small.target_chars, 1333U);
  // For a large request the target stops at 8000 characters.
  EXPECT_EQ(compile_budget_for(50000, {}).target_chars, 8000U);
  // Four characters count as one token, rounded up: 10 gives 3 and 8 gives exactly 2.
  EXPECT_EQ(estimate_tokens(10), 3U);
  EXPECT_EQ(estimate_tokens(8), 2U);
}

}  // namespace
}  // namespace qz::project_context
