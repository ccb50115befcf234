/*
 * Lets a test drive asynchronous language service calls as plain blocking ones. The constructor
 * prepares the files and session "s1"; a test then builds a manager, and the helpers fill in a
 * request and block until its coroutine ends on the runtime. What comes back later is seen in two
 * ways: statuses and diagnostics through the recorded sinks, and the messages a fake server got
 * through the file it writes. Both arrive on their own time, so tests poll for them with
 * wait_until.
 */
#pragma once
// A live session on a temporary workspace and a manager whose servers are
// the fake language server (tests/fakes/fake_lsp_server.cpp), with the
// statuses and diagnostics the sinks were given recorded.

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <fstream>
#include <mutex>
#include <thread>

#include "agents/app_state.hpp"
#include "core/json/parse.hpp"
#include "core/runtime/runtime.hpp"
#include "language_services/document_paths.hpp"
#include "language_services/language_service_flows.hpp"
#include "language_services/language_service_manager.hpp"
#include "support/block_on.hpp"
#include "support/scoped_temp_dir.hpp"
#include "support/text_file.hpp"
#include "support/temporary_main_database.hpp"

namespace qz::language_services {

class RecordedSinks {
 public:
  // The callbacks keep a pointer to this recorder and may run on other threads than the test's,
  // hence the lock; the recorder has to outlive whatever still holds them.
  LanguageServiceSinks sinks() {
    LanguageServiceSinks sinks;
    sinks.status = [this](const LanguageServiceStatus& status) {
      std::lock_guard lock(mutex_);
      statuses_.push_back(status);
    };
    sinks.diagnostics = [this](const LanguageServiceDiagnostics& diagnostics) {
      std::lock_guard lock(mutex_);
      diagnostics_.push_back(diagnostics);
    };
    return sinks;
  }
  std::vector<LanguageServiceStatus> statuses() {
    std::lock_guard lock(mutex_);
    return statuses_;
  }
  std::vector<LanguageServiceDiagnostics> diagnostics() {
    std::lock_guard lock(mutex_);
    return diagnostics_;
  }
  // "state" or "state: message" of each status, in order.
  std::vector<std::string> status_texts() {
    std::vector<std::string> texts;
    // Works on the copy statuses() returns. Taking mutex_ here as well would lock it twice on one
    // thread, which std::mutex does not allow.
    for (const auto& status : statuses()) {
      // The state's numeric value is the index into names, so that table has to list the states in
      // the order of the enum.
      std::string text(json::EnumTraits<LanguageServiceState>::names[static_cast<std::size_t>(status.state)].name);
      if (status.message) text += ": " + *status.message;
      texts.push_back(std::move(text));
    }
    return texts;
  }
  // Calls pred without holding mutex_, so it may use the accessors above. The call after the
  // deadline catches a condition that came true during the last sleep.
  template <class Pred>
  bool wait_until(Pred pred, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      if (pred()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return pred();
  }

 private:
  std::mutex mutex_;
  std::vector<LanguageServiceStatus> statuses_;
  std::vector<LanguageServiceDiagnostics> diagnostics_;
};

class LanguageServiceFixture : public ::testing::Test {
 protected:
  LanguageServiceFixture() {
    workspace = std::filesystem::canonical(dir.path()) / "ws";
    std::filesystem::create_directories(workspace / "src");
    qz::testing::write_text_file(workspace / "main.c", "int main(void) { return 0; }\n");
    qz::testing::write_text_file(workspace / "src" / "util.c", "int util;\n");
    add_session("s1", workspace);
  }
  // Stopping the servers needs a running runtime, so that comes first. Either pointer may be null
  // here: a skipped test has built no manager, and a test may reset both itself.
  ~LanguageServiceFixture() override {
    if (manager && runtime) run(manager->shutdown_all());
    if (runtime) runtime->shutdown();
  }

  void add_session(const std::string& id, const std::filesystem::path& path) {
    agents::LiveSessionRecord record;
    record.project_path = path.string();
    state.live_sessions.lock()->insert_or_assign(id, std::move(record));
  }

  // Servers "fake" (fakelang, fakelang2), "fake2" .. "fake5" (one language
  // each) run the fake; "missing" has no executable.
  void make_manager(LanguageClientTimings timings = fast_timings()) {
    ServerTable table = {{"fake", {"fakelang", "fakelang2"}, {{"fake-lsp", {}}}},
                         {"missing", {"missinglang"}, {{"missing-lsp", {}}}}};
    // Gives "fake2" for "lang2" up to "fake5" for "lang5". With "fake" that makes five servers,
    // one more than the manager admits at a time.
    for (int i = 2; i <= 5; ++i) {
      table.push_back({"fake" + std::to_string(i), {"lang" + std::to_string(i)}, {{"fake-lsp", {}}}});
    }
    // Takes the place of the search for an installed program; nullopt stands for finding none.
    auto probe = [](const ServerSpec& spec) -> std::optional<ResolvedServerCommand> {
      if (spec.candidates.front().program != "fake-lsp") return std::nullopt;
      return ResolvedServerCommand{fake_server_path(), {}};
    };
    manager = std::make_unique<LanguageServiceManager>(std::move(table), probe, timings);
  }

