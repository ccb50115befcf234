#pragma once
// The one lock every orchestration read and write takes: the main database
// connection's. Once an operation has failed while holding it the lock stays
// poisoned, and every later orchestration operation answers "<lock context>:
// poisoned mutex" (most name "Lock orchestration database failed") and
// touches nothing.

#include <functional>
#include <string_view>
#include <type_traits>
#include <utility>

#include "orchestration/model/orchestration_errors.hpp"
#include "storage/database.hpp"

namespace qz::orchestration {

inline constexpr std::string_view kLockOrchestrationDatabase = "Lock orchestration database failed";

// Runs `operation(connection)` under the lock, without a transaction (reads,
// single guarded writes, or a transaction the operation opens itself).
template <class F>
auto with_store_lock(storage::Database& database, std::string_view lock_context, F&& operation)
    -> std::invoke_result_t<F&, storage::Connection&> {
  using R = std::invoke_result_t<F&, storage::Connection&>;
  bool ran = false;
  R result = database.with_connection([&](storage::Connection& connection) -> R {
    ran = true;
    return std::invoke(operation, connection);
  });
  if (!ran && !result.has_value() && database.is_poisoned()) {
    return R(std::unexpected(orchestration_error_with_text(lock_context, "poisoned mutex")));
  }
  return result;
}

}  // namespace qz::orchestration
