#include "remote/cloud/cloud_records.hpp"

#include "core/json/codec.hpp"

namespace qz::remote::cloud {
namespace {

// The record codec skips unknown keys, refuses repeated and missing ones,
// takes the array form and refuses trailing text; only the record's outer
// shape is checked here, since a bare string or number is never a record.
template <class T>
Result<T, RecordReadError> read_record(std::string_view text) {
  std::size_t first = 0;
  while (first < text.size() &&
         (text[first] == ' ' || text[first] == '\t' || text[first] == '\n' || text[first] == '\r')) {
    ++first;
  }
  if (first == text.size() || (text[first] != '{' && text[first] != '[')) return fail(RecordReadError{});
  auto decoded = json::decode_text<T>(text);
  if (!decoded) return fail(RecordReadError{});
  return std::move(*decoded);
}

}  // namespace

CloudAccountSummary account_summary(const CloudAccount& account) {
  return {account.account_id, account.email_verified, account.display_name};
}

Result<StoredCloudSession, RecordReadError> read_stored_cloud_session(std::string_view text) {
  return read_record<StoredCloudSession>(text);
}
Result<StartResponse, RecordReadError> read_start_response(std::string_view text) {
  return read_record<StartResponse>(text);
}
Result<ExchangeResponse, RecordReadError> read_exchange_response(std::string_view text) {
  return read_record<ExchangeResponse>(text);
}
Result<AccountIdentityResponse, RecordReadError> read_account_identity_response(std::string_view text) {
  return read_record<AccountIdentityResponse>(text);
}

std::string encode_stored_cloud_session(const StoredCloudSession& session) { return json::encode_text(session); }

}  // namespace qz::remote::cloud
