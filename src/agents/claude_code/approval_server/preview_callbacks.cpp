// The preview window's callbacks: screenshot, open in the browser, close,
// console lines to the chat. Pages served from this machine only: a POST
// without an allowed origin, or without the open window's bearer token, is
// refused before it acts.

#include <boost/beast/http/field.hpp>

#include "agents/claude_code/approval_server/approval_log.hpp"
#include "agents/claude_code/approval_server/approval_server_internal.hpp"
#include "agents/claude_code/approval_server/preview_url.hpp"
#include "core/json/codec.hpp"
#include "platform/loopback/request_checks.hpp"

namespace qz::approval_server {

namespace {

namespace http = loopback::http;

std::optional<std::string_view> origin_of(const loopback::Request& request) {
  auto it = request.find(http::field::origin);
  if (it == request.end()) return std::nullopt;
  return std::string_view(it->value());
}

// An empty answer, with the page's origin echoed when it is allowed.
loopback::Response preview_answer(const loopback::Request& request, http::status status) {
  auto response = loopback::make_response(request, status, "text/plain; charset=utf-8", "");
  auto origin = origin_of(request);
  if (is_allowed_preview_origin(origin)) response.set(http::field::access_control_allow_origin, *origin);
  return response;
}

bool has_preview_token(const ApprovalServer::Impl& impl, const loopback::Request& request) {
  if (!impl.options.preview.accepts_token) return false;
  auto token = loopback::bearer_token(request[http::field::authorization]);
  return token && !token->empty() && impl.options.preview.accepts_token(*token);
}

loopback::Response body_refusal(const loopback::Request& request, const BodyRefusal& refusal) {
  return loopback::text_response(request, static_cast<http::status>(refusal.status), refusal.text);
}

void emit_preview_event(ApprovalServer::Impl& impl, const shell::ApplicationHandle& app, std::string_view event,
                        const std::string& text) {
  if (auto emitted = impl.options.decision.emit(app, event, json::encode_text(text)); !emitted) {
    QZ_LOG_WARN(kApprovalLogTarget, "[approval-server] Failed to emit {}: {}", event, emitted.error());
  }
}

loopback::Response screenshot(ApprovalServer::Impl& impl, const loopback::Request& request) {
  auto app = impl.options.decision.broker->current_app_handle();
  if (!app) {
    QZ_LOG_WARN(kApprovalLogTarget, "[preview-callback] No app handle available for screenshot");
    return preview_answer(request, http::status::internal_server_error);
  }
  auto captured = impl.options.preview.capture(*app);
  if (!captured) {
    QZ_LOG_WARN(kApprovalLogTarget, "[preview-callback] Screenshot failed: {}", captured.error());
    return preview_answer(request, http::status::internal_server_error);
  }
  QZ_LOG_INFO(kApprovalLogTarget, "[preview-callback] Screenshot captured: {}", *captured);
  emit_preview_event(impl, *app, "preview-screenshot-taken", *captured);
  return preview_answer(request, http::status::ok);
}

loopback::Response open_in_browser(ApprovalServer::Impl& impl, const loopback::Request& request,
                                   const OpenBrowserRequest& open) {
  auto parsed = parse_web_url(open.url);
  if (!parsed) {
    QZ_LOG_WARN(kApprovalLogTarget, "[preview-callback] Rejected open request with invalid/disallowed URL: {}",
                open.url);
    return preview_answer(request, http::status::bad_request);
  }
  QZ_LOG_INFO(kApprovalLogTarget, "[preview-callback] Opening in browser: {}", parsed->normalised);
  if (auto opened = impl.options.opener->open_url(parsed->normalised); !opened) {
    QZ_LOG_WARN(kApprovalLogTarget, "[preview-callback] Failed to open URL: {}", opened.error().cause);
  }
  return preview_answer(request, http::status::ok);
}

loopback::Response close_preview(ApprovalServer::Impl& impl, const loopback::Request& request) {
  auto app = impl.options.decision.broker->current_app_handle();
  if (!app) return preview_answer(request, http::status::internal_server_error);
  impl.options.preview.reset(*app);
  impl.options.preview.close_window(*app);
  return preview_answer(request, http::status::ok);
}

loopback::Response console_to_chat(ApprovalServer::Impl& impl, const loopback::Request& request,
                                   const ConsoleToChat& console) {
  auto app = impl.options.decision.broker->current_app_handle();
  if (!app) {
    QZ_LOG_WARN(kApprovalLogTarget, "[preview-callback] No app handle available for console-to-chat");
    return preview_answer(request, http::status::internal_server_error);
  }
  QZ_LOG_INFO(kApprovalLogTarget, "[preview-callback] Sending console logs to chat ({} bytes)", console.logs.size());
  emit_preview_event(impl, *app, "preview-console-to-chat", console.logs);
  return preview_answer(request, http::status::ok);
}

}  // namespace

loopback::Response preview_preflight(const loopback::Request& request) {
  auto response = preview_answer(request, http::status::no_content);
  response.set(http::field::access_control_allow_methods, "POST, OPTIONS");
  // The bridge sends its token in the Authorization header, which a browser
  // only sends once the preflight allows it.
  response.set(http::field::access_control_allow_headers, "content-type, authorization");
  return response;
}

boost::asio::awaitable<loopback::Response> preview_callback(ApprovalServer::Impl& impl, loopback::Request& request,
                                                            std::string_view path) {
  // The body rules come first, as on every route that reads one.
  std::optional<OpenBrowserRequest> open;
  std::optional<ConsoleToChat> console;
  if (path == "/open") {
    auto read = read_open_browser_request(request.body());
    if (!read) co_return body_refusal(request, read.error());
    open = std::move(*read);
  } else if (path == "/console-to-chat") {
    auto read = read_console_to_chat(request.body());
    if (!read) co_return body_refusal(request, read.error());
    console = std::move(*read);
  }
  if (!is_allowed_preview_origin(origin_of(request))) {
    co_return loopback::text_response(request, http::status::forbidden, "Origin not allowed");
  }
  if (!has_preview_token(impl, request)) {
    co_return loopback::text_response(request, http::status::forbidden, "Preview token required");
  }
  if (open) co_return open_in_browser(impl, request, *open);
  if (console) co_return console_to_chat(impl, request, *console);
  if (path == "/screenshot") co_return screenshot(impl, request);
  co_return close_preview(impl, request);
}

}  // namespace qz::approval_server
