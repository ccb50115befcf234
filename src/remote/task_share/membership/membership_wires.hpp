/*
 * Pairs plain structs with RecordTraits specialisations that tell the JSON layer which key belongs
 * to which member. A cloud reply is decoded into a wire struct, checked by the membership code,
 * and then moved into one of the interface records, whose traits use different key names. The
 * structs hold no rules of their own, so ranges, id formats and duplicates are left to the code
 * that receives them. A new member needs an entry in its traits tuple as well, or the JSON layer
 * is not told of it.
 */
#pragma once
// The cloud's task-share and device replies and the bodies sent to it
// (snake-case keys), and the records the membership commands hand the
// interface (camelCase). Replies are closed (an undeclared key fails the
// read) except the error envelope, the device challenge, the registered
// device and the key-request result, which skip keys they do not declare;
// what such a key holds still counts toward the reply's nesting limit.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json/record.hpp"

namespace qz::remote {

// Both texts are required: a body without its message (or with a null one)
// is no envelope, and the rejection then carries no code either.
struct CloudTaskSyncErrorBody {
  std::string code;
  std::string message;
};

// The error sits one level down, as in {"error":{"code":"VALIDATION_FAILED","message":"..."}}.
struct CloudTaskSyncErrorEnvelope {
  CloudTaskSyncErrorBody error;
};

// The challenge id and nonce are both signed in the proof and sent back beside it, so they must be
// carried over unchanged. The expiry stays a text here and is not parsed.
struct DeviceChallenge {
  std::string challenge_id;
  std::string nonce;
  std::string expires_at;
};

// Keeps just the id from the device record the cloud returns.
struct CloudTaskSyncDevice {
  std::string device_id;
};

// The answer to a capability declaration. It lists versions but names no device, unlike the
// recovery answer below.
struct TaskSyncDeviceCapabilitiesUpdatedWire {
  std::vector<std::string> supported_protocol_versions;
};

// The answer to a native binding recovery. It carries the device id as well, so the reader can
// tell which device was recovered.
struct TaskSyncDeviceNativeBindingRecoveredWire {
  std::string device_id;
  std::vector<std::string> supported_protocol_versions;
};

// Keys and version are plain texts here, and decoding proves nothing about their format. The
// unsigned counters rule out negative values but not ones above the safe integer range.
struct ParticipantDeviceWire {
  std::string device_id;
  std::string signing_public_key;
  std::string wrapping_public_key;
  std::string protocol_version;
  std::uint64_t membership_generation = 0;
  std::uint64_t key_epoch = 0;
};

// The snake-case reply to a key request. request_task_share_key checks the state and the epoch
// before handing both on as a TaskShareKeyRequestOutcome.
struct CloudTaskShareKeyRequestResult {
  std::string state;
  std::uint64_t key_epoch = 0;
};

// One request for a board key, tying a membership and its account to the receiving device and that
// device's two public keys. All members are required texts or numbers; none is optional.
struct TaskShareKeyRequestWire {
  std::string key_request_id;
  std::string membership_id;
  std::string member_account_id;
  std::string recipient_device_id;
  std::string recipient_signing_public_key;
  std::string recipient_wrapping_public_key;
  std::uint64_t key_epoch = 0;
  std::string requested_at;
};

// An object around the list, so the reply's top level is {"requests":[...]} and not a bare array.
struct TaskShareKeyRequestsWire {
  std::vector<TaskShareKeyRequestWire> requests;
};

// ok starts as false, so a value that was never filled in does not read as a confirmed upload.
struct TaskSyncKeyEnvelopeUploadedWire {
  bool ok = false;
  std::uint64_t key_epoch = 0;
};

// Has no role or state, which is why the roster fallback of the participants listing has to supply
// "editor" and "active" itself.
struct TaskShareMemberWire {
  std::string membership_id;
  std::string member_account_id;
  std::string collaboration_display_name;
};

// The roster before its checks: members may still be unsorted or repeated, and the counters out of
// range. check_board_member_roster turns it into a BoardMemberRoster.
struct TaskShareMembersWire {
  std::vector<TaskShareMemberWire> members;
  std::uint64_t membership_generation = 0;
  std::uint64_t key_epoch = 0;
};

// An entry may be something other than a member, so its ids and name are optional. There is no
// account id, and list_task_share_people therefore returns an empty one. assignable starts as
// false, which keeps an unfilled entry out of that listing.
struct TaskSharePersonWire {
  std::string kind;
  std::optional<std::string> membership_id;
  std::optional<std::string> invitation_id;
  std::optional<std::string> collaboration_display_name;
  std::optional<std::string> role;
  std::optional<std::string> status;
  bool assignable = false;
};

// The order of the entries matters, since list_task_share_people passes it on without sorting.
struct TaskSharePeopleWire {
  std::vector<TaskSharePersonWire> people;
};

// Covers both members and invitations, so the two ids are optional and participant_key picks
// whichever is present, membership first. The members match CloudTaskShareParticipant in order and
// type, and the listing moves them across one by one.
struct TaskShareParticipantWire {
  std::string kind;
  std::optional<std::string> membership_id;
  std::optional<std::string> invitation_id;
  std::optional<std::string> member_account_id;
  std::optional<std::string> collaboration_display_name;
  std::optional<std::string> email;
  std::string role;
  std::string state;
};

// The entries arrive in no promised order; fetch_board_participants sorts them and refuses
// duplicates.
struct TaskShareParticipantsWire {
  std::vector<TaskShareParticipantWire> participants;
};

// requested starts as false and message empty, and invite_task_share_member treats either of these
// as a refusal.
struct TaskShareInvitationWire {
  bool requested = false;
  std::string message;
};

// The id is echoed so that cancel_task_share_invitation can compare it with the one it sent.
struct TaskShareInvitationCancellationWire {
  bool ok = false;
  std::string cancelled_invitation_id;
};

// Request bodies, written in declared order.
struct TaskSyncDeviceRegistrationWire {
  // The challenge id, the nonce and both public keys are also inputs of build_device_proof, so the
  // body must carry the same values that were signed. That proof takes the account id too, which
  // has no member here.
  std::string challenge_id;
  std::string nonce;
  std::string signing_public_key;
  std::string wrapping_public_key;
  std::string proof;
  std::vector<std::string> supported_protocol_versions;
};

// Sent by a device that is already registered, so it needs no challenge, keys or proof.
struct TaskSyncDeviceCapabilitiesWire {
  std::vector<std::string> supported_protocol_versions;
};

// Unlike a registration, it sends no public keys. The account id, device id and signing key that
// build_recovery_proof also takes are not part of the body.
struct TaskSyncDeviceNativeBindingRecoveryWire {
  std::string challenge_id;
  std::string nonce;
  std::string proof;
  std::vector<std::string> supported_protocol_versions;
};

// Names the device that ensure_task_sync_v2_device returned; the board itself is named in the
// request path.
struct TaskShareKeyRequestBody {
  std::string device_id;
};

// Names both ends of the transfer by device id, next to the ciphertext, its signature and its
// digest, all held as text. It has no key epoch, though the upload's reply does.
struct TaskSyncKeyEnvelopeUploadRequest {
  std::string recipient_device_id;
  std::string sender_device_id;
  std::string envelope_ciphertext;
  std::string signature;
  std::string ciphertext_sha256;
};

// Holds the address after trimming, not as the user typed it.
struct TaskShareInvitationBody {
  std::string email;
};

// To the interface.
struct CloudTaskShareMember {
  // Built by position in both listings, so the order of these three members must not change on its
  // own. The account id is an empty text when the record comes from list_task_share_people.
  std::string membership_id;
  std::string member_account_id;
  std::string collaboration_display_name;
};

// For a member taken from the roster, the invitation id and the email are empty. It is filled by
// position in two places, roster_participants and fetch_board_participants, and both must follow
// any reordering.
struct CloudTaskShareParticipant {
  std::string kind;
  std::optional<std::string> membership_id;
  std::optional<std::string> invitation_id;
  std::optional<std::string> member_account_id;
  std::optional<std::string> collaboration_display_name;
  std::optional<std::string> email;
  std::string role;
  std::string state;
};

// request_task_share_key builds this only after the reply has passed its checks, so the epoch is
// within the safe integer range there.
struct TaskShareKeyRequestOutcome {
  std::string state;
  std::uint64_t key_epoch = 0;
};

}  // namespace qz::remote

