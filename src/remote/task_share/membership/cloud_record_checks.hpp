#pragma once
// The checks a cloud record passes before the membership commands trust it:
// board memberships, board members, participants, editor key requests and
// participant-device bindings. Each returns the first failing check's text.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "remote/task_share/membership/membership_wires.hpp"

namespace qz::remote {

struct TaskShareMembershipWire {
  std::string id;
  std::string shared_project_id;
  std::optional<std::string> board_title;
  std::string role;
  std::string state;
  std::string joined_at;
  std::string owner_display_name;
};

struct ValidatedTaskShareMembership {
  std::string membership_id;
  std::string shared_project_id;
  std::optional<std::string> board_title;  // trimmed
  std::string role;
  std::string state;
  std::string owner_display_name;
};

[[nodiscard]] Result<ValidatedTaskShareMembership, std::string> validate_task_share_membership(
    const TaskShareMembershipWire& wire);

// Identifiers, then a display name that is not blank and at most 256 bytes.
[[nodiscard]] Result<void, std::string> validate_board_member(const TaskShareMemberWire& member);

// One participant: its role, then its kind's fields (identifiers first),
// then no field of the other kind.
[[nodiscard]] Result<void, std::string> validate_participant_wire(const TaskShareParticipantWire& participant);

[[nodiscard]] Result<void, std::string> validate_key_request(const TaskShareKeyRequestWire& request);

struct ParticipantDeviceBinding {
  std::string device_id;
  std::uint64_t membership_generation = 0;
  std::uint64_t key_epoch = 0;
  std::string signing_public_key;
  std::string wrapping_public_key;
};

[[nodiscard]] Result<ParticipantDeviceBinding, std::string> validate_participant_device(
    const ParticipantDeviceWire& wire, std::string_view shared_project_id, std::string_view device_id);

}  // namespace qz::remote
