/*
 * Numbers and stores child records by tool call id, and removes them together with their links.
 */
#include "agents/acp/acp_child_agents.hpp"

#include <limits>

namespace qz::agents::acp {

void AcpChildAgents::add(const std::string& tool_call_id, AcpChildAgent child) {
  // A reused tool call id starts afresh; a mark left from its earlier child would make the new one
  // look completed.
  finished_early.erase(tool_call_id);
  child.spawn_seq = next_spawn_seq;
  if (next_spawn_seq < std::numeric_limits<std::uint64_t>::max()) ++next_spawn_seq;
  records.insert_or_assign(tool_call_id, std::move(child));
}

std::optional<AcpChildAgent> AcpChildAgents::take(const std::string& tool_call_id) {
  auto found = records.find(tool_call_id);
  if (found == records.end()) return std::nullopt;
  AcpChildAgent child = std::move(found->second);
  records.erase(found);
  // Links are keyed by Grok's identifiers, and a call may have two, so the map is searched by
  // value.
  std::erase_if(links, [&](const auto& link) { return link.second == tool_call_id; });
  return child;
}

}  // namespace qz::agents::acp
