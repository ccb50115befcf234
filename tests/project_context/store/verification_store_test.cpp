// Verification recipes and runtime proofs on a real store: the recipe read
// by path with the workspace override, the proof stored verified only when
// it can be, and found again only for its exact version.

#include "project_context/store/verification_store.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/scoped_temp_dir.hpp"

namespace qz::project_context {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::MatchesRegex;
using ::testing::Optional;

// Gives each test an empty store of its own, along with short ways to insert recipes and to query
// their ids. Recipes go in as raw SQL under project 'p', so their lists can be written in the
// exact text form that the query has to decode.
class VerificationStoreTest : public ::testing::Test {
 protected:
  VerificationStoreTest() {
    auto opened = ContextStore::open((dir.path() / "project-context.sqlite3").string());
    EXPECT_TRUE(opened.has_value());
    store = *opened;
  }

  // The lists are passed as JSON text. The lock is held only until this method returns, which
  // leaves the store free for the query that follows. A failed ASSERT leaves this helper but not
  // the calling test.
  void recipe(std::string id, std::string workspace, std::string label, std::string paths,
              std::string commands = "[\"make test\"]") {
    auto connection = store->lock();
    auto statement = connection->prepare(
        "INSERT INTO pc_verification_recipes (id, project_key, workspace_key, label, commands, kind, paths, "
        "updated_at) VALUES (?1, 'p', ?2, ?3, ?4, 'test', ?5, 'now')");
    ASSERT_TRUE(statement.has_value());
    ASSERT_TRUE(statement->bind_all(id, workspace, label, commands, paths).has_value());
    ASSERT_TRUE(statement->run().has_value());
  }

  // The ids keep the order of the query, so a comparison checks sorting as well as membership.
  std::vector<std::string> recipe_ids(std::string_view workspace, const std::vector<std::string>& paths,
                                      std::uint32_t limit = 40) {
    std::vector<std::string> ids;
    for (const auto& found : query_verification_recipes(*store, "p", workspace, paths, limit)) ids.push_back(found.id);
    return ids;
  }

