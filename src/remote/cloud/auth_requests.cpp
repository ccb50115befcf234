/*
 * Builds the JSON text of the sign-in calls and of the statement a desktop signs; each function
 * runs a json::Writer over its own local string and returns that string. The encoders write their
 * values as given and check nothing, so an empty field goes out as an empty string. The exchange
 * body and the statement carry the same registration fields, so a change to one needs the matching
 * change in the other.
 */
#include "remote/cloud/auth_requests.hpp"

#include "core/json/writer.hpp"

namespace qz::remote::cloud {
namespace {

// Keeps a key and its text value together, since the writer takes them as two separate calls that
// must follow each other.
void member(json::Writer& writer, std::string_view key, std::string_view value) {
  writer.key(key);
  writer.string(value);
}

}  // namespace

std::string encode_start_request(const StartRequest& request) {
  std::string out;
  json::Writer writer(out);
  writer.begin_object();
  writer.key("auth_protocol_version");
  writer.integer(kAuthProtocolVersion);
  member(writer, "code_challenge_method", "S256");
  member(writer, "code_challenge", request.code_challenge);
  member(writer, "state", request.state);
  writer.key("loopback_port");
  writer.integer(request.loopback_port);
  member(writer, "callback_nonce", request.callback_nonce);
  member(writer, "presentation_hint", request.presentation_hint);
  writer.end_object();
  return out;
}

std::string encode_exchange_request(const ExchangeRequest& request) {
  std::string out;
  json::Writer writer(out);
  writer.begin_object();
  writer.key("auth_protocol_version");
  writer.integer(kAuthProtocolVersion);
  member(writer, "transaction_id", request.transaction_id);
  member(writer, "authorization_result", request.authorization_result);
  member(writer, "state", request.state);
  member(writer, "code_verifier", request.code_verifier);
  writer.key("desktop_registration");
  writer.begin_object();
  writer.key("proof_version");
  // The statement below carries this same number, display name and app version. It takes its
  // platform from a parameter, so the two agree only when the caller passes kRegistrationPlatform.
  writer.integer(1);
  member(writer, "challenge_id", request.registration.challenge_id);
  member(writer, "nonce", request.registration.nonce);
  member(writer, "display_name", kDesktopDisplayName);
  member(writer, "platform", kRegistrationPlatform);
  member(writer, "app_version", kDesktopAppVersion);
  member(writer, "identity_public_key", request.registration.identity_public_key);
  member(writer, "proof", request.registration.proof);
  writer.end_object();
  writer.end_object();
  return out;
}

std::string encode_refresh_request(std::string_view refresh_token) {
  std::string out;
  json::Writer writer(out);
  writer.begin_object();
  writer.key("auth_protocol_version");
  writer.integer(kAuthProtocolVersion);
  member(writer, "refresh_token", refresh_token);
  writer.end_object();
  return out;
}

std::string desktop_registration_statement(std::string_view challenge_id, std::string_view nonce,
                                           std::string_view identity_public_key, std::string_view platform) {
  std::string out;
  json::Writer writer(out);
  writer.begin_object();
  // The key order is kept by hand: a new member must go in at its sorted place, as "display_name"
  // stands between "challenge_id" and "identity_public_key".
  member(writer, "app_version", kDesktopAppVersion);
  member(writer, "challenge_id", challenge_id);
  member(writer, "display_name", kDesktopDisplayName);
  member(writer, "identity_public_key", identity_public_key);
  member(writer, "nonce", nonce);
  member(writer, "platform", platform);
  writer.key("proof_version");
  writer.integer(1);
  writer.end_object();
  return out;
}

}  // namespace qz::remote::cloud
