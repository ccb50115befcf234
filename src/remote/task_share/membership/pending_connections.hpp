#pragma once
// The owner's half of the key exchange: every pending editor key request of
// a board answered with the board's current epoch key, derived from the
// owner's project root and sealed to the editor device's wrapping key. Only
// an active owner binding distributes (an editor or inactive binding answers
// 0 without a cloud call). Every listed request passes its record checks
// before anything is uploaded. Then each request is re-fetched, the board's
// counters must agree, both device bindings are compared with them and the
// request's keys, the editor device's keys are pinned for the board (a
// device that later shows other keys is refused: the cloud only relays and
// may not swap a recipient's key), and one envelope is uploaded.

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <memory>
#include <string>

#include "core/result.hpp"
#include "remote/task_share/membership/task_share_context.hpp"

namespace qz::storage {
class Database;
}

namespace qz::remote {

// The number of envelopes uploaded.
boost::asio::awaitable<Result<std::uint64_t, std::string>> complete_pending_editor_connections(
    TaskShareContext context, std::shared_ptr<storage::Database> database, std::string shared_project_id);

}  // namespace qz::remote