  // The folder is declared before the store, so it exists when the store is opened and outlives
  // the store at the end.
  testing::ScopedTempDir dir;
  std::shared_ptr<ContextStore> store;
};

// With its defaults the proof meets every condition for being found again: a known outcome, a
// session, a reference and corroboration. Tests spoil one field at a time.
RuntimeProof stored_proof(std::string id, std::string outcome = "passed",
                          std::string recorded_at = "2026-12-01T00:00:00Z") {
  return {.id = std::move(id),
          .command_or_check = "make test",
          .outcome = std::move(outcome),
          .scope = "src",
          .session_id = "s1",
          .recorded_at = std::move(recorded_at),
          .evidence_ref = "tool-use-7",
          .corroborated = true};
}

// This is the version under which most proofs are stored. The tests copy it and change one aspect
// to show that the lookup then misses.
const CheckoutVersion kStoredOnMain{
    .branch = "main", .head_commit = "abc", .dirty_generation = 3, .workspace_generation = 7};

// Text that is no JSON list is split at line breaks and commas; the pieces are trimmed and empty
// ones dropped. So "a, b,,\n c" gives a, b and c, while the blank inside "make check" stays.
TEST(RecipeColumns, JsonListsOrLinesAndCommas) {
  EXPECT_THAT(decode_text_list(" [\"make check\", \"make test\"] "), ElementsAre("make check", "make test"));
  EXPECT_THAT(decode_text_list("make check\nmake test"), ElementsAre("make check", "make test"));
  EXPECT_THAT(decode_text_list("a, b,,\n c"), ElementsAre("a", "b", "c"));
  EXPECT_THAT(decode_text_list("  "), IsEmpty());
}

TEST_F(VerificationStoreTest, RecipesByPathWithTheWorkspaceOverride) {
  // The first two recipes share a label and name the same two files in opposite order. The order
  // makes no difference: for workspace "w" the second still hides the first, although its commands
  // differ.
  recipe("r1", "", "unit", "[\"src/b.rs\",\"src/a.rs\"]");
  recipe("r2", "w", "unit", "[\"src/a.rs\",\"src/b.rs\"]", "[\"make unit\"]");  // hides r1
  recipe("r3", "", "lint", "[\"src/a.rs\"]");
  recipe("r4", "", "everything", "[]");
  recipe("r5", "", "docs", "[\"docs/x.md\"]");
  recipe("r6", "other", "unit", "[\"src/a.rs\"]");
  // Without paths the query returns what applies to the workspace: its own recipes and the
  // project-wide ones it does not override. The recipe r6 of workspace "other" stays out.
  EXPECT_THAT(recipe_ids("w", {}), ElementsAre("r2", "r3", "r4", "r5"));
  // The empty workspace sees the project-wide recipes only, so r1 is back because r2 does not
  // apply here.
  EXPECT_THAT(recipe_ids("", {}), ElementsAre("r1", "r3", "r4", "r5"));
  // A recipe with an empty path list applies to any path, which brings in r4, while r5 names
  // another file and drops out. Although r2 matches both paths, it is returned once.
  EXPECT_THAT(recipe_ids("w", {"src/a.rs", "src/b.rs"}), ElementsAre("r2", "r3", "r4"));
  // The limit is reached on the first path (r1, r2), so the second is not
  // asked; the override then leaves fewer than the limit.
  EXPECT_THAT(recipe_ids("w", {"src/a.rs", "docs/x.md"}, 2), ElementsAre("r2"));
  // Recipe paths are matched without regard to letter case.
  EXPECT_THAT(recipe_ids("w", {"SRC/A.RS"}), ElementsAre("r2", "r3", "r4"));
}

TEST_F(VerificationStoreTest, RefusedProofsWriteNothing) {
  // The outcome has to match a known word exactly. Neither a capital letter nor a trailing blank
  // is smoothed over, and both proofs are refused.
  RuntimeProof capital = stored_proof("x1", "Passed");
  RuntimeProof blank_after = stored_proof("x2", "passed ");
  const auto refused = insert_runtime_proof(*store, capital, "p", "w", kStoredOnMain);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().display(),
            "project context storage error: runtime proof outcome is outside the pinned vocabulary");
  EXPECT_FALSE(insert_runtime_proof(*store, blank_after, "p", "w", kStoredOnMain).has_value());
  // A project key of blanks counts as empty and is refused as an identity error, not as a storage
  // error.
  const auto no_project = insert_runtime_proof(*store, stored_proof("x3"), "  ", "w", kStoredOnMain);
  ASSERT_FALSE(no_project.has_value());
  EXPECT_EQ(no_project.error().display(), "project context identity error: runtime proof project key is empty");
  auto connection = store->lock();
  // The rows are counted in the table itself, because query_runtime_proofs would also return
  // nothing for a proof that had been stored unverified.
  auto count = connection->prepare("SELECT COUNT(*) FROM pc_runtime_proofs");
  ASSERT_TRUE(count.has_value());
  ASSERT_TRUE(count->step().has_value());
  EXPECT_EQ(count->get<std::int64_t>(0), 0);
}

TEST_F(VerificationStoreTest, OnlyCorroboratedPassesAndFailuresWithAReferenceAreFound) {
  // Each of these three misses one condition: an outcome that is neither a pass nor a failure, no
  // corroboration, and a reference made of blanks.
  RuntimeProof unavailable = stored_proof("u", "unavailable");
  RuntimeProof uncorroborated = stored_proof("c");
  uncorroborated.corroborated = false;
  RuntimeProof unreferenced = stored_proof("r");
  unreferenced.evidence_ref = "  ";
  // All five inserts succeed. A proof that cannot count as verified is still stored and is left
  // out only when proofs are looked up.
  for (const auto& stored : {stored_proof("ok"), stored_proof("bad", "failed", "2026-12-02T00:00:00Z"), unavailable,
                             uncorroborated, unreferenced}) {
    ASSERT_TRUE(insert_runtime_proof(*store, stored, "p", "w", kStoredOnMain).has_value());
  }
  const auto found = query_runtime_proofs(*store, "p", "w", kStoredOnMain, 40);
  ASSERT_EQ(found.size(), 2U);
  EXPECT_EQ(found[0].id, "bad");  // newest first
  EXPECT_EQ(found[1].id, "ok");
  EXPECT_THAT(found[1].evidence_ref, Optional(MatchesRegex("pc-result-sha256:[0-9a-f]{64}")));
  // The stored reference is not the text "tool-use-7" but a digest form derived from the session
  // and that text, so the same inputs give the same reference.
  EXPECT_EQ(found[1].evidence_ref, canonical_result_reference("s1", "tool-use-7"));
  EXPECT_TRUE(found[1].corroborated);
  // A limit of 0 and a blank project key give an empty list, where an insert with a blank key
  // reports an error.
  EXPECT_THAT(query_runtime_proofs(*store, "p", "w", kStoredOnMain, 0), IsEmpty());
  EXPECT_THAT(query_runtime_proofs(*store, " ", "w", kStoredOnMain, 40), IsEmpty());
}

