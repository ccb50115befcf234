#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include "core/runtime/runtime.hpp"
#include "project_context/context_manager.hpp"
#include "project_context/context_settings_refresh.hpp"
#include "project_context/graph/graph_records.hpp"
#include "project_context/store/claim_store.hpp"
#include "project_context/store/context_store.hpp"
#include "project_context/store/index_writes.hpp"
#include "project_context/store/observation_journal.hpp"
#include "project_context/scope_activation.hpp"
#include "project_context/scope_jobs.hpp"
#include "project_context/scope_task.hpp"
#include "project_context/store/scope_queries.hpp"
#include "support/block_on.hpp"
#include "support/eventually.hpp"
#include "support/git_repo.hpp"
#include "support/recorded_events.hpp"
#include "support/scoped_temp_dir.hpp"

namespace qz::project_context {
namespace {

using namespace std::chrono_literals;
namespace fsys = std::filesystem;

using qz::testing::eventually;

// A manager with project context on, stores under a temp root, events recorded.
struct Engine {
  explicit Engine(ContextManagerOptions options = {}, bool own_store_root = true) {
    if (!options.load_config) {
      settings::ProjectContextConfig config;
      config.enabled = true;
      options.config_override = config;
    }
    if (own_store_root) options.store_root = stores.path();
    manager = std::make_shared<ContextManager>(std::move(options));
    app.set_event_sink(events);
    app.create_window("main");
    manager->offer_app_handle(app);
  }
  ~Engine() {
    manager->cancel.cancel();
    for (auto& [key, task] : *manager->scope_tasks.lock()) task.stop.cancel();
    eventually([&] {
      auto tasks = manager->scope_tasks.lock();
      for (auto& [key, task] : *tasks) {
        if (!task.task.is_finished()) return false;
      }
      return true;
    });
  }
  ContextScope start(const fsys::path& workspace) {
    auto scope = identify_context_scope(workspace.string(), std::nullopt);
    EXPECT_TRUE(scope.has_value());
    manager->acquire_registry_entry(*scope);
    EXPECT_TRUE(activate_scope_engine(manager, *scope, runtime->executor()));
    return *scope;
  }
  std::optional<ScopeStatus> status(const ContextScope& scope) {
    return manager->read_scope_status(scope.project_key, scope.workspace_key);
  }
  bool ready(const ContextScope& scope) {
    auto current = status(scope);
    return current && current->state == IndexState::kReady && current->stage == IndexStage::kComplete;
  }
  // Stops the scope's own task (and its watcher), so that a test runs the
  // scope's jobs itself.
  void hold_task(const ContextScope& scope) {
    qz::testing::block_on(runtime->executor(), stop_scope_task(*manager, scope.registry_key()));
  }

  std::unique_ptr<rt::Runtime> runtime = rt::Runtime::start(2);
  qz::testing::ScopedTempDir stores;
  std::shared_ptr<testing::RecordedEvents> events = std::make_shared<testing::RecordedEvents>();
  shell::ApplicationHandle app;
  std::shared_ptr<ContextManager> manager;
};

// A repository of 40 files, plus a FIFO and a link out of the workspace where
// tracked files were, and a core.fsmonitor command that must never run.
struct FortyFileRepo {
  FortyFileRepo() {
    for (int i = 0; i < 38; ++i) repo.write("src/mod" + std::to_string(i % 4) + "/f" + std::to_string(i) + ".rs", "fn x() {}\n");
    repo.write("CMakeLists.txt", "project(x)\n");
    repo.write("README.md", "# x\n");
    repo.write("src/pipe", "x");
    repo.write("src/escape.txt", "x");
    repo.git("add -A");
    repo.git("commit -q -m init");
    fsys::remove(repo.path() / "src/pipe");
    EXPECT_EQ(::mkfifo((repo.path() / "src/pipe").c_str(), 0600), 0);
    fsys::remove(repo.path() / "src/escape.txt");
    std::ofstream(outside.path() / "secret.txt") << "secret\n";
    fsys::create_symlink(outside.path() / "secret.txt", repo.path() / "src/escape.txt");
    marker = outside.path() / "fsmonitor-ran";
    repo.git("config core.fsmonitor 'touch " + marker.string() + "'");
  }
  qz::testing::GitRepo repo;
  qz::testing::ScopedTempDir outside;
  fsys::path marker;
};

// A repository with one committed file.
struct OneFileRepo {
  OneFileRepo() {
    repo.write("a.txt", "x\n");
    repo.git("add -A");
    repo.git("commit -q -m init");
  }
  qz::testing::GitRepo repo;
};

TEST(ScopeTaskTest, BootstrapIndexesTheWorkspaceThroughItsStages) {
  FortyFileRepo fixture;
  Engine engine;
  const auto scope = engine.start(fixture.repo.path());
  ASSERT_TRUE(eventually([&] { return engine.ready(scope); }));

  const auto status = *engine.status(scope);
  EXPECT_EQ(status.indexed_files, 40u);
  EXPECT_GT(status.claim_count, 0u);
  EXPECT_TRUE(status.coverage.generic);
  EXPECT_TRUE(status.last_success_at.has_value());
  ASSERT_FALSE(status.sources.empty());
  const auto generic = std::find_if(status.sources.begin(), status.sources.end(),
                                    [](const SourceStatus& s) { return s.id == "generic"; });
  ASSERT_NE(generic, status.sources.end());
  EXPECT_EQ(generic->completion, SourceCompletion::kComplete);
  EXPECT_EQ(status.sources.size(), 8u);
  EXPECT_FALSE(fsys::exists(fixture.marker));

  std::vector<std::string> stages;
  for (const auto& event : engine.manager->status_history()) {
    if (event.workspace_key != scope.workspace_key) continue;
    stages.push_back(std::string(index_state_word(event.state)) + "/" + std::string(index_stage_word(event.stage)));
  }
  EXPECT_THAT(stages, ::testing::ElementsAre("building/identity", "partial/relations", "partial/git", "partial/curated",
                                             "partial/static", "ready/complete"));
  EXPECT_GE(engine.events->count("project-context-job-progress"), 6u);
}

TEST(ScopeTaskTest, ASavedFileRunsAnIncrementalJob) {
  FortyFileRepo fixture;
  Engine engine;
  const auto scope = engine.start(fixture.repo.path());
  ASSERT_TRUE(eventually([&] { return engine.ready(scope); }));
  const auto before = engine.manager->status_history().size();

  fixture.repo.write("src/mod0/f0.rs", "fn changed() {}\n");
  ASSERT_TRUE(eventually([&] {
    const auto history = engine.manager->status_history();
    for (std::size_t i = before; i < history.size(); ++i) {
      if (history[i].state == IndexState::kReady && history[i].job_id) return true;
    }
    return false;
  }));
  bool updating = false;
  const auto history = engine.manager->status_history();
  for (std::size_t i = before; i < history.size(); ++i) {
    updating = updating || (history[i].state == IndexState::kUpdating && history[i].job_id &&
                            history[i].job_id->starts_with("job-"));
  }
  EXPECT_TRUE(updating);
  EXPECT_EQ(engine.status(scope)->indexed_files, 40u);
}

// While the governor defers background work the loop still turns watcher
// batches into queued jobs, which can be read back.
class DeferredScopeTaskTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fsys::create_directories(root() / "src" / "deep");
    std::ofstream(root() / "src" / "a.c") << "a\n";
    std::ofstream(root() / "src" / "deep" / "b.c") << "b\n";
    scope_ = engine_.start(root());
    ASSERT_TRUE(eventually([&] { return engine_.ready(scope_); }));
    engine_.manager->governor.mark_activity("build_start", std::chrono::steady_clock::now());
    // The loop has seen the build: it answered "defer".
    ASSERT_TRUE(eventually([&] { return engine_.manager->governor.pressure().deferrals > 0; }));
  }
  fsys::path root() const { return dir_.path() / "ws"; }
  std::vector<ContextJob> jobs_of(JobKind kind) {
    std::vector<ContextJob> found;
    for (auto& job : engine_.manager->jobs.snapshot()) {
      if (job.kind == kind && job.workspace_key == scope_.workspace_key) found.push_back(std::move(job));
    }
    return found;
  }
  qz::testing::ScopedTempDir dir_;
  Engine engine_;
  ContextScope scope_;
};

