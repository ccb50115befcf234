/*
 * Implements the session operations by handing the stored parts to the turn, mode, permission and
 * teardown helpers. Prompts go out with a turn context built for each call, and both shutdown
 * forms run the same teardown from a snapshot of its inputs. The session state is shared with
 * those helpers and guarded by its own lock, which is held here only to copy or update fields and
 * not while waiting or emitting events. Plain operations read the session's members as they run,
 * so the session must outlive them; the detached forms get what they need as arguments.
 */
#include "agents/acp/acp_agent_session.hpp"

#include <system_error>

#include "agents/acp/acp_agent_requests.hpp"
#include "agents/acp/acp_events.hpp"
#include "agents/acp/acp_mode_change.hpp"
#include "agents/acp/acp_session_readers.hpp"
#include "agents/acp/opencode_models.hpp"
#include "agents/agent_process_end.hpp"
#include "core/log/log.hpp"

namespace qz::agents::acp {

namespace acp_agent_session_detail {

// A free function rather than a member, so the coroutine holds the inputs in its own frame and no
// pointer to the session.
boost::asio::awaitable<Result<void, AgentError>> run_acp_teardown(std::shared_ptr<const AcpTeardownInputs> inputs) {
  auto ended = co_await acp_session_teardown(std::move(inputs));
  co_return ended;
}

// Holds strong references by value for as long as the task exists. The cancel happens when the
// task runs, not when it is created. The bridge may be null and is passed on as a raw pointer,
// whereas the connection is dereferenced and must be set.
boost::asio::awaitable<Result<void, AgentError>> interrupt_acp_turn(std::shared_ptr<AcpPermissionHandler> bridge,
                                                                    AcpSharedState state,
                                                                    std::shared_ptr<AcpConnection> connection) {
  co_return cancel_acp_turn(bridge.get(), state, *connection);
}

}  // namespace acp_agent_session_detail

AcpAgentSession::~AcpAgentSession() {
  if (!parts_.isolation_root) return;
  std::error_code ignored;
  // The overload with an error code reports a failed removal through that code instead of a
  // filesystem exception, which must not leave a destructor.
  std::filesystem::remove_all(*parts_.isolation_root, ignored);
}

bool AcpAgentSession::is_running() const { return slot_child_running(parts_.process.child); }

// The context is a value made from the parts, so a turn can go on using it without reaching back
// into the session.
AcpTurnContext AcpAgentSession::turn_context() const {
  return AcpTurnContext{parts_.app,   parts_.agent,    parts_.session_id, parts_.connection,
                        parts_.state, parts_.executor, parts_.bridge};
}

// Collects the teardown's inputs into one shared constant object, which a detached teardown can
// keep after the session is gone.
std::shared_ptr<const AcpTeardownInputs> AcpAgentSession::teardown_inputs() const {
  return std::make_shared<const AcpTeardownInputs>(AcpTeardownInputs{parts_.session_id, parts_.process, parts_.state,
                                                                     parts_.connection, parts_.bridge,
                                                                     parts_.instructions_file,
                                                                     parts_.teardown_timings});
}

AgentTask<> AcpAgentSession::send_prompt(std::string prompt) {
  // The empty optional means the turn has no deadline; the other two prompt forms make the same
  // call with theirs.
  auto sent = co_await dispatch_acp_prompt(turn_context(), parts_.process.child, std::move(prompt), std::nullopt);
  co_return sent;
}

AgentTask<> AcpAgentSession::send_prompt_before_deadline(std::string prompt, std::int64_t deadline_unix_ms) {
  auto sent = co_await dispatch_acp_prompt(turn_context(), parts_.process.child, std::move(prompt), deadline_unix_ms);
  co_return sent;
}

std::optional<Result<DetachedAgentTask<>, AgentError>> AcpAgentSession::begin_send_prompt(
    std::string prompt, std::optional<std::int64_t> deadline_unix_ms) {
  // The outer optional is always filled and the result always holds a task, so a failure of the
  // turn shows up when that task is awaited.
  return Result<DetachedAgentTask<>, AgentError>(
      dispatch_acp_prompt(turn_context(), parts_.process.child, std::move(prompt), deadline_unix_ms));
}

AgentTask<> AcpAgentSession::send_tool_result(std::string, bool) {
  co_return fail(AgentError::unsupported(parts_.agent, "send_tool_result (ACP approvals ride respond_to_approval)"));
}

AgentTask<std::string> AcpAgentSession::send_control_request(ControlRequest) {
  co_return fail(
      AgentError::unsupported(parts_.agent, "send_control_request (ACP has no Claude-style control channel)"));
}

// Gathers everything first and emits afterwards, in the order capabilities, session init, session
// id. Grok's models come from the session state, those of other agents from the kept list.
AgentTask<> AcpAgentSession::initialize_capabilities() {
  namespace fe = agents::frontend_event;
  json::Value models;
  json::Array commands;
  json::Object acp;
  std::optional<std::string> model;
  std::optional<std::string> effort;
  std::string acp_session_id;
  // OpenCode's models are the list `opencode models` last printed (read
  // before the session's lock: each is a leaf lock).
  if (parts_.agent != AgentId::kGrok) {
    auto kept = kept_opencode_models();
    // With no kept list the event carries an empty array rather than null.
    models = kept ? cached_models_to_json(*kept) : json::Value(json::Array{});
  }
  {
    // The block limits the lock to the copying. The pointers returned by find refer into the
    // guarded state, so their values must be copied before the lock goes.
    auto s = parts_.state->lock();
    if (parts_.agent == AgentId::kGrok) models = s->models;
    commands.assign(s->available_commands.begin(), s->available_commands.end());
    const json::Value* prompt_capabilities = s->agent_capabilities.find("promptCapabilities");
    const json::Value* load_session = s->agent_capabilities.find("loadSession");
    // A capability the agent did not report becomes JSON null, so the three keys of this object
    // are present in every case.
    acp.insert_or_assign("promptCapabilities", prompt_capabilities != nullptr ? *prompt_capabilities : json::Value());
    acp.insert_or_assign("loadSession", load_session != nullptr ? *load_session : json::Value());
    acp.insert_or_assign("modes", s->modes ? *s->modes : json::Value());
    model = s->current_model;
    effort = s->reasoning_effort;
    acp_session_id = s->acp_session_id;
  }
  fe::CapabilitiesDiscovered discovered{parts_.session_id, std::move(models), json::Value(std::move(commands)),
                                        json::Value(json::Array{}),        json::Value(json::Object{}),
                                        json::Value(json::Array{}),        json::Value(std::move(acp))};
  emit_event_for(parts_.app, parts_.agent, discovered);
  emit_event_for(parts_.app, parts_.agent, fe::SessionInit{parts_.session_id, std::move(model), std::move(effort)});
  // Until the agent has given its session an id there is nothing to announce.
  if (!acp_session_id.empty()) {
    emit_event_for(parts_.app, parts_.agent, fe::CliSessionId{parts_.session_id, acp_session_id});
  }
  co_return Result<void, AgentError>();
}

AgentTask<> AcpAgentSession::apply_mode(SessionMode mode) {
  auto applied = co_await apply_acp_permission_mode(parts_.connection, parts_.state, mode, parts_.agent,
                                                    parts_.request_limit);
  co_return applied;
}

std::optional<DetachedAgentTask<>> AcpAgentSession::apply_mode_detached(SessionMode mode) {
  return apply_acp_permission_mode(parts_.connection, parts_.state, mode, parts_.agent, parts_.request_limit);
}

AgentTask<> AcpAgentSession::interrupt() { co_return cancel_acp_turn(parts_.bridge.get(), parts_.state, *parts_.connection); }

std::optional<DetachedAgentTask<>> AcpAgentSession::interrupt_detached() {
  // Passes copies of the shared references, unlike interrupt(), which works on the members
  // directly.
  return acp_agent_session_detail::interrupt_acp_turn(parts_.bridge, parts_.state, parts_.connection);
}

AgentTask<> AcpAgentSession::set_model(std::string model) {
  if (parts_.agent != AgentId::kGrok) {
    co_return fail(AgentError::unsupported(parts_.agent, "set_model (this ACP agent does not serve session/set_model)"));
  }
  // The lock lives in a temporary that ends with this statement, so it is not held during the
  // request below.
  const std::string acp_session_id = parts_.state->lock()->acp_session_id;
  json::Object params{{"sessionId", acp_session_id}, {"modelId", model}};
  auto connection = parts_.connection;
  auto answer = co_await connection->request("session/set_model", json::Value(std::move(params)), parts_.request_limit);
  // On failure the function leaves before touching the state, so the stored model stays as it was
  // and no event is sent.
  if (!answer) {
    co_return fail(AgentError(agent_error::ProtocolError{"session/set_model failed: " + display_text(answer.error())}));
  }
  const json::Value* served = acp_pointer(*answer, "/_meta/model/Ok");
  // The agent may settle on another model than the one asked for. If "a" was requested and the
  // answer holds the text "b" at that path, "b" is stored and announced; if the value is missing
  // or not text, "a" is used.
  std::string served_model = served != nullptr && served->is_string() ? *served->as_string() : model;
  std::optional<std::string> effort;
  {
    // Model and effort are handled under one lock, so the event below reports a pair that belonged
    // together.
    auto s = parts_.state->lock();
    s->current_model = served_model;
    effort = s->reasoning_effort;
  }
  emit_event_for(parts_.app, parts_.agent,
                 agents::frontend_event::SessionInit{parts_.session_id, served_model, std::move(effort)});
  co_return Result<void, AgentError>();
}

AgentTask<bool> AcpAgentSession::respond_to_approval(std::string request_id, bool approved,
                                                     std::optional<json::Value>) {
  // Without a bridge no request can be pending, so the answer is "not delivered" rather than an
  // error.
  if (!parts_.bridge) co_return false;
  auto bridge = parts_.bridge;
  auto delivered = co_await bridge->deliver_approval_decision(std::move(request_id), approved);
  co_return delivered;
}

Result<DetachedAgentTask<>, AgentError> AcpAgentSession::prepare_abort_safe_shutdown() {
  // The inputs are captured now, although the teardown starts only when the returned task runs.
  return acp_agent_session_detail::run_acp_teardown(teardown_inputs());
}

boost::asio::awaitable<void> AcpAgentSession::shutdown() {
  auto ended = co_await acp_session_teardown(teardown_inputs());
  // This form returns nothing to its caller, so the log is the only place where a failed teardown
  // shows.
  if (!ended) {
    QZ_LOG_WARN(kAcpTarget, "[acp] shutdown did not settle process ownership: {}", ended.error().display());
  }
}

}  // namespace qz::agents::acp
