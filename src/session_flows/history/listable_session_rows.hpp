#pragma once
// The row filter of every stored-session list: Team workers and sessions an
// orchestration run owns are not shown.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/app_error.hpp"
#include "core/result.hpp"
#include "storage/records/session_rows.hpp"

namespace qz::agents {
struct AppState;
}

namespace qz::storage {
class Connection;
}

namespace qz::session_flows {

// Keeps the rows to show, in the order received. A `team_role` of exactly
// "worker" drops a row without a check; every other row costs one ownership
// check, and an owned session's row is dropped. The first failing check
// fails the whole filter with its text: a list is all or nothing. Blocking.
Result<std::vector<storage::PersistedSession>, std::string> filter_listable_session_rows(
    const agents::AppState& state, std::vector<storage::PersistedSession> rows);

// The durable half of those checks (the managed-session binding), read for
// every row that the filter checks on the connection that listed them,
// inside the caller's lock: one statement run per row instead of one lock
// per row. Reading stops at the first failed read, past which the filter
// never goes.
class DurableOwnership {
 public:
  static DurableOwnership read(const agents::AppState& state, storage::Connection& connection,
                               const std::vector<storage::PersistedSession>& rows);

  // What the check of row `index` is given as its durable answer: nothing
  // when it reads none, else the binding's answer or the read's failure.
  [[nodiscard]] std::optional<Result<bool>> answer(std::size_t index) const;

 private:
  enum class Answer : std::uint8_t { kNotRead, kUnbound, kBound };
  std::vector<Answer> answers_;
  std::optional<AppError> failure_;  // of the row at answers_.size()
};

// The filter above with the durable answers already read: the same rows
// kept, the same first failure.
Result<std::vector<storage::PersistedSession>, std::string> filter_listable_session_rows(
    const agents::AppState& state, std::vector<storage::PersistedSession> rows, const DurableOwnership& durable);

}  // namespace qz::session_flows