TEST_F(DeferredScopeTaskTest, OneSaveIsOneFileChangeJobDueLater) {
  const auto saved = std::chrono::steady_clock::now();
  std::ofstream(root() / "src" / "a.c") << "changed\n";
  ASSERT_TRUE(eventually([&] { return !jobs_of(JobKind::kIncremental).empty(); }));
  std::this_thread::sleep_for(300ms);  // no second job follows
  const auto jobs = jobs_of(JobKind::kIncremental);
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_EQ(jobs[0].reason, TriggerReason::kFileChange);
  EXPECT_THAT(jobs[0].paths, ::testing::ElementsAre("src/a.c"));
  // Due the debounce after the save was seen, which a busy machine may see late.
  EXPECT_GE(jobs[0].due - saved, 750ms);
  EXPECT_LT(jobs[0].due - saved, 750ms + 3s);
}

TEST_F(DeferredScopeTaskTest, ADeletedFolderNamesItsEntries) {
  fsys::remove_all(root() / "src" / "deep");
  ASSERT_TRUE(eventually([&] {
    const auto jobs = jobs_of(JobKind::kIncremental);
    if (jobs.empty()) return false;
    const auto& paths = jobs[0].paths;
    return std::find(paths.begin(), paths.end(), "src/deep/b.c") != paths.end() &&
           std::find(paths.begin(), paths.end(), "src/deep") != paths.end();
  }));
  EXPECT_TRUE(jobs_of(JobKind::kReconcile).empty());
}

TEST_F(DeferredScopeTaskTest, RenamingTheRootAsksForAReconcile) {
  fsys::rename(root(), dir_.path() / "moved");
  ASSERT_TRUE(eventually([&] { return jobs_of(JobKind::kReconcile).size() == 1; }));
  EXPECT_FALSE(engine_.manager->memory.live_state(scope_.workspace_key)->complete);
}

// A store that refuses the graph writes: the pass ends partial with the
// storage class and no success time. The failed replacement keeps the
// earlier generic snapshot, and with it the generic coverage.
TEST(ScopeTaskTest, FailedStoreWritesEndThePassPartial) {
  qz::testing::ScopedTempDir dir;
  std::ofstream(dir.path() / "a.c") << "a\n";
  Engine engine;
  const auto scope = engine.start(dir.path());
  ASSERT_TRUE(eventually([&] { return engine.ready(scope); }));
  auto store = engine.manager->lookup_scope_entry(scope.project_key, scope.workspace_key);
  ASSERT_NE(store, nullptr);
  {
    auto connection = store->lock();
    ASSERT_TRUE(connection
                    ->execute_batch("CREATE TRIGGER refuse_nodes BEFORE INSERT ON pc_nodes BEGIN SELECT RAISE(ABORT, "
                                    "'disk says no'); END;")
                    .has_value());
  }
  store.reset();
  std::ofstream(dir.path() / "b.c") << "b\n";  // a new file: the snapshot has nodes to write
  engine.manager->modify_scope_entry(scope.project_key, scope.workspace_key,
                                     [](ScopeEntry& entry) { entry.last_success_at.reset(); });
  (void)engine.manager->jobs.push(new_context_job(TriggerReason::kIdleReconcile, scope.workspace_key, {},
                                                  engine.manager->now()));
  ASSERT_TRUE(eventually([&] {
    auto status = engine.status(scope);
    return status && status->last_error_class == ProjectContextErrorKind::kStorage;
  }));
  const auto status = *engine.status(scope);
  EXPECT_EQ(status.state, IndexState::kPartial);
  EXPECT_TRUE(status.coverage.generic);
  EXPECT_FALSE(status.last_success_at.has_value());
}

