/*
 * Checks `validate_integration_capability`, which compares the run id, revision, session and paths
 * a caller holds with the live rows of a database. The fixture creates real folders, one session
 * and three runs at revision 3; each test then presents a capability and, where needed, changes
 * the rows first. The tests walk through the order of the rules: the supplied revision, the stored
 * run, the ownership of the worktree, and last the revision again, since a writer may have changed
 * it meanwhile.
 */
#include "merge_integration/supervised_capability_check.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "core/app_error.hpp"
#include "storage/connection.hpp"
#include "storage/database.hpp"
#include "support/result_matchers.hpp"
#include "support/scoped_temp_dir.hpp"
#include "support/temporary_main_database.hpp"

namespace qz::merge_integration {
namespace {

using qz::testing::HasError;
using qz::testing::IsOk;

class SupervisedCapabilityCheckTest : public ::testing::Test {
 protected:
  SupervisedCapabilityCheckTest() {
    // The folders must exist before any run is inserted: `key` resolves a path on disk and falls
    // back to the unresolved text when it is missing, which would give a different key wherever
    // the temporary folder lies behind a symbolic link.
    std::filesystem::create_directories(worktree_);
    std::filesystem::create_directories(project_);
    sql("INSERT INTO sessions (id, name, project_path, isolation, worktree_path, branch, created_at) VALUES ('s1', "
        "'n', '" + project_.string() + "', 'worktree', '" + worktree_.string() + "', 'qz/feature', 'c')");
    insert_run("mi1", "s1", "active", worktree_.string());
    insert_run("mi2", "s1", "cancelled", worktree_.string());
    // Its own project key: one active run per project and branch.
    insert_run("mi3", "s3", "active", (dir_.path() / "gone").string(), dir_.path() / "gone-project");
  }

  // Returns void because gtest's fatal assertions need that, which also lets the constructor use
  // it. A failed `ASSERT_THAT` leaves this helper only; the caller goes on.
  void sql(const std::string& statement) {
    auto done = database_->with_connection([&](storage::Connection& connection) -> Result<void> {
      if (auto done = connection.execute_batch(statement); !done.has_value()) {
        return fail(AppError::database(done.error().message));
      }
      return {};
    });
    ASSERT_THAT(done, IsOk());
  }

  // The run is stored at revision 3, the number the tests present as current. An empty
  // `project_key_folder` means the shared project; only the key column follows that argument,
  // while `project_path` is the same for each run.
  void insert_run(const std::string& id, const std::string& session, const std::string& status,
                  const std::string& worktree, const std::filesystem::path& project_key_folder = {}) {
    sql("INSERT INTO merge_integration_runs (run_id, schema_version, revision, source_session_id, current_session_id, "
        "project_path, project_path_key, source_worktree_path, source_worktree_key, source_branch, base_branch, "
        "intent, status, payload_json, created_at, updated_at) VALUES ('" +
        id + "', 1, 3, '" + session + "', '" + session + "', '" + project_.string() + "', '" +
        key(project_key_folder.empty() ? project_ : project_key_folder) + "', '" + worktree + "', '" + key(worktree) +
        "', 'qz/feature', 'main', 'finish_branch', '" + status + "', '{}', 't', 't')");
  }

  // The stored key of a folder: its resolved path (the folder itself when it is gone).
  static std::string key(const std::filesystem::path& path) {
    // The overload with an error code reports a missing path instead of throwing, which mi3 relies
    // on for its absent folders.
    std::error_code error;
    auto resolved = std::filesystem::canonical(path, error);
    return error ? path.string() : resolved.string();
  }

  // Fills project and branch with the values `insert_run` stores, so a test varies only the run,
  // revision, worktree and session.
  MergeIntegrationMutationCapability capability(const std::string& run_id, std::int64_t revision,
                                                const std::filesystem::path& worktree, std::string session = "s1") {
    return {run_id, revision, std::move(session), project_.string(), worktree.string(), "qz/feature"};
  }

  // Declared first because the members below are initialised from it. Destruction runs in reverse,
  // so the fixture lets go of the database before the folder goes.
  qz::testing::ScopedTempDir dir_;
  std::filesystem::path worktree_ = dir_.path() / "wt";
  std::filesystem::path project_ = dir_.path() / "project";
  std::shared_ptr<storage::Database> database_ = qz::testing::main_database_at(dir_.path() / "main.db");
};

// The first failing rule answers; the live matching run passes with the session's stored worktree.
TEST_F(SupervisedCapabilityCheckTest, RefusesStaleCapabilities) {
  EXPECT_THAT(validate_integration_capability(*database_, capability("mi1", 3, worktree_)), IsOk());
  EXPECT_THAT(validate_integration_capability(*database_, capability("mi1", 0, worktree_)),
              HasError("The supervised integration revision must be at least 1."));
  // The revision matches, 3 against 3, so it is the `cancelled` status that makes the capability
  // stale; the message covers both causes.
  EXPECT_THAT(validate_integration_capability(*database_, capability("mi2", 3, worktree_)),
              HasError("The supervised integration capability is stale or does not own the supplied Git/session "
                       "identity (expected revision 3, live revision 3)."));
  EXPECT_THAT(validate_integration_capability(*database_, capability("nope", 3, worktree_)),
              HasError("The supervised integration receipt nope no longer exists."));
}

// A worktree that no longer exists needs no ownership check; one whose
// session stores another worktree fails it.
TEST_F(SupervisedCapabilityCheckTest, OwnershipIsCheckedOnlyForAnExistingWorktree) {
  // Session s3 has no row in `sessions`, so an ownership check would have nothing to match; the
  // capability passes because the folder is gone.
  EXPECT_THAT(validate_integration_capability(*database_, capability("mi3", 3, dir_.path() / "gone", "s3")), IsOk());
  std::filesystem::create_directories(dir_.path() / "elsewhere");
  // Only the session's row changes. The run still names `worktree_`, which exists on disk, so the
  // ownership check runs and its error comes back wrapped in the outer text.
  sql("UPDATE sessions SET worktree_path = '" + (dir_.path() / "elsewhere").string() + "' WHERE id = 's1'");
  EXPECT_THAT(validate_integration_capability(*database_, capability("mi1", 3, worktree_)),
              HasError("Supervised integration ownership check failed: Database error: Invalid merge integration "
                       "run: session_id s1 does not own the canonical project/worktree/source-branch identity"));
}

// A revision raised by another writer during the ownership check fails the capability.
TEST_F(SupervisedCapabilityCheckTest, RevisionChangedDuringTheCheck) {
  // Stands in for the default ownership check, to get a write in between the first read of the run
  // and the final look at its revision.
  SupervisedWorktreeOwnershipCheck raising = [this](const MergeIntegrationMutationCapability& c) {
    sql("UPDATE merge_integration_runs SET revision = 4 WHERE run_id = 'mi1'");
    // The real check still answers, and passes, so the raised revision is the only thing left to
    // refuse.
    return verify_supervised_worktree_ownership(*database_, c);
  };
  EXPECT_THAT(validate_integration_capability(*database_, capability("mi1", 3, worktree_), raising),
              HasError("The supervised integration revision changed during ownership validation."));
}

}  // namespace
}  // namespace qz::merge_integration