TEST_F(VerificationStoreTest, AProofMatchesOnlyItsExactVersion) {
  // This is the version of a folder without git: it has no branch or commit, and the workspace
  // generation alone identifies it.
  const CheckoutVersion workspace_only{.is_git = false, .workspace_generation = 7};
  ASSERT_TRUE(insert_runtime_proof(*store, stored_proof("git"), "p", "w", kStoredOnMain).has_value());
  ASSERT_TRUE(insert_runtime_proof(*store, stored_proof("plain"), "p", "w", workspace_only).has_value());
  CheckoutVersion detached = kStoredOnMain;
  // A detached checkout is on no branch, so the branch is cleared together with setting the flag.
  detached.branch.reset();
  detached.detached = true;
  CheckoutVersion other_branch = kStoredOnMain;
  other_branch.branch = "dev";
  CheckoutVersion later = kStoredOnMain;
  later.dirty_generation = 4;
  CheckoutVersion other_generation = kStoredOnMain;
  other_generation.workspace_generation = 8;
  // Both stored proofs share project, workspace and workspace generation, yet each version finds
  // only its own. The last row shows that a proof stored for "w" is not found under the empty
  // workspace key.
  const struct {
    const char* name;
    std::string workspace;
    CheckoutVersion version;
    std::vector<std::string> ids;
  } cases[] = {
      {"same version", "w", kStoredOnMain, {"git"}},
      {"detached", "w", detached, {}},
      {"other branch", "w", other_branch, {}},
      {"one dirty generation later", "w", later, {}},
      {"other workspace generation", "w", other_generation, {}},
      {"workspace form", "w", workspace_only, {"plain"}},
      {"project-wide key", "", kStoredOnMain, {}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> ids;
    for (const auto& found : query_runtime_proofs(*store, "p", c.workspace, c.version, 40)) ids.push_back(found.id);
    EXPECT_EQ(ids, c.ids) << c.name;
  }
  // A second insert under the same id replaces the row.
  ASSERT_TRUE(insert_runtime_proof(*store, stored_proof("git", "failed"), "p", "w", kStoredOnMain).has_value());
  const auto replaced = query_runtime_proofs(*store, "p", "w", kStoredOnMain, 40);
  // One row with the outcome "failed" shows that the earlier pass was replaced and not kept beside
  // the new result.
  ASSERT_EQ(replaced.size(), 1U);
  EXPECT_EQ(replaced[0].outcome, "failed");
}

TEST(RuntimeEvidence, DerivedReferencesAreStableAndBounded) {
  const std::string given = "pc-result-sha256:" + std::string(64, 'A');
  // A reference that already has the derived form is not hashed again. It is only trimmed, and its
  // upper-case digits stay as they are.
  EXPECT_EQ(canonical_result_reference("s", "  " + given + " "), given);
  // Session and reference are trimmed before the derivation, so blanks around them do not change
  // the result.
  EXPECT_EQ(canonical_result_reference("s", "ref"), canonical_result_reference(" s ", " ref "));
  EXPECT_NE(canonical_result_reference("s", "ref"), canonical_result_reference("t", "ref"));
  EXPECT_EQ(canonical_result_reference(" ", "ref"), std::nullopt);
  // A reference may have up to 200 characters: 201 give no result, 200 do. A blank session gives
  // none either.
  EXPECT_EQ(canonical_result_reference("s", std::string(201, 'x')), std::nullopt);
  EXPECT_NE(canonical_result_reference("s", std::string(200, 'x')), std::nullopt);
}

}  // namespace
}  // namespace qz::project_context