// A reconcile compares the workspace with the store like an update: with
// nothing changed no provider runs and no build stage is reported, and the
// live view is trusted again afterwards.
TEST(ScopeTaskTest, AReconcileOfAnUnchangedWorkspaceRunsNoProvider) {
  qz::testing::ScopedTempDir dir;
  std::ofstream(dir.path() / "a.c") << "a\n";
  Engine engine;
  const auto scope = engine.start(dir.path());
  ASSERT_TRUE(eventually([&] { return engine.ready(scope); }));
  const auto sources_before = engine.status(scope)->sources;
  ASSERT_FALSE(sources_before.empty());
  const std::size_t events_before = engine.manager->status_history().size();
  engine.manager->memory.mark_watch_incomplete(scope.workspace_key);
  const auto job_id = engine.manager->jobs.push(
      new_context_job(TriggerReason::kIdleReconcile, scope.workspace_key, {}, engine.manager->now()));
  ASSERT_TRUE(job_id.has_value());
  ASSERT_TRUE(eventually([&] {
    const auto history = engine.manager->status_history();
    return history.size() > events_before && history.back().job_id == job_id &&
           history.back().state == IndexState::kReady;
  }));
  const auto history = engine.manager->status_history();
  std::vector<IndexState> states;
  for (std::size_t i = events_before; i < history.size(); ++i) {
    EXPECT_NE(history[i].stage, IndexStage::kIdentity);
    if (history[i].job_id == job_id) states.push_back(history[i].state);
  }
  EXPECT_EQ(states, (std::vector<IndexState>{IndexState::kUpdating, IndexState::kReady}));
  std::vector<std::optional<std::string>> runs_before;
  std::vector<std::optional<std::string>> runs_after;
  for (const auto& source : sources_before) runs_before.push_back(source.last_run_at);
  for (const auto& source : engine.status(scope)->sources) runs_after.push_back(source.last_run_at);
  EXPECT_EQ(runs_after, runs_before);
  EXPECT_TRUE(eventually([&] { return engine.manager->memory.live_state(scope.workspace_key)->complete; }));
}

// A rebuild stages a fresh store, activates it once no one else holds the
// project's store, and indexes again.
TEST(ScopeTaskTest, ARebuildActivatesTheStagedStoreAndReindexes) {
  qz::testing::ScopedTempDir data;
  qz::testing::ScopedEnv data_dir{"QUILLARBOR_APP_DATA_DIR", data.path().string()};
  FortyFileRepo fixture;
  Engine engine({}, false);
  const auto scope = engine.start(fixture.repo.path());
  ASSERT_TRUE(eventually([&] { return engine.ready(scope); }));
  // What an agent reported earlier is in the journal beside the store only.
  AgentObservation reported;
  reported.id = "obs-1";
  reported.project_key = scope.project_key;
  reported.workspace_key = scope.workspace_key;
  reported.recorded_at = "2026-01-02T03:04:05.006Z";
  reported.claim.id = "claim-reported";
  reported.claim.claim_text = "the readme is generated";
  reported.claim.authority = SourceType::kAgentObservation;
  reported.claim.scope = {.project_key = scope.project_key, .workspace_key = scope.workspace_key, .branch = {},
                          .head_commit = {}, .dirty_generation = {}, .paths = {"README.md"}, .symbols = {}};
  {
    auto old_store = engine.manager->lookup_scope_entry(scope.project_key, scope.workspace_key);
    ASSERT_NE(old_store, nullptr);
    ASSERT_TRUE(append_observation(old_store->journal_path(), reported).has_value());
  }
  const auto before = engine.manager->status_history().size();
  ASSERT_TRUE(engine.manager->jobs.push(new_context_job(TriggerReason::kUserRebuild, scope.workspace_key, {},
                                                        engine.manager->now())));
  ASSERT_TRUE(eventually([&] {
    const auto history = engine.manager->status_history();
    return history.size() > before && engine.ready(scope);
  }));
  auto store = engine.manager->lookup_scope_entry(scope.project_key, scope.workspace_key);
  ASSERT_NE(store, nullptr);
  EXPECT_FALSE(fsys::exists(store->directory() / "project-context.rebuilt.sqlite3"));
  EXPECT_EQ(engine.status(scope)->indexed_files, 40u);
  EXPECT_GT(count_scope_index(*store, scope.project_key, scope.workspace_key).live_claims, 0u);
  // The rebuilt index has the reported observation back as a claim.
  const auto claims = read_claims_for_paths(*store, scope.project_key, scope.workspace_key, {"README.md"}, 50);
  EXPECT_TRUE(std::any_of(claims.begin(), claims.end(),
                          [](const StoredClaim& claim) { return claim.id == "claim-reported"; }));
  EXPECT_TRUE(engine.status(scope)->coverage.agent_observations);
}

// Runs a job that names no paths on `scope`'s task; the states its status
// events went through.
std::vector<IndexState> run_whole_workspace_update(Engine& engine, const ContextScope& scope) {
  const auto job = new_context_job(TriggerReason::kUserUpdate, scope.workspace_key, {}, engine.manager->now());
  qz::testing::block_on(engine.runtime->executor(),
                        run_scope_jobs(engine.manager, scope, {job}, sync::CancellationToken{}));
  std::vector<IndexState> states;
  for (const auto& event : engine.manager->status_history()) {
    if (event.job_id == job.job_id) states.push_back(event.state);
  }
  return states;
}

