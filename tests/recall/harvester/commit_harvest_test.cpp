/*
 * Harvests commits from a temporary git repository into a vault in its .recall folder, with a
 * scripted model and a session database. A harvest asks the model about the head commit, then
 * creates a note, adds an occurrence to an existing one or supersedes one, and records a row; a
 * commit already harvested or opted out ends before the model is asked. The order of commits
 * inside a test matters, because later verdicts depend on the notes stored earlier.
 */
#include "recall/harvester/commit_harvest.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "fakes/recall_fakes.hpp"
#include "recall/harvester/harvest_records.hpp"
#include "recall/harvester/note_recurrence.hpp"
#include "recall/vault/vault_files.hpp"
#include "support/block_on.hpp"
#include "support/git_repo.hpp"
#include "support/io_thread.hpp"
#include "support/session_database.hpp"

namespace qz::recall {
namespace {

// A file that cannot be opened gives an empty string, so a missing journal shows up as a failed
// search in the test.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The arguments are pasted in unescaped, so they must hold no double quotes or backslashes. The
// default body names src/a.rs, the file the commits touch, and so is recorded as clean.
std::string reply(std::string_view title, std::string_view id, std::string_view body = "Touches `src/a.rs`.") {
  return "{\"title\":\"" + std::string(title) + "\",\"id_slug\":\"" + std::string(id) + "\",\"body\":\"" +
         std::string(body) + "\",\"tags\":[\"Retry\"]}";
}

class CommitHarvestTest : public ::testing::Test {
 protected:
  void SetUp() override {
    vault_ = ensure_directory_exists(repo_.path() / ".recall").value();
    harvester_ = std::make_shared<CommitHarvester>(CommitHarvester{
        .project_path = repo_.path().string(),
        .vault_root = vault_,
        .database = database_.database(),
        .recall = {},
        .model = RecallModelAccess{.client = model_, .provider = "google", .api_key = "k", .pricing = {}}});
  }

  std::string commit(const std::string& path, const std::string& content, const std::string& message) {
    repo_.commit_file(path, content, message);
    // git ends its output with a line break; the first 40 characters are the hash alone.
    return repo_.git_output("rev-parse HEAD").substr(0, 40);
  }
  Result<std::string, std::string> harvest(const std::string& head) {
    return testing::block_on(io_.executor(), harvest_head_commit(harvester_, head));
  }
  // Folds success and error into one string, so a test can check either outcome in a single
  // comparison.
  std::string label(const std::string& head) {
    auto done = harvest(head);
    if (!done.has_value()) return "error: " + done.error();
    return *done;
  }
  ParsedNote note_at(const std::string& relative) { return read_vault_note(vault_, relative).value(); }
  std::string rows() {
    // In SQL, NULL joined with || gives NULL, and group_concat skips NULLs, so without coalesce a
    // row that has no note or model would vanish from the text. The subquery sorts by id to list
    // the rows in harvest order.
    return database_.query_text(
        "SELECT group_concat(coalesce(fidelity_status,'-') || ':' || coalesce(n.note_id,'-') || ':' || "
        "coalesce(model_used,'-') || ':' || flagged_tokens, ' | ') FROM (SELECT * FROM recall_harvests ORDER BY id) h "
        "LEFT JOIN recall_notes n ON n.id = h.note_id");
  }

