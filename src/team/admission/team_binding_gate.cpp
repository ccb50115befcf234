#include "team/admission/team_binding_gate.hpp"

#include "core/json/codec.hpp"
#include "core/log/log.hpp"
#include "core/runtime/runtime.hpp"
#include "storage/database.hpp"
#include "storage/records/team_runs.hpp"
#include "team/admission/team_write_checks.hpp"
#include "team/economics/team_state_snapshot.hpp"
#include "team/state/team_registry.hpp"
#include "team/store/team_database_job.hpp"

namespace qz::team {
namespace {

constexpr std::string_view kGateLog = "quillarbor_lib::commands::team";

// Binds, forgets and checks against one table: the registry's for the live
// gate, its own for the gate made without a registry.
class TeamBindingGate : public agents::TeamWorkerGate {
 public:
  explicit TeamBindingGate(std::shared_ptr<storage::Database> database) : database_(std::move(database)) {}

  std::optional<agents::TeamBindingVerdict> check_binding(agents::AppState&, const std::string& session_id,
                                                          const std::vector<std::string>& paths) override {
    auto decision = check_team_session_binding(*database_, bindings(), session_id, paths);
    if (!decision) return std::nullopt;
    return agents::TeamBindingVerdict{std::move(decision->run_id), std::move(decision->reason), decision->allowed};
  }
  void bind_worker_session(const std::string& session_id, const std::string& run_id) override {
    bindings().record(session_id, run_id);
  }
  void forget_worker_session(const std::string& session_id) override { bindings().forget(session_id); }

 protected:
  [[nodiscard]] virtual TeamSessionBindings& bindings() = 0;

  // The main database: the one the application's AppState holds.
  std::shared_ptr<storage::Database> database_;
};

class RegistrylessTeamBindingGate final : public TeamBindingGate {
 public:
  using TeamBindingGate::TeamBindingGate;

 protected:
  TeamSessionBindings& bindings() override { return bindings_; }

 private:
  TeamSessionBindings bindings_;
};

// The run stops taking turns: its turn state is dropped, it is paused and
// durably interrupted, and the interface sees its state while the
// application still lives.
boost::asio::awaitable<void> interrupt_run(shell::WeakApplicationHandle app, TeamRegistry& registry,
                                           std::shared_ptr<storage::Database> database, std::string run_id) {
  {
    auto runs = co_await registry.runs.lock();
    auto found = runs->find(run_id);
    if (found == runs->end()) co_return;
    TeamRunState& run = found->second;
    run.coordinator.paused = true;
    run.coordinator.member_texts.clear();
    run.runtime.active_root_turns.clear();
    run.runtime.active_native_children.clear();
  }
  auto mark = [run_id](storage::Database& db) {
    return storage::set_team_run_status(db, run_id, "interrupted", std::nullopt);
  };
  auto marked = co_await on_team_database(std::move(database), std::move(mark));
  if (!marked) QZ_LOG_WARN(kGateLog, "[team {}] run not marked interrupted: {}", run_id, marked.error());
  auto snapshot = co_await snapshot_live_team_run(registry, run_id);
  const auto live_app = app.lock();
  if (snapshot && live_app) live_app->emit_json("team:state", json::encode_text(*snapshot));
}

boost::asio::awaitable<void> queue_notice(TeamRegistry& registry, std::string run_id, std::string session_id,
                                          std::string text) {
  auto runs = co_await registry.runs.lock();
  auto found = runs->find(run_id);
  if (found == runs->end()) co_return;
  found->second.coordinator.member_notices[session_id].push_back(std::move(text));
}

class LiveTeamBindingGate final : public TeamBindingGate {
 public:
  LiveTeamBindingGate(const shell::ApplicationHandle& app, TeamRegistry& registry,
                      std::shared_ptr<storage::Database> database, boost::asio::any_io_executor executor)
      : TeamBindingGate(std::move(database)), app_(app), registry_(registry), executor_(std::move(executor)) {}

  void interrupt_run_on_stale_base(agents::AppState&, const std::string& run_id) override {
    rt::spawn_detached(executor_, interrupt_run(app_, registry_, database_, run_id));
  }

  // The session index is only ever held for one map operation, so a failed
  // try is a rare race; the caller then reports the correction as not queued.
  bool queue_worker_turn_message(agents::AppState&, const std::string& session_id, const std::string& text) override {
    std::optional<std::string> run_id;
    if (auto sessions = registry_.sessions.try_lock()) {
      if (auto found = (*sessions)->find(session_id); found != (*sessions)->end()) run_id = found->second;
    }
    if (!run_id) return false;
    rt::spawn_detached(executor_, queue_notice(registry_, *run_id, session_id, text));
    return true;
  }

 protected:
  TeamSessionBindings& bindings() override { return registry_.session_bindings; }

 private:
  // Weak: the application's AppState owns this gate, so a strong handle would keep both alive forever.
  shell::WeakApplicationHandle app_;
  TeamRegistry& registry_;
  boost::asio::any_io_executor executor_;
};

}  // namespace

std::shared_ptr<agents::TeamWorkerGate> make_team_binding_gate(std::shared_ptr<storage::Database> database) {
  return std::make_shared<RegistrylessTeamBindingGate>(std::move(database));
}

std::shared_ptr<agents::TeamWorkerGate> make_team_binding_gate(shell::ApplicationHandle app, TeamRegistry& registry,
                                                               std::shared_ptr<storage::Database> database,
                                                               boost::asio::any_io_executor executor) {
  return std::make_shared<LiveTeamBindingGate>(app, registry, std::move(database), std::move(executor));
}

}  // namespace qz::team
