// The approval server's route table, the checks made before a body is read,
// and the two hook routes.

#include <boost/beast/http/field.hpp>

#include <array>
#include <exception>

#include "agents/approval/tool_names.hpp"
#include "agents/claude_code/approval_server/approval_log.hpp"
#include "agents/claude_code/approval_server/approval_server_internal.hpp"

namespace qz::approval_server {

namespace {

namespace http = loopback::http;

// The kind selects the handler, the reply form and the permitted methods; both hook kinds share
// handle_hook.
enum class RouteKind { kHook, kGrokHook, kPreview };

// reads_body makes the head check demand a JSON content type on POST.
struct Route {
  std::string_view path;
  RouteKind kind;
  bool reads_body;
};

// The size is written out: a new route needs it raised, while a size larger than the list would
// leave a blank entry that matches an empty path.
constexpr std::array<Route, 6> kRoutes = {{
    {"/tool-approval", RouteKind::kHook, true},
    {"/grok-tool-approval", RouteKind::kGrokHook, true},
    {"/screenshot", RouteKind::kPreview, false},
    {"/open", RouteKind::kPreview, true},
    {"/close", RouteKind::kPreview, false},
    {"/console-to-chat", RouteKind::kPreview, true},
}};

// Compares the whole path, so "/open/" finds nothing. The pointer refers to the static table and
// stays valid.
const Route* find_route(std::string_view path) {
  for (const auto& route : kRoutes) {
    if (route.path == path) return &route;
  }
  return nullptr;
}

// These texts reach the agent as the reason of a deny reply, so they tell what failed without
// including the token or a session id.
constexpr std::string_view kUnverifiedHook = "Quillarbor could not verify this hook call's session token.";
constexpr std::string_view kForeignSession = "The hook call names a session other than its token's.";
constexpr std::string_view kDecisionFailed = "Quillarbor could not decide on this tool call.";

// The status is 200 for a deny as well: the verdict is in the body, and the hook script would drop
// the body of an error status.
loopback::Response json_reply(const loopback::Request& request, std::string body) {
  return loopback::make_response(request, http::status::ok, "application/json", std::move(body));
}

// The session whose token the call carries, or the deny reply.
std::optional<std::string> token_session(agents::ApprovalBroker& broker, const loopback::Request& request) {
  // A missing bearer token and one the broker does not know both end as nullopt, so the caller
  // answers them alike.
  auto token = loopback::bearer_token(request[http::field::authorization]);
  if (!token) return std::nullopt;
  return broker.session_for_token(*token);
}

// Answers one hook call: parse the body, prove the session, translate Grok names, await the
// decision, then write the reply. Once the body has parsed, each outcome becomes a HookResponse,
// so refusals and failures use the same wire form as verdicts. The result of the write tells the
// server whether to go on with the connection.
boost::asio::awaitable<bool> handle_hook(ApprovalServer::Impl& impl, loopback::ServerConnection& connection,
                                         loopback::Request& request, RouteKind kind) {
  const bool keep_alive = request.keep_alive();
  // The body is emptied below, so the parsed input must not keep views into it.
  auto input = read_hook_input(request.body());
  if (!input) {
    auto refusal = loopback::text_response(request, static_cast<http::status>(input.error().status),
                                           input.error().text);
    co_return co_await loopback::write_response(connection, refusal, keep_alive);
  }
  // Not needed past this point, and possibly large.
  std::string().swap(request.body());

  // Optional so that it can be dropped explicitly after the write, before the coroutine ends.
  std::optional<HookResponse> reply;
  const auto& decision = impl.options.decision;
  auto session = token_session(*decision.broker, request);
  if (!session) {
    QZ_LOG_WARN(kApprovalLogTarget, "[approval-server] Refused a hook call without a valid session token");
    reply = HookResponse::deny(std::string(kUnverifiedHook));
  } else if (input->brindle_session_id && *input->brindle_session_id != *session) {
    QZ_LOG_WARN(kApprovalLogTarget, "[approval-server] Refused a hook call naming another session (token of {})",
                *session);
    reply = HookResponse::deny(std::string(kForeignSession));
  } else {
    // Only a valid token proves the connection: a request head alone would
    // let any local process hold the places the sessions' hooks need.
    connection.mark_proven();
    // The token's session replaces whatever the body said, so an untagged payload is still decided
    // under the right session.
    input->brindle_session_id = std::move(*session);
    // Names are translated before the decision, which compares them with the Claude Code names.
    if (kind == RouteKind::kGrokHook && input->tool_name) {
      auto normalised = normalize_grok_tool_name(*input->tool_name);
      // An unchanged name is either one that is already known or one without a mapping; only the
      // latter is logged at info level.
      if (normalised != *input->tool_name) {
        QZ_LOG_DEBUG(kApprovalLogTarget, "[approval-server] grok tool {} normalized to {}", *input->tool_name,
                     normalised);
      } else if (!is_known_grok_tool_name(*input->tool_name)) {
        QZ_LOG_INFO(kApprovalLogTarget,
                    "[approval-server] grok tool {}; has no canonical mapping; it will be surfaced for approval",
                    *input->tool_name);
      }
      input->tool_name = std::move(normalised);
    }
    // The callback holds the connection by reference, which works because this coroutine stays
    // suspended here until the decision returns.
    try {
      // A hook that gives up while its question waits frees its place at
      // once; the question stays answerable until it is answered or expires.
      reply = co_await decide_tool_approval(decision, std::move(*input),
                                            [&connection] { connection.release_place_on_hang_up(); });
    } catch (const std::exception& error) {
      // Fail closed: a decision that broke never allows.
      QZ_LOG_ERROR(kApprovalLogTarget, "[approval-server] Decision failed: {}", error.what());
      reply = HookResponse::deny(std::string(kDecisionFailed));
    }
  }
  // Writing the form re-checks a managed deadline, so an allow whose time ran out while it was
  // being decided leaves here as a deny.
  auto response = json_reply(request, kind == RouteKind::kGrokHook ? write_grok_hook_reply(*reply)
                                                                   : write_hook_reply(*reply));
  const bool go_on = co_await loopback::write_response(connection, response, keep_alive);
  // A managed authorization's locks are released here, after the write.
  reply.reset();
  co_return go_on;
}

}  // namespace

// Runs on the request head alone, so a refusal costs no body read. The order sets which status
// wins: path, method, Origin, then content type.
loopback::HeadCheck approval_head_check() {
  return [](const loopback::Request& request, const loopback::RequestTarget& target) -> std::optional<loopback::Response> {
    const unsigned version = request.version();
    const Route* route = find_route(target.path);
    if (route == nullptr) return loopback::text_response(version, http::status::not_found, "Not Found");
    const bool is_post = request.method() == http::verb::post;
    // Only pages send a CORS preflight, so OPTIONS is accepted on preview routes and gets 405 on
    // hook routes.
    const bool is_options = request.method() == http::verb::options && route->kind == RouteKind::kPreview;
    if (!is_post && !is_options) {
      auto refusal = loopback::text_response(version, http::status::method_not_allowed, "Method Not Allowed");
      refusal.set(http::field::allow, route->kind == RouteKind::kPreview ? "POST,OPTIONS" : "POST");
      return refusal;
    }
    // Presence alone counts: an empty Origin header is refused too.
    if (route->kind != RouteKind::kPreview && request.count(http::field::origin) > 0) {
      return loopback::text_response(version, http::status::forbidden, "Hook routes do not serve web pages");
    }
    // A preflight has no JSON body, and /screenshot and /close read none, so they pass without a
    // content type.
    if (is_post && route->reads_body && !is_json_content_type(request[http::field::content_type])) {
      return loopback::text_response(version, http::status::unsupported_media_type,
                                     "Expected request with `Content-Type: application/json`");
    }
    return std::nullopt;
  };
}

// The handler keeps a reference to impl, which therefore has to outlive the server that holds the
// handler.
loopback::RequestHandler approval_request_handler(ApprovalServer::Impl& impl) {
  return [&impl](loopback::ServerConnection& connection, loopback::Request& request,
                 const loopback::RequestTarget& target) -> boost::asio::awaitable<bool> {
    const Route* route = find_route(target.path);
    // The route is used without a null check because approval_head_check has already turned
    // unknown paths away; the two must be installed together.
    if (route->kind != RouteKind::kPreview) co_return co_await handle_hook(impl, connection, request, route->kind);
    const bool keep_alive = request.keep_alive();
    std::optional<loopback::Response> response;
    // The head check lets only POST and OPTIONS through, so the other branch is a POST.
    if (request.method() == http::verb::options) {
      response.emplace(preview_preflight(request));
    } else {
      response.emplace(co_await preview_callback(impl, request, target.path));
    }
    co_return co_await loopback::write_response(connection, *response, keep_alive);
  };
}

}  // namespace qz::approval_server
