#pragma once
// What a prompt's dispatch reads of the database when no supervised
// integration run is active, which is nearly always: in one statement, so in
// one snapshot without a transaction around it.

#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace qz::storage {
class Connection;
}

namespace qz::sessions {

struct PromptSnapshot {
  // Whether an orchestration run manages the session; read only when asked.
  std::optional<bool> orchestration_binding;
  // The session row's Team run id and role; none for an unknown session.
  std::optional<std::pair<std::optional<std::string>, std::optional<std::string>>> team_role;
  // The session is already marked as having had activity.
  bool had_activity = false;
};

// The session's orchestration binding (when `read_orchestration_binding`),
// its Team columns and activity mark, as the reads of their own records
// answer them. Nothing when any supervised integration run is active (the
// caller then reads the runs), or when the statement or one of its values
// fails: the caller's reads of their own records then give each failure its
// own text. On a connection whose lock the caller holds.
std::optional<PromptSnapshot> read_prompt_snapshot_without_integration_run(storage::Connection& connection,
                                                                          std::string_view session_id,
                                                                          bool read_orchestration_binding);

}  // namespace qz::sessions
