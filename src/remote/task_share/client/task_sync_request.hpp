#pragma once
// Every call to the cloud's task-sync and task-share API: one request, a new
// exchange each time, 30 s for the whole of it, the access token only in the
// Authorization header (never logged), no redirect followed, http only to a
// loopback base. A 2xx body is read whole (up to kMaxTaskSyncReplyBytes) and
// decoded as the expected reply; any other status is read as the cloud's
// error envelope.
// The JSON reader's own texts never reach the user: a call fails with one of
// the six texts of TaskSyncRequestError::display().

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json/json.hpp"
#include "core/result.hpp"
#include "remote/cloud/cloud_endpoints.hpp"

namespace qz::remote {

// Only a bound on memory, never on what the cloud may validly send. The
// largest reply the records allow is a bootstrap page: a snapshot and 100
// operations, each a frame of at most 196,608 bytes (262,144 base64url
// characters) with up to 256 asset ids of 43 characters, plus ids, hashes
// and a signature of a few hundred bytes: about 28 MB written compactly.
// 64 MiB leaves more than twice that for white space and escaped texts.
inline constexpr std::size_t kMaxTaskSyncReplyBytes = std::size_t{64} << 20;

struct TaskSyncRequestError {
  enum class Kind : std::uint8_t { kClientSetup, kUnreachable, kRejected, kInvalidResponse };
  Kind kind = Kind::kUnreachable;
  std::uint16_t status = 0;            // kRejected
  std::optional<std::string> code;     // kRejected, when the body was the error envelope
  std::optional<std::string> message;  // present exactly when `code` is

  [[nodiscard]] static TaskSyncRequestError of(Kind kind, std::uint16_t status = 0) {
    TaskSyncRequestError error;
    error.kind = kind;
    error.status = status;
    return error;
  }

  [[nodiscard]] std::string display() const;
  // A rejection with exactly this status and code.
  [[nodiscard]] bool is_rejection(std::uint16_t expected_status, std::string_view expected_code) const;
};

inline constexpr std::string_view kInvalidTaskSyncResponse = "Quillarbor Cloud returned an invalid task-sync response.";

// The code and message of an error envelope body, nothing when it is not one.
[[nodiscard]] std::optional<std::pair<std::string, std::string>> read_task_sync_error(
    std::string_view body);

// One request; the raw 2xx body. `json_body` goes out with
// Content-Type: application/json; an `idempotency_key` travels in the
// idempotency-key header.
boost::asio::awaitable<Result<std::string, TaskSyncRequestError>> send_task_sync_request_text(
    const cloud::CloudEndpoints& endpoints, std::string_view method, std::string_view path, std::string access_token,
    std::optional<std::string> json_body, std::optional<std::string> idempotency_key = std::nullopt);

// One request whose 2xx body decodes as `Reply`.
template <class Reply>
boost::asio::awaitable<Result<Reply, TaskSyncRequestError>> send_task_sync_request(
    const cloud::CloudEndpoints& endpoints, std::string_view method, std::string_view path, std::string access_token,
    std::optional<std::string> json_body = std::nullopt, std::optional<std::string> idempotency_key = std::nullopt) {
  auto body = co_await send_task_sync_request_text(endpoints, method, path, std::move(access_token),
                                                   std::move(json_body), std::move(idempotency_key));
  if (!body) co_return fail(std::move(body.error()));
  auto reply = json::decode_text<Reply>(*body);
  if (!reply) co_return fail(TaskSyncRequestError::of(TaskSyncRequestError::Kind::kInvalidResponse));
  co_return std::move(*reply);
}

// The same with a failure turned into its text.
template <class Reply>
boost::asio::awaitable<Result<Reply, std::string>> task_sync_call(const cloud::CloudEndpoints& endpoints,
                                                                  std::string_view method, std::string_view path,
                                                                  std::string access_token,
                                                                  std::optional<std::string> json_body = std::nullopt) {
  auto reply =
      co_await send_task_sync_request<Reply>(endpoints, method, path, std::move(access_token), std::move(json_body));
  if (!reply) co_return fail(reply.error().display());
  co_return std::move(*reply);
}

}  // namespace qz::remote
