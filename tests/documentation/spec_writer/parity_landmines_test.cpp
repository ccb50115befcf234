/*
 * Runs the task that turns failed parity checks into landmine notes under the project's `.recall`
 * folder, then the renderer that lists those notes for a spec's source paths. Each test queues the
 * task on its own io_context, where queued work waits for io.run(), so a stop can be placed
 * between the two. The task and the renderer meet in the database and the vault files, so both
 * must be given the same database and project path.
 */
#include "documentation/spec_writer/parity_landmines.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <filesystem>
#include <fstream>

#include "documentation/spec_writer/recovery_landmines.hpp"
#include "recall/index/note_ingest.hpp"
#include "recall/vault/vault_files.hpp"
#include "recall/vault/vault_rows.hpp"
#include "support/scoped_temp_dir.hpp"
#include "support/session_database.hpp"

namespace qz::documentation {
namespace {

using ::testing::HasSubstr;

class ParityLandminesTest : public ::testing::Test {
 protected:
  // Runs once the members below exist, so the settings are in the application data folder before a
  // test body starts a task.
  ParityLandminesTest() {
    std::ofstream(data.path() / "settings.json") << R"({"recall":{"enabled":true,"mode":"enforced"}})";
  }
  [[nodiscard]] ParityPair failed_pair(std::string action) const {
    // The two caller paths differ only in their blanks, so they show where paths are trimmed and
    // where they are kept as given.
    ActionParityRequest request{.action = std::move(action),
                                .caller_path = " ui/a.ts",
                                .caller_paths = {"ui/a.ts "},
                                .handler_path = "h/x.py",
                                .wire = std::nullopt};
    ActionParityResult result;
    result.action = request.action;
    result.status = "FAIL";
    result.detail = "handler path 'h/x.py' does not reference action '" + request.action + "'";
    return {.request = std::move(request), .result = std::move(result)};
  }

  // Order matters: `data_dir` reads `data.path()`, and destruction runs in reverse, so the folder
  // outlives the variable that points to it.
  qz::testing::ScopedTempDir data;
  qz::testing::ScopedEnv data_dir{"QUILLARBOR_APP_DATA_DIR", data.path().string()};
  qz::testing::ScopedTempDir project;
  qz::testing::SessionDatabase db;
};

TEST_F(ParityLandminesTest, TheExitStopsATaskBeforeItsNextNote) {
  boost::asio::io_context io;
  start_parity_landmine_task(io.get_executor(), {failed_pair("save")}, *db.database(), project.path().string());
  // No thread runs `io` yet, so the stop is in place before any queued step of the task.
  stop_parity_landmine_tasks();
  io.run();
  EXPECT_FALSE(std::filesystem::exists(project.path() / ".recall"));

  start_parity_landmine_task(io.get_executor(), {failed_pair("save")}, *db.database(), project.path().string());
  // A run() that ends for lack of work leaves the context stopped; without restart() the next
  // run() would return at once and write no note.
  io.restart();
  io.run();
  const auto note = project.path() / ".recall/notes/landmines/cross-system-action-save-has-no-handler.md";
  ASSERT_TRUE(std::filesystem::exists(note));
  const auto vault = project.path() / ".recall";
  const auto parsed = recall::read_vault_note(vault, note.lexically_relative(vault)).value();
  // Trimmed, both caller paths become `ui/a.ts` and are listed once, before the handler; the body
  // line below keeps each with its blanks.
  EXPECT_EQ(parsed.source_paths, (std::vector<std::string>{"ui/a.ts", "h/x.py"}));
  EXPECT_THAT(parsed.body, HasSubstr("Caller paths: ` ui/a.ts`, `ui/a.ts `; handler path: `h/x.py`."));
  ASSERT_EQ(parsed.prior_occurrences.size(), 1U);
  // Checks the length alone: 7 characters of `parity-` plus 14 plus 9 make 30.
  EXPECT_EQ(parsed.prior_occurrences[0].commit.size(), std::string("parity-").size() + 14 + 9);
}

TEST_F(ParityLandminesTest, RecoverySectionListsTheLandminesOnTheSpecPaths) {
  EXPECT_EQ(render_recovery_landmines(*db.database(), project.path().string(), {"h/x.py"}).value(), "");
  boost::asio::io_context io;
  start_parity_landmine_task(io.get_executor(), {failed_pair("save")}, *db.database(), project.path().string());
  io.run();
  const std::string section = render_recovery_landmines(*db.database(), project.path().string(), {"h/x.py"}).value();
  EXPECT_TRUE(section.starts_with(
      "## Dozuvi landmines covering this session's source paths\n\nRead these before synthesizing the prompt; they "
      "describe pitfalls the dev agent should not re-introduce.\n\n### [[cross-system-action-save-has-no-handler]] "
      "\u2014 Cross-system action `save` has no handler\n_trust: high_\n\n## What the parity check found"))
      << section;
  // Only the note files go; the database rows stay, so the heading and trust line still render,
  // with a placeholder for the body.
  std::filesystem::remove_all(project.path() / ".recall/notes");
  EXPECT_THAT(render_recovery_landmines(*db.database(), project.path().string(), {"h/x.py"}).value(),
              HasSubstr("_trust: high_\n\n(landmine body unavailable \u2014 see vault)\n\n"));
  // The landmine is still recorded here, but an empty path list selects nothing.
  EXPECT_EQ(render_recovery_landmines(*db.database(), project.path().string(), {}).value(), "");
}

}  // namespace
}  // namespace qz::documentation
