/*
 * Gives cloud steps their starting values, the stored account or a token with its endpoints, and
 * passes the first failure's text on.
 */
#include "remote/task_share/membership/task_share_context.hpp"

namespace qz::remote {

boost::asio::awaitable<Result<cloud::CloudAccount, std::string>> signed_in_account(TaskShareContext context) {
  // The capture binds to the session itself, not to this coroutine's context copy.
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