// A job that names no paths (an update, a commit, a moved HEAD) brings the
// whole workspace up to date as an update: a file added meanwhile is
// indexed, one removed leaves the store, and the scope goes updating → ready
// without a second build.
TEST(ScopeTaskTest, AnUpdateOfTheWholeWorkspaceIsIncremental) {
  qz::testing::ScopedTempDir dir;
  std::ofstream(dir.path() / "a.c") << "a\n";
  std::ofstream(dir.path() / "gone.c") << "g\n";
  Engine engine;
  const auto scope = engine.start(dir.path());
  ASSERT_TRUE(eventually([&] { return engine.ready(scope); }));
  // This test runs the job itself.
  engine.hold_task(scope);
  fsys::remove(dir.path() / "gone.c");
  std::ofstream(dir.path() / "b.c") << "b\n";
  EXPECT_EQ(run_whole_workspace_update(engine, scope),
            (std::vector<IndexState>{IndexState::kUpdating, IndexState::kReady}));
  auto store = engine.manager->lookup_scope_entry(scope.project_key, scope.workspace_key);
  ASSERT_NE(store, nullptr);
  std::vector<std::string> paths;
  for (const auto& row : read_scope_files(*store, scope.project_key, scope.workspace_key)) paths.push_back(row.path);
  std::sort(paths.begin(), paths.end());
  EXPECT_EQ(paths, (std::vector<std::string>{"a.c", "b.c"}));
  EXPECT_EQ(engine.status(scope)->indexed_files, 2u);
}

// A file job compares the listing with what the store holds, not with what
// the workspace's memory last listed: a file whose stored row is behind (a
// write that was lost) is written again.
TEST(ScopeTaskTest, AFileJobRewritesAStoredRowThatIsBehind) {
  qz::testing::ScopedTempDir dir;
  std::ofstream(dir.path() / "a.c") << "a\n";
  Engine engine;
  const auto scope = engine.start(dir.path());
  ASSERT_TRUE(eventually([&] { return engine.ready(scope); }));
  engine.hold_task(scope);
  auto store = engine.manager->lookup_scope_entry(scope.project_key, scope.workspace_key);
  ASSERT_NE(store, nullptr);
  const auto hash_of_a = [&] {
    for (const auto& row : read_scope_files(*store, scope.project_key, scope.workspace_key)) {
      if (row.path == "a.c") return row.content_hash;
    }
    return std::string();
  };
  const std::string listed = hash_of_a();
  ASSERT_FALSE(listed.empty());
  ASSERT_TRUE(store->lock()->execute_batch("UPDATE pc_files SET content_hash = 'behind' WHERE path = 'a.c'").has_value());
  // And a file the memory no longer knows, deleted since, leaves the store.
  std::ofstream(dir.path() / "gone.c") << "g\n";
  const auto add = new_context_job(TriggerReason::kFileChange, scope.workspace_key, {"gone.c"}, engine.manager->now());
  qz::testing::block_on(engine.runtime->executor(), run_scope_jobs(engine.manager, scope, {add}, sync::CancellationToken{}));
  engine.manager->memory.forget_fingerprints(scope.workspace_key, {"gone.c"});
  fsys::remove(dir.path() / "gone.c");
  const auto job = new_context_job(TriggerReason::kFileChange, scope.workspace_key, {"a.c", "gone.c", "gone.c"},
                                   engine.manager->now());
  qz::testing::block_on(engine.runtime->executor(), run_scope_jobs(engine.manager, scope, {job}, sync::CancellationToken{}));
  EXPECT_EQ(hash_of_a(), listed);
  std::vector<std::string> paths;
  for (const auto& row : read_scope_files(*store, scope.project_key, scope.workspace_key)) paths.push_back(row.path);
  EXPECT_EQ(paths, (std::vector<std::string>{"a.c"}));
}

// An update yields to a build between its providers: it waits, asking the
// governor again with growing pauses, and finishes once the build is over.
TEST(ScopeTaskTest, AnUpdateWaitsForABuildBetweenItsProviders) {
  qz::testing::ScopedTempDir dir;
  std::ofstream(dir.path() / "a.c") << "a\n";
  Engine engine;
  const auto scope = engine.start(dir.path());
  ASSERT_TRUE(eventually([&] { return engine.ready(scope); }));
  engine.hold_task(scope);
  std::ofstream(dir.path() / "b.c") << "b\n";
  engine.manager->governor.mark_activity("build_start", std::chrono::steady_clock::now());
  std::vector<IndexState> states;
  std::thread update([&] { states = run_whole_workspace_update(engine, scope); });
  // The job asked twice and was told to wait both times: it is still updating.
  const bool waited = eventually([&] { return engine.manager->governor.pressure().deferrals >= 2; });
  EXPECT_TRUE(waited);
  EXPECT_EQ(engine.status(scope)->state, IndexState::kUpdating);
  // The build ended long enough ago to hold nothing back.
  engine.manager->governor.mark_activity("build_end", std::chrono::steady_clock::now() - 10s);
  update.join();
  EXPECT_EQ(states, (std::vector<IndexState>{IndexState::kUpdating, IndexState::kReady}));
}

