#pragma once
// A sandbox in which create_session can start a real session: HOME, the app
// data folder and a committed git repository in temporary folders, the fake
// Claude CLI (tests/fakes/fake_claude_stream.sh) installed as
// ~/.local/bin/claude, the main database opened, and an AppState managed by
// an application handle whose events are recorded.
//
//   qz::testing::LiveSessionSandbox sandbox;
//   auto created = sandbox.create({.project_path = sandbox.project().string(), .isolation = "worktree"});
//   // created->id is a "connected" session whose agent is the fake CLI
//
// The sandbox stops every agent it started before its runtime ends. Use one
// sandbox per test: it changes HOME, PATH and QUILLARBOR_APP_DATA_DIR of the
// test process while it lives.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "agents/approval/approval_broker.hpp"
#include "agents/app_state.hpp"
#include "core/runtime/runtime.hpp"
#include "platform/dirs/search_path.hpp"
#include "platform/shell/application_handle.hpp"
#include "session_flows/create/session_creation.hpp"
#include "sessions/session_core.hpp"
#include "sessions/session_shutdown.hpp"
#include "storage/database.hpp"
#include "support/block_on.hpp"
#include "support/git_repo.hpp"
#include "support/recorded_events.hpp"
#include "support/scoped_temp_dir.hpp"
#include "support/temporary_main_database.hpp"

namespace qz::testing {

inline std::filesystem::path fake_claude_script() {
  const char* source = std::getenv("QZ_SOURCE_DIR");
  return std::filesystem::path(source != nullptr ? source : ".") / "tests" / "fakes" / "fake_claude_stream.sh";
}

class LiveSessionSandbox {
 public:
  LiveSessionSandbox() {
    std::filesystem::create_directories(home());
    std::filesystem::create_directories(data_dir());
    refresh_search_path();
    install_claude(fake_claude_script());
    repo_.commit_file("README.md", "hello\n", "first");
    state_ = std::make_shared<agents::AppState>(main_database_at(data_dir() / "quillarbor.db"));
    state_->approval_broker = std::make_shared<agents::ApprovalBroker>();
    app_.set_event_sink(events_);
    app_.state().manage(state_);
  }
  ~LiveSessionSandbox() {
    block_on(runtime_->executor(), sessions::shut_down_session_agents(*state_));
    runtime_->shutdown();
  }
  LiveSessionSandbox(const LiveSessionSandbox&) = delete;
  LiveSessionSandbox& operator=(const LiveSessionSandbox&) = delete;

  [[nodiscard]] std::filesystem::path home() const { return root_.path() / "home"; }
  [[nodiscard]] std::filesystem::path data_dir() const { return root_.path() / "data"; }
  [[nodiscard]] std::filesystem::path claude_path() const { return home() / ".local" / "bin" / "claude"; }
  [[nodiscard]] const std::filesystem::path& project() const { return repo_.path(); }
  [[nodiscard]] const GitRepo& repo() const { return repo_; }
  [[nodiscard]] agents::AppState& state() { return *state_; }
  // For an application of the test's own (a bridge) to manage.
  [[nodiscard]] const std::shared_ptr<agents::AppState>& shared_state() const { return state_; }
  // The session core's door on this AppState, made on first use.
  [[nodiscard]] sessions::SessionCore& core() {
    if (!core_) core_ = std::make_unique<sessions::SessionCore>(state_);
    return *core_;
  }
  [[nodiscard]] shell::ApplicationHandle& app() { return app_; }
  [[nodiscard]] RecordedEvents& events() { return *events_; }
  [[nodiscard]] rt::Runtime& runtime() { return *runtime_; }

  // Installs `script` as the Claude CLI (or removes the CLI when nullopt).
  void install_claude(const std::optional<std::filesystem::path>& script) {
    std::filesystem::remove(claude_path());
    if (!script) return;
    std::filesystem::create_directories(claude_path().parent_path());
    std::filesystem::copy_file(*script, claude_path());
    std::filesystem::permissions(claude_path(), std::filesystem::perms::owner_all);
  }
  // Installs a link to an installed CLI (the real one keeps its own files).
  void link_claude(const std::filesystem::path& target) {
    std::filesystem::remove(claude_path());
    std::filesystem::create_directories(claude_path().parent_path());
    std::filesystem::create_symlink(target, claude_path());
  }
  // Writes a CLI of its own (a shell script body after "#!/bin/sh").
  void install_claude_script(const std::string& body) {
    const auto script = root_.path() / "claude-script";
    std::filesystem::remove(script);
    std::ofstream(script) << "#!/bin/sh\n" << body;
    install_claude(script);
  }

  Result<agents::SessionRecord, std::string> create(session_flows::CreateSessionRequest request,
                                                    session_flows::SessionCreationHooks hooks = {}) {
    return block_on(runtime_->executor(),
                    session_flows::start_new_session(app_, *state_, std::move(request), std::move(hooks)));
  }

 private:
  // The search path is computed once per process; this process's HOME and
  // PATH changed, so it is computed again.
  static void refresh_search_path() { (void)platform::compute_augmented_path(); }

  ScopedTempDir root_;
  ScopedEnv home_env_{"HOME", (root_.path() / "home").string()};
  ScopedEnv path_env_{"PATH", std::string("/usr/local/bin:/usr/bin:/bin")};
  ScopedEnv data_env_{"QUILLARBOR_APP_DATA_DIR", (root_.path() / "data").string()};
  ScopedEnv quillarbor_home_env_{"QUILLARBOR_HOME", std::nullopt};
  GitRepo repo_;
  std::unique_ptr<rt::Runtime> runtime_ = rt::Runtime::start(2);
  std::shared_ptr<agents::AppState> state_;
  std::unique_ptr<sessions::SessionCore> core_;
  std::shared_ptr<RecordedEvents> events_ = std::make_shared<RecordedEvents>();
  shell::ApplicationHandle app_;
};

}  // namespace qz::testing
