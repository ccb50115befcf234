/*
 * Exercises the settings commands from the JSON argument down to the file on disk and the events
 * sent out. The fixture redirects the application data directory to a temporary folder, so
 * commands and direct loads share a private settings.json. It also shares one context manager
 * between the agent state and the managed state, which lets a test prepare scopes directly and
 * then watch a settings update shut them down. Expected answers are compared as whole strings,
 * error wording included.
 */
#include "commands/settings/settings_subsystem.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "agents/app_state.hpp"
#include "commands/lifecycle/command_driver.hpp"
#include "core/json/writer.hpp"
#include "core/runtime/runtime.hpp"
#include "project_context/context_manager.hpp"
#include "project_context/store/context_store.hpp"
#include "settings/settings_store.hpp"
#include "support/scoped_temp_dir.hpp"
#include "support/temporary_main_database.hpp"

namespace qz::commands {
namespace {

using command_testing::run_command;

// Keeps the event name and payload but drops the target window. The mutex is there because
// delivery may happen on a thread other than the test's, so readers of events take it too.
class RecordingEvents : public shell::EventSink {
 public:
  void deliver(std::string_view, std::string_view event, const std::string& payload) override {
    std::lock_guard lock(mutex);
    events.emplace_back(std::string(event) + " " + payload);
  }
  std::mutex mutex;
  std::vector<std::string> events;
};

class SettingsCommandsTest : public ::testing::Test {
 protected:
  SettingsCommandsTest() {
    command_testing::bind_subsystem(table, subsystems::settings_subsystem());
    // The same manager is reachable through AppState and as managed state of its own. With two
    // different objects a command could stop one while the test inspects the other.
    state->project_context = manager;
    app.state().manage(state);
    app.state().manage(manager);
    app.set_event_sink(events);
    app.create_window("main");
  }

  std::string call(std::string_view name, std::string_view args = "{}") {
    auto outcome = run_command(table, app, name, args);
    return outcome.has_value() ? "ok " + json::to_string(*outcome) : "err " + json::to_string(outcome.error());
  }

  // Declared first because data_dir reads its path while being initialised. Inside this namespace
  // testing means qz::testing, which is why GoogleTest names are written with leading colons.
  testing::ScopedTempDir dir;
  testing::ScopedEnv data_dir{"QUILLARBOR_APP_DATA_DIR", dir.path().string()};
  ipc::CommandTable table;
  shell::ApplicationHandle app;
  std::shared_ptr<agents::AppState> state = std::make_shared<agents::AppState>(qz::testing::temporary_main_database());
  std::shared_ptr<project_context::ContextManager> manager = std::make_shared<project_context::ContextManager>();
  std::shared_ptr<RecordingEvents> events = std::make_shared<RecordingEvents>();
};

// A record the update path refuses is rejected with the argument's own
// prefix, and nothing is written.
TEST_F(SettingsCommandsTest, UpdateRejectsBadRecords) {
  // An absent key and an explicit null are told apart: the first is a missing required key, the
  // second a value of the wrong type.
  EXPECT_EQ(call("update_settings"),
            R"(err "invalid args `settings` for command `update_settings`: command update_settings missing required key settings")");
  EXPECT_EQ(call("update_settings", R"({"settings":null})"),
            R"(err "invalid args `settings` for command `update_settings`: invalid type: null, expected struct AppSettings")");
  // A number written with a decimal point is refused for an integer field even when its value is
  // whole, so 14.0 does not pass as 14.
  EXPECT_EQ(call("update_settings", R"({"settings":{"fontSize":14.0}})"),
            R"(err "invalid args `settings` for command `update_settings`: invalid type: floating point `14.0`, expected u32")");
  EXPECT_EQ(call("update_settings", R"({"settings":{"quickCommands":[["a","b","c"]]}})"),
            R"(err "invalid args `settings` for command `update_settings`: invalid length 3, expected fewer elements in array")");
  // This record decodes correctly and fails a later check on its meaning, so the message comes
  // without the argument prefix the others have.
  EXPECT_EQ(call("update_settings", R"({"settings":{"isolatedWorktreeRoot":"/"}})"),
            R"(err "The isolated workspace location must be an absolute, dedicated directory")");
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "settings.json"));
}