// A file job whose batch mixes a changed file with unchanged ones hands the
// providers only the changed file: the document resting on the unchanged one
// is not read again.
TEST(ScopeTaskTest, AFileJobHandsTheProvidersOnlyItsChangedFiles) {
  qz::testing::ScopedTempDir dir;
  std::ofstream(dir.path() / "a.c") << "a\n";
  std::ofstream(dir.path() / "b.c") << "b\n";
  auto title = std::make_shared<std::string>("First title");
  ContextManagerOptions options;
  options.curated_readers.documentation =
      [title](const fsys::path&) -> Result<ProjectDocumentTree, std::string> {
    ProjectDocument document;
    document.id = "guide";
    document.title = *title;
    document.category = "coding";
    document.status = "active";
    document.relative_path = "guide.md";
    document.updated_at = "2026-12-01T00:00:00Z";
    document.source_paths = {"a.c"};
    document.revision = *title;
    ProjectDocumentTree tree;
    tree.documents.push_back(std::move(document));
    return tree;
  };
  Engine engine(std::move(options));
  const auto scope = engine.start(dir.path());
  ASSERT_TRUE(eventually([&] { return engine.ready(scope); }));
  engine.hold_task(scope);
  *title = "Second title";
  std::ofstream(dir.path() / "b.c") << "b changed\n";
  const auto job = new_context_job(TriggerReason::kFileChange, scope.workspace_key, {"a.c", "b.c"},
                                   engine.manager->now());
  qz::testing::block_on(engine.runtime->executor(),
                        run_scope_jobs(engine.manager, scope, {job}, sync::CancellationToken{}));
  auto store = engine.manager->lookup_scope_entry(scope.project_key, scope.workspace_key);
  ASSERT_NE(store, nullptr);
  auto connection = store->lock();
  const auto documents_saying = [&](const std::string& text) {
    auto count = connection->prepare(
        "SELECT count(*) FROM pc_claims WHERE source_id = 'documentation' AND instr(claim_text, ?1) > 0");
    EXPECT_TRUE(count.has_value() && count->bind_all(text).has_value());
    auto row = count->step();
    return row.has_value() && *row ? count->get<std::int64_t>(0) : -1;
  };
  EXPECT_GT(documents_saying("First title"), 0);
  EXPECT_EQ(documents_saying("Second title"), 0);
}

// An update stopped while it yields to a build keeps what it wrote and still
// ends with fresh counts, not stuck at updating with a running job.
TEST(ScopeTaskTest, AnUpdateStoppedAmongItsProvidersStillEndsWithFreshCounts) {
  qz::testing::ScopedTempDir dir;
  std::ofstream(dir.path() / "a.c") << "a\n";
  Engine engine;
  const auto scope = engine.start(dir.path());
  ASSERT_TRUE(eventually([&] { return engine.ready(scope); }));
  engine.hold_task(scope);
  std::ofstream(dir.path() / "b.c") << "b\n";
  engine.manager->governor.mark_activity("build_start", std::chrono::steady_clock::now());
  const auto job = new_context_job(TriggerReason::kUserUpdate, scope.workspace_key, {}, engine.manager->now());
  sync::CancellationToken stop;
  std::thread update([&] {
    qz::testing::block_on(engine.runtime->executor(), run_scope_jobs(engine.manager, scope, {job}, stop));
  });
  EXPECT_TRUE(eventually([&] { return engine.manager->governor.pressure().deferrals >= 1; }));
  stop.cancel();
  update.join();
  std::vector<IndexState> states;
  for (const auto& event : engine.manager->status_history()) {
    if (event.job_id == job.job_id) states.push_back(event.state);
  }
  EXPECT_EQ(states, (std::vector<IndexState>{IndexState::kUpdating, IndexState::kReady}));
  const auto status = engine.status(scope);
  EXPECT_EQ(status->indexed_files, 2u);
  EXPECT_FALSE(status->running_job_id.has_value());
}

// A task that is stopping runs nothing: it gives back the job it was about
// to run and drops the rest of its batch.
TEST(ScopeTaskTest, AStoppingTaskGivesBackOneJobAndDropsTheRest) {
  qz::testing::ScopedTempDir dir;
  std::ofstream(dir.path() / "a.c") << "a\n";
  Engine engine;
  const auto scope = engine.start(dir.path());
  ASSERT_TRUE(eventually([&] { return engine.ready(scope); }));
  engine.hold_task(scope);
  (void)engine.manager->jobs.clear();
  const auto now = engine.manager->now();
  const auto first = new_context_job(TriggerReason::kUserUpdate, scope.workspace_key, {}, now);
  const auto second = new_context_job(TriggerReason::kMaintenance, scope.workspace_key, {}, now);
  sync::CancellationToken stopped;
  stopped.cancel();
  qz::testing::block_on(engine.runtime->executor(), run_scope_jobs(engine.manager, scope, {first, second}, stopped));
  const auto queued = engine.manager->jobs.snapshot();
  ASSERT_EQ(queued.size(), 1u);
  EXPECT_EQ(queued.front().job_id, first.job_id);
}

// A whole-workspace update whose listing was cut short (here by a folder
// nested deeper than the walk goes) leaves the scope partial, not ready.
TEST(ScopeTaskTest, AnUpdateWhoseListingWasCutShortEndsPartial) {
  qz::testing::ScopedTempDir dir;
  std::ofstream(dir.path() / "a.c") << "a\n";
  fsys::path deep = dir.path();
  for (int level = 0; level < 30; ++level) deep /= "d";
  fsys::create_directories(deep);
  Engine engine;
  const auto scope = engine.start(dir.path());
  ASSERT_TRUE(eventually([&] {
    const auto status = engine.status(scope);
    return status && status->stage == IndexStage::kComplete && !status->running_job_id &&
           (status->state == IndexState::kReady || status->state == IndexState::kPartial);
  }));
  engine.hold_task(scope);
  EXPECT_EQ(run_whole_workspace_update(engine, scope),
            (std::vector<IndexState>{IndexState::kUpdating, IndexState::kPartial}));
}

