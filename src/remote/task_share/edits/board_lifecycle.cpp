/*
 * Deletes a share, publishes its title or leaves it, as coroutines that run their database work
 * through blocking_step. Control follows one order: check the id, read the stored binding, check
 * the role, ask the cloud, and only on its confirmation change local rows. unshare_task_share and
 * leave_task_share hold the board's lock from before the cloud call to the end;
 * sync_task_share_presentation writes nothing locally and takes no lock. Because the cloud goes
 * first, a local failure after it leaves the share ended there and is returned as an error.
 */
#include "remote/task_share/edits/board_lifecycle.hpp"

#include <optional>
#include <utility>
#include <vector>

#include "core/app_error.hpp"
#include "core/json/json.hpp"
#include "core/utf8.hpp"
#include "core/white_space.hpp"
#include "remote/store/shared_board_projection.hpp"
#include "remote/task_share/client/task_sync_request.hpp"
#include "remote/task_share/crypto/identifiers.hpp"
#include "remote/task_share/membership/cloud_record_checks.hpp"
#include "remote/task_share/share_lists.hpp"
#include "remote/task_share/shared_board_rows.hpp"
#include "remote/task_share/sharing/initial_board_tasks.hpp"

namespace qz::remote {

// The defaults count as unconfirmed: unshare_task_share needs `ok` true and `state` equal to
// "deleted" together.
struct TaskShareDeletionWire {
  bool ok = false;
  std::string state;
};

// Serves as both the PUT body and the expected reply, so the confirmed title can be compared
// directly with the sent one.
struct TaskSharePresentationWire {
  std::string board_title;
};

}  // namespace qz::remote

namespace qz::json {

template <>
struct RecordTraits<remote::TaskShareDeletionWire> {
  using R = remote::TaskShareDeletionWire;
  static constexpr std::string_view name = "TaskShareDeletionWire";
  static constexpr bool deny_unknown_fields = true;
  static constexpr auto fields = std::make_tuple(field("ok", &R::ok), field("state", &R::state));
};

template <>
struct RecordTraits<remote::TaskSharePresentationWire> {
  using R = remote::TaskSharePresentationWire;
  static constexpr std::string_view name = "TaskSharePresentationWire";
  static constexpr bool deny_unknown_fields = true;
  static constexpr auto fields = std::make_tuple(field("board_title", &R::board_title));
};

}  // namespace qz::json

