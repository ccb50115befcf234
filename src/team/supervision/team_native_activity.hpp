#pragma once
// A member's tool and sub-agent activity as the run books it. Each native
// sub-agent gets its own ledger row and, while one is free, a model-turn
// slot; its progress raises the row's reported tokens, its end finishes
// the row and frees the slot, and a child still marked active while its
// member proves idle is interrupted. Written paths are checked against the
// member's claims. A sub-agent never seen before, and tool use outside an
// admitted turn by a member that cannot prove idle, fence the run's
// admission and interrupt the member. Locks as for turn settlement.

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json/value.hpp"
#include "team/state/team_member_events.hpp"

namespace qz::team {

struct NativeActivity {
  std::string type;
  std::optional<std::string> child_id;  // "tool_use_id"
  std::optional<std::string> model;
  std::optional<std::uint64_t> token_count;
  std::string completion_status = "completed";  // "subagent_complete" only
  std::vector<std::string> written_paths;       // as the tool names them
};

// None for a payload without a string "type".
[[nodiscard]] std::optional<NativeActivity> read_native_activity(const json::Value& event);

boost::asio::awaitable<void> attribute_native_activity(const TeamMemberEvents& events, std::string run_id,
                                                       std::string session_id, NativeActivity activity);

}  // namespace qz::team