// A changed file takes down the claims of what its content shapes: the
// folder that contains it and a file that imports it. A file that only
// mentions it by a reference, and one the graph does not join, keep theirs.
TEST(ScopeTaskTest, AChangeInvalidatesTheClaimsOfItsGraphDependents) {
  qz::testing::ScopedTempDir dir;
  for (const char* name : {"a.c", "b.c", "c.c", "d.c"}) std::ofstream(dir.path() / name) << name << "\n";
  Engine engine;
  const auto scope = engine.start(dir.path());
  ASSERT_TRUE(eventually([&] { return engine.ready(scope); }));
  engine.hold_task(scope);
  auto store = engine.manager->lookup_scope_entry(scope.project_key, scope.workspace_key);
  ASSERT_NE(store, nullptr);
  const auto& project = scope.project_key;
  const auto& workspace = scope.workspace_key;
  const auto a = make_file_node(project, workspace, "a.c", "fa");
  const auto b = make_file_node(project, workspace, "b.c", "fb");
  const auto c = make_file_node(project, workspace, "c.c", "fc");
  const auto folder = make_directory_node(project, workspace, "lib");
  const auto edge = [](EdgeKind kind, const GraphNode& from, const GraphNode& to) {
    GraphEdge made;
    made.kind = kind;
    made.from_id = from.id;
    made.to_id = to.id;
    made.id = build_graph_edge_id(kind, made.from_id, made.to_id);
    return made;
  };
  ASSERT_TRUE(upsert_graph_items(*store, project, workspace, {a, b, c, folder},
                                 {edge(EdgeKind::kImportsOrDependsOn, b, a), edge(EdgeKind::kReferences, c, a),
                                  edge(EdgeKind::kContains, folder, a)})
                  .has_value());
  const auto claim_on = [&](const std::string& id, const std::string& path) {
    StoredClaim claim;
    claim.id = id;
    claim.project_key = project;
    claim.workspace_key = workspace;
    claim.claim_type = "structure";
    claim.claim_text = "about " + path;
    claim.paths = {path};
    claim.source_id = "hand";
    claim.created_at = claim.updated_at = "2026-01-01T00:00:00.000Z";
    return claim;
  };
  ASSERT_TRUE(upsert_claims(*store, {claim_on("claim-b", "b.c"), claim_on("claim-c", "c.c"),
                                     claim_on("claim-d", "d.c"), claim_on("claim-lib", "lib")})
                  .has_value());

  std::ofstream(dir.path() / "a.c") << "changed\n";
  const auto job = new_context_job(TriggerReason::kFileChange, workspace, {"a.c"}, engine.manager->now());
  qz::testing::block_on(engine.runtime->executor(),
                        run_scope_jobs(engine.manager, scope, {job}, sync::CancellationToken{}));
  const auto live_ids = [&](const std::string& path) {
    std::vector<std::string> ids;
    for (const auto& claim : read_claims_for_paths(*store, project, workspace, {path}, 50)) ids.push_back(claim.id);
    return ids;
  };
  const struct {
    const char* path;
    const char* claim;
    bool live;
  } cases[] = {{"b.c", "claim-b", false}, {"lib", "claim-lib", false}, {"c.c", "claim-c", true},
               {"d.c", "claim-d", true}};
  for (const auto& expected : cases) {
    EXPECT_EQ(::testing::Value(live_ids(expected.path), ::testing::Contains(expected.claim)), expected.live)
        << expected.path;
  }
}

// A claim written again after its file changed cites only what its provider
// gives now: a reference it no longer lists is not left attached to it.
TEST(ScopeTaskTest, AClaimRewrittenAfterAnEditDropsTheEvidenceNoLongerGiven) {
  qz::testing::ScopedTempDir dir;
  fsys::create_directories(dir.path() / "src");
  std::ofstream(dir.path() / "src/main.rs") << "fn main() {}\n";
  Engine engine;
  const auto scope = engine.start(dir.path());
  ASSERT_TRUE(eventually([&] { return engine.ready(scope); }));
  engine.hold_task(scope);
  auto store = engine.manager->lookup_scope_entry(scope.project_key, scope.workspace_key);
  ASSERT_NE(store, nullptr);
  const auto generic_claims = [&] {
    std::map<std::string, StoredClaim> claims;
    for (auto& claim : read_claims_for_paths(*store, scope.project_key, scope.workspace_key, {"src/main.rs"}, 50)) {
      if (claim.source_id == "generic") claims.emplace(claim.id, std::move(claim));
    }
    return claims;
  };
  const auto before = generic_claims();
  ASSERT_FALSE(before.empty());
  {
    auto connection = store->lock();
    for (const auto& [id, claim] : before) {
      ASSERT_TRUE(connection
                      ->execute("INSERT INTO pc_evidence_refs (id, project_key, workspace_key, claim_id, source_type, "
                                "source_uri, path, captured_at) VALUES (?1, ?2, ?3, ?4, 'file', 'file:src/main.rs', "
                                "'src/main.rs', '2026-01-01T00:00:00.000Z')",
                                "stale-" + id, scope.project_key, scope.workspace_key, id)
                      .has_value());
    }
  }

  std::ofstream(dir.path() / "src/main.rs") << "fn main() { println!(\"changed\"); }\n";
  const auto job = new_context_job(TriggerReason::kFileChange, scope.workspace_key, {"src/main.rs"},
                                   engine.manager->now());
  qz::testing::block_on(engine.runtime->executor(),
                        run_scope_jobs(engine.manager, scope, {job}, sync::CancellationToken{}));
  std::size_t rewritten = 0;
  for (const auto& [id, claim] : generic_claims()) {
    const auto earlier = before.find(id);
    if (earlier == before.end() || earlier->second.updated_at == claim.updated_at) continue;
    ++rewritten;
    for (const auto& ref : claim.evidence) EXPECT_NE(ref.id, "stale-" + id) << claim.claim_text;
  }
  EXPECT_GE(rewritten, 1U);
}

