#include "worktree/disk/session_ownership.hpp"

#include "agents/claude_code/session/app_state.hpp"
#include "core/runtime/blocking_pool.hpp"
#include "storage/records/session_rows.hpp"
#include "worktree/disk/session_arguments.hpp"

namespace qz::worktree {
namespace session_ownership_detail {

constexpr const char* kOwned = "debugSessionOwned: the low-disk session id is already owned by backend state";

}  // namespace session_ownership_detail

boost::asio::awaitable<Result<std::string, std::string>> ensure_low_disk_session_unowned(agents::AppState& app,
                                                                                        std::string debug_session_id) {
  using session_ownership_detail::kOwned;
  auto parsed = parse_debug_session_id(debug_session_id);
  if (!parsed) co_return fail(std::move(parsed.error()));
  const std::string id = std::move(*parsed);

  auto database = app.database;
  auto stored = [database, id]() -> Result<bool, std::string> {
    if (!database) return false;
    auto rows = storage::list_session_rows(*database);
    if (!rows) return fail(rows.error().display());
    return std::ranges::any_of(*rows, [&](const storage::PersistedSession& row) { return row.id == id; });
  };
  auto joined = co_await rt::run_blocking(std::move(stored));
  if (!joined) co_return fail(joined.error().display());
  if (!*joined) co_return fail(std::move(joined->error()));
  if (**joined) co_return fail(std::string(kOwned));

  if (app.live_sessions.lock()->contains(id)) co_return fail(std::string(kOwned));
  {
    auto agents_table = co_await app.live_agents.lock();
    if (agents_table->contains(id)) co_return fail(std::string(kOwned));
  }
  if (app.process_recovery_authorities.owned_by(id)) co_return fail(std::string(kOwned));
  co_return id;
}

Result<void, std::string> ensure_session_recovery_complete(const agents::AppState& app) {
  if (app.startup_recovery_done && app.startup_recovery_done->load()) return {};
  return fail(std::string("Session recovery is still in progress; cleanup is not yet safe"));
}

}  // namespace qz::worktree
