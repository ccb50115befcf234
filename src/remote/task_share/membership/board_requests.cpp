/*
 * Reads pending key requests and a participant's device from the cloud with GET calls. Identifiers
 * are checked before they are joined into the path, so a malformed one ends the call with no
 * request sent. Arguments are held by reference, so they must outlive the awaited call.
 */
#include "remote/task_share/membership/board_requests.hpp"

#include "remote/task_share/client/task_sync_request.hpp"
#include "remote/task_share/crypto/identifiers.hpp"

namespace qz::remote {

boost::asio::awaitable<Result<TaskShareKeyRequestsWire, std::string>> fetch_task_share_key_requests(
    const CloudCall& call, const std::string& shared_project_id) {
  QZ_CO_TRY_VOID(require_canonical_uuid(shared_project_id));
  // The list is returned as decoded; its entries have not been through validate_key_request.
  co_return co_await task_sync_call<TaskShareKeyRequestsWire>(
      call.endpoints, "GET", "/v1/task-shares/" + shared_project_id + "/key-requests", call.access_token);
}

boost::asio::awaitable<Result<ParticipantDeviceBinding, std::string>> fetch_participant_device(
    const CloudCall& call, const std::string& shared_project_id, const std::string& device_id) {
  QZ_CO_TRY_VOID(require_canonical_uuid(shared_project_id));
  QZ_CO_TRY_VOID(require_canonical_uuid(device_id));
  QZ_CO_TRY(ParticipantDeviceWire wire,
            co_await task_sync_call<ParticipantDeviceWire>(
                call.endpoints, "GET", "/v1/task-shares/" + shared_project_id + "/participant-devices/" + device_id,
                call.access_token));
  // The device id asked for goes along, so a well-formed reply about another device is refused.
  co_return validate_participant_device(wire, shared_project_id, device_id);
}

}  // namespace qz::remote
