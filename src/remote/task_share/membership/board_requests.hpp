#pragma once
// Two reads of a board the key distribution makes before it seals anything:
// the pending editor key requests, and the current key binding of one
// participant device (checked against the board and device asked for).

#include <boost/asio/awaitable.hpp>

#include <string>

#include "core/result.hpp"
#include "remote/task_share/membership/cloud_record_checks.hpp"
#include "remote/task_share/membership/membership_wires.hpp"
#include "remote/task_share/membership/task_share_context.hpp"

namespace qz::remote {

boost::asio::awaitable<Result<TaskShareKeyRequestsWire, std::string>> fetch_task_share_key_requests(
    const CloudCall& call, const std::string& shared_project_id);

// No request when an identifier is not canonical.
boost::asio::awaitable<Result<ParticipantDeviceBinding, std::string>> fetch_participant_device(
    const CloudCall& call, const std::string& shared_project_id, const std::string& device_id);

}  // namespace qz::remote
