// The reads the interface polls, through the real bridge, on a repository
// that names a program for everything git can start: none of them runs, and
// the answers are still those of the repository's content.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "agents/app_state.hpp"
#include "bridge_call_fixture.hpp"
#include "composer/composer_service.hpp"
#include "core/json/writer.hpp"
#include "preview/preview_state.hpp"
#include "storage/database.hpp"
#include "support/hostile_repo.hpp"
#include "support/managed_session_tables.hpp"
#include "support/temporary_main_database.hpp"

namespace qz::lib::hostile_repository_bridge_test {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;

// The result carries its own quotes, as the callers put it straight after a key and its colon; a
// path holding a quote or backslash still gives valid JSON.
std::string quoted(const std::string& text) {
  std::string out;
  json::write_escaped_string(out, text);
  return out;
}

class HostileRepositoryBridgeTest : public qz::testing::BridgeCallFixture {
 protected:
  // The base fixture is set up first, and the services are registered on `app_` before the test
  // makes its first call. `state_` comes before the composer service because that is built on its
  // database.
  void SetUp() override {
    BridgeCallFixture::SetUp();
    state_ = std::make_shared<agents::AppState>(qz::testing::main_database_at(data_dir_.path() / "quillarbor.db"));
    // `session_change_manifest` sends a session id and no project path. This record, stored under
    // the id "live", is what ties that id to the repository.
    agents::LiveSessionRecord live;
    live.project_path = repo_.path().string();
    state_->live_sessions.lock()->emplace("live", std::move(live));
    app_.state().manage(state_);
    qz::testing::manage_session_tables(app_.state(), state_);
    app_.state().manage(std::make_shared<composer::ComposerService>(*state_->database));
    app_.state().manage(preview_);
  }

  // Gives one member without braces, so a case can close the object at once or add further members
  // after a comma.
  [[nodiscard]] std::string project() const { return R"("projectPath":)" + quoted(repo_.path().string()); }
  // Git ends its output with a newline. It is cut off because the id is placed inside JSON strings
  // and searched for in answers, where a line break would spoil both.
  [[nodiscard]] std::string oid(const std::string& what) const {
    std::string out = repo_.repo().git_output("rev-parse " + what);
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }

  qz::testing::HostileRepo repo_;
  qz::testing::ScopedTempDir data_dir_;
  std::shared_ptr<agents::AppState> state_;
  std::shared_ptr<preview::PreviewState> preview_ = std::make_shared<preview::PreviewState>();
};

TEST_F(HostileRepositoryBridgeTest, PolledReadsStartNothingTheRepositoryNames) {
  // Read before the calls: the object ids come from git run here.
  const std::string topic = oid("topic");
  const std::string head = oid("HEAD");
  // The git runs above may themselves leave markers, which would otherwise be counted against the
  // first command in the table.
  repo_.clear_markers();
  struct Case {
    std::string command;
    std::string arguments;
    std::string expected;  // a piece of the answer that only the repository's content gives
  };
  // Where it can, a case expects text that its request does not hold, so an echoed argument cannot
  // pass: switching sends the name `topic` and expects the commit id behind it, while cherry-pick
  // sends that id and expects "topic work".
  const Case cases[] = {
      {"get_git_status", "{" + project() + "}", R"("branch":"main")"},
      {"get_git_changes", "{" + project() + "}", R"("path":"untracked.txt")"},
      {"get_git_diff", "{" + project() + "}", "+three"},
      {"get_git_change_diff", "{" + project() + R"(,"path":"a.txt","area":"unstaged"})", "+three"},
      {"worktree_diff", "{" + project() + R"(,"worktreePath":)" + quoted(repo_.session().string()) + "}",
       "session.txt"},
      {"get_worktree_source_changes", "{" + project() + "}", "staged.txt"},
      {"get_git_expert_snapshot", "{" + project() + "}", "refs/tags/v1"},
      {"gather_project_snapshot", "{" + project() + "}", "a.txt"},
      {"list_git_stashes", "{" + project() + "}", "parked"},
      {"list_git_tags", "{" + project() + "}", "refs/tags/v1"},
      {"list_git_remotes", "{" + project() + "}", "origin.git"},
      {"session_change_manifest", R"({"sessionId":"live"})", "untracked.txt"},
      {"discard_git_path_preview", "{" + project() + R"(,"path":"a.txt"})", "a.txt"},
      {"switch_branch_preview", "{" + project() + R"(,"name":"topic"})", topic},
      {"preview_cherry_pick", "{" + project() + R"(,"commitOid":")" + topic + R"("})", "topic work"},
      {"preview_revert_commit", "{" + project() + R"(,"commitOid":")" + head + R"("})", "second"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    auto reply = call(c.command, c.arguments);
    EXPECT_EQ(reply.status, 200) << reply.body;
    EXPECT_THAT(reply.body, HasSubstr(c.expected));
    EXPECT_THAT(repo_.programs_that_ran(), IsEmpty());
    // Markers are cleared after each command, so a program that ran is reported under the command
    // that started it and not again under the ones after it.
    repo_.clear_markers();
  }
}

}  // namespace
}  // namespace qz::lib::hostile_repository_bridge_test
