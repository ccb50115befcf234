#include "team/admission/team_supervision_locks.hpp"

#include <fmt/format.h>

#include <filesystem>
#include <system_error>
#include <utility>

#include "agents/session_tables/live_agents.hpp"
#include "team/admission/team_quiescence.hpp"
#include "team/state/team_registry.hpp"

namespace qz::team {

namespace {

bool counts_for_idle(const TeamMember& member) {
  return member.status != TeamMemberStatus::kCrashed && member.status != TeamMemberStatus::kClosed;
}

}  // namespace

std::string repository_resource_key(const std::string& workspace) {
  std::error_code error;
  auto real = std::filesystem::canonical(workspace, error);
  return "git:" + (error ? workspace : real.string());
}

boost::asio::awaitable<Result<sync::FifoMutex::Guard, std::string>> wait_for_team_resource(
    TeamRegistry& registry, const std::string& key, std::chrono::steady_clock::duration limit) {
  auto held = co_await registry.resource_locks.lock_for(key, limit);
  if (!held) co_return fail(fmt::format("Timed out waiting for Team resource {}", key));
  co_return std::move(*held);
}

boost::asio::awaitable<Result<TeamRoster, std::string>> live_team_roster(TeamRegistry& registry,
                                                                         const std::string& run_id) {
  auto runs = co_await registry.runs.lock();
  auto found = runs->find(run_id);
  if (found == runs->end()) co_return fail(fmt::format("Team run {} is not live", run_id));
  co_return TeamRoster{.members = found->second.coordinator.members, .tasks = found->second.coordinator.tasks};
}

boost::asio::awaitable<Result<std::vector<sync::FifoMutex::Guard>, std::string>> acquire_team_prompt_locks(
    TeamRegistry& registry, const std::vector<TeamMember>& members, std::chrono::steady_clock::duration limit) {
  std::vector<std::string> sessions;
  for (const TeamMember& member : members) {
    if (counts_for_idle(member)) sessions.push_back(member.session_id);
  }
  auto held = co_await registry.prompt_locks.lock_all(std::move(sessions), limit);
  if (!held) co_return fail(std::string("Timed out waiting for Team prompt locks"));
  co_return std::move(*held);
}

boost::asio::awaitable<Result<void, std::string>> check_team_members_idle(
    agents::LiveAgents& live_agents, const std::vector<TeamMember>& members,
    std::chrono::steady_clock::duration probe_limit) {
  std::vector<const TeamMember*> live;
  for (const TeamMember& member : members) {
    if (!counts_for_idle(member)) continue;
    if (member.status != TeamMemberStatus::kIdle) {
      co_return fail(fmt::format("{} is still {}; Team checkpoints require every member idle", member.name,
                                 team_member_status_text(member.status)));
    }
    live.push_back(&member);
  }
  std::vector<std::pair<const TeamMember*, agents::DetachedAgentTask<bool>>> probes;
  {
    auto agents = co_await live_agents.lock();
    for (const TeamMember* member : live) {
      auto found = agents->find(member->session_id);
      if (found == agents->end() || found->second == nullptr) {
        co_return fail(fmt::format("No live process for Team member {}", member->name));
      }
      auto probe = found->second->probe_recovery_occupancy();
      if (!probe) co_return fail(fmt::format("{} cannot prove its turn is idle", member->name));
      probes.emplace_back(member, std::move(*probe));
    }
  }
  const auto deadline = std::chrono::steady_clock::now() + probe_limit;
  for (auto& [member, probe] : probes) {
    auto answer = co_await await_until(std::move(probe), deadline);
    if (!answer) co_return fail(fmt::format("{} idle check failed: timed out", member->name));
    if (!answer->has_value()) {
      co_return fail(fmt::format("Could not inspect {}: {}", member->name, answer->error().display()));
    }
    if (!**answer) co_return fail(fmt::format("{} still has an active turn", member->name));
  }
  co_return Result<void, std::string>{};
}

}  // namespace qz::team