// A rebuild whose staging keeps failing is retried later each time: 2 s
// after the first failure, 4 s after the second.
TEST(ScopeTaskTest, AFailingRebuildWaitsLongerAfterEachFailure) {
  OneFileRepo fixture;
  Engine engine;
  const auto scope = engine.start(fixture.repo.path());
  ASSERT_TRUE(eventually([&] { return engine.ready(scope); }));
  // A folder where the staged store would go: staging cannot create it.
  fsys::create_directories(engine.stores.path() / scope.project_key / "project-context.rebuilt.sqlite3" / "held");

  auto job = new_context_job(TriggerReason::kUserRebuild, scope.workspace_key, {}, engine.manager->now());
  std::vector<std::chrono::milliseconds> waits;
  for (int attempt = 0; attempt < 2; ++attempt) {
    qz::testing::block_on(engine.runtime->executor(),
                          run_scope_jobs(engine.manager, scope, {job}, sync::CancellationToken{}));
    const auto queued = engine.manager->jobs.snapshot();
    ASSERT_EQ(queued.size(), 1U);
    EXPECT_EQ(queued.front().job_id, job.job_id);
    waits.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(queued.front().due - JobClock::now()));
    auto taken = engine.manager->jobs.take_due(JobClock::now() + 1h);
    ASSERT_EQ(taken.size(), 1U);
    job = taken.front();
  }
  EXPECT_GT(waits[0], 1500ms);
  EXPECT_LT(waits[0], 3000ms);
  EXPECT_GT(waits[1], 3500ms);
  EXPECT_EQ(engine.status(scope)->state, IndexState::kPartial);
  EXPECT_EQ(engine.status(scope)->last_error_class, ProjectContextErrorKind::kStorage);
}

// A staged store is never put in place while someone still holds the live
// one: the rebuild keeps the live store, reports a storage failure and is
// retried, and the retry activates once the holder has let go.
TEST(ScopeTaskTest, ARebuildWhoseStoreIsStillHeldFailsAndIsRetried) {
  OneFileRepo fixture;
  Engine engine;
  const auto scope = engine.start(fixture.repo.path());
  ASSERT_TRUE(eventually([&] { return engine.ready(scope); }));
  engine.hold_task(scope);
  auto held = engine.manager->lookup_scope_entry(scope.project_key, scope.workspace_key);
  ASSERT_NE(held, nullptr);
  const auto staged = held->directory() / "project-context.rebuilt.sqlite3";

  const auto job = new_context_job(TriggerReason::kUserRebuild, scope.workspace_key, {}, engine.manager->now());
  qz::testing::block_on(engine.runtime->executor(),
                        run_scope_jobs(engine.manager, scope, {job}, sync::CancellationToken{}));
  EXPECT_EQ(engine.status(scope)->state, IndexState::kPartial);
  EXPECT_EQ(engine.status(scope)->last_error_class, ProjectContextErrorKind::kStorage);
  EXPECT_EQ(engine.manager->lookup_scope_entry(scope.project_key, scope.workspace_key), held);
  ASSERT_EQ(engine.manager->jobs.snapshot().size(), 1U);

  held.reset();
  auto retry = engine.manager->jobs.take_due(JobClock::now() + 1h);
  ASSERT_EQ(retry.size(), 1U);
  EXPECT_EQ(retry.front().job_id, job.job_id);
  qz::testing::block_on(engine.runtime->executor(),
                        run_scope_jobs(engine.manager, scope, retry, sync::CancellationToken{}));
  EXPECT_TRUE(engine.ready(scope));
  EXPECT_TRUE(engine.manager->jobs.snapshot().empty());
  EXPECT_FALSE(fsys::exists(staged));
}

// Switching project context off stops every scope task and marks the scope
// off; switching it on again starts a task that bootstraps.
TEST(ScopeTaskTest, SwitchingOffStopsTheTasksAndOnBootstrapsAgain) {
  qz::testing::ScopedTempDir dir;
  std::ofstream(dir.path() / "a.c") << "a\n";
  auto enabled = std::make_shared<std::atomic<bool>>(true);
  ContextManagerOptions options;
  options.load_config = [enabled] {
    settings::ProjectContextConfig config;
    config.enabled = enabled->load();
    return std::optional<settings::ProjectContextConfig>(config);
  };
  Engine engine(options);
  const auto scope = engine.start(dir.path());
  ASSERT_TRUE(eventually([&] { return engine.ready(scope); }));

  enabled->store(false);
  testing::block_on(engine.runtime->executor(), reconcile_context_settings(engine.manager, {}));
  EXPECT_TRUE(engine.manager->scope_tasks.lock()->empty());
  EXPECT_EQ(engine.status(scope)->state, IndexState::kOff);
  EXPECT_FALSE(engine.manager->memory.live_state(scope.workspace_key).has_value());

  enabled->store(true);
  testing::block_on(engine.runtime->executor(), reconcile_context_settings(engine.manager, {}));
  EXPECT_EQ(engine.manager->scope_tasks.lock()->size(), 1u);
  EXPECT_TRUE(eventually([&] { return engine.ready(scope); }));
}