namespace qz::remote {
namespace {

using storage::SharedTaskBoardBinding;

constexpr std::string_view kBindingNotStored = "This shared-board binding is not stored locally.";

// Turns a missing row into an error and checks neither role nor state; each caller tests the role
// itself.
Result<SharedTaskBoardBinding, std::string> stored_binding(storage::Database& database, const std::string& board) {
  QZ_TRY(std::optional<SharedTaskBoardBinding> found, find_shared_task_board_row(database, board));
  if (!found) return fail(std::string(kBindingNotStored));
  return std::move(*found);
}

// The editor binding the membership names, as stored.
Result<SharedTaskBoardBinding, std::string> membership_binding(storage::Database& database,
                                                               const std::string& membership_id) {
  auto bindings = storage::load_shared_task_boards(database);
  if (!bindings) return fail("Failed to list shared task boards: " + bindings.error().display());
  for (const SharedTaskBoardBinding& binding : *bindings) {
    if (binding.membership_id != membership_id) continue;
    // The matching row decides at once: an owner's membership is refused here, not skipped, so an
    // owner gets this message rather than the not-stored one.
    if (binding.role != "editor") return fail(std::string("Only an editor can leave a shared task board."));
    return binding;
  }
  return fail(std::string("This shared-board membership is not stored locally."));
}

// The binding marked left. Checked only once the cloud has ended the
// membership, so the leave the user asked for reaches the cloud even when
// the local row cannot be settled.
Result<SharedTaskBoardBinding, std::string> left_binding(SharedTaskBoardBinding binding) {
  // leave_task_share later casts this epoch to unsigned for the key removal; without the check, -1
  // would name epoch 18446744073709551615.
  if (binding.key_epoch < 0) return fail(std::string("The local shared-board key epoch is invalid."));
  binding.state = "left";
  binding.updated_at = unix_time_seconds();
  QZ_TRY_VOID(validate_shared_board_row(binding));
  return binding;
}

}  // namespace

boost::asio::awaitable<Result<void, std::string>> unshare_task_share(TaskShareContext context,
                                                                     BoardPathLocks& board_locks,
                                                                     std::shared_ptr<storage::Database> database,
                                                                     std::string shared_project_id) {
  QZ_CO_TRY_VOID(require_canonical_uuid(shared_project_id));
  const std::shared_ptr<sync::AsyncMutex> board_lock = board_locks.lock_for(shared_project_id);
  const sync::AsyncMutex::Guard serialised = co_await board_lock->lock();
  // Read under the lock, so the role and the row released below reflect whatever the previous
  // holder of the lock stored.
  auto read = [database, shared_project_id] { return stored_binding(*database, shared_project_id); };
  QZ_CO_TRY(SharedTaskBoardBinding binding, co_await blocking_step(std::move(read)));
  if (binding.role != "owner") co_return fail(std::string("Only the original board owner can unshare this board."));
  QZ_CO_TRY(CloudCall call, co_await begin_cloud_call(context));
  QZ_CO_TRY(TaskShareDeletionWire reply,
            co_await task_sync_call<TaskShareDeletionWire>(call.endpoints, "DELETE",
                                                           "/v1/task-shares/" + shared_project_id, call.access_token));
  // Both parts must agree: `ok` true with another state, or "deleted" with `ok` false, keeps the
  // local binding in place.
  if (!reply.ok || reply.state != "deleted") {
    co_return fail(std::string("Quillarbor Cloud did not confirm that the shared board was deleted."));
  }
  auto release = [database, binding]() -> Result<void, std::string> {
    auto removed = storage::remove_unshared_owner_binding(*database, binding);
    if (!removed) return fail("Failed to release the local shared-board binding: " + removed.error().display());
    return {};
  };
  co_return co_await blocking_step(std::move(release));
}

boost::asio::awaitable<Result<bool, std::string>> sync_task_share_presentation(
    TaskShareContext context, std::shared_ptr<storage::Database> database, std::string shared_project_id) {
  QZ_CO_TRY_VOID(require_canonical_uuid(shared_project_id));
  auto read = [database, shared_project_id] { return stored_binding(*database, shared_project_id); };
  QZ_CO_TRY(SharedTaskBoardBinding binding, co_await blocking_step(std::move(read)));
  if (binding.role != "owner") {
    co_return fail(std::string("Only the original board owner can update the shared board title."));
  }
  QZ_CO_TRY(CloudCall call, co_await begin_cloud_call(context));
  // Trimmed first, so outer white space is neither counted nor sent: a stored "  Plans " becomes
  // "Plans" with 5 characters, and a title of spaces alone becomes empty and is refused.
  const std::string title(trim_white_space(binding.board_title));
  // Counts characters, not bytes: "é" takes two bytes in UTF-8 but uses one of the allowed
  // characters.
  const std::size_t characters = utf8_char_count(title);
  if (characters < 1 || characters > kMaxBoardTitleCharacters) {
    co_return fail(std::string("Shared board title is invalid."));
  }
  const TaskSharePresentationWire body{title};
  std::string body_text = json::encode_text(body);
  // Uses the request form that keeps the error's kind and status, which the 404 case below needs;
  // elsewhere here task_sync_call's text is enough.
  auto reply = co_await send_task_sync_request<TaskSharePresentationWire>(
      call.endpoints, "PUT", "/v1/task-shares/" + shared_project_id + "/presentation", call.access_token,
      std::move(body_text));
  if (!reply) {
    // Only a rejection with status 404 becomes false; a failure of another kind, or a rejection
    // with another status, stays an error.
    if (reply.error().kind == TaskSyncRequestError::Kind::kRejected && reply.error().status == 404) co_return false;
    co_return fail(reply.error().display());
  }
  if (reply->board_title != title)
    co_return fail(std::string("Quillarbor Cloud did not confirm the shared board title."));
  co_return true;
}

boost::asio::awaitable<Result<void, std::string>> leave_task_share(TaskShareContext context,
                                                                   BoardPathLocks& board_locks,
                                                                   std::shared_ptr<storage::Database> database,
                                                                   std::string membership_id) {
  QZ_CO_TRY_VOID(require_canonical_uuid(membership_id));
  auto read = [database, membership_id] { return membership_binding(*database, membership_id); };
  // Comes before the lock because the lock is keyed by the board id, and only the stored binding
  // tells which board the membership belongs to.
  QZ_CO_TRY(SharedTaskBoardBinding stored, co_await blocking_step(std::move(read)));
  const std::shared_ptr<sync::AsyncMutex> board_lock = board_locks.lock_for(stored.shared_project_id);
  const sync::AsyncMutex::Guard serialised = co_await board_lock->lock();
  QZ_CO_TRY(CloudCall call, co_await begin_cloud_call(context));
  // The cloud's confirmation carries nothing the desktop needs: any JSON value
  // (null included) is an accepted leave.
  QZ_CO_TRY_VOID(co_await task_sync_call<json::Value>(
      call.endpoints, "POST", "/v1/task-shares/memberships/" + membership_id + "/leave", call.access_token, "{}"));
  QZ_CO_TRY(SharedTaskBoardBinding left, left_binding(std::move(stored)));
  auto clear = [database, left]() -> Result<void, std::string> {
    // Writes the "left" binding with an empty list and no optional parts, which is how the board's
    // tasks go while its row stays.
    auto cleared = remote::write_shared_board_projection(
        *database, {left, {}, std::nullopt, std::nullopt, std::nullopt, std::nullopt});
    if (!cleared) return fail("Failed to remove the local shared-board projection: " + cleared.error().display());
    return {};
  };
  QZ_CO_TRY_VOID(co_await blocking_step(std::move(clear)));
  // Only the key removal needs the account, so the rows are already cleared if no account can be
  // read here.
  QZ_CO_TRY(cloud::CloudAccount account, co_await signed_in_account(context));
  auto forget = [context, account_id = account.account_id, left] {
    // The cast keeps the value, since left_binding refused a negative epoch; this removes the one
    // key of the binding's current epoch.
    return context.credentials.remove_board_epoch_key(account_id, left.shared_project_id,
                                                      static_cast<std::uint64_t>(left.key_epoch));
  };
  co_return co_await blocking_step(std::move(forget));
}

}  // namespace qz::remote
