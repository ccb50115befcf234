#pragma once
// The bridge from a Codex member's events to the run: the listeners on
// "codex-chat-{session}" (text, turn end) and "codex-activity-{session}"
// (its own sub-agents starting and finishing, which hold model-turn slots)
// only decode and queue; one drain task
// per member at a time takes the queue in order under the registry lock, so
// a turn end never overtakes the text that came before it. Batches go to
// the sink the caller hands in (applying them is the supervision's).
// Stopping the bridge drops its listener; a second bridge for one session
// stops the first.

#include <boost/asio/any_io_executor.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/shell/application_handle.hpp"
#include "team/team_change_batch.hpp"

namespace qz::team {

class TeamRegistry;

using TeamBatchSink = std::function<void(const std::string& run_id, TeamChangeBatch batch)>;
// Told after a member's turn end was taken in and its model-turn slot freed,
// so the turn's durable row can be finished.
using TeamTurnEndHook = std::function<void(const std::string& run_id, const std::string& session_id)>;

struct TeamMemberBridgeState;

class TeamMemberBridge {
 public:
  TeamMemberBridge() = default;
  TeamMemberBridge(TeamMemberBridge&&) noexcept = default;
  TeamMemberBridge& operator=(TeamMemberBridge&& other) noexcept;
  TeamMemberBridge(const TeamMemberBridge&) = delete;
  TeamMemberBridge& operator=(const TeamMemberBridge&) = delete;
  ~TeamMemberBridge() { stop(); }

  // Events already queued are still taken in; nothing new is heard.
  void stop();
  [[nodiscard]] bool running() const { return chat_.active() || activity_.active(); }

 private:
  friend TeamMemberBridge start_team_member_bridge(const shell::ApplicationHandle&, boost::asio::any_io_executor,
                                                   TeamRegistry&, std::string, std::string, TeamBatchSink,
                                                   TeamTurnEndHook);
  std::shared_ptr<TeamMemberBridgeState> state_;
  shell::EventSubscription chat_;
  shell::EventSubscription activity_;
};

[[nodiscard]] TeamMemberBridge start_team_member_bridge(const shell::ApplicationHandle& app,
                                                        boost::asio::any_io_executor executor, TeamRegistry& registry,
                                                        std::string run_id, std::string session_id, TeamBatchSink sink,
                                                        TeamTurnEndHook on_turn_end = {});

}  // namespace qz::team
