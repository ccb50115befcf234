/*
 * Runs the recall commands by name against a real command table and compares the JSON text they
 * return, so wording, key order and null handling are pinned as a caller sees them. The fixture
 * builds a database, a temporary project folder and an application handle, registers the recall
 * service and a recording opener as managed state, and each command test then reads its results
 * from the answer, the disk or the recorder. A separate test goes below the commands to the vault
 * rows, where concurrent opens and timestamp text are checked.
 */
#include "commands/recall/recall_subsystem.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "commands/lifecycle/command_driver.hpp"
#include "core/json/writer.hpp"
#include "platform/opener/opener.hpp"
#include "core/time/time_text.hpp"
#include "recall/enricher/indexed_recall_vault.hpp"
#include "recall/recall_service.hpp"
#include "recall/vault/vault_rows.hpp"
#include "support/scoped_temp_dir.hpp"
#include "support/session_database.hpp"
#include "support/text_file.hpp"

namespace qz::commands {
namespace {

using command_testing::run_command;
using ::testing::HasSubstr;

class RecordingOpener final : public opener::Opener {
 public:
  // Accepted and dropped, so a URL sent here leaves no entry in opened; the same holds for
  // reveal_path.
  Result<void, opener::OpenerError> open_url(std::string_view) override { return {}; }
  Result<void, opener::OpenerError> open_path(const std::filesystem::path& path) override {
    opened.push_back(path.string());
    return {};
  }
  // The co_return makes this a coroutine, as the awaitable return type requires; a plain return of
  // the result would not compile.
  boost::asio::awaitable<Result<void, opener::OpenerError>> reveal_path(std::filesystem::path) override {
    co_return Result<void, opener::OpenerError>{};
  }
  std::vector<std::string> opened;
};

class RecallCommandsTest : public ::testing::Test {
 protected:
  // The body runs after the default member initialisers, so the service and the opener declared
  // further down already exist here.
  RecallCommandsTest() {
    command_testing::bind_subsystem(table, subsystems::recall_subsystem());
    app.state().manage(recall_service);
    // Managed state is fetched by type, so the recorder is registered under the interface type.
    // Without the conversion it would be filed as a RecordingOpener, which code asking for an
    // Opener does not name.
    app.state().manage(std::shared_ptr<opener::Opener>(opener));
  }
  std::string call(std::string_view name, const std::filesystem::path& project) {
    // The path goes through the JSON writer rather than being pasted in, so backslashes or quotes
    // in a temporary path stay valid JSON.
    auto outcome =
        run_command(table, app, name, R"({"projectPath":)" + json::to_string(json::Value(project.string())) + "}");
    // Success and failure share one string with a prefix, so a single comparison checks both the
    // outcome and its content. The error is a JSON value as well, which is why expected messages
    // carry quotes.
    return outcome.has_value() ? "ok " + json::to_string(*outcome) : "err " + json::to_string(outcome.error());
  }

