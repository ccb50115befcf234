#pragma once
// Making this desktop a task-sync device of the signed-in account that
// speaks "task-sync-v2": registration answers a fresh challenge with a proof
// signed under the device-proof label; a registered device only re-declares
// its capability, recovering its native binding when the cloud asks for it
// (409 TASK_SYNC_DEVICE_RECOVERY_REQUIRED) and registering again when the
// cloud no longer knows it (403 VALIDATION_FAILED with the registration
// sentence). The device id the cloud returns must be a canonical UUID.

#include <boost/asio/awaitable.hpp>

#include <string>
#include <string_view>

#include "core/result.hpp"
#include "remote/task_share/membership/task_share_context.hpp"

namespace qz::remote {

// The six-member compact JSON the device proof signs, after the label.
[[nodiscard]] std::string build_device_proof(std::string_view account_id, std::string_view challenge_id,
                                             std::string_view nonce, std::string_view signing_public_key,
                                             std::string_view wrapping_public_key);
[[nodiscard]] std::string build_recovery_proof(std::string_view account_id, std::string_view device_id,
                                               std::string_view challenge_id, std::string_view nonce,
                                               std::string_view signing_public_key);

// A new device record for this desktop's keys (created on first use); the
// device id is stored with the identity and returned.
boost::asio::awaitable<Result<std::string, std::string>> register_task_sync_device(TaskShareContext context,
                                                                                   const CloudCall& call,
                                                                                   const std::string& account_id);

// This desktop's device id, registered, declared or recovered as needed.
boost::asio::awaitable<Result<std::string, std::string>> ensure_task_sync_v2_device(TaskShareContext context);

}  // namespace qz::remote
