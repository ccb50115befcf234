#pragma once
// Bringing one board to rest with the cloud before an owner step that needs
// a settled board (removing a member, sharing a folder again): every
// pending operation appended (100 a pass, until a pass sends nothing, at
// most 128 passes), the outbox then required empty; the inbox pulled until
// the cloud has nothing new (at most 128 passes), the inbox then required
// empty. The caller holds the board's lock.

#include <boost/asio/awaitable.hpp>
#include <memory>
#include <string>

#include "core/result.hpp"
#include "remote/task_share/membership/task_share_context.hpp"

namespace qz::storage {
class Database;
}

namespace qz::remote {

inline constexpr int kMaxSettlePasses = 128;

boost::asio::awaitable<Result<void, std::string>> settle_shared_board(TaskShareContext context,
                                                                      std::shared_ptr<storage::Database> database,
                                                                      std::string shared_project_id);

}  // namespace qz::remote
