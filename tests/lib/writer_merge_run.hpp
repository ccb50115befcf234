/*
 * Builds a test in two stages: SetUp makes the git history and the matching database rows, then
 * start launches the core over the same sandbox. The seeding has to come first, because sql opens
 * the database file itself and must not share it with a running core. The branch tips read in
 * between are kept, and merge_input sends them as the commits the merge expects. Calls need the
 * port and token that start stored, so they work only after it has succeeded.
 */
#pragma once
// A child core over a data folder seeded with run r1, whose writer w is
// merging agent/w into main of a real repository (its session closed with an
// attested terminal), and the calls a test makes through its bridge.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/json/json.hpp"
#include "lib/app_process.hpp"
#include "storage/database.hpp"
#include "support/git_repo.hpp"

namespace qz::lib::testing {

// The text goes first because chmod needs an existing file; a script started by its path needs the
// execute bit that 0755 gives.
inline void write_script(const std::filesystem::path& path, const std::string& text) {
  write_text_file(path, text);
  ::chmod(path.c_str(), 0755);
}

// TEST_F needs a fixture it can build without arguments, so a suite derives from this class and
// passes its file count up.
class WriterMergeRun : public ::testing::Test {
 protected:
  // Names both the files committed on agent/w and the entries of the plan's writeScope, so the two
  // lists agree; writer_file(0) is "src/f0".
  static std::string writer_file(int i) { return "src/f" + std::to_string(i); }

  // The writer changes `files` files of its own; main has moved on meanwhile.
  explicit WriterMergeRun(int files) : files_(files) {}

  // Both branches leave the README commit with a commit of their own, so the merge cannot be a
  // fast-forward. Their paths do not overlap, so it has no conflict either. With files_ at 0 the
  // writer commit would have nothing to record.
  void SetUp() override {
    repo_.commit_file("README", "base\n");
    repo_.git("checkout -q -b agent/w");
    for (int i = 0; i < files_; ++i) repo_.write(writer_file(i), "writer change " + std::to_string(i) + "\n");
    repo_.git("add -A");
    repo_.git("commit -q -m writer");
    repo_.git("checkout -q main");
    repo_.commit_file("main-only", "moved on\n");
    // Read once both branches are final; a later commit on either would leave merge_input naming
    // an outdated SHA.
    source_ = tip("agent/w");
    target_ = tip("main");
    seed_run();
  }
  // A test whose core dies by a signal sets killed_, which skips the SIGTERM and the check for
  // exit code 0. start does not reset the flag, so a test that starts a second core must clear it
  // to have that one checked.
  void TearDown() override {
    if (app_ && !killed_) {
      app_->send_signal(SIGTERM);
      EXPECT_EQ(app_->wait(), 0);
    }
  }

  // The trailing newline of rev-parse is cut because the SHA goes into a JSON string, where a raw
  // line break is invalid.
  std::string tip(const std::string& ref) const {
    std::string out = repo_.git_output("rev-parse " + ref);
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }

  // SQL run on the data folder's main database, while no core is running.
  void sql(const std::string& text) {
    // No core may have run yet, so the folder is made here; an existing one is left alone. A
    // failing ASSERT below ends only this function, and the caller goes on.
    std::filesystem::create_directories(sandbox_.data_dir());
    auto database = storage::open_main_database(sandbox_.database().string());
    ASSERT_TRUE(database.has_value()) << database.error().display();
    auto done = database->with_connection(
        [&](storage::Connection& c) -> Result<void> { return storage::with_context(c.execute_batch(text), ""); });
    ASSERT_TRUE(done.has_value()) << done.error().display();
  }

  // The rows are tied together by r1, w, attempt 1 and s-w, and merge_input repeats the first
  // three, so an id changed here must change there too.
  void seed_run() {
    json::Array scope;
    for (int i = 0; i < files_; ++i) scope.emplace_back(writer_file(i));
    // The plan is placed in a single-quoted SQL literal, which holds because none of its strings
    // contains an apostrophe.
    const std::string plan = json::to_string(json::Value(json::Object{
        {"schemaVersion", 2},
        {"nodes", json::Array{json::Object{{"id", "w"},
                                           {"kind", "agent_task"},
                                           {"workspace", json::Object{{"access", "write"}, {"writeScope", scope}}}}}},
        {"definitionSnapshot", json::Object{{"edges", json::Array{}}}}}));
    const std::string project = std::filesystem::canonical(repo_.path()).string();
    sql("INSERT INTO orchestration_runs (id, project_path, project_key, objective, plan_json, status, created_at, "
        "updated_at) VALUES ('r1', '" +
        project + "', '" + project + "', 'o', '" + plan +
        "', 'running', 1, 1);"
        "INSERT INTO orchestration_step_attempts (id, run_id, node_id, attempt, status, branch, session_id, "
        "created_at, updated_at) VALUES ('w-1', 'r1', 'w', 1, 'merging', 'agent/w', 's-w', 1, 1);"
        "INSERT INTO sessions (id, name, project_path, status, created_at) VALUES ('s-w', 'n', '/p', 'closed', "
        "'now');"
        "INSERT INTO orchestration_agent_terminal_attestations (run_id, step_id, attempt, session_id, outcome, "
        "output_json, cost_usd, cost_usd_known, input_tokens, output_tokens, created_at) VALUES ('r1', 'w', 1, "
        "'s-w', 'succeeded', '{}', 0.25, 1, 3, 4, 1);");
  }

  // The kill point is set before the launch, since a child takes its environment when it starts. A
  // second start creates the new process before the old AppProcess object is destroyed, so the
  // earlier core must have ended by then.
  void start(std::optional<std::string> kill_at = std::nullopt) {
    sandbox_.set_env("QUILLARBOR_KILL_AT", std::move(kill_at));
    app_ = std::make_unique<AppProcess>(sandbox_, std::vector<std::string>{});
    // Written before the wait for the bridge, so the pid is on disk before a test can make its
    // first call.
    write_text_file(sandbox_.root() / "core.pid", std::to_string(app_->pid()));
    auto bridge = app_->wait_for_bridge();
    ASSERT_TRUE(bridge.has_value());
    bridge_ = *bridge;
  }
  qz::testing::HttpReply call(const std::string& command, const std::string& arguments) const {
    qz::testing::TestHttpConnection connection(bridge_.port, 120);
    return connection.request(boost::beast::http::verb::post, "/ipc/" + command, arguments,
                              {{"Authorization", "Bearer " + bridge_.token}, {"Content-Type", "application/json"}});
  }
  std::string merge_input() const {
    return R"({"input":{"runId":"r1","stepId":"w","attempt":1,"branch":"agent/w","expectedTarget":"main",)"
           R"("expectedSourceSha":")" +
           source_ + R"(","expectedTargetSha":")" + target_ + R"("}})";
  }
  // Finds git's own state files, such as MERGE_HEAD, which exists while a merge is unfinished.
  bool in_git_dir(const std::string& name) const { return std::filesystem::exists(repo_.path() / ".git" / name); }

  int files_;
  qz::testing::GitRepo repo_;
  // Declared before app_, so that members destroyed in reverse order drop the process object
  // before its sandbox.
  AppSandbox sandbox_;
  std::unique_ptr<AppProcess> app_;
  AppProcess::Bridge bridge_;
  std::string source_;
  std::string target_;
  bool killed_ = false;
};

}  // namespace qz::lib::testing
