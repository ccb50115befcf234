#pragma once
// A sandbox for killing the real executable inside a Team start: the
// stand-in Codex CLI on PATH, a git identity, a repository with one commit
// (or as many files as a test asks for), proxies that go nowhere, and reads
// of the database and of git that the checks after the next start need.

#include <gtest/gtest.h>

#include <filesystem>
#include <initializer_list>
#include <string>
#include <system_error>
#include <vector>

#include "core/json/parse.hpp"
#include "lib/app_process.hpp"
#include "storage/connection.hpp"
#include "support/bridge_test_client.hpp"
#include "support/command_output.hpp"

namespace qz::lib::testing {

class TeamStartKillFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::filesystem::path home = sandbox_.root() / "home";
    const std::filesystem::path tools = sandbox_.root() / "tools";
    std::filesystem::create_directories(tools);
    std::filesystem::create_symlink(QZ_FAKE_CODEX, tools / "codex");
    std::filesystem::create_directories(home / "codex-home/sessions/2026/12");
    write_text_file(home / "codex-home/sessions/2026/12/rollout-2026-12-18T10-00-00-fake.jsonl", "{}\n");
    write_text_file(home / ".gitconfig",
                    "[user]\n\tname = Kill Test\n\temail = kill@example.invalid\n[init]\n\tdefaultBranch = main\n");
    repo_ = sandbox_.root() / "repo";
    std::filesystem::create_directories(repo_);
    write_text_file(repo_ / "README.md", "# Kill\n");
    sandbox_.set_env("PATH", tools.string() + ":/usr/bin:/bin");
    sandbox_.set_env("CODEX_HOME", (home / "codex-home").string());
    sandbox_.close_proxies();
  }

  // The repository's one commit: README.md and whatever the test wrote
  // into repo_ before.
  void commit_repository() {
    ASSERT_EQ(shell("export HOME='" + (sandbox_.root() / "home").string() + "'; cd '" + repo_.string() +
                    "' && git init -q -b main && git add -A && git commit -qm initial && echo ok"),
              "ok\n");
  }

  static std::string shell(const std::string& command) { return qz::testing::command_output(command + " 2>&1"); }

  static qz::testing::HttpReply call(const AppProcess::Bridge& bridge, const std::string& command,
                                     const std::string& body) {
    return AppProcess::invoke(bridge, command, body, 60);
  }

  static std::string field(const std::string& body, std::initializer_list<const char*> path) {
    auto parsed = json::parse(body);
    if (!parsed.has_value()) return {};
    const json::Value* value = &*parsed;
    for (const char* key : path) {
      value = value->find(key);
      if (value == nullptr) return {};
    }
    const std::string* text = value->as_string();
    return text != nullptr ? *text : std::string();
  }

  // A Codex session on the repository; its id.
  static std::string create_lead(const AppProcess::Bridge& bridge, const std::filesystem::path& repo) {
    auto created = call(bridge, "create_session", R"({"projectPath":")" + repo.string() + R"(","agentId":"codex"})");
    EXPECT_EQ(created.status, 200) << created.body;
    return field(created.body, {"id"});
  }

  static std::string team_start_body(const std::string& lead) {
    return R"({"leadSessionId":")" + lead + R"(","multiplier":2,"mode":"strict"})";
  }

  std::string text(const std::string& query) {
    auto connection = storage::Connection::open(sandbox_.database().string());
    if (!connection.has_value()) return "unopened";
    auto read = connection->query_value<std::string>(query);
    return read.has_value() && *read ? **read : "NULL";
  }

  std::string lead_workspace(const std::string& lead) {
    return text("SELECT isolation || ' ' || COALESCE(worktree_path, 'none') || ' ' || COALESCE(team_run_id, 'none') "
                "FROM sessions WHERE id = '" + lead + "'");
  }

  std::string git(const std::string& args) { return shell("cd '" + repo_.string() + "' && git " + args); }

  // The checkouts below the managed root's folder of the repository.
  std::vector<std::filesystem::path> managed_checkouts() const {
    namespace fs = std::filesystem;
    std::vector<fs::path> found;
    std::error_code ec;
    const fs::path root = sandbox_.root() / "home/.quillarbor/worktrees";
    for (fs::directory_iterator project(root, ec), end; !ec && project != end; project.increment(ec)) {
      if (project->path().filename().string().front() == '.') continue;  // quarantine and staging
      std::error_code inner;
      for (fs::directory_iterator checkout(project->path(), inner); !inner && checkout != end;
           checkout.increment(inner)) {
        if (checkout->path().filename().string().front() != '.') found.push_back(checkout->path());
      }
    }
    return found;
  }

  // Whether git still has a Team worktree or a Team branch; no row of
  // these tests names one.
  bool team_leftovers() {
    return git("worktree list --porcelain").find("qz/team-") != std::string::npos ||
           !git("branch --list 'qz/team-*'").empty();
  }

  AppSandbox sandbox_;
  std::filesystem::path repo_;
};

}  // namespace qz::lib::testing
