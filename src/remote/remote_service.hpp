#pragma once
// RemoteService: what the remote-access commands that need only the main
// database call, one service registered among the managed state objects and
// built on the open main database: the linked devices, the count of a
// device's audit events, and the agent accounts' usage windows with their
// sync (`usage/`). The remote-access switch and its settings section go
// through the remote event bus instead (`remote_access_settings`).
//
// What the service keeps between calls: nothing but the database it was built
// on, so it needs no lock or strand of its own. The device calls block (their
// arms run on the blocking pool); the usage calls run their work on the
// blocking pool themselves.

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "remote/store/private_links.hpp"
#include "remote/usage/account_usage_window.hpp"

namespace qz::storage {
class Database;
}

namespace qz::remote {

class RemoteService {
 public:
  explicit RemoteService(storage::Database& database);
  RemoteService(const RemoteService&) = delete;
  RemoteService& operator=(const RemoteService&) = delete;

  // Linked devices (blocking).
  Result<std::vector<remote::PrivateLink>, std::string> list_private_links();
  Result<void, std::string> revoke_private_link(const std::string& link_id, std::int64_t now);
  Result<std::int64_t, std::string> count_audit_events(const std::string& device_id);

  // Usage windows, as usage/usage_sync says.
  boost::asio::awaitable<Result<std::vector<AccountUsageWindow>, std::string>> sync_agent_usage(std::string agent_id);
  boost::asio::awaitable<Result<std::vector<AccountUsageWindow>, std::string>> list_account_usage_windows();

 private:
  storage::Database& database_;
};

}  // namespace qz::remote
