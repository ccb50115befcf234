/*
 * Sends one HTTP request to the cloud and sorts the outcome into a reply body or a
 * TaskSyncRequestError. Control runs straight down send_task_sync_request_text: build the request,
 * open the exchange, note the status, read the body, then branch on the status. An error body goes
 * through read_task_sync_error, whose code and message fill the rejection that display() turns
 * into a sentence and is_rejection() compares.
 */
#include "remote/task_share/client/task_sync_request.hpp"

#include <chrono>
#include <utility>

#include "platform/http/async_exchange.hpp"
#include "remote/task_share/membership/membership_wires.hpp"

namespace qz::remote {
namespace {

constexpr std::chrono::milliseconds kTaskSyncRequestLimit{30'000};

bool is_success(std::uint16_t status) { return status >= 200 && status <= 299; }

// An http base is allowed only for a loopback host; the endpoints check that
// when they are built, so only the schemes are named here.
std::string allowed_protocols(std::string_view base) { return base.starts_with("http://") ? "http" : "https"; }

}  // namespace

// A rejection leaves the switch because its sentence is composed from what the cloud sent. With
// status 409 and code "busy", an absent or empty message ends it after "(busy, HTTP 409).";
// without a code only "(HTTP 409)." remains.
std::string TaskSyncRequestError::display() const {
  switch (kind) {
    case Kind::kClientSetup:
      return "Could not prepare the Quillarbor Cloud connection.";
    case Kind::kUnreachable:
      return "Quillarbor Cloud could not be reached.";
    case Kind::kInvalidResponse:
      return std::string(kInvalidTaskSyncResponse);
    case Kind::kRejected:
      break;
  }
  const std::string http = "HTTP " + std::to_string(status);
  if (!code) return "Quillarbor Cloud rejected the task-sync request (" + http + ").";
  if (!message || message->empty())
    return "Quillarbor Cloud rejected the task-sync request (" + *code + ", " + http + ").";
  return "Quillarbor Cloud rejected the task-sync request (" + *code + ", " + http + "): " + *message;
}

// A rejection whose body was no error envelope has no code, so it matches no expected code,
// whatever its status.
bool TaskSyncRequestError::is_rejection(std::uint16_t expected_status, std::string_view expected_code) const {
  return kind == Kind::kRejected && status == expected_status && code && *code == expected_code;
}

std::optional<std::pair<std::string, std::string>> read_task_sync_error(std::string_view body) {
  auto envelope = json::decode_text<CloudTaskSyncErrorEnvelope>(body);
  if (!envelope) return std::nullopt;
  return std::pair{std::move(envelope->error.code), std::move(envelope->error.message)};
}

boost::asio::awaitable<Result<std::string, TaskSyncRequestError>> send_task_sync_request_text(
    const cloud::CloudEndpoints& endpoints, std::string_view method, std::string_view path, std::string access_token,
    std::optional<std::string> json_body, std::optional<std::string> idempotency_key) {
  using Kind = TaskSyncRequestError::Kind;
  // Method, path and base are copied into the request before the first suspension, but the
  // awaitable starts only when it is awaited, so the viewed texts must live until then.
  http::ExchangeRequest request;
  request.method = std::string(method);
  request.url = endpoints.api_url(path);
  request.protocols = allowed_protocols(endpoints.api_base);
  request.connect_limit = kTaskSyncRequestLimit;
  request.total_limit = kTaskSyncRequestLimit;
  request.headers.push_back({"Authorization", "Bearer " + access_token});
  if (json_body) {
    request.headers.push_back({"Content-Type", "application/json"});
    request.body = std::move(*json_body);
  }
  if (idempotency_key) request.headers.push_back({"idempotency-key", std::move(*idempotency_key)});
  auto exchange = co_await http::open_exchange(std::move(request));
  if (!exchange) {
    co_return fail(TaskSyncRequestError::of(
        exchange.error().stage == http::ExchangeFailure::Stage::kBuild ? Kind::kClientSetup : Kind::kUnreachable));
  }
  const std::uint16_t status = exchange->head().status;
  auto body = co_await exchange->read_body(kMaxTaskSyncReplyBytes);
  if (is_success(status)) {
    // A cut-off body is refused, since part of a JSON text must not pass as the reply.
    if (!body || body->truncated) co_return fail(TaskSyncRequestError::of(Kind::kInvalidResponse));
    co_return std::move(body->bytes);
  }
  // The status alone makes a rejection: a 503 whose body is unreadable, truncated or no envelope
  // is still reported, just without code and message.
  TaskSyncRequestError rejected = TaskSyncRequestError::of(Kind::kRejected, status);
  if (body && !body->truncated) {
    if (auto error = read_task_sync_error(body->bytes)) {
      rejected.code = std::move(error->first);
      rejected.message = std::move(error->second);
    }
  }
  co_return fail(std::move(rejected));
}

}  // namespace qz::remote
