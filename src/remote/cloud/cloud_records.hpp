#pragma once
// The records of the cloud account: the account and the stored session kept
// in the credential vault, and the four replies of the desktop sign-in calls.
//
// Every record is read from one complete JSON text: an object (keys matched
// exactly, unknown keys skipped, a repeated known key or a missing required
// one refused) or an array holding every field in declaration order (an
// optional field still needs its element, which may be null); nothing but
// white space may follow. Numbers must be integers in the field's range,
// written without fraction or exponent. A read error's own description is
// never shown: each reader fails with nothing but the fact, and the caller
// reports its own sentence.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "core/json/record.hpp"
#include "core/result.hpp"

namespace qz::remote::cloud {

struct CloudAccount {
  std::string account_id;
  bool email_verified = false;
  // Absent and null both read as none; an empty text is a present, empty name.
  std::optional<std::string> display_name;
  friend bool operator==(const CloudAccount&, const CloudAccount&) = default;
};

// The only part of a sign-in that survives a restart. No access token, no
// expiry, no device identity.
struct StoredCloudSession {
  std::uint8_t version = 1;
  std::string refresh_token;
  CloudAccount account;
  friend bool operator==(const StoredCloudSession&, const StoredCloudSession&) = default;
};

// The account as the interface receives it: "accountId", "emailVerified",
// "displayName" (null when the account has none), always all three.
struct CloudAccountSummary {
  std::string account_id;
  bool email_verified = false;
  std::optional<std::string> display_name;
  friend bool operator==(const CloudAccountSummary&, const CloudAccountSummary&) = default;
};
[[nodiscard]] CloudAccountSummary account_summary(const CloudAccount& account);

struct RegistrationChallenge {
  std::string challenge_id;
  std::string nonce;
  std::string proof_domain;
};

struct StartResponse {
  std::string transaction_id;
  std::string browser_url;
  RegistrationChallenge registration_challenge;
  std::uint8_t auth_protocol_version = 0;
};

// The reply of both the exchange and the refresh.
struct ExchangeResponse {
  std::string access_token;
  std::string refresh_token;
  std::uint64_t expires_in = 0;
  CloudAccount account;
  std::uint8_t auth_protocol_version = 0;
};

struct AccountIdentityResponse {
  CloudAccount account;
};

// A reader's failure: only that the text is not the record.
struct RecordReadError {};

[[nodiscard]] Result<StoredCloudSession, RecordReadError> read_stored_cloud_session(std::string_view text);
[[nodiscard]] Result<StartResponse, RecordReadError> read_start_response(std::string_view text);
[[nodiscard]] Result<ExchangeResponse, RecordReadError> read_exchange_response(std::string_view text);
[[nodiscard]] Result<AccountIdentityResponse, RecordReadError> read_account_identity_response(std::string_view text);

// Compact JSON of the stored form: "version", "refresh_token", "account" with
// "account_id", "email_verified", "display_name" (null when none).
[[nodiscard]] std::string encode_stored_cloud_session(const StoredCloudSession& session);

}  // namespace qz::remote::cloud

namespace qz::json {

template <>
struct RecordTraits<remote::cloud::CloudAccount> {
  using R = remote::cloud::CloudAccount;
  static constexpr std::string_view name = "CloudAccount";
  static constexpr auto fields =
      std::make_tuple(field("account_id", &R::account_id), field("email_verified", &R::email_verified),
                      field("display_name", &R::display_name));
};

template <>
struct RecordTraits<remote::cloud::StoredCloudSession> {
  using R = remote::cloud::StoredCloudSession;
  static constexpr std::string_view name = "StoredCloudSession";
  static constexpr auto fields = std::make_tuple(
      field("version", &R::version), field("refresh_token", &R::refresh_token), field("account", &R::account));
};

template <>
struct RecordTraits<remote::cloud::CloudAccountSummary> {
  using R = remote::cloud::CloudAccountSummary;
  static constexpr std::string_view name = "CloudAccountSummary";
  static constexpr auto fields =
      std::make_tuple(field("accountId", &R::account_id), field("emailVerified", &R::email_verified),
                      field("displayName", &R::display_name));
};

template <>
struct RecordTraits<remote::cloud::RegistrationChallenge> {
  using R = remote::cloud::RegistrationChallenge;
  static constexpr std::string_view name = "RegistrationChallenge";
  static constexpr auto fields = std::make_tuple(field("challenge_id", &R::challenge_id), field("nonce", &R::nonce),
                                                 field("proof_domain", &R::proof_domain));
};

template <>
struct RecordTraits<remote::cloud::StartResponse> {
  using R = remote::cloud::StartResponse;
  static constexpr std::string_view name = "StartResponse";
  static constexpr auto fields =
      std::make_tuple(field("transaction_id", &R::transaction_id), field("browser_url", &R::browser_url),
                      field("registration_challenge", &R::registration_challenge),
                      field("auth_protocol_version", &R::auth_protocol_version));
};

template <>
struct RecordTraits<remote::cloud::ExchangeResponse> {
  using R = remote::cloud::ExchangeResponse;
  static constexpr std::string_view name = "ExchangeResponse";
  static constexpr auto fields =
      std::make_tuple(field("access_token", &R::access_token), field("refresh_token", &R::refresh_token),
                      field("expires_in", &R::expires_in), field("account", &R::account),
                      field("auth_protocol_version", &R::auth_protocol_version));
};

template <>
struct RecordTraits<remote::cloud::AccountIdentityResponse> {
  using R = remote::cloud::AccountIdentityResponse;
  static constexpr std::string_view name = "AccountIdentityResponse";
  static constexpr auto fields = std::make_tuple(field("account", &R::account));
};

}  // namespace qz::json
