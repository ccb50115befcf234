#include "remote/task_share/membership/task_share_context.hpp"

#include "platform/dirs/app_paths.hpp"

namespace qz::remote {

TaskShareState::TaskShareState()
    : session_(cloud::process_cloud_session()),
      credentials_(cloud::process_credential_vault().store(), cloud::process_credential_vault()) {
  if (const auto data = platform::resolve_app_paths().data) asset_root_ = *data / "shared-task-assets" / "v2";
}

boost::asio::awaitable<Result<cloud::CloudAccount, std::string>> signed_in_account(TaskShareContext context) {
  auto load = [&session = context.session] { return session.load_stored_cloud_identity(); };
  co_return co_await blocking_step(std::move(load));
}

boost::asio::awaitable<Result<CloudCall, std::string>> begin_cloud_call(TaskShareContext context) {
  auto token = co_await context.session.ensure_cloud_session();
  if (!token) co_return fail(std::move(token.error()));
  auto endpoints = context.session.endpoints();
  if (!endpoints) co_return fail(std::move(endpoints.error()));
  co_return CloudCall{std::move(*endpoints), std::move(*token)};
}

}  // namespace qz::remote