  // Must stay above recall_service: members are initialised in declaration order, and that
  // initialiser dereferences db.database(). Destruction runs in reverse, so the fixture drops its
  // service pointer before the database goes.
  qz::testing::SessionDatabase db;
  qz::testing::ScopedTempDir project;
  ipc::CommandTable table;
  shell::ApplicationHandle app;
  std::shared_ptr<recall::RecallService> recall_service = std::make_shared<recall::RecallService>(*db.database());
  std::shared_ptr<RecordingOpener> opener = std::make_shared<RecordingOpener>();
};

// The order of calls is the point. Health and open are asked before any status call on the
// existing folder, to show that they leave no .recall directory behind; the status call that
// follows is the one that creates it.
TEST_F(RecallCommandsTest, StatusRegistersAnExistingFolderOnly) {
  const auto missing = project.path() / "missing";
  EXPECT_EQ(call("recall_status", missing), R"(ok {"registered":false,"status":null})");
  EXPECT_FALSE(std::filesystem::exists(missing));
  EXPECT_EQ(call("recall_get_health", project.path()),
            R"(ok {"noteCount":0,"noteCountsByType":[],"harvestsTotal":0,"lastIndexedAt":null,"vaultPath":null})");
  EXPECT_EQ(call("recall_open_vault", project.path()), "err \"no .recall directory at " + project.path().string() + "\"");
  EXPECT_FALSE(std::filesystem::exists(project.path() / ".recall"));

  const std::string vault = (project.path() / ".recall").string();
  const std::string status = call("recall_status", project.path());
  EXPECT_THAT(status, HasSubstr(R"(ok {"registered":true,"status":{"vault_id":)"));
  EXPECT_THAT(status, HasSubstr(R"("is_meta":false,"note_count":0,"last_indexed_at":null}})"));
  EXPECT_TRUE(std::filesystem::is_directory(vault));
  // A repeated status must return identical text, vault_id included, so asking again neither
  // registers a second vault nor changes the first.
  EXPECT_EQ(call("recall_status", project.path()), status);
  EXPECT_THAT(call("recall_get_health", project.path()), HasSubstr(R"("vaultPath":")" + vault + "\"}"));
  EXPECT_EQ(call("recall_open_vault", project.path()), "ok null");
  // Exactly one path is expected, so the earlier refused recall_open_vault call must not have
  // reached the opener.
  EXPECT_EQ(opener->opened, std::vector<std::string>{vault});
}

// The link target is an existing directory, so a check that merely follows the path would accept
// it. The command has to notice that .recall itself is a link.
TEST_F(RecallCommandsTest, ALinkedRecallFolderIsRefused) {
  qz::testing::ScopedTempDir elsewhere;
  std::filesystem::create_directory_symlink(elsewhere.path(), project.path() / ".recall");
  EXPECT_THAT(call("recall_status", project.path()), HasSubstr(R"(err "io error: )"));
}

TEST_F(RecallCommandsTest, DecisionNotesAndReindex) {
  // Returns the command's boolean as text. The body is fixed because the cases differ only in the
  // title.
  const auto decision = [&](std::string_view title) {
    auto outcome = run_command(table, app, "recall_write_decision_note",
                               R"({"projectPath":)" + json::to_string(json::Value(project.path().string())) +
                                   R"(,"title":)" + json::to_string(json::Value(std::string(title))) +
                                   R"(,"body":"Why we chose it."})");
    return outcome.has_value() ? "ok " + json::to_string(*outcome) : "err " + json::to_string(outcome.error());
  };
  const auto missing = project.path() / "missing";
  // Unlike recall_status, which answers registered:false for a missing folder, reindexing one is
  // an error.
  EXPECT_EQ(call("recall_reindex", missing), "err \"project path does not exist: " + missing.string() + "\"");
  // No status call comes first, so reindexing has to cope with a project that has not been
  // registered yet.
  EXPECT_THAT(call("recall_reindex", project.path()), HasSubstr(R"(ok {"notesIndexed":0,"partialParses":0,)"));

  // A blank title succeeds with true and a usable one with false. The later count of 2 is made up
  // of the decision note and retry.md, so the blank title left no indexed note.
  EXPECT_EQ(decision("  "), "ok true");
  EXPECT_EQ(decision("First feature"), "ok false");
  // The file name is derived from the title: "First feature" becomes first-feature, with decision-
  // in front. The same slug returns in the trust line and in the tags.
  const auto note = project.path() / ".recall/notes/decisions/decision-first-feature.md";
  EXPECT_THAT(qz::testing::read_text_file(note),
              HasSubstr("trust: seeded:first-feature\n"
                        "discovered: "));
  EXPECT_THAT(qz::testing::read_text_file(note),
              HasSubstr("tags: [seed, seeded:first-feature, decision]\n---\n\n# First feature\n\nWhy we chose it.\n"));

  // Written straight to disk, past the commands, so the next reindex has to find it by reading the
  // folder.
  qz::testing::write_text_file(project.path() / ".recall/notes/landmines/retry.md",
                               "---\nid: retry\ntype: landmine\ntrust: high\ndiscovered: 2025-03-07\n"
                               "source_paths: [src/a.rs]\n---\n# Retries storm\n");
  const std::string reindexed = call("recall_reindex", project.path());
  EXPECT_THAT(reindexed, HasSubstr(R"(ok {"notesIndexed":2,"partialParses":0,"status":{"vault_id":)"));
  EXPECT_THAT(reindexed, HasSubstr(R"("note_count":2,"last_indexed_at":")"));
}

TEST_F(RecallCommandsTest, ForceSeedWithoutAKeyWritesTheTemplate) {
  qz::testing::ScopedTempDir data;
  // Points the settings lookup at an empty directory, so a key configured on the machine running
  // the test cannot turn the fallback into a real model call.
  qz::testing::ScopedEnv data_dir("QUILLARBOR_APP_DATA_DIR", data.path().string());
  qz::testing::write_text_file(project.path() / "CLAUDE.md", "## Rules\nno force pushes\n");
  const std::string first = call("recall_force_seed", project.path());
  EXPECT_THAT(first, HasSubstr(R"("manifest_outcome":"fallback-written","notes_indexed":0,)"));
  EXPECT_THAT(first, HasSubstr(R"("status":{"vault_id":)"));
  // The whole file is compared, so the template text is fixed to the byte. CLAUDE.md is copied
  // with its own final newline and one more follows, which gives the blank line at the end.
  EXPECT_EQ(qz::testing::read_text_file(project.path() / ".recall/MANIFEST.md"),
            "# Project manifest\n\n_Auto-seeded by Dozuvi (LLM unavailable, deterministic fallback). Edit by hand to "
            "refine; the Harvester will pick up edits on the next reindex._\n\n## Conventions (from README / "
            "CLAUDE.md)\n\n--- from CLAUDE.md ---\n\n## Rules\nno force pushes\n\n");
  // A second forced seed reports the existing manifest instead of writing the template again.
  EXPECT_THAT(call("recall_force_seed", project.path()), HasSubstr(R"("manifest_outcome":"already-exists")"));
  const auto missing = project.path() / "missing";
  EXPECT_EQ(call("recall_force_seed", missing), "err \"project path does not exist: " + missing.string() + "\"");
}

TEST_F(RecallCommandsTest, EnrichmentsNewestFirstWithTheLimitClamped) {
  for (const char* prompt : {"first", "second"}) {
    recall::log_recall_enrichment(*db.database(), recall::RecallEnrichmentRecord{.project_path = project.path().string(),
                                                                                 .session_id = "s",
                                                                                 .prompt = prompt,
                                                                                 .notes_injected = {"a"},
                                                                                 .brief_tokens = 3,
                                                                                 .model_used = "m",
                                                                                 .cost_usd = 0.5});
  }
  // The limit is raw JSON text that brings its own leading comma, so an empty string leaves the
  // key out altogether and exercises the default.
  const auto list = [&](std::string_view limit) {
    auto outcome = run_command(table, app, "recall_get_enrichments",
                               R"({"projectPath":)" + json::to_string(json::Value(project.path().string())) +
                                   std::string(limit) + "}");
    return outcome.has_value() ? json::to_string(*outcome) : "err " + json::to_string(outcome.error());
  };
  const std::string both = list("");
  // The pattern runs from the end of one record into the start of the next, so it proves that
  // "second" is followed by another row. notesInjectedJson is a string holding JSON, hence the
  // escaped quotes.
  EXPECT_THAT(both, HasSubstr(R"(","promptSummary":"second","notesInjectedJson":"[\"a\"]","briefTokens":3,)"
                              R"("modelUsed":"m","costUsd":0.5},{"occurredAt":")"));
  // A limit of 0 is raised to 1 rather than returning nothing: the newest row, "second", remains
  // and "first" is cut.
  EXPECT_THAT(list(R"(,"limit":0)"), ::testing::Not(HasSubstr("first")));
  EXPECT_THAT(list(R"(,"limit":0)"), HasSubstr("second"));

  // Inserted with SQL to control the timestamps. With limit 0 clamped to 1 the later row, def,
  // must win, and its NULL and unset columns must come out as JSON null.
  db.sql("INSERT INTO recall_harvests (project_path, commit_hash, occurred_at, fidelity_status) VALUES ('" +
         project.path().string() + "', 'abc', '2026-01-01T00:00:00+00:00', 'clean'), ('" + project.path().string() +
         "', 'def', '2026-01-02T00:00:00+00:00', NULL)");
  auto harvests = run_command(table, app, "recall_get_harvests",
                              R"({"projectPath":)" + json::to_string(json::Value(project.path().string())) +
                                  R"(,"limit":0})");
  ASSERT_TRUE(harvests.has_value());
  EXPECT_EQ(json::to_string(*harvests), R"([{"occurredAt":"2026-01-02T00:00:00+00:00","commitHash":"def",)"
                                        R"("fidelityStatus":null,"noteSlug":null,"modelUsed":null,"costUsd":null}])");
}

// Eight threads open the same project with eight different vault paths and must all get one row
// id. The meta flag is part of the identity, so the same project opened with true gets another
// row.
TEST(RecallVaultRowsTest, RacingOpenersShareOneRowAndMetaIsSeparate) {
  qz::testing::SessionDatabase db;
  std::vector<std::int64_t> ids(8, 0);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    // The index is captured by value because the loop changes it while threads run. Each thread
    // writes its own element, so the vector needs no lock, and it is read after the joins.
    threads.emplace_back([&, i] {
      ids[i] = recall::open_recall_vault_row(*db.database(), "/p", "/p/.recall" + std::to_string(i), false).value();
    });
  }
  for (auto& thread : threads) thread.join();
  for (const auto id : ids) EXPECT_EQ(id, ids[0]);
  const auto meta = recall::open_recall_vault_row(*db.database(), "/p", "/meta", true).value();
  EXPECT_NE(meta, ids[0]);
  EXPECT_EQ(recall::find_recall_vault_id(*db.database(), "/q", false).value(), std::nullopt);
  time::ManualClock clock{*time::parse_rfc3339("2025-03-07T09:15:02.4832157Z")};
  ASSERT_TRUE(recall::mark_recall_vault_indexed(*db.database(), ids[0], clock).has_value());
  // Marking an id that has no row still counts as success, so callers cannot use the result to
  // learn whether the vault exists.
  ASSERT_TRUE(recall::mark_recall_vault_indexed(*db.database(), 999, clock).has_value());
  const auto status = recall::get_recall_vault_status(*db.database(), "/p").value();
  ASSERT_TRUE(status.has_value());
  // Seven fractional digits are padded to nine: .4832157 becomes .483215700, and Z is written as
  // +00:00. The last expectation shows that a whole second gets no fraction at all.
  EXPECT_EQ(status->last_indexed_at, "2025-03-07T09:15:02.483215700+00:00");
  // Which thread's path was stored depends on the race, so the digit at the end is left out and
  // just the ten shared characters are compared.
  EXPECT_EQ(status->vault_path.substr(0, 10), "/p/.recall");
  EXPECT_EQ(recall::recall_timestamp(time::ManualClock{*time::parse_rfc3339("2025-03-07T09:15:02Z")}),
            "2025-03-07T09:15:02+00:00");
}

}  // namespace
}  // namespace qz::commands
