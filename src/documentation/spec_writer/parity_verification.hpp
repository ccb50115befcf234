#pragma once
// The parity check of a list of actions as the interface asks for it: the
// verdicts in request order, checked on the blocking pool; the failed ones
// then go to the landmine task in the background.

#include <boost/asio/awaitable.hpp>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "documentation/spec_writer/action_parity.hpp"

namespace qz::storage {
class Database;
}

namespace qz::documentation {

// "project_root is not a directory: {root}" for anything but a folder.
boost::asio::awaitable<Result<std::vector<ActionParityResult>, std::string>> verify_action_parity(
    storage::Database& database, std::string project_root, std::vector<ActionParityRequest> actions);

}  // namespace qz::documentation