// A glob taken out of the settings while the scope runs lets the changes of
// the folder it named through at once, without a restart of the watcher.
TEST(ScopeTaskTest, AFolderNoLongerExcludedIsWatched) {
  qz::testing::ScopedTempDir dir;
  fsys::create_directories(dir.path() / "work");
  std::ofstream(dir.path() / "a.c") << "a\n";
  std::ofstream(dir.path() / "work" / "old.c") << "old\n";
  const auto identified = identify_context_scope(dir.path().string(), std::nullopt);
  ASSERT_TRUE(identified.has_value());
  auto excluded = std::make_shared<std::atomic<bool>>(true);
  ContextManagerOptions options;
  options.load_config = [excluded, key = identified->project_key] {
    settings::ProjectContextConfig config;
    config.enabled = true;
    if (excluded->load()) config.project_exclusion_globs[key] = {"work/**"};
    return std::optional<settings::ProjectContextConfig>(config);
  };
  Engine engine(options);
  const auto scope = engine.start(dir.path());
  ASSERT_TRUE(eventually([&] { return engine.ready(scope); }));
  ASSERT_EQ(engine.status(scope)->indexed_files, 1u);

  excluded->store(false);
  engine.manager->reset_context_config_cache();
  std::ofstream(dir.path() / "work" / "new.c") << "new\n";
  EXPECT_TRUE(eventually([&] { return engine.ready(scope) && engine.status(scope)->indexed_files == 2u; }));
}

// A maintenance job measures the store against its ceiling and records the report.
TEST(ScopeTaskTest, AMaintenanceJobChecksTheDiskCeiling) {
  qz::testing::ScopedTempDir dir;
  std::ofstream(dir.path() / "a.c") << "a\n";
  Engine engine;
  const auto scope = engine.start(dir.path());
  ASSERT_TRUE(eventually([&] { return engine.ready(scope); }));
  ASSERT_TRUE(engine.manager->jobs.push(new_context_job(TriggerReason::kMaintenance, scope.workspace_key, {},
                                                        engine.manager->now())));
  ASSERT_TRUE(eventually([&] { return engine.manager->metrics.disk_ceiling_snapshot().has_value(); }));
  const auto report = *engine.manager->metrics.disk_ceiling_snapshot();
  EXPECT_EQ(report.ceiling, 262144000u);
  EXPECT_EQ(report.threshold, 235929600u);
  EXPECT_GT(report.before, 0u);
  EXPECT_FALSE(report.degraded);
  EXPECT_EQ(engine.manager->metrics.counter_value("disk_ceiling_degraded"), 0u);
}

TEST(WatchChannelTest, MoreThanItsCapacityBecomesOneReconcileRequest) {
  auto channel = std::make_shared<WatchChannel>(kWatchChannelCapacity);
  ProjectWatchTarget target{"/work/app", channel, std::make_shared<ProjectWatchFlags>()};
  for (int i = 0; i < 200; ++i) {
    handle_project_watch_event(target, WatchEvent{WatchEvent::Kind::kModify, WatchModifyKind::kData,
                                                  {"/work/app/f" + std::to_string(i)}});
  }
  EXPECT_EQ(channel->size(), kWatchChannelCapacity);
  EXPECT_TRUE(target.flags->rescan_needed.load());
}

TEST(WatcherBackoffTest, DoublesFromFiveSecondsToFiveMinutes) {
  std::vector<long> delays;
  for (std::uint32_t n = 1; n <= 9; ++n) delays.push_back(static_cast<long>(watcher_backoff(n).count()));
  EXPECT_EQ(delays, (std::vector<long>{5, 10, 20, 40, 80, 160, 300, 300, 300}));
}

// A watcher that cannot start: the scope still bootstraps, its live state is
// incomplete, an idle reconcile is asked for, and restarts follow the
// back-off on the manager's clock, only while background work may run.
TEST(ScopeTaskTest, AWatcherThatCannotStartIsRetriedWithBackOff) {
  qz::testing::ScopedTempDir dir;
  std::ofstream(dir.path() / "a.c") << "a\n";
  auto clock = std::make_shared<std::atomic<std::int64_t>>(0);
  auto attempts = std::make_shared<std::vector<std::int64_t>>();
  auto attempts_mutex = std::make_shared<std::mutex>();
  ContextManagerOptions options;
  const auto origin = std::chrono::steady_clock::now();
  options.now = [clock, origin] { return origin + std::chrono::seconds(clock->load()); };
  options.start_watcher = [clock, attempts, attempts_mutex](const fsys::path&, watch::ExcludedDirectory,
                                                            watch::TreeEventHandler)
      -> Result<std::unique_ptr<watch::TreeWatcher>, std::string> {
    std::lock_guard lock(*attempts_mutex);
    attempts->push_back(clock->load());
    return fail(std::string("no watches left"));
  };
  Engine engine(options);
  const auto scope = engine.start(dir.path());
  ASSERT_TRUE(eventually([&] { return engine.ready(scope); }));
  // The lost watch asks for a reconcile, which runs as an update after the bootstrap.
  EXPECT_TRUE(eventually([&] {
    for (const auto& event : engine.manager->status_history()) {
      if (event.state == IndexState::kUpdating) return true;
    }
    return false;
  }));
  auto attempt_count = [&] {
    std::lock_guard lock(*attempts_mutex);
    return attempts->size();
  };
  // A second before each retry is due nothing is tried (the loop turns
  // meanwhile); at the retry's second it is tried, once the loop sees it.
  std::size_t tried = 1;
  for (std::int64_t due : {5, 15, 35}) {
    clock->store(due - 1);
    std::this_thread::sleep_for(400ms);
    EXPECT_EQ(attempt_count(), tried) << "tried before second " << due;
    clock->store(due);
    ++tried;
    EXPECT_TRUE(eventually([&] { return attempt_count() >= tried; })) << "not tried at second " << due;
  }
  std::lock_guard lock(*attempts_mutex);
  EXPECT_EQ(*attempts, (std::vector<std::int64_t>{0, 5, 15, 35}));
}

}  // namespace
}  // namespace qz::project_context
