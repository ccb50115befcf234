/*
 * Maps a repair action to its log name by using the enum value as an index, so the names must keep
 * the enum's order.
 */
#include "sessions/recovery/session_recovery_records.hpp"

namespace qz::sessions {

std::string_view debug_name(SessionRepairAction action) {
  constexpr std::array<std::string_view, 6> kNames = {
      "RestartSessionProcess",    "ResetCodexThread",  "ReleaseHandoverOwnership",
      "ClearRepositoryAttention", "ClearGitIndexLock", "KillOrphanCliProcesses",
  };
  return kNames.at(static_cast<std::size_t>(action));
}

}  // namespace qz::sessions
