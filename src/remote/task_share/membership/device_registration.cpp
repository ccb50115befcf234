/*
 * Makes sure the signed-in account has a task-sync device that the cloud accepts for the current
 * protocol, and yields its id. With no stored device id it registers; otherwise it declares the
 * protocol, and the cloud's refusal decides between recovering the binding, registering again and
 * giving up. Registration and recovery share one exchange: fetch a challenge, build a JSON proof
 * around its nonce, sign label plus proof, post the result. Credential access goes through
 * blocking_step, and the first failure ends the flow.
 */
#include "remote/task_share/membership/device_registration.hpp"

#include <optional>
#include <utility>
#include <vector>

#include "core/json/writer.hpp"
#include "remote/task_share/client/task_sync_request.hpp"
#include "remote/task_share/crypto/base64url.hpp"
#include "remote/task_share/crypto/device_keys.hpp"
#include "remote/task_share/crypto/identifiers.hpp"
#include "remote/task_share/crypto/task_sync_labels.hpp"
#include "remote/task_share/membership/membership_wires.hpp"

namespace qz::remote {
namespace {

constexpr std::string_view kChallengePath = "/v1/task-sync/devices/challenges";
constexpr std::string_view kDevicesPath = "/v1/task-sync/devices";
constexpr std::string_view kCapabilitiesPath = "/v1/task-sync/devices/capabilities";
constexpr std::string_view kProtocol = "task-sync-v2";
// Compared word for word with the cloud's refusal text, so it must change together with that text
// or the fallback to registration stops working.
constexpr std::string_view kRegisterFirstMessage =
    "Register this native Desktop task-sync device before declaring capabilities.";
constexpr std::string_view kCapabilityNotConfirmed =
    "Quillarbor Cloud did not confirm this Desktop's task-sync-v2 capability.";

// Used for what is sent and for what is expected back, so the two stay in step when the list
// changes.
std::vector<std::string> declared_protocols() { return {std::string(kProtocol)}; }

// The comma depends on the length: after the opening "{" the text has size 1 and gets none, and
// after any member it is longer and gets one. The text must therefore start with exactly one
// character. Key and value are both escaped, so quotes in a value cannot break the JSON.
void add_member(std::string& out, std::string_view key, std::string_view value) {
  out += out.size() > 1 ? "," : "";
  json::write_escaped_string(out, key);
  out += ':';
  json::write_escaped_string(out, value);
}

boost::asio::awaitable<Result<DeviceChallenge, std::string>> request_device_challenge(const CloudCall& call) {
  auto challenge = co_await task_sync_call<DeviceChallenge>(call.endpoints, "POST", kChallengePath, call.access_token,
                                                            std::string("{}"));
  if (!challenge) co_return fail(std::move(challenge.error()));
  // The id and nonce go into the proof, so an empty one is refused before anything is signed. The
  // expiry is only required to be present; it is not compared with the clock.
  if (challenge->challenge_id.empty() || challenge->nonce.empty() || challenge->expires_at.empty()) {
    co_return fail(std::string("Quillarbor Cloud returned an invalid task-sync challenge."));
  }
  co_return std::move(*challenge);
}

// The signature covers the label directly followed by the proof text. Registration and recovery
// pass different label constants.
std::string signed_proof(const Key32& seed, std::string_view label, const std::string& proof) {
  std::string message(label);
  message += proof;
  return base64url_encode(ed25519_sign(seed, message));
}

// Proves that this desktop still holds the signing key of a device the cloud already knows, and
// keeps that device's id. Only context is taken by value; the references must stay valid until the
// coroutine ends, which holds while the caller awaits it directly.
boost::asio::awaitable<Result<std::string, std::string>> recover_native_binding(TaskShareContext context,
                                                                                const CloudCall& call,
                                                                                const std::string& account_id,
                                                                                const std::string& device_id) {
  // Captures are copies, so the callable owns what it reads wherever blocking_step runs it.
  auto load_key = [context, account_id] { return context.credentials.signing_key(account_id); };
  QZ_CO_TRY(TaskSyncSigningKey signing, co_await blocking_step(std::move(load_key)));
  QZ_CO_TRY(DeviceChallenge challenge, co_await request_device_challenge(call));
  const std::string proof =
      build_recovery_proof(account_id, device_id, challenge.challenge_id, challenge.nonce, signing.public_key);
  // The body carries the challenge id, nonce and signature but not the proof, so the cloud has to
  // rebuild the same proof text to verify it.
  TaskSyncDeviceNativeBindingRecoveryWire body{challenge.challenge_id, challenge.nonce,
                                               signed_proof(signing.seed, kNativeDeviceBindingRecoveryLabel, proof),
                                               declared_protocols()};
  const std::string path = std::string(kDevicesPath) + "/" + device_id + "/recover-native-binding";
  QZ_CO_TRY(TaskSyncDeviceNativeBindingRecoveredWire recovered,
            co_await task_sync_call<TaskSyncDeviceNativeBindingRecoveredWire>(
                call.endpoints, "POST", path, call.access_token, json::encode_text(body)));
  if (recovered.device_id != device_id) {
    co_return fail(std::string("Quillarbor Cloud recovered an unexpected task-sync device binding."));
  }
  // The lists must be equal as a whole: an extra, missing or reordered version counts as not
  // confirmed.
  if (recovered.supported_protocol_versions != declared_protocols())
    co_return fail(std::string(kCapabilityNotConfirmed));
  co_return device_id;
}

}  // namespace

// The text is signed byte for byte, so member order and the absence of spaces matter. Members are
// in alphabetical order, with the number v between the signing and the wrapping key.
std::string build_device_proof(std::string_view account_id, std::string_view challenge_id, std::string_view nonce,
                               std::string_view signing_public_key, std::string_view wrapping_public_key) {
  std::string out = "{";
  add_member(out, "account_id", account_id);
  add_member(out, "challenge_id", challenge_id);
  add_member(out, "nonce", nonce);
  add_member(out, "signing_public_key", signing_public_key);
  // Written by hand because add_member would quote the value as a string. The comma is fixed,
  // since members always come before it.
  out += ",\"v\":1";
  add_member(out, "wrapping_public_key", wrapping_public_key);
  return out + "}";
}

// Same form as the registration proof, but it names the device and leaves out the wrapping key. In
// alphabetical order v now comes last.
std::string build_recovery_proof(std::string_view account_id, std::string_view device_id, std::string_view challenge_id,
                                 std::string_view nonce, std::string_view signing_public_key) {
  std::string out = "{";
  add_member(out, "account_id", account_id);
  add_member(out, "challenge_id", challenge_id);
  add_member(out, "device_id", device_id);
  add_member(out, "nonce", nonce);
  add_member(out, "signing_public_key", signing_public_key);
  return out + ",\"v\":1}";
}

// The identity is loaded before the challenge is requested, so a credential failure costs no
// network call. The device id comes from the cloud's reply, not from this desktop, and is stored
// before it is returned.
boost::asio::awaitable<Result<std::string, std::string>> register_task_sync_device(TaskShareContext context,
                                                                                   const CloudCall& call,
                                                                                   const std::string& account_id) {
  auto load_identity = [context, account_id] { return context.credentials.load_or_create_identity(account_id); };
  QZ_CO_TRY(TaskSyncIdentity identity, co_await blocking_step(std::move(load_identity)));
  // Only the public halves, derived here from the stored secrets, are sent; the secrets stay
  // local.
  const std::string signing_public_key = base64url_encode(ed25519_public_key(identity.signing_secret));
  const std::string wrapping_public_key = base64url_encode(x25519_public_key(identity.wrapping_secret));
  QZ_CO_TRY(DeviceChallenge challenge, co_await request_device_challenge(call));
  const std::string proof =
      build_device_proof(account_id, challenge.challenge_id, challenge.nonce, signing_public_key, wrapping_public_key);
  TaskSyncDeviceRegistrationWire body{challenge.challenge_id,
                                      challenge.nonce,
                                      signing_public_key,
                                      wrapping_public_key,
                                      signed_proof(identity.signing_secret, kDeviceProofLabel, proof),
                                      declared_protocols()};
  QZ_CO_TRY(CloudTaskSyncDevice device,
            co_await task_sync_call<CloudTaskSyncDevice>(call.endpoints, "POST", kDevicesPath, call.access_token,
                                                         json::encode_text(body)));
  // Every later use of the id (paths, envelopes, signed headers) needs the
  // canonical form; an id in another form would fail there instead.
  if (!is_canonical_uuid(device.device_id)) {
    co_return fail(std::string("Quillarbor Cloud returned an invalid task-sync device."));
  }
  // Copies the id into the callable, because the original is moved out in the return below.
  auto record = [context, account_id, device_id = device.device_id] {
    return context.credentials.record_device_id(account_id, device_id);
  };
  // A failure to store the id fails the whole call even though the cloud has accepted the device.
  // With no id on record, the next run registers again.
  QZ_CO_TRY_VOID(co_await blocking_step(std::move(record)));
  co_return std::move(device.device_id);
}

boost::asio::awaitable<Result<std::string, std::string>> ensure_task_sync_v2_device(TaskShareContext context) {
  QZ_CO_TRY(cloud::CloudAccount account, co_await signed_in_account(context));
  QZ_CO_TRY(CloudCall call, co_await begin_cloud_call(context));
  auto load_identity = [context, account_id = account.account_id] {
    return context.credentials.load_identity(account_id);
  };
  QZ_CO_TRY(std::optional<TaskSyncIdentity> identity, co_await blocking_step(std::move(load_identity)));
  // An identity can exist without a device id, for instance when keys were stored but registration
  // did not finish. Both cases lead to registration.
  if (!identity || !identity->device_id)
    co_return co_await register_task_sync_device(context, call, account.account_id);
  const std::string device_id = *identity->device_id;
  // A device bound under an id in another form (an older release kept any
  // form) can never sign, be looked up or receive a key on a board, all of
  // which need the canonical id: it is refused before it is declared or
  // recovered, as a registration reply in such a form is.
  QZ_CO_TRY_VOID(require_canonical_uuid(device_id));
  const TaskSyncDeviceCapabilitiesWire capabilities{declared_protocols()};
  // Uses the call whose error keeps status, code and message apart, because the branches below
  // choose by them.
  auto declared = co_await send_task_sync_request<TaskSyncDeviceCapabilitiesUpdatedWire>(
      call.endpoints, "PUT", kCapabilitiesPath, call.access_token, json::encode_text(capabilities));
  if (declared) {
    // A successful reply is not enough: the cloud must echo exactly the declared list.
    if (declared->supported_protocol_versions != declared_protocols()) {
      co_return fail(std::string(kCapabilityNotConfirmed));
    }
    co_return device_id;
  }
  const TaskSyncRequestError& refusal = declared.error();
  // The cloud still knows the device but wants its binding proved again, so the id is kept.
  if (refusal.is_rejection(409, "TASK_SYNC_DEVICE_RECOVERY_REQUIRED")) {
    co_return co_await recover_native_binding(context, call, account.account_id, device_id);
  }
  // The code alone does not single out this case, so the message is compared too. Registration
  // then replaces the recorded id with the one the cloud assigns.
  if (refusal.is_rejection(403, "VALIDATION_FAILED") && refusal.message == kRegisterFirstMessage) {
    co_return co_await register_task_sync_device(context, call, account.account_id);
  }
  // Any other refusal goes to the caller as display text, with no retry and no change to the
  // stored identity.
  co_return fail(refusal.display());
}

}  // namespace qz::remote