namespace qz::json {

// The specialisations must stand in the namespace of the RecordTraits template, so the structs are
// reached through remote::.
template <>
struct RecordTraits<remote::CloudTaskSyncErrorBody> {
  using R = remote::CloudTaskSyncErrorBody;
  static constexpr std::string_view name = "CloudTaskSyncErrorBody";
  static constexpr bool skipped_values_nest = true;
  static constexpr auto fields = std::make_tuple(field("code", &R::code), field("message", &R::message));
};

// Extra keys beside "error" are skipped here, and the body's own traits decide the same for keys
// inside it.
template <>
struct RecordTraits<remote::CloudTaskSyncErrorEnvelope> {
  using R = remote::CloudTaskSyncErrorEnvelope;
  static constexpr std::string_view name = "CloudTaskSyncErrorEnvelope";
  static constexpr bool skipped_values_nest = true;
  static constexpr auto fields = std::make_tuple(field("error", &R::error));
};

// An added key in the challenge does not stop a registration, but the three declared texts are
// still what the proof and body are built from.
template <>
struct RecordTraits<remote::DeviceChallenge> {
  using R = remote::DeviceChallenge;
  static constexpr std::string_view name = "DeviceChallenge";
  static constexpr bool skipped_values_nest = true;
  static constexpr auto fields = std::make_tuple(field("challenge_id", &R::challenge_id), field("nonce", &R::nonce),
                                                 field("expires_at", &R::expires_at));
};

// Skipping undeclared keys lets the cloud return a fuller device record than the one id read here.
template <>
struct RecordTraits<remote::CloudTaskSyncDevice> {
  using R = remote::CloudTaskSyncDevice;
  static constexpr std::string_view name = "CloudTaskSyncDevice";
  static constexpr bool skipped_values_nest = true;
  static constexpr auto fields = std::make_tuple(field("device_id", &R::device_id));
};

// With unknown keys denied, a key newly added by the cloud fails the read until it is declared
// both in the struct and here.
template <>
struct RecordTraits<remote::TaskSyncDeviceCapabilitiesUpdatedWire> {
  using R = remote::TaskSyncDeviceCapabilitiesUpdatedWire;
  static constexpr std::string_view name = "TaskSyncDeviceCapabilitiesUpdatedWire";
  static constexpr bool deny_unknown_fields = true;
  static constexpr auto fields = std::make_tuple(field("supported_protocol_versions", &R::supported_protocol_versions));
};

template <>
struct RecordTraits<remote::TaskSyncDeviceNativeBindingRecoveredWire> {
  using R = remote::TaskSyncDeviceNativeBindingRecoveredWire;
  static constexpr std::string_view name = "TaskSyncDeviceNativeBindingRecoveredWire";
  static constexpr bool deny_unknown_fields = true;
  static constexpr auto fields = std::make_tuple(field("device_id", &R::device_id),
                                                 field("supported_protocol_versions", &R::supported_protocol_versions));
};

// Both counters travel under snake-case keys, the same names as the members.
template <>
struct RecordTraits<remote::ParticipantDeviceWire> {
  using R = remote::ParticipantDeviceWire;
  static constexpr std::string_view name = "ParticipantDeviceWire";
  static constexpr bool deny_unknown_fields = true;
  static constexpr auto fields = std::make_tuple(
      field("device_id", &R::device_id), field("signing_public_key", &R::signing_public_key),
      field("wrapping_public_key", &R::wrapping_public_key), field("protocol_version", &R::protocol_version),
      field("membership_generation", &R::membership_generation), field("key_epoch", &R::key_epoch));
};

// A reply such as {"state":"verification_pending","key_epoch":3,"extra":1} still reads, with the
// last key skipped.
template <>
struct RecordTraits<remote::CloudTaskShareKeyRequestResult> {
  using R = remote::CloudTaskShareKeyRequestResult;
  static constexpr std::string_view name = "CloudTaskShareKeyRequestResult";
  static constexpr bool skipped_values_nest = true;
  static constexpr auto fields = std::make_tuple(field("state", &R::state), field("key_epoch", &R::key_epoch));
};

// Closed separately from the list that holds it, as the setting belongs to each record type.
template <>
struct RecordTraits<remote::TaskShareKeyRequestWire> {
  using R = remote::TaskShareKeyRequestWire;
  static constexpr std::string_view name = "TaskShareKeyRequestWire";
  static constexpr bool deny_unknown_fields = true;
  static constexpr auto fields = std::make_tuple(
      field("key_request_id", &R::key_request_id), field("membership_id", &R::membership_id),
      field("member_account_id", &R::member_account_id), field("recipient_device_id", &R::recipient_device_id),
      field("recipient_signing_public_key", &R::recipient_signing_public_key),
      field("recipient_wrapping_public_key", &R::recipient_wrapping_public_key), field("key_epoch", &R::key_epoch),
      field("requested_at", &R::requested_at));
};

template <>
struct RecordTraits<remote::TaskShareKeyRequestsWire> {
  using R = remote::TaskShareKeyRequestsWire;
  static constexpr std::string_view name = "TaskShareKeyRequestsWire";
  static constexpr bool deny_unknown_fields = true;
  static constexpr auto fields = std::make_tuple(field("requests", &R::requests));
};

template <>
struct RecordTraits<remote::TaskSyncKeyEnvelopeUploadedWire> {
  using R = remote::TaskSyncKeyEnvelopeUploadedWire;
  static constexpr std::string_view name = "TaskSyncKeyEnvelopeUploadedWire";
  static constexpr bool deny_unknown_fields = true;
  static constexpr auto fields = std::make_tuple(field("ok", &R::ok), field("key_epoch", &R::key_epoch));
};

// An undeclared key in a single member fails the read of the whole members reply, before any
// roster check runs.
template <>
struct RecordTraits<remote::TaskShareMemberWire> {
  using R = remote::TaskShareMemberWire;
  static constexpr std::string_view name = "TaskShareMemberWire";
  static constexpr bool deny_unknown_fields = true;
  static constexpr auto fields =
      std::make_tuple(field("membership_id", &R::membership_id), field("member_account_id", &R::member_account_id),
                      field("collaboration_display_name", &R::collaboration_display_name));
};

template <>
struct RecordTraits<remote::TaskShareMembersWire> {
  using R = remote::TaskShareMembersWire;
  static constexpr std::string_view name = "TaskShareMembersWire";
  static constexpr bool deny_unknown_fields = true;
  static constexpr auto fields =
      std::make_tuple(field("members", &R::members), field("membership_generation", &R::membership_generation),
                      field("key_epoch", &R::key_epoch));
};

// The key here is "status", while a participant uses "state" for its own; the two records are not
// interchangeable.
template <>
struct RecordTraits<remote::TaskSharePersonWire> {
  using R = remote::TaskSharePersonWire;
  static constexpr std::string_view name = "TaskSharePersonWire";
  static constexpr bool deny_unknown_fields = true;
  static constexpr auto fields = std::make_tuple(
      field("kind", &R::kind), field("membership_id", &R::membership_id), field("invitation_id", &R::invitation_id),
      field("collaboration_display_name", &R::collaboration_display_name), field("role", &R::role),
      field("status", &R::status), field("assignable", &R::assignable));
};

template <>
struct RecordTraits<remote::TaskSharePeopleWire> {
  using R = remote::TaskSharePeopleWire;
  static constexpr std::string_view name = "TaskSharePeopleWire";
  static constexpr bool deny_unknown_fields = true;
  static constexpr auto fields = std::make_tuple(field("people", &R::people));
};

// These snake-case keys are for reading the cloud only; the same data goes to the interface
// through the traits of CloudTaskShareParticipant.
template <>
struct RecordTraits<remote::TaskShareParticipantWire> {
  using R = remote::TaskShareParticipantWire;
  static constexpr std::string_view name = "TaskShareParticipantWire";
  static constexpr bool deny_unknown_fields = true;
  static constexpr auto fields =
      std::make_tuple(field("kind", &R::kind), field("membership_id", &R::membership_id),
                      field("invitation_id", &R::invitation_id), field("member_account_id", &R::member_account_id),
                      field("collaboration_display_name", &R::collaboration_display_name), field("email", &R::email),
                      field("role", &R::role), field("state", &R::state));
};

template <>
struct RecordTraits<remote::TaskShareParticipantsWire> {
  using R = remote::TaskShareParticipantsWire;
  static constexpr std::string_view name = "TaskShareParticipantsWire";
  static constexpr bool deny_unknown_fields = true;
  static constexpr auto fields = std::make_tuple(field("participants", &R::participants));
};

template <>
struct RecordTraits<remote::TaskShareInvitationWire> {
  using R = remote::TaskShareInvitationWire;
  static constexpr std::string_view name = "TaskShareInvitationWire";
  static constexpr bool deny_unknown_fields = true;
  static constexpr auto fields = std::make_tuple(field("requested", &R::requested), field("message", &R::message));
};

// The longer key "cancelled_invitation_id" sets it apart from the "invitation_id" of a person or
// participant.
template <>
struct RecordTraits<remote::TaskShareInvitationCancellationWire> {
  using R = remote::TaskShareInvitationCancellationWire;
  static constexpr std::string_view name = "TaskShareInvitationCancellationWire";
  static constexpr bool deny_unknown_fields = true;
  static constexpr auto fields =
      std::make_tuple(field("ok", &R::ok), field("cancelled_invitation_id", &R::cancelled_invitation_id));
};

// Sets neither the deny nor the skip flag, both of which concern keys met while reading. The tuple
// keeps the struct's order, and the two should be changed together.
template <>
struct RecordTraits<remote::TaskSyncDeviceRegistrationWire> {
  using R = remote::TaskSyncDeviceRegistrationWire;
  static constexpr std::string_view name = "TaskSyncDeviceRegistrationWire";
  static constexpr auto fields = std::make_tuple(
      field("challenge_id", &R::challenge_id), field("nonce", &R::nonce),
      field("signing_public_key", &R::signing_public_key), field("wrapping_public_key", &R::wrapping_public_key),
      field("proof", &R::proof), field("supported_protocol_versions", &R::supported_protocol_versions));
};

template <>
struct RecordTraits<remote::TaskSyncDeviceCapabilitiesWire> {
  using R = remote::TaskSyncDeviceCapabilitiesWire;
  static constexpr std::string_view name = "TaskSyncDeviceCapabilitiesWire";
  static constexpr auto fields = std::make_tuple(field("supported_protocol_versions", &R::supported_protocol_versions));
};

// "proof" comes before the versions, as in the registration body, but no public key stands between
// it and the nonce.
template <>
struct RecordTraits<remote::TaskSyncDeviceNativeBindingRecoveryWire> {
  using R = remote::TaskSyncDeviceNativeBindingRecoveryWire;
  static constexpr std::string_view name = "TaskSyncDeviceNativeBindingRecoveryWire";
  static constexpr auto fields =
      std::make_tuple(field("challenge_id", &R::challenge_id), field("nonce", &R::nonce), field("proof", &R::proof),
                      field("supported_protocol_versions", &R::supported_protocol_versions));
};

template <>
struct RecordTraits<remote::TaskShareKeyRequestBody> {
  using R = remote::TaskShareKeyRequestBody;
  static constexpr std::string_view name = "TaskShareKeyRequestBody";
  static constexpr auto fields = std::make_tuple(field("device_id", &R::device_id));
};

template <>
struct RecordTraits<remote::TaskSyncKeyEnvelopeUploadRequest> {
  using R = remote::TaskSyncKeyEnvelopeUploadRequest;
  static constexpr std::string_view name = "TaskSyncKeyEnvelopeUploadRequest";
  static constexpr auto fields = std::make_tuple(
      field("recipient_device_id", &R::recipient_device_id), field("sender_device_id", &R::sender_device_id),
      field("envelope_ciphertext", &R::envelope_ciphertext), field("signature", &R::signature),
      field("ciphertext_sha256", &R::ciphertext_sha256));
};

// Gives the body {"email":"a@b"} for the address a@b.
template <>
struct RecordTraits<remote::TaskShareInvitationBody> {
  using R = remote::TaskShareInvitationBody;
  static constexpr std::string_view name = "TaskShareInvitationBody";
  static constexpr auto fields = std::make_tuple(field("email", &R::email));
};

// From here on the keys are camelCase: membership_id is written as "membershipId". Renaming a key
// changes what the interface receives, even if the C++ member keeps its name.
template <>
struct RecordTraits<remote::CloudTaskShareMember> {
  using R = remote::CloudTaskShareMember;
  static constexpr std::string_view name = "CloudTaskShareMember";
  static constexpr auto fields =
      std::make_tuple(field("membershipId", &R::membership_id), field("memberAccountId", &R::member_account_id),
                      field("collaborationDisplayName", &R::collaboration_display_name));
};

// A value read from the cloud under "member_account_id" leaves here under "memberAccountId", while
// one-word keys such as "kind" and "role" are the same on both sides.
template <>
struct RecordTraits<remote::CloudTaskShareParticipant> {
  using R = remote::CloudTaskShareParticipant;
  static constexpr std::string_view name = "CloudTaskShareParticipant";
  static constexpr auto fields =
      std::make_tuple(field("kind", &R::kind), field("membershipId", &R::membership_id),
                      field("invitationId", &R::invitation_id), field("memberAccountId", &R::member_account_id),
                      field("collaborationDisplayName", &R::collaboration_display_name), field("email", &R::email),
                      field("role", &R::role), field("state", &R::state));
};

// The epoch read as "key_epoch":3 goes out as "keyEpoch":3, which is why the reply and the outcome
// are separate types.
template <>
struct RecordTraits<remote::TaskShareKeyRequestOutcome> {
  using R = remote::TaskShareKeyRequestOutcome;
  static constexpr std::string_view name = "TaskShareKeyRequestOutcome";
  static constexpr auto fields = std::make_tuple(field("state", &R::state), field("keyEpoch", &R::key_epoch));
};

}  // namespace qz::json
