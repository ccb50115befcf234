/*
 * Forwards the remote-access commands to the store and usage functions, handing each the one
 * database the service was built on. The device calls pass their result through `displayed`, which
 * turns its error into a string; the usage calls hand back the awaitable they get.
 */
#include "remote/remote_service.hpp"

#include <utility>

#include "core/displayed_error.hpp"
#include "remote/usage/usage_sync.hpp"
#include "storage/database.hpp"

namespace qz::remote {

// Only a reference is kept, so the database must outlive the service and any usage call still
// running.
RemoteService::RemoteService(storage::Database& database) : database_(database) {}

Result<std::vector<remote::PrivateLink>, std::string> RemoteService::list_private_links() {
  return displayed(remote::load_private_links(database_));
}

Result<void, std::string> RemoteService::revoke_private_link(const std::string& link_id, std::int64_t now) {
  return displayed(remote::mark_private_link_revoked(database_, link_id, now));
}

Result<std::int64_t, std::string> RemoteService::count_audit_events(const std::string& device_id) {
  return displayed(remote::count_device_audit_events(database_, device_id));
}

boost::asio::awaitable<Result<std::vector<AccountUsageWindow>, std::string>> RemoteService::sync_agent_usage(
    std::string agent_id) {
  return remote::sync_agent_usage(database_, std::move(agent_id));
}

boost::asio::awaitable<Result<std::vector<AccountUsageWindow>, std::string>>
RemoteService::list_account_usage_windows() {
  return remote::list_account_usage_windows(database_);
}

}  // namespace qz::remote
