// The verification step: the checkout's exact version, the runtime-proof
// candidates built from the proofs of that version, the recipes they ran,
// and retrieval bringing both in for a task that needs verifying.

#include "project_context/compiler/verification_evidence.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "project_context/compiler/candidate_retrieval.hpp"
#include "project_context/compiler/task_classification.hpp"
#include "project_context/compiler/task_reading.hpp"
#include "project_context/compiler/verification_command.hpp"
#include "project_context/store/claim_store.hpp"
#include "support/scoped_temp_dir.hpp"

namespace qz::project_context {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr const char* kHead = "0123456789abcdef0123";

LiveCheckoutState on_main() {
  return {.is_git = true, .branch = "main", .head = kHead, .dirty_generation = 3, .workspace_generation = 7};
}

TEST(CheckoutVersion, OnlyAConsistentCompleteStateHasOne) {
  LiveCheckoutState detached = on_main();
  detached.branch.reset();
  detached.detached = true;
  LiveCheckoutState detached_naming_branch = on_main();
  detached_naming_branch.detached = true;
  LiveCheckoutState attached_without_branch = on_main();
  attached_without_branch.branch = " ";
  LiveCheckoutState unknown_generation = on_main();
  unknown_generation.workspace_generation = 0;
  LiveCheckoutState incomplete = on_main();
  incomplete.incomplete = true;
  LiveCheckoutState no_head = on_main();
  no_head.head = "  ";
  const LiveCheckoutState plain{.workspace_generation = 5};
  LiveCheckoutState plain_with_branch = plain;
  plain_with_branch.branch = "main";
  const struct {
    const char* name;
    LiveCheckoutState state;
    std::optional<std::string> text;
  } cases[] = {
      {"on a branch", on_main(), "branch main at HEAD 0123456789ab, dirty generation 3, workspace generation 7"},
      {"detached", detached, "detached checkout at HEAD 0123456789ab, dirty generation 3, workspace generation 7"},
      {"detached naming a branch", detached_naming_branch, std::nullopt},
      {"attached without a branch", attached_without_branch, std::nullopt},
      {"unknown workspace generation", unknown_generation, std::nullopt},
      {"incomplete", incomplete, std::nullopt},
      {"no HEAD", no_head, std::nullopt},
      {"not git", plain, "non-Git workspace generation 5"},
      {"not git naming a branch", plain_with_branch, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto version = live_checkout_version(c.state);
    EXPECT_EQ(version.has_value(), c.text.has_value()) << c.name;
    if (version && c.text) {
      EXPECT_EQ(checkout_version_text(*version), *c.text) << c.name;
    }
  }
}

TEST(VerificationCommand, CanonicalFormAndRefusals) {
  EXPECT_EQ(canonicalize_verification_command("  cargo   test\t--all "), (CanonicalCommand{"cargo test --all", false}));
  EXPECT_EQ(canonicalize_verification_command("cargo test src/lib.rs"),
            (CanonicalCommand{"cargo test src/lib.rs", true}));
  for (const char* refused : {"make test; rm -rf x", "a | b", "a && b", "echo $HOME", "a\nb", "x > y", "`x`", "  "}) {
    EXPECT_EQ(canonicalize_verification_command(refused), std::nullopt) << refused;
  }
  EXPECT_EQ(canonical_command_key({"cargo test src/lib.rs", true}), "cargo test src/lib.rs (scoped invocation)");
}

RuntimeProof reported_proof(std::string outcome, std::string scope, std::optional<std::string> reference = "ref") {
  return {.id = "1",
          .command_or_check = " make  test ",
          .outcome = std::move(outcome),
          .scope = std::move(scope),
          .session_id = "s",
          .recorded_at = "2026-12-01T00:00:00.000Z",
          .evidence_ref = std::move(reference)};
}

TEST(RuntimeProofCandidate, TextsOfOutcomesAndScopes) {
  const CheckoutVersion version = *live_checkout_version(on_main());
  const std::string at = "At branch main at HEAD 0123456789ab, dirty generation 3, workspace generation 7, ";
  const struct {
    RuntimeProof proof;
    std::string text;
    std::vector<std::string> paths;
  } cases[] = {
      {reported_proof(" PASSED ", "src/a.rs"), at + "`make  test` passed. Reported scope: src/a.rs.", {"src/a.rs"}},
      {reported_proof("unavailable", ""), at + "`make  test` was unavailable.", {}},
      {reported_proof("timeout", " \t "), at + "`make  test` had an unrecognized outcome.", {}},
      {reported_proof("failed", "."), at + "`make  test` failed. Reported scope: ..", {}},
      {reported_proof("passed", "../out"), at + "`make  test` passed. Reported scope: ../out.", {}},
  };
  for (const auto& c : cases) {
    const ContextCandidate built = runtime_proof_candidate(c.proof, version, {}, "w");
    EXPECT_EQ(built.text, c.text);
    EXPECT_EQ(built.paths, c.paths) << c.text;
  }
  const ContextCandidate built = runtime_proof_candidate(reported_proof("passed", "src"), version, {}, "w");
  EXPECT_EQ(built.id, "runtime-proof-1");
  EXPECT_EQ(built.kind, ClaimKind::kVerification);
  EXPECT_EQ(built.authority, 4);
  EXPECT_EQ(built.revision, kHead);
  ASSERT_EQ(built.evidence.size(), 1U);
  EXPECT_EQ(built.evidence[0].source_uri, "activity:ref");
  EXPECT_EQ(built.evidence[0].revision, checkout_version_text(version));
  EXPECT_EQ(
      runtime_proof_candidate(reported_proof("passed", "", std::nullopt), version, {}, "w").evidence[0].source_uri,
      "activity:missing");
  const CheckoutVersion plain = *live_checkout_version({.workspace_generation = 5});
  EXPECT_EQ(runtime_proof_candidate(reported_proof("passed", ""), plain, {}, "w").revision, std::nullopt);
}

TEST(RuntimeProofCandidate, LinkedToTheRecipesThatRunItsCommand) {
  const std::vector<VerificationRecipe> recipes = {
      {.id = "unit", .commands = {"make   test"}, .paths = {"src/a.rs", "src/b.rs"}, .symbols = {"run"}},
      {.id = "lint", .commands = {"make lint"}, .paths = {"src/c.rs"}},
      {.id = "piped", .commands = {"make test | tee log"}},
  };
  RuntimeProof ran = reported_proof("passed", "src/b.rs");
  ran.command_or_check = "make test";
  const auto matched = match_recipes_for_proof(recipes, ran);
  ASSERT_EQ(matched.size(), 1U);
  EXPECT_EQ(matched[0]->id, "unit");
  const ContextCandidate built = runtime_proof_candidate(ran, *live_checkout_version(on_main()), matched, "w");
  EXPECT_THAT(built.verification_recipe_ids, ElementsAre("unit"));
  EXPECT_THAT(built.paths, ElementsAre("src/b.rs", "src/a.rs"));
  EXPECT_THAT(built.symbols, ElementsAre("run"));
}

class VerificationRetrievalTest : public ::testing::Test {
 protected:
  VerificationRetrievalTest() {
    auto opened = ContextStore::open((dir.path() / "project-context.sqlite3").string());
    EXPECT_TRUE(opened.has_value());
    store = *opened;
    auto connection = store->lock();
    auto statement = connection->prepare(
        "INSERT INTO pc_verification_recipes (id, project_key, workspace_key, label, commands, kind, paths, "
        "updated_at) VALUES ('unit', 'p', 'w', 'unit', '[\"make test\"]', 'test', '[\"src/a.rs\",\"tests/a.rs\"]', "
        "'now')");
    EXPECT_TRUE(statement.has_value() && statement->run().has_value());
  }

  std::vector<ContextCandidate> retrieve(const std::string& text, LiveCheckoutState checkout) {
    task = classify_task_text(text);
    task.phase = "initial";
    const TaskReading reading = classify_task_type(task);
    return retrieve_context_candidates(*store, {.project_key = "p",
                                                .workspace_key = "w",
                                                .task = &task,
                                                .type = reading.type,
                                                .risk = reading.risk,
                                                .checkout = std::move(checkout),
                                                .budget = std::chrono::seconds(5)});
  }

  testing::ScopedTempDir dir;
  std::shared_ptr<ContextStore> store;
  TaskClassification task;
};

TEST_F(VerificationRetrievalTest, AFixTaskGetsTheProofsOfItsCheckoutAndTheRecipeClaims) {
  StoredClaim test_claim;
  test_claim.id = "test-pair";
  test_claim.project_key = "p";
  test_claim.workspace_key = "w";
  test_claim.claim_type = "structure";
  test_claim.claim_text = "the tests of the reader";
  test_claim.paths = {"tests/a.rs"};
  test_claim.status = "verified";
  test_claim.created_at = test_claim.updated_at = "2026-12-01T00:00:00.000Z";
  ASSERT_TRUE(upsert_claims(*store, {test_claim}).has_value());
  RuntimeProof ran = reported_proof("passed", "src/a.rs");
  ran.command_or_check = "make test";
  ran.corroborated = true;
  ASSERT_TRUE(insert_runtime_proof(*store, ran, "p", "w", *live_checkout_version(on_main())).has_value());

  const auto found = retrieve("fix the crash in src/a.rs", on_main());
  std::vector<std::string> ids;
  for (const auto& c : found) ids.push_back(c.id);
  EXPECT_THAT(ids, ElementsAre("runtime-proof-1", "test-pair"));
  EXPECT_TRUE(found[0].verification_hit);
  EXPECT_THAT(found[0].verification_recipe_ids, ElementsAre("unit"));
  EXPECT_TRUE(found[1].verification_hit);

  LiveCheckoutState moved_on = on_main();
  moved_on.dirty_generation = 4;
  const auto later = retrieve("fix the crash in src/a.rs", moved_on);
  ASSERT_EQ(later.size(), 1U);
  EXPECT_EQ(later[0].id, "test-pair");
  // An explaining task of low risk does not ask for verification evidence.
  EXPECT_THAT(retrieve("explain src/a.rs", on_main()), IsEmpty());
}

}  // namespace
}  // namespace qz::project_context