  testing::GitRepo repo_;
  testing::SessionDatabase database_;
  testing::IoThread io_;
  std::filesystem::path vault_;
  std::shared_ptr<testing::ScriptedRecallModel> model_ = std::make_shared<testing::ScriptedRecallModel>();
  std::shared_ptr<CommitHarvester> harvester_;
};

// Created, then the same HEAD again, a recurrence (same id), a supersession
// (a related title) and an unrelated note on the same file, which supersedes
// the most alike of the file's notes however little alike it is.
TEST_F(CommitHarvestTest, StoresEachVerdictWithItsJournalLineAndRow) {
  const std::string first = commit("src/a.rs", "one\n", "feat: retry");
  model_->push_reply(reply("Retry the upload with jitter", "retry-with-jitter"));
  EXPECT_EQ(label(first), "created");
  const ParsedNote created = note_at("notes/decisions/retry-with-jitter.md");
  EXPECT_EQ(created.tags, std::vector<std::string>{"retry"});
  EXPECT_EQ(created.trust, TrustLevel::kHigh);
  const std::string journal = read_file(vault_ / "journal" / (note_date_text(created.discovered) + ".md"));
  EXPECT_NE(journal.find("- `" + first.substr(0, 7) + "` — added: [[retry-with-jitter]] — Retry the upload with jitter"),
            std::string::npos);
  // The row holds a model name other than the one requested below: it comes with the reply.
  EXPECT_EQ(rows(), "clean:retry-with-jitter:fake-model:[]");
  EXPECT_EQ(model_->requests().size(), 1u);
  EXPECT_EQ(model_->requests()[0].model, "gemini-3.1-flash-lite");
  EXPECT_TRUE(model_->requests()[0].user_text.find("COMMIT MESSAGE:\nfeat: retry") != std::string::npos);

  EXPECT_EQ(label(first), "duplicate");
  EXPECT_EQ(model_->requests().size(), 1u);

  const std::string second = commit("src/a.rs", "two\n", "feat: retry again");
  // The id decides, not the title: a known id makes this a recurrence although the title shares no
  // word with the stored one.
  model_->push_reply(reply("Something else", "retry-with-jitter"));
  EXPECT_EQ(label(second), "recurrence");
  const ParsedNote recurred = note_at("notes/decisions/retry-with-jitter.md");
  ASSERT_EQ(recurred.prior_occurrences.size(), 1u);
  EXPECT_EQ(recurred.prior_occurrences[0].commit, second);
  EXPECT_EQ(recurred.prior_occurrences[0].location, "src/a.rs");

  const std::string third = commit("src/a.rs", "three\n", "feat: upload");
  // The titles share retry, the and upload out of six different words, a similarity of 0.5.
  // NotInTheDiff occurs nowhere in the commit, so the note is flagged and its trust drops to
  // medium.
  model_->push_reply(reply("Retry the upload once", "retry-once", "Mentions NotInTheDiff."));
  EXPECT_EQ(label(third), "superseded");
  EXPECT_EQ(note_at("notes/decisions/retry-with-jitter.md").status, NoteStatus::kSuperseded);
  const ParsedNote superseding = note_at("notes/decisions/retry-once.md");
  EXPECT_EQ(superseding.links, std::vector<std::string>{"[[retry-with-jitter]]"});
  EXPECT_EQ(superseding.trust, TrustLevel::kMedium);

  const std::string fourth = commit("src/a.rs", "four\n", "feat: colours");
  // This title has six words and "Retry the upload once" has four, with one in common: 1 / (6 + 4
  // - 1) = 1/9. Against the five words of the first title it is 1 / (6 + 5 - 1) = 1/10.
  model_->push_reply(reply("Palette constants for the dark theme", "palette"));
  EXPECT_EQ(label(fourth), "superseded");
  // "the" makes it a little more alike to "Retry the upload once" (1/9) than to the first title (1/10).
  EXPECT_EQ(note_at("notes/decisions/retry-once.md").status, NoteStatus::kSuperseded);
  EXPECT_EQ(note_at("notes/decisions/palette.md").links, std::vector<std::string>{"[[retry-once]]"});
  // Four rows for five looks: the duplicate added none, and the recurrence points to the note it
  // was added to.
  EXPECT_EQ(rows(),
            "clean:retry-with-jitter:fake-model:[] | clean:retry-with-jitter:fake-model:[] | "
            "flagged:retry-once:fake-model:[\"notinthediff\"] | clean:palette:fake-model:[]");
}

// A failed harvest leaves no row: the next look asks the model again.
TEST_F(CommitHarvestTest, SkipsAreLoggedAndAFailureIsRetriedAtTheNextLook) {
  const std::string opted_out = commit("src/a.rs", "one\n", "chore: tidy\n\n[no-recall]");
  EXPECT_EQ(label(opted_out), "no-recall-marker");
  EXPECT_EQ(rows(), "no-recall-marker:-:-:[]");
  EXPECT_TRUE(model_->requests().empty());

  const std::string head = commit("src/a.rs", "two\n", "feat: b");
  // One bad reply fails the harvest at once; there is no second call within the same look.
  model_->push_reply("not json");
  EXPECT_TRUE(label(head).starts_with("error: config error: harvester LLM returned malformed JSON: "));
  EXPECT_EQ(rows(), "no-recall-marker:-:-:[]");
  model_->push_reply(reply("Second try", "second-try"));
  EXPECT_EQ(label(head), "created");
  EXPECT_EQ(model_->requests().size(), 2u);
}

TEST(NoteSimilarity, WordSetsAndTheirOverlap) {
  EXPECT_EQ(note_similarity_tokens("Fix in UI: the Retry-retry loop"),
            (std::set<std::string>{"fix", "the", "retry", "loop"}));
  // Length counts in bytes: the first word is two characters but three bytes and stays, while ab
  // has two bytes and is dropped.
  EXPECT_EQ(note_similarity_tokens("é1 ab"), std::set<std::string>{"é1"});
  // Two shared words out of four different ones, 2 / 4.
  EXPECT_DOUBLE_EQ(title_similarity("retry upload jitter", "retry upload once"), 0.5);
  EXPECT_DOUBLE_EQ(title_similarity("", "retry"), 0.0);
}

}  // namespace
}  // namespace qz::recall