// get_settings hands out plain API keys; the record sent back keeps them,
// and the approved tools change only through their own command.
TEST_F(SettingsCommandsTest, GetUpdateAndMutateThroughTheCommands) {
  EXPECT_EQ(call("mutate_project_approved_tools", R"({"projectPath":"/p","mutation":{"action":"grant","toolName":"Bash"}})"),
            R"(ok {"/p":["Bash"]})");
  // The action name is matched exactly; a capital letter makes it an unknown mutation.
  EXPECT_EQ(call("mutate_project_approved_tools", R"({"projectPath":"/p","mutation":{"action":"Grant","toolName":"x"}})"),
            R"(err "Unknown project approval mutation")");

  auto got = run_command(table, app, "get_settings");
  ASSERT_TRUE(got.has_value());
  // A copy of the returned record is edited, the way a client would send settings back: change
  // some keys, leave the rest as received.
  json::Value record = *got;
  record.as_object()->insert_or_assign("theme", json::Value("dark"));
  record.as_object()->insert_or_assign("apiKeys", json::Value(json::Object{{"openai", json::Value("sk-9")}}));
  // The key is removed to show that its absence does not clear the approvals. The grant made above
  // must still be in the loaded settings.
  record.as_object()->erase("approvedToolsByProject");
  // A key the settings record does not know has to survive the round trip, so a file holding it is
  // not stripped by an update.
  record.as_object()->insert_or_assign("futureKey", json::Value(json::Array{json::Value(1)}));
  EXPECT_EQ(call("update_settings", R"({"settings":)" + json::to_string(record) + "}"), "ok null");

  // Reads the settings outside the command table, to show that the update was persisted and not
  // just kept in memory.
  auto loaded = settings::load_app_settings();
  ASSERT_TRUE(loaded.has_value());
  EXPECT_EQ(loaded->theme, "dark");
  EXPECT_EQ(loaded->api_keys, (settings::TextMap{{"openai", "sk-9"}}));
  EXPECT_EQ(loaded->approved_tools_by_project, (settings::TextListMap{{"/p", {"Bash"}}}));
  EXPECT_EQ(loaded->unknown_keys.at("futureKey"), json::Value(json::Array{json::Value(1)}));
  got = run_command(table, app, "get_settings");
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got->find("apiKeys")->find("openai"), json::Value("sk-9"));
}

// Switching project context off stops the scope tasks, closes the scopes'
// stores and announces each scope as off under its own two keys, while the
// registration stays.
TEST_F(SettingsCommandsTest, SwitchingProjectContextOffStopsTheManager) {
  auto runtime = rt::Runtime::start(1);
  sync::CancellationToken stop;
  // Shared and atomic because the coroutine sets it on the runtime's side while the test thread
  // reads it.
  auto stopped = std::make_shared<std::atomic<bool>>(false);
  // The token and flag are parameters, not captures: parameters are copied into the coroutine
  // frame, whereas captures live in this temporary closure, which is gone before the coroutine
  // finishes.
  auto task = rt::spawn(runtime->executor(), [](sync::CancellationToken stop,
                                                std::shared_ptr<std::atomic<bool>> stopped) -> boost::asio::awaitable<void> {
    co_await stop.cancelled();
    stopped->store(true);
  }(stop, stopped));
  project_context::ContextScope scope;
  scope.project_key = std::string(64, 'a');
  scope.workspace_key = std::string(64, 'b');
  manager->acquire_registry_entry(scope);
  // The task is filed under the scope's own registry key, next to the entry acquired just before,
  // so the shutdown can find it the way it finds a real one.
  manager->scope_tasks.lock()->emplace(scope.registry_key(), project_context::ScopeTask{stop, std::move(task)});
  auto store = project_context::ContextStore::open((dir.path() / "scope.db").string());
  ASSERT_TRUE(store.has_value());
  ASSERT_TRUE(manager->attach_store_handle(scope.project_key, scope.workspace_key, *store));

  EXPECT_EQ(call("update_settings", R"({"settings":{"projectContext":{"enabled":false}}})"), "ok null");
  // Checked with no waiting in between, so the command must not return until the cancelled task
  // has run to its end. Merely requesting cancellation would make this test flaky.
  EXPECT_TRUE(stopped->load());
  EXPECT_TRUE(manager->scope_tasks.lock()->empty());
  EXPECT_EQ(manager->lookup_scope_entry(scope.project_key, scope.workspace_key), nullptr);
  // The scope can no longer be looked up, yet its status is still readable and says off.
  EXPECT_EQ(manager->read_scope_status(scope.project_key, scope.workspace_key)->state,
            project_context::IndexState::kOff);
  // Held to the end of the test because the vector is read directly. The size check comes as an
  // ASSERT, since indexing an empty vector would be undefined.
  std::lock_guard lock(events->mutex);
  ASSERT_EQ(events->events.size(), 1u);
  EXPECT_EQ(events->events[0], "project-context-status-changed {\"projectKey\":\"" + scope.project_key +
                                   "\",\"workspaceKey\":\"" + scope.workspace_key +
                                   "\",\"jobId\":null,\"state\":\"off\",\"stage\":\"not_started\",\"stageIndex\":0,"
                                   "\"stageCount\":7,\"indexedFiles\":0,\"claimCount\":0,\"lastErrorClass\":null}");
}

}  // namespace
}  // namespace qz::commands
