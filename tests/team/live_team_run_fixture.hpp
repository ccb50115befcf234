/*
 * Builds a running Team run that tests can drive without real agents. Setup starts a runtime,
 * writes the sessions and the run registration to the database, then puts a matching entry in the
 * in-memory registry; both sides are built from one member list so that they agree. Fake agents
 * are added per session and write to a single shared log, which also works as their control
 * channel: certain entries placed there beforehand make an agent busy or make it refuse an update.
 * The remaining helpers change the run under its lock, send messages, and read back stored turns
 * and emitted events.
 */
#pragma once
// A live Team run over a real main database for the supervision tests: a
// lead "lead" and workers "w1" (Ada) and "w2" (Bo), registered durably and
// entered in the registry, all idle; agents that keep their prompts and
// prove themselves idle are given to members on demand.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "agents/app_state.hpp"
#include "core/runtime/runtime.hpp"
#include "storage/records/team_members.hpp"
#include "storage/records/team_runs.hpp"
#include "support/block_on.hpp"
#include "support/fake_agent_session.hpp"
#include "support/recorded_events.hpp"
#include "support/session_core_on.hpp"
#include "support/session_database.hpp"
#include "team/economics/team_state_snapshot.hpp"
#include "team/run/team_member_messaging.hpp"
#include "team/state/team_registry.hpp"
#include "team/state/team_session_tables.hpp"
#include "team/store/team_registration.hpp"
#include "team/store/team_turns.hpp"
#include "worktree/lock/workspace_write_gate.hpp"

namespace qz::team::testing {

// An agent that keeps the prompts it is given and is always idle.
class RecordingAgent : public qz::testing::FakeAgentSession {
 public:
  // The log is shared with the fixture, not owned by the agent, so a test can still read the
  // prompts after the agent has been destroyed.
  RecordingAgent(std::string id, std::shared_ptr<std::vector<std::string>> prompts)
      : FakeAgentSession(agents::AgentId::kCodex, std::move(id)), prompts_(std::move(prompts)) {}
  agents::AgentTask<> send_prompt(std::string prompt) override {
    prompts_->push_back(std::move(prompt));
    co_return Result<void, agents::AgentError>{};
  }
  std::optional<Result<agents::DetachedAgentTask<>, agents::AgentError>> begin_send_prompt(
      std::string prompt, std::optional<std::int64_t>) override {
    // The lambda takes its data as parameters, not captures. Parameters are copied into the
    // coroutine frame, while captures live in the lambda object, which is gone at the end of this
    // statement although the returned task may still run.
    return [](std::shared_ptr<std::vector<std::string>> prompts, std::string prompt) -> agents::DetachedAgentTask<> {
      prompts->push_back(std::move(prompt));
      co_return Result<void, agents::AgentError>{};
    }(prompts_, std::move(prompt));
  }
  // Idle, unless "busy {id}" is in the log.
  std::optional<agents::DetachedAgentTask<bool>> probe_recovery_occupancy() override {
    // The log is searched when the probe is made, not when its task runs, and whole entries are
    // compared: "busy w1" marks w1 busy, but a longer prompt containing those words does not.
    const bool busy = std::ranges::find(*prompts_, "busy " + session_id()) != prompts_->end();
    return [](bool busy) -> agents::DetachedAgentTask<bool> { co_return !busy; }(busy);
  }
  // An interrupt succeeds without leaving an entry in the log, so a test cannot see from the log
  // that it happened.
  std::optional<agents::DetachedAgentTask<>> interrupt_detached() override {
    return []() -> agents::DetachedAgentTask<> { co_return Result<void, agents::AgentError>{}; }();
  }
  // Each policy update is noted as "policy {id}"; "refuse-policy {id}" in
  // the log beforehand makes this agent refuse it.
  std::optional<agents::DetachedAgentTask<>> set_codex_policy_detached(settings::CodexSessionPolicy) override {
    const std::string id = session_id();
    const bool refuse = std::ranges::find(*prompts_, "refuse-policy " + id) != prompts_->end();
    // The entry is written before the outcome is known, so a refused update is logged too. It
    // shows that the update was attempted, not that it was accepted.
    prompts_->push_back("policy " + id);
    return [](bool refuse) -> agents::DetachedAgentTask<> {
      if (refuse) co_return fail(agents::AgentError::send_failed("policy refused"));
      co_return Result<void, agents::AgentError>{};
    }(refuse);
  }

  // "native {id}" noted; "refuse-native {id}" makes it refuse.
  std::optional<agents::DetachedAgentTask<>> set_codex_multi_agent_detached(bool) override {
    const std::string id = session_id();
    const bool refuse = std::ranges::find(*prompts_, "refuse-native " + id) != prompts_->end();
    // The flag passed in is not logged: switching on and switching off leave the same entry.
    prompts_->push_back("native " + id);
    return [](bool refuse) -> agents::DetachedAgentTask<> {
      if (refuse) co_return fail(agents::AgentError::send_failed("native refused"));
      co_return Result<void, agents::AgentError>{};
    }(refuse);
  }

 private:
  std::shared_ptr<std::vector<std::string>> prompts_;
};

class LiveTeamRunTest : public ::testing::Test {
 protected:
  // A derived fixture that needs another workspace can override this and call start_run with its
  // own path. It must call it, because TearDown uses the runtime created there.
  void SetUp() override { start_run("/p"); }

