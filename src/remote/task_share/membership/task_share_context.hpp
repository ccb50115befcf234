#pragma once
// What the membership and key-distribution steps share: the cloud session
// (account, access token, endpoints) and this process's task-sync
// credentials. The task share's managed state (`task_share_state`) holds the
// process's one; a test builds one per device it plays.

#include <boost/asio/awaitable.hpp>

#include <filesystem>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>

#include "core/result.hpp"
#include "core/runtime/blocking_pool.hpp"
#include "remote/cloud/cloud_endpoints.hpp"
#include "remote/cloud/cloud_records.hpp"
#include "remote/cloud/cloud_session.hpp"
#include "remote/task_share/credentials/task_sync_credentials.hpp"

namespace qz::remote {

struct TaskShareContext {
  cloud::CloudSessionService& session;
  TaskSyncCredentials& credentials;
  // Where downloaded shared files are kept: <data>/shared-task-assets/v2
  // (empty when there is no data folder).
  std::filesystem::path asset_root = {};
};

// A credential or vault step on the blocking pool. A step that throws has
// broken the credentials' memory lock on its way out, and reads as that.
template <class Step>
auto blocking_step(Step step) -> boost::asio::awaitable<std::invoke_result_t<Step&>> {
  auto joined = co_await rt::run_blocking(std::move(step));
  if (!joined) co_return fail(std::string(kMemoryCredentialsBroken));
  co_return std::move(*joined);
}

// The signed-in account, without network traffic.
boost::asio::awaitable<Result<cloud::CloudAccount, std::string>> signed_in_account(TaskShareContext context);

// A current access token and the endpoints it goes to.
struct CloudCall {
  cloud::CloudEndpoints endpoints;
  std::string access_token;
};
boost::asio::awaitable<Result<CloudCall, std::string>> begin_cloud_call(TaskShareContext context);

}  // namespace qz::remote
