/*
 * Turns the cloud's reply into checked records and brings the local editor titles into line before
 * returning them. The network call runs first, each membership is checked next, and the database
 * work then goes to the blocking pool as one job. A failure at any of these steps fails the whole
 * listing.
 */
#include "remote/task_share/share_lists.hpp"

#include <chrono>
#include <map>

#include "remote/task_share/client/task_sync_request.hpp"
#include "remote/task_share/shared_board_rows.hpp"
#include "storage/database.hpp"

namespace qz::remote {

std::int64_t unix_time_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

Result<std::vector<storage::SharedTaskBoardBinding>, std::string> list_shared_task_boards(storage::Database& database) {
  auto rows = storage::load_shared_task_boards(database);
  if (!rows) return fail("Failed to list shared task boards: " + rows.error().display());
  return std::move(*rows);
}

Result<void, std::string> refresh_editor_board_titles(storage::Database& database,
                                                      const std::vector<CloudTaskShare>& shares, std::int64_t now) {
  std::map<std::string, std::string> titles;
  for (const auto& share : shares) {
    // An empty title means the cloud sent none, so it must not overwrite a stored one. If a
    // project id comes twice, the later title wins.
    if (share.role == "editor" && !share.board_title.empty()) titles[share.shared_project_id] = share.board_title;
  }
  if (titles.empty()) return {};
  QZ_TRY(auto bindings, list_shared_task_boards(database));
  for (auto& binding : bindings) {
    const auto found = titles.find(binding.shared_project_id);
    // The local role is tested as well as the cloud's, and an equal title is skipped so that
    // updated_at moves only on a real change.
    if (binding.role != "editor" || found == titles.end() || found->second == binding.board_title) continue;
    binding.board_title = found->second;
    binding.updated_at = now;
    QZ_TRY_VOID(validate_shared_board_row(binding));
    if (auto stored = storage::upsert_shared_task_board(database, binding); !stored) {
      return fail("Failed to update shared-board title: " + stored.error().display());
    }
  }
  return {};
}

boost::asio::awaitable<Result<std::vector<CloudTaskShare>, std::string>> list_cloud_task_shares(
    TaskShareContext context, std::shared_ptr<storage::Database> database, UnixClock clock) {
  QZ_CO_TRY(CloudCall call, co_await begin_cloud_call(context));
  QZ_CO_TRY(TaskSharesWire reply,
            co_await task_sync_call<TaskSharesWire>(call.endpoints, "GET", "/v1/task-shares", call.access_token));
  std::vector<CloudTaskShare> shares;
  shares.reserve(reply.memberships.size());
  for (const auto& membership : reply.memberships) {
    QZ_CO_TRY(ValidatedTaskShareMembership checked, validate_task_share_membership(membership));
    shares.push_back({std::move(checked.membership_id), std::move(checked.shared_project_id),
                      checked.board_title.value_or(""), std::move(checked.role), std::move(checked.state),
                      std::move(checked.owner_display_name)});
  }
  // The job shares ownership of the database but only refers to shares, which stays alive in this
  // suspended coroutine's frame. The clock is read once here, so all rows changed by one refresh
  // carry the same time.
  auto refresh = [database, &shares, now = clock()] { return refresh_editor_board_titles(*database, shares, now); };
  QZ_CO_TRY_VOID(co_await blocking_step(std::move(refresh)));
  co_return shares;
}

}  // namespace qz::remote
