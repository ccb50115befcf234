#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include "core/runtime/runtime.hpp"
#include "project_context/context_manager.hpp"
#include "project_context/context_status_updates.hpp"
#include "project_context/scope_activation.hpp"
#include "project_context/store/context_store.hpp"
#include "support/recorded_events.hpp"
#include "support/scoped_temp_dir.hpp"

namespace qz::project_context {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

ContextScope scope_of(const std::string& project, const std::string& workspace) {
  ContextScope scope;
  scope.project_key = project;
  scope.workspace_key = workspace;
  return scope;
}

std::shared_ptr<ContextManager> manager_with(bool enabled) {
  settings::ProjectContextConfig config;
  config.enabled = enabled;
  ContextManagerOptions options;
  options.config_override = config;
  return std::make_shared<ContextManager>(options);
}

TEST(ContextRegistryTest, ActivationsAreCountedAndTornDownAtTheLast) {
  ContextManager manager;
  const auto scope = scope_of("p", "w");
  auto [token, created] = manager.acquire_registry_entry(scope);
  EXPECT_TRUE(created);
  EXPECT_FALSE(manager.acquire_registry_entry(scope).second);
  EXPECT_FALSE(manager.release_registry_entry("p", "w"));
  EXPECT_FALSE(token.is_cancelled());
  EXPECT_TRUE(manager.release_registry_entry("p", "w"));
  EXPECT_TRUE(token.is_cancelled());
  EXPECT_FALSE(manager.release_registry_entry("p", "w"));

  // A cancelled entry is replaced by a fresh one; the shutdown cancels every scope.
  auto [old_token, first] = manager.acquire_registry_entry(scope);
  old_token.cancel();
  auto [fresh, replaced] = manager.acquire_registry_entry(scope);
  EXPECT_TRUE(replaced);
  EXPECT_FALSE(fresh.is_cancelled());
  manager.cancel.cancel();
  EXPECT_TRUE(fresh.is_cancelled());
}

// Scopes of one project share the handle taken for the project; another
// project keeps its own.
TEST(ContextRegistryTest, ProjectStoreHandlesAreTakenTogether) {
  ContextManager manager;
  for (const auto* workspace : {"w2", "w1"}) manager.acquire_registry_entry(scope_of("p", workspace));
  manager.acquire_registry_entry(scope_of("q", "w"));
  testing::ScopedTempDir dir;
  auto store = ContextStore::open((dir.path() / "s.sqlite3").string());
  auto other = ContextStore::open((dir.path() / "o.sqlite3").string());
  ASSERT_TRUE(store.has_value() && other.has_value());
  manager.attach_store_handle("p", "w1", *store);
  manager.attach_store_handle("p", "w2", *store);
  manager.attach_store_handle("q", "w", *other);
  EXPECT_FALSE(manager.attach_store_handle("x", "y", *store));
  EXPECT_EQ(manager.take_project_store_handles("p").size(), 2U);
  EXPECT_EQ(manager.lookup_scope_entry("p", "w1"), nullptr);
  EXPECT_EQ(manager.lookup_scope_entry("q", "w"), *other);
}

// Status changes reach the history always and the interface only once a
// handle was given; a job's change is also job progress.
TEST(ContextStatusTest, UpdatesPublishEventsThroughTheFirstHandle) {
  ContextManager manager;
  const auto scope = scope_of("p", "w");
  mark_scope_off(manager, scope, std::nullopt);
  EXPECT_THAT(manager.status_history(), IsEmpty());  // not registered
  manager.acquire_registry_entry(scope);
  mark_store_unavailable(manager, scope, std::nullopt);
  EXPECT_EQ(manager.status_history().size(), 1U);

  shell::ApplicationHandle app;
  auto events = std::make_shared<testing::RecordedEvents>();
  app.set_event_sink(events);
  app.create_window("main");
  manager.offer_app_handle(app);
  mark_stage_progress(manager, scope, std::string("job-1"), IndexStage::kGit, 5);
  const std::string payload =
      R"({"projectKey":"p","workspaceKey":"w","jobId":"job-1","state":"partial","stage":"git","stageIndex":3,)"
      R"("stageCount":7,"indexedFiles":0,"claimCount":5,"lastErrorClass":"storage"})";
  const auto events_by = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (events->snapshot().size() < 2 && std::chrono::steady_clock::now() < events_by) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_THAT(events->snapshot(), ElementsAre("project-context-status-changed " + payload,
                                              "project-context-job-progress " + payload));

  for (int i = 0; i < 70; ++i) mark_index_complete(manager, scope, std::nullopt, true, 1, 2);
  const auto history = manager.status_history();
  EXPECT_EQ(history.size(), kStatusHistoryLimit);
  EXPECT_EQ(history.front().state, IndexState::kReady);
  EXPECT_EQ(manager.read_scope_status("p", "w")->last_error_class, std::nullopt);
}

// The application's state owns the manager: the handle kept for its events
// must not keep that application alive, or neither is ever freed. Once the
// application is gone, a status change is still recorded and told to no one.
TEST(ContextStatusTest, TheHandleDoesNotKeepTheApplicationAlive) {
  std::weak_ptr<ContextManager> owned;
  {
    shell::ApplicationHandle app;
    auto manager = std::make_shared<ContextManager>();
    app.state().manage(manager);
    manager->offer_app_handle(app);
    EXPECT_TRUE(manager->has_app_handle());
    owned = manager;
  }
  EXPECT_TRUE(owned.expired());

  ContextManager manager;
  const auto scope = scope_of("p", "w");
  manager.acquire_registry_entry(scope);
  std::optional<shell::ApplicationHandle> app{std::in_place};
  manager.offer_app_handle(*app);
  app.reset();
  EXPECT_FALSE(manager.has_app_handle());
  mark_store_unavailable(manager, scope, std::nullopt);
  EXPECT_EQ(manager.status_history().size(), 1U);
}

TEST(ScopeActivationTest, StartsOneTaskPerRegisteredScope) {
  auto runtime = rt::Runtime::start(1);
  testing::ScopedTempDir dir;
  testing::ScopedEnv data{"QUILLARBOR_APP_DATA_DIR", dir.path().string()};
  auto manager = manager_with(true);
  const auto scope = scope_of("0a", "w");
  EXPECT_FALSE(activate_scope_engine(manager, scope, runtime->executor()));  // never acquired
  manager->acquire_registry_entry(scope);
  EXPECT_TRUE(activate_scope_engine(manager, scope, runtime->executor()));
  EXPECT_FALSE(activate_scope_engine(manager, scope, runtime->executor()));
  EXPECT_FALSE(activate_scope_engine(manager_with(false), scope, runtime->executor()));
  manager->release_registry_entry("0a", "w");
  EXPECT_FALSE(activate_scope_engine(manager, scope, runtime->executor()));
  // The released scope's task ends on its own.
  auto task = std::move(manager->scope_tasks.lock()->at(scope.registry_key()).task);
  const auto ended_by = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!task.is_finished() && std::chrono::steady_clock::now() < ended_by) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_TRUE(task.is_finished());
}

}  // namespace
}  // namespace qz::project_context
