/*
 * Exercises the enrichment of one prompt, from opening the vault to the text that is sent, with a
 * fake vault and a scripted model. A test fills the fake's gathered notes, manifest and journal or
 * sets its open error, queues replies where a model call is expected, and then calls enrich with a
 * mode. The result is the prompt alone or a brief followed by the prompt; the fake's recorded rows
 * and the captured logs show what happened on the way.
 */
#include "recall/enricher/recall_enrichment.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/log/capture_logs.hpp"
#include "core/runtime/runtime.hpp"
#include "fakes/recall_fakes.hpp"
#include "support/block_on.hpp"

namespace qz::recall {
namespace {

using log::Level;
using log::testing::CaptureLogs;

constexpr const char* kPrompt = "tidy src/cache.ts";

// The rank decides the role: 0 makes a landmine that needs no model, 3 a note the model has to
// judge.
RecallCandidate note(std::string key, std::uint8_t rank) {
  return {.note_id = 0, .reason_rank = rank, .reason_detail = "src/cache.ts", .note_key = std::move(key),
          .note_type = "pitfall", .trust = "high", .title = "t", .file_path = {}, .last_verified = {}};
}

class RecallEnrichmentTest : public ::testing::Test {
 protected:
  // Recall is enabled on every call, so the mode is what varies. The fixture keeps its own hold on
  // the vault and the model, so a test can look at them after the call returns.
  std::string enrich(settings::RecallMode mode) {
    settings::RecallConfig config;
    config.enabled = true;
    config.mode = mode;
    RecallModelAccess access{.client = model_, .provider = "google", .api_key = "", .pricing = {}};
    return qz::testing::block_on(runtime_->executor(),
                                 enrich_prompt_with_recall(vault_, config, access, "/p", kPrompt, "s1"));
  }

  std::unique_ptr<rt::Runtime> runtime_ = rt::Runtime::start(1);
  std::shared_ptr<qz::testing::FakeRecallVault> vault_ = std::make_shared<qz::testing::FakeRecallVault>();
  std::shared_ptr<qz::testing::ScriptedRecallModel> model_ = std::make_shared<qz::testing::ScriptedRecallModel>();
};

TEST_F(RecallEnrichmentTest, ModeOffLeavesTheVaultUntouched) {
  EXPECT_EQ(enrich(settings::RecallMode::kOff), kPrompt);
  // The unchanged prompt alone would not prove this, since an empty vault gives the same text.
  EXPECT_FALSE(vault_->touched());
}

// The enrichment log shows that recall ran even when it had nothing to add.
TEST_F(RecallEnrichmentTest, NoCandidatesAndNoManifestStillWriteARow) {
  EXPECT_EQ(enrich(settings::RecallMode::kSuggested), kPrompt);
  EXPECT_EQ(vault_->folder(), std::filesystem::path("/p/.recall"));
  ASSERT_EQ(vault_->records().size(), 1U);
  EXPECT_TRUE(vault_->records()[0].notes_injected.empty());
  EXPECT_FALSE(vault_->records()[0].model_used.has_value());
  EXPECT_TRUE(model_->requests().empty());
}

// Without a note to inject, the vault's manifest still makes a brief, and
// today's journal goes in it.
TEST_F(RecallEnrichmentTest, AManifestWithoutNotesBringsTheJournalAlong) {
  // Neither text ends in a line break: the brief puts one between them and a blank line before the
  // prompt.
  vault_->gathered.manifest = "# Manifest";
  vault_->gathered.journal = "## Journal — today";
  EXPECT_EQ(enrich(settings::RecallMode::kSuggested),
            std::string("<!-- RECALL BRIEF (auto-injected; project memory) -->\n# Manifest\n## Journal — today\n\n") +
                kPrompt);
  EXPECT_TRUE(model_->requests().empty());
}

TEST_F(RecallEnrichmentTest, OnlyLandminesGiveABriefWithoutAModelCall) {
  vault_->gathered.candidates = {note("n1", 0)};
  // Enforced mode still gives a brief here, because nothing is left for the model to judge and so
  // no model failure can arise.
  EXPECT_EQ(enrich(settings::RecallMode::kEnforced),
            std::string("<!-- RECALL BRIEF (auto-injected; project memory) -->\n[landmine] n1\n\n") + kPrompt);
  EXPECT_TRUE(model_->requests().empty());
  ASSERT_EQ(vault_->records().size(), 1U);
  EXPECT_EQ(vault_->records()[0].notes_injected, std::vector<std::string>{"n1"});
}

// Suggested mode falls back to every gathered note; enforced mode sends no brief.
TEST_F(RecallEnrichmentTest, TwoMalformedRepliesDependOnTheMode) {
  // n1 is mandatory and n2 goes to the model, so each enrich call below uses up two replies, the
  // first and its retry.
  vault_->gathered.candidates = {note("n1", 0), note("n2", 3)};
  {
    CaptureLogs logs(Level::kWarn);
    model_->push_reply("nope");
    model_->push_reply("still nope");
    EXPECT_EQ(enrich(settings::RecallMode::kSuggested),
              std::string("<!-- RECALL BRIEF (auto-injected; project memory) -->\n[landmine] n1\n[where-to-look] n2\n\n") +
                  kPrompt);
    EXPECT_TRUE(logs.contains(
        Level::kWarn, "[recall.enrich] LLM smart-select failed; falling back to gather-only (config error: "
                      "smart-select failed after retry: json parse: "));
  }
  {
    // A fresh capture keeps messages from the suggested run out of the checks on the enforced one.
    CaptureLogs logs(Level::kWarn);
    model_->push_reply("nope");
    model_->push_reply("still nope");
    // Not even n1 is sent, though it needed no judgement.
    EXPECT_EQ(enrich(settings::RecallMode::kEnforced), kPrompt);
    EXPECT_TRUE(logs.contains(Level::kError, "[recall.enrich] LLM smart-select failed (Enforced): config error: "));
    EXPECT_TRUE(logs.contains(Level::kWarn, "; sending un-enriched"));
  }
}

TEST_F(RecallEnrichmentTest, AVaultThatCannotOpenSendsThePromptUnchanged) {
  CaptureLogs logs(Level::kWarn);
  vault_->open_error = "io error: denied";
  EXPECT_EQ(enrich(settings::RecallMode::kSuggested), kPrompt);
  EXPECT_TRUE(logs.contains(Level::kWarn, "[recall.enrich] vault open failed: io error: denied; sending un-enriched"));
}

}  // namespace
}  // namespace qz::recall