  // The built fake language server.
  static std::filesystem::path fake_server_path();

  // Limits only a hang reaches; the cases of a time-out set their own.
  static LanguageClientTimings fast_timings() {
    LanguageClientTimings timings;
    timings.initialize = std::chrono::seconds(30);
    timings.request = std::chrono::seconds(30);
    return timings;
  }

  // Blocks the calling thread until the task ends, so a test that needs a second call meanwhile
  // has to make this one from a thread of its own.
  template <class T>
  T run(boost::asio::awaitable<T> task) {
    return qz::testing::block_on(runtime->executor(), std::move(task));
  }
  void run(boost::asio::awaitable<void> task) { qz::testing::block_on(runtime->executor(), std::move(task)); }

  DocumentOpenRequest open_request(std::string path, std::int64_t version = 1, std::string session = "s1",
                                   std::string language = "fakelang") {
    // The text follows from the version, which makes its length predictable: version 3 gives "text
    // of v3", the 10 characters the fake reports as "len 10".
    return {std::move(session), std::move(path), std::move(language), version, "text of v" + std::to_string(version)};
  }
  Result<LanguageServiceStatus, std::string> open(DocumentOpenRequest request) {
    return run(open_document(state.live_sessions, write_gate, *manager,
                             sinks.sinks(), std::move(request)));
  }
  Result<LanguageServiceStatus, std::string> close(std::string path, std::string session = "s1",
                                                   std::string language = "fakelang") {
    return run(close_document(state.live_sessions, *manager,
                              DocumentCloseRequest{std::move(session), std::move(path), std::move(language)}));
  }
  SemanticRequest semantic(std::string method, std::string token = "t1", json::Value params = nullptr) {
    return {"s1", "main.c", "fakelang", std::move(token), std::move(method), std::move(params)};
  }
  Result<LanguageServiceRequestResult, std::string> request(SemanticRequest semantic_request) {
    return run(forward_language_request(state.live_sessions, write_gate, *manager,
                                        sinks.sinks(), std::move(semantic_request)));
  }

  // The messages the fake received, in order.
  std::vector<json::Value> received() {
    std::vector<json::Value> messages;
    std::ifstream in(record_path);
    std::string line;
    while (std::getline(in, line)) {
      // The file is read afresh on each call, possibly while a server is writing to it; a line
      // that does not parse yet is skipped and found by a later call.
      if (auto parsed = json::parse(line)) messages.push_back(std::move(*parsed));
    }
    return messages;
  }
  std::vector<std::string> received_methods() {
    std::vector<std::string> methods;
    for (const auto& message : received()) {
      // Replies to a server's own requests carry no method and are left out, so this list can be
      // shorter than received().
      if (const auto* method = message.find("method")) methods.push_back(*method->as_string());
    }
    return methods;
  }

  std::string file_uri(const std::string& relative) { return *document_file_uri(workspace / relative); }
  ServerKey key(const std::string& server = "fake") { return {workspace.string(), server}; }

  static bool process_gone(std::uint32_t pid, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      // Signal 0 sends nothing and only asks about the pid. A dead child still has its pid until
      // it is reaped, so this waits for the reaping as well.
      if (::kill(static_cast<pid_t>(pid), 0) != 0) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  // The order of the members matters. The paths below derive from dir, and the environment is set
  // before the runtime and the database exist. Destruction runs the other way: manager goes before
  // the sinks its callbacks point to and before state and runtime, and dir goes last.
  qz::testing::ScopedTempDir dir;
  qz::testing::ScopedEnv data_dir{"QUILLARBOR_APP_DATA_DIR", (dir.path() / "data").string()};
  qz::testing::ScopedEnv home{"QUILLARBOR_HOME", (dir.path() / "home").string()};
  std::filesystem::path record_path = dir.path() / "received.jsonl";
  qz::testing::ScopedEnv record{"FAKE_LSP_RECORD", record_path.string()};
  std::unique_ptr<rt::Runtime> runtime = rt::Runtime::start(4);
  agents::AppState state{qz::testing::temporary_main_database()};
  worktree::WorkspaceWriteGate write_gate{*state.database, state.worktree_lifecycle_gate};
  std::filesystem::path workspace;
  RecordedSinks sinks;
  std::unique_ptr<LanguageServiceManager> manager;
};

}  // namespace qz::language_services
