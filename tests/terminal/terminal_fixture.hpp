/*
 * Gives each terminal test its own pool, runtime, event recorder and database, and wraps the
 * asynchronous terminal calls so that a plain test body can make them one after another. The
 * wrappers create, input, close and listed go through run, which blocks the test thread until the
 * coroutine has finished. What a shell prints comes back as events in events_, so output is read
 * from there and not from the pool. SetUp connects that recorder before the first terminal starts,
 * and TearDown ends leftover terminals while the runtime is still there to do the work.
 */
#pragma once
// Real terminals for tests: shells in pseudo-terminals started through the
// pool, their events recorded, the ownership store and the worktree roots in
// folders of the test alone.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "agents/app_state.hpp"
#include "core/json/json.hpp"
#include "core/runtime/runtime.hpp"
#include "platform/process/session_tree.hpp"
#include "support/block_on.hpp"
#include "support/recorded_events.hpp"
#include "support/scoped_temp_dir.hpp"
#include "support/temporary_main_database.hpp"
#include "terminal/terminal_io.hpp"
#include "terminal/terminal_pool.hpp"
#include "terminal/terminal_shutdown.hpp"
#include "terminal/terminal_spawn.hpp"
#include "worktree/lock/workspace_write_gate.hpp"

namespace qz::terminal::testing {

using namespace std::chrono_literals;

class TerminalTest : public ::testing::Test {
 protected:
  void SetUp() override { app_.set_event_sink(events_); }
  void TearDown() override { (void)run(shutdown_all_terminals(pool_)); }

  template <class T>
  T run(boost::asio::awaitable<T> task) {
    return qz::testing::block_on(runtime_->executor(), std::move(task));
  }

  Result<std::string> create(const std::string& session, std::string cwd = {},
                             std::optional<std::string> shell = "/bin/sh", std::vector<std::string> args = {},
                             DevServerPortDetector detect = {}) {
    // An empty cwd means the test's own work_ folder, so a relative name such as euros.txt
    // resolves there.
    TerminalSpawnRequest request{.session_id = session,
                                 .cwd = cwd.empty() ? work_.path().string() : std::move(cwd),
                                 .shell = std::move(shell),
                                 .args = std::move(args),
                                 .detect_port = std::move(detect)};
    return run(spawn_terminal(pool_, app_, std::move(request)));
  }
  Result<void, std::string> input(const std::string& id, const std::string& data) {
    return run(send_terminal_input(pool_, admission_, state_.live_sessions, id, data));
  }
  Result<void> close(const std::string& id) { return run(shutdown_terminal(pool_, id)); }
  std::vector<std::string> listed(const std::string& session) { return run(list_terminals(pool_, session)); }

  // Everything the terminal printed so far, decoded from its events.
  std::string output(const std::string& id) {
    std::string text;
    for (const auto& payload : events_->payloads_of("terminal-output-" + id)) {
      auto decoded = json::decode_text<std::string>(payload);
      if (decoded.has_value()) text += *decoded;
    }
    return text;
  }
  // Searches the whole output again on each pass, so a needle split over two events is still
  // found. The terminal also echoes typed input, so a needle contained in the typed command could
  // match before the command runs; typing h""i and waiting for hi avoids that.
  bool wait_output(const std::string& id, const std::string& needle, std::chrono::milliseconds limit = 10s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      if (output(id).find(needle) != std::string::npos) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }
  // The terminal's record while it is in the table (waiting out a holder).
  std::shared_ptr<TerminalRecord> record(const std::string& id) {
    while (true) {
      // The lock is held only for the lookup; the shared pointer keeps the record usable after a
      // close has removed it from the table.
      if (auto terminals = pool_.terminals.try_lock()) {
        auto found = (*terminals)->find(id);
        return found == (*terminals)->end() ? nullptr : found->second;
      }
      std::this_thread::yield();
    }
  }
  [[nodiscard]] std::filesystem::path record_file(const std::string& record_id) const {
    return data_.path() / "process-ownership" / "v1" / (record_id + ".json");
  }
  // The live processes of the terminal's group (its session and its mark).
  static std::vector<pid_t> group_members(const agents::PersistedProcessRecord& registration) {
    auto members = process::session_members(static_cast<pid_t>(registration.child.pid), registration.record_id);
    // A failed lookup yields the pid -1, so that a test expecting an empty group fails instead of
    // taking the error for success.
    return members.has_value() ? *members : std::vector<pid_t>{-1};
  }

  // Members are built top to bottom and destroyed in reverse, so their order matters: the folders
  // exist before the variables that name them, the variables are set before the runtime starts,
  // and state_ is there before admission_ is built from it.
  qz::testing::ScopedTempDir data_;
  qz::testing::ScopedEnv data_env_{"QUILLARBOR_APP_DATA_DIR", data_.path().string()};
  qz::testing::ScopedTempDir home_;
  qz::testing::ScopedEnv home_env_{"QUILLARBOR_HOME", home_.path().string()};
  qz::testing::ScopedTempDir work_;
  std::unique_ptr<rt::Runtime> runtime_ = rt::Runtime::start(4);
  shell::ApplicationHandle app_;
  std::shared_ptr<qz::testing::RecordedEvents> events_ = std::make_shared<qz::testing::RecordedEvents>();
  agents::AppState state_{qz::testing::temporary_main_database()};
  worktree::WorkspaceWriteGate admission_{*state_.database, state_.worktree_lifecycle_gate};
  TerminalPool pool_;
};

}  // namespace qz::terminal::testing
