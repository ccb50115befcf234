/*
 * Checks records decoded from cloud replies field by field and stops at the first failure.
 * Malformed identifiers, keys and counters return the error of their own helper, while the
 * remaining rules share one sentence per record kind. Memberships and participant devices come
 * back as new structs holding the fields that passed; the other checks only say yes or no and
 * leave the caller using the wire record. The functions keep no state and do not depend on one
 * another.
 */
#include "remote/task_share/membership/cloud_record_checks.hpp"

#include <array>

#include "core/utf8.hpp"
#include "core/white_space.hpp"
#include "remote/task_share/crypto/base64url.hpp"
#include "remote/task_share/crypto/identifiers.hpp"
#include "remote/task_share/sharing/initial_board_tasks.hpp"

namespace qz::remote {
namespace {

// Both limits are compared with size(), so they count UTF-8 bytes and not characters: a name of 85
// three-byte characters (255 bytes) fits, one of 86 (258 bytes) does not.
constexpr std::size_t kMaxDisplayNameBytes = 256;
constexpr std::size_t kMaxEmailBytes = 320;

constexpr std::array<std::string_view, 6> kMemberStates = {"active", "paused",      "revoked",
                                                           "left",   "key_pending", "verification_pending"};

// The match is exact, including case. A state the cloud adds later is refused until it is listed
// above.
bool is_member_state(std::string_view state) {
  for (const auto candidate : kMemberStates) {
    if (candidate == state) return true;
  }
  return false;
}

// Serves the checks that return no value; those that return a struct call fail directly, because
// their result type differs.
Result<void, std::string> invalid(std::string_view sentence) { return fail(std::string(sentence)); }

}  // namespace

Result<ValidatedTaskShareMembership, std::string> validate_task_share_membership(const TaskShareMembershipWire& wire) {
  QZ_TRY_VOID(require_canonical_uuid(wire.id));
  QZ_TRY_VOID(require_canonical_uuid(wire.shared_project_id));
  constexpr std::string_view kInvalid = "Quillarbor Cloud returned an invalid task-share membership.";
  if (wire.role != "editor" && wire.role != "owner") return fail(std::string(kInvalid));
  if (!is_member_state(wire.state)) return fail(std::string(kInvalid));
  if (trim_white_space(wire.joined_at).empty()) return fail(std::string(kInvalid));
  // Only the length is limited here: an empty owner name passes, unlike the display name of a
  // board member.
  if (wire.owner_display_name.size() > kMaxDisplayNameBytes) return fail(std::string(kInvalid));
  std::optional<std::string> title;
  if (wire.board_title) {
    // A missing title is allowed and stays missing, but a title of nothing but white space is
    // refused. The limit counts characters after trimming, so surrounding spaces do not use it up,
    // and the trimmed text is what the caller receives.
    const std::string_view trimmed = trim_white_space(*wire.board_title);
    if (trimmed.empty() || utf8_char_count(trimmed) > kMaxBoardTitleCharacters) return fail(std::string(kInvalid));
    title = std::string(trimmed);
  }
  return ValidatedTaskShareMembership{wire.id,    wire.shared_project_id, std::move(title), wire.role,
                                      wire.state, wire.owner_display_name};
}

Result<void, std::string> validate_board_member(const TaskShareMemberWire& member) {
  QZ_TRY_VOID(require_canonical_uuid(member.membership_id));
  QZ_TRY_VOID(require_canonical_uuid(member.member_account_id));
  // Trimming serves only the blank test. The length is taken from the untrimmed name, so spaces
  // around it count towards the 256 bytes.
  if (trim_white_space(member.collaboration_display_name).empty() ||
      member.collaboration_display_name.size() > kMaxDisplayNameBytes) {
    return invalid("Quillarbor Cloud returned an invalid board member.");
  }
  return {};
}

Result<void, std::string> validate_participant_wire(const TaskShareParticipantWire& participant) {
  constexpr std::string_view kInvalid = "Quillarbor Cloud returned an invalid shared-board participant.";
  // The role first, then each kind's own fields, its identifiers before the
  // rest, the fields of the other kind last.
  if (participant.role != "owner" && participant.role != "editor") return invalid(kInvalid);
  if (participant.kind == "member") {
    // Presence is tested before anything is dereferenced below, since reading an empty optional is
    // undefined.
    if (!participant.membership_id || !participant.member_account_id || !participant.collaboration_display_name) {
      return invalid(kInvalid);
    }
    QZ_TRY_VOID(require_canonical_uuid(*participant.membership_id));
    QZ_TRY_VOID(require_canonical_uuid(*participant.member_account_id));
    if (!is_member_state(participant.state)) return invalid(kInvalid);
    const std::string& name = *participant.collaboration_display_name;
    if (trim_white_space(name).empty() || name.size() > kMaxDisplayNameBytes) return invalid(kInvalid);
    // A record that also carries invitation fields is refused, so a participant is one kind or the
    // other and not a mix.
    if (participant.invitation_id || participant.email) return invalid(kInvalid);
    return {};
  }
  if (participant.kind == "invitation") {
    if (!participant.invitation_id || !participant.email) return invalid(kInvalid);
    QZ_TRY_VOID(require_canonical_uuid(*participant.invitation_id));
    // The general role test above lets "owner" through; an invitation narrows it to "editor" and
    // has "requested" as its single state, which is not among the member states.
    if (participant.role != "editor" || participant.state != "requested") return invalid(kInvalid);
    const std::string& email = *participant.email;
    // Only the length and the presence of an "@" are tested; the address is not parsed.
    if (email.size() > kMaxEmailBytes || email.find('@') == std::string::npos) return invalid(kInvalid);
    if (participant.membership_id || participant.member_account_id || participant.collaboration_display_name) {
      return invalid(kInvalid);
    }
    return {};
  }
  // Reached by any kind other than the two above, so a new kind is refused until it gets a branch.
  return invalid(kInvalid);
}

Result<void, std::string> validate_key_request(const TaskShareKeyRequestWire& request) {
  QZ_TRY_VOID(require_canonical_uuid(request.key_request_id));
  QZ_TRY_VOID(require_canonical_uuid(request.membership_id));
  QZ_TRY_VOID(require_canonical_uuid(request.member_account_id));
  QZ_TRY_VOID(require_canonical_uuid(request.recipient_device_id));
  // The decoded keys are dropped: the call is made only for its error, and the request keeps its
  // keys as text.
  QZ_TRY_VOID(decode_key_32(request.recipient_signing_public_key, "recipient signing public key"));
  QZ_TRY_VOID(decode_key_32(request.recipient_wrapping_public_key, "recipient wrapping public key"));
  QZ_TRY_VOID(require_safe_integer(request.key_epoch, "key epoch"));
  if (trim_white_space(request.requested_at).empty()) {
    return invalid("Quillarbor Cloud returned an invalid key request.");
  }
  return {};
}

Result<ParticipantDeviceBinding, std::string> validate_participant_device(const ParticipantDeviceWire& wire,
                                                                          std::string_view shared_project_id,
                                                                          std::string_view device_id) {
  QZ_TRY_VOID(require_canonical_uuid(shared_project_id));
  QZ_TRY_VOID(require_canonical_uuid(device_id));
  QZ_TRY_VOID(require_canonical_uuid(wire.device_id));
  QZ_TRY_VOID(decode_key_32(wire.signing_public_key, "signing public key"));
  QZ_TRY_VOID(decode_key_32(wire.wrapping_public_key, "wrapping public key"));
  // A reply may be well formed and still describe another device, so its id must equal the one
  // asked for, and the protocol must match exactly.
  if (wire.device_id != device_id || wire.protocol_version != "task-sync-v2") {
    return fail(std::string("Quillarbor Cloud returned an invalid participant-device binding."));
  }
  QZ_TRY_VOID(require_safe_integer(wire.membership_generation, "membership generation"));
  QZ_TRY_VOID(require_safe_integer(wire.key_epoch, "key epoch"));
  // The keys are passed on in their text form, so whoever uses them decodes them again.
  return ParticipantDeviceBinding{wire.device_id, wire.membership_generation, wire.key_epoch, wire.signing_public_key,
                                  wire.wrapping_public_key};
}

}  // namespace qz::remote
