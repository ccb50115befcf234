/*
 * Runs the whole seeding of a project vault on a real git repository with a fake model provider. A
 * run collects existing rules and bugfix hotspots, writes landmine notes, asks the model for a
 * manifest or falls back to a template, and indexes the result. The tests check the report, the
 * manifest file and the number of requests sent, and repeat runs to show what an existing manifest
 * changes.
 */
#include "recall/seed/seed_run.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/json/codec.hpp"
#include "model_client/provider_test_fixture.hpp"
#include "recall/llm_client/http_model_client.hpp"
#include "support/git_repo.hpp"
#include "support/session_database.hpp"
#include "support/text_file.hpp"

namespace qz::recall {
namespace {

namespace stdfs = std::filesystem;
using qz::testing::ProviderAnswer;
using qz::testing::read_text_file;
using ::testing::HasSubstr;

class SeedRunTest : public model_client::testing::ProviderFixture {
 protected:
  SeedRunTest() {
    repo.write("README.md", "## Conventions\nsmall commits\n");
    // Two of the three subjects count as fixes, which makes src/io.rs a hotspot. The subject
    // doubles as the file content, so every commit really changes the file.
    for (const char* subject : {"Fix: one", "revert: two", "three"}) {
      repo.commit_file("src/io.rs", subject, subject);
    }
  }
  Result<ForceSeedResult, std::string> seed(std::string key) {
    SeedServices services{.load_settings = [key] {
                            settings::AppSettings settings;
                            settings.recall.harvester_provider = "google";
                            settings.recall.harvester_model = "gemini-x";
                            // The provider is called "google" but its key is stored under
                            // "gemini", so seeding has to map one name to the other. An empty key
                            // leaves the entry out altogether.
                            if (!key.empty()) settings.api_keys["gemini"] = key;
                            return Result<settings::AppSettings, std::string>(settings);
                          },
                          .model = make_recall_model_client()};
    return run(seed_recall_vault(*db.database(), repo.path().string(), std::move(services)));
  }
  std::string manifest() const { return read_text_file(repo.path() / ".recall/MANIFEST.md"); }

  qz::testing::SessionDatabase db;
  qz::testing::GitRepo repo;
};

TEST_F(SeedRunTest, TheModelWritesTheManifestOnceAndRunsAgainWriteNothing) {
  serve(ProviderAnswer::json(200, R"({"candidates":[{"content":{"parts":[{"text":"```markdown\n# Rust service\n```"}]}}]})"));
  auto first = seed("k-1");
  ASSERT_TRUE(first.has_value()) << first.error();
  EXPECT_EQ(first->report.manifest_outcome, "llm-written");
  EXPECT_EQ(first->report.seeded_hotspot_landmines, 1U);
  EXPECT_EQ(first->report.notes_indexed, 1U);
  ASSERT_TRUE(first->status.has_value());
  EXPECT_EQ(first->status->note_count, 1);
  // The code fence around the model's reply must be gone from the stored file.
  EXPECT_EQ(manifest(), "# Rust service");
  ASSERT_EQ(fake().requests().size(), 1U);
  EXPECT_EQ(fake().requests()[0].header("x-goog-api-key"), "k-1");
  // The request body is JSON, so its line breaks appear as a backslash and an n, hence the doubled
  // backslashes.
  EXPECT_THAT(fake().requests()[0].body,
              HasSubstr("## Existing rules / conventions / pitfalls\\n\\n--- from README.md ---\\n\\n## Conventions"
                        "\\nsmall commits\\n\\n\\n\\n## Seeded landmines\\n\\n- Recurring bugfixes on `src/io.rs`\\n"));

  auto second = seed("k-1");
  ASSERT_TRUE(second.has_value()) << second.error();
  // The counts of new items drop to zero, while notes_indexed stays 1 because the reindex counts
  // the note already there. The text stops before the elapsed time, which varies from run to run.
  const std::string zeros =
      R"({"ingest_existing_memory_files":0,"ingest_adrs":0,"seeded_hotspot_landmines":0,)"
      R"("seeded_cochange_patterns":0,"manifest_outcome":"already-exists","notes_indexed":1,"elapsed_ms":)";
  EXPECT_EQ(json::encode_text(second->report).substr(0, zeros.size()), zeros);
  EXPECT_EQ(fake().requests().size(), 1U);
}

TEST_F(SeedRunTest, WithoutAKeyOrAnAnswerTheTemplateIsWritten) {
  serve(ProviderAnswer::json(500, R"({"error":{"message":"down"}})"));
  ASSERT_EQ(seed("")->report.manifest_outcome, "fallback-written");
  EXPECT_TRUE(fake().requests().empty());
  const std::string expected =
      "# Project manifest\n\n_Auto-seeded by Dozuvi (LLM unavailable, deterministic fallback). Edit by hand to "
      "refine; the Harvester will pick up edits on the next reindex._\n\n## Conventions (from README / CLAUDE.md)\n\n"
      "--- from README.md ---\n\n## Conventions\nsmall commits\n\n## Landmines\n\n- Recurring bugfixes on `src/io.rs`\n";
  EXPECT_EQ(manifest(), expected);

  // An existing manifest would end the run as "already-exists" without asking the model, so it has
  // to go first. This time the request is sent and the 500 answer leads to the same template.
  stdfs::remove(repo.path() / ".recall/MANIFEST.md");
  EXPECT_EQ(seed("k-1")->report.manifest_outcome, "fallback-written");
  EXPECT_EQ(fake().requests().size(), 1U);
  // The landmine is still listed although its note dates from the first run, so the list cannot
  // depend on newly written notes alone.
  EXPECT_EQ(manifest(), expected);
}

TEST_F(SeedRunTest, NothingToSayIsSkippedAndAMissingProjectIsRefused) {
  qz::testing::ScopedTempDir empty;
  SeedServices services;
  // The services are left at their defaults, and the folder has neither rules nor history. A
  // missing project is a refusal, whereas an empty one succeeds with "skipped".
  auto skipped = run(seed_recall_vault(*db.database(), empty.path().string(), services));
  ASSERT_TRUE(skipped.has_value()) << skipped.error();
  EXPECT_EQ(skipped->report.manifest_outcome, "skipped");
  EXPECT_FALSE(stdfs::exists(empty.path() / ".recall/MANIFEST.md"));
  const std::string missing = (empty.path() / "missing").string();
  EXPECT_EQ(run(seed_recall_vault(*db.database(), missing, services)).error(), "project path does not exist: " + missing);
}

}  // namespace
}  // namespace qz::recall