  void start_run(const std::string& workspace) {
    // The runtime has to exist first, since the registry below is filled through block_on, which
    // needs its executor.
    runtime_ = rt::Runtime::start(2);
    app_.set_event_sink(events_);
    std::vector<TeamMemberSpec> members{{"lead", 0, "lead", "Lead"}, {"w1", 1, "worker", "Ada"},
                                        {"w2", 2, "worker", "Bo"}};
    for (const auto& member : members) db_.insert_session(member.session_id, workspace);
    team::TeamRunRegistration registration{.run_id = "tr-1",
                                              .lead_session_id = "lead",
                                              .project_path = workspace,
                                              .workspace_path = workspace,
                                              .multiplier = 3,
                                              .mode = "strict",
                                              .members = {},
                                              .created_at_ms = 1};
    for (const auto& member : members) registration.members.push_back({member.session_id, member.slot, member.role});
    EXPECT_TRUE(team::record_team_run_registration(*db_.database(), registration).has_value());
    TeamRunState entry = new_team_run_entry({.run_id = "tr-1", .lead_session_id = "lead", .members = members});
    for (TeamMember& member : entry.coordinator.members) member.status = TeamMemberStatus::kIdle;
    // The registry may be passed by reference because block_on waits for the coroutine to finish.
    // The guard on the runs is a temporary that ends with its statement, so the runs and sessions
    // locks are not held together.
    block_on([](TeamRegistry& registry, TeamRunState entry) -> boost::asio::awaitable<void> {
      (*co_await registry.runs.lock())["tr-1"] = std::move(entry);
      auto sessions = co_await registry.sessions.lock();
      for (const char* id : {"lead", "w1", "w2"}) (*sessions)[id] = "tr-1";
    }(registry_, std::move(entry)));
  }
  void TearDown() override { runtime_->shutdown(); }

  template <class T>
  T block_on(boost::asio::awaitable<T> task) {
    return qz::testing::block_on(runtime_->executor(), std::move(task));
  }
  void block_on(boost::asio::awaitable<void> task) { qz::testing::block_on(runtime_->executor(), std::move(task)); }

  // No session has an agent until this is called for it. A second call for the same session
  // replaces the earlier agent but keeps the log, which all of them share.
  void give_agent(const std::string& session) {
    block_on([](agents::AppState& state, std::string session,
                std::shared_ptr<std::vector<std::string>> prompts) -> boost::asio::awaitable<void> {
      (*co_await state.live_agents.lock())[session] = std::make_unique<RecordingAgent>(session, prompts);
    }(state_, session, prompts_));
  }
  template <class F>
  void with_run(F change) {
    // The change runs while the runs lock is held, so it must not call a helper that takes that
    // lock again. It must also be a plain function, as its result is dropped and a returned
    // awaitable would not be run.
    block_on([](TeamRegistry& registry, F change) -> boost::asio::awaitable<void> {
      auto runs = co_await registry.runs.lock();
      change(runs->at("tr-1"));
    }(registry_, std::move(change)));
  }
  // Success is reported as the text "null" and failure as the error itself, so a test can compare
  // both with one string.
  std::string send(const std::string& run, const std::string& session, const std::string& text) {
    auto sent = block_on(send_team_member_message(app_, tables_, registry_, run, session, text));
    return sent.has_value() ? "null" : sent.error();
  }
  std::vector<std::string> turn_states() {
    std::vector<std::string> states;
    auto turns = team::list_team_turns(*db_.database(), "tr-1");
    for (const auto& turn : turns.value()) states.push_back(turn.status);
    return states;
  }
  // Stored events of one time stamp are listed by id; the emitted ones show
  // the order in which they were made.
  std::vector<std::string> event_kinds() {
    std::vector<std::string> kinds;
    for (const auto& payload : events_->payloads_of("team:event")) {
      // The 8 is the length of the searched text, which moves the start to the first character of
      // the value; the next quote ends it. Each payload must therefore contain a "kind" key.
      const auto start = payload.find("\"kind\":\"") + 8;
      kinds.push_back(payload.substr(start, payload.find('"', start) - start));
    }
    return kinds;
  }
  std::size_t stored_events() { return storage::list_team_events(*db_.database(), "tr-1").value().size(); }

  // Members are built in declaration order, and the later ones take references or handles from the
  // earlier: the database feeds the state, the state feeds the write gate, and the gate feeds the
  // tables. Keep that order when adding or moving a member.
  std::unique_ptr<rt::Runtime> runtime_;
  qz::testing::SessionDatabase db_;
  agents::AppState state_{db_.database()};
  std::unique_ptr<sessions::SessionCore> core_ = qz::testing::session_core_on(state_);
  // What the supervision drives of the session core, as it hands it out.
  worktree::WorkspaceWriteGate write_gate_{*state_.database, state_.worktree_lifecycle_gate};
  TeamSessionTables tables_{write_gate_, state_.live_agents};
  TeamRegistry registry_;
  shell::ApplicationHandle app_;
  std::shared_ptr<qz::testing::RecordedEvents> events_ = std::make_shared<qz::testing::RecordedEvents>();
  std::shared_ptr<std::vector<std::string>> prompts_ = std::make_shared<std::vector<std::string>>();
};

}  // namespace qz::team::testing
