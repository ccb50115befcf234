/*
 * Runs the opening exchange with an agent as one coroutine and returns what was agreed.
 * run_acp_handshake sends initialize, uses the capabilities in the answer to choose the MCP
 * records and to decide whether a resume is possible, then opens or loads the session. Each step
 * returns early with an AgentError, so the write of the session id at the end is reached only by
 * answers that were accepted. That write is handed to the blocking pool, where the database row
 * comes before the in-memory map shared through AppState.
 */
#include "agents/acp/acp_handshake.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "agents/acp/acp_agent_definition.hpp"
#include "agents/acp/acp_agent_requests.hpp"
#include "agents/acp/acp_handshake_checks.hpp"
#include "agents/app_state.hpp"
#include "core/app_version.hpp"
#include "core/json/writer.hpp"
#include "core/app_error.hpp"
#include "core/log/log.hpp"
#include "core/runtime/blocking_pool.hpp"
#include "core/white_space.hpp"
#include "storage/records/session_updates.hpp"
#include "utils/redaction.hpp"

namespace qz::agents::acp {

namespace acp_handshake_detail {

AgentError protocol_error(std::string text) { return AgentError(agent_error::ProtocolError{std::move(text)}); }

bool offers_project_context(const std::vector<AcpMcpServer>& servers) {
  return std::any_of(servers.begin(), servers.end(),
                     [](const AcpMcpServer& s) { return s.name == kProjectContextServerName; });
}

// The ACP session id of a session answer, checked.
Result<std::string, AgentError> read_acp_session_id(const std::string& method, const json::Value& result,
                                                    const std::optional<std::string>& resume_token) {
  if (!result.is_object()) return fail(protocol_error(method + " returned an invalid non-object response"));
  const json::Value* id = result.find("sessionId");
  if (resume_token) {
    // An answer to session/load may leave the id out; the session then keeps the requested token,
    // which run_acp_handshake has already checked. An id that is present must be a valid string
    // equal to that token, so a resume of "a1" answered with "a2" fails.
    if (id == nullptr) return *resume_token;
    if (!id->is_string()) return fail(protocol_error("session/load returned a non-string sessionId"));
    QZ_TRY(auto loaded, check_acp_session_id(*id->as_string(), "session/load response"));
    if (loaded != *resume_token) return fail(protocol_error("session/load returned a different sessionId than requested"));
    return loaded;
  }
  // A new session has no earlier id to fall back on, so a missing or non-string one is an error.
  if (id == nullptr || !id->is_string()) return fail(protocol_error("session/new response carried no valid sessionId"));
  return check_acp_session_id(*id->as_string(), "session/new response");
}

// The row (unless no-persist), then the in-memory map: the map only when the
// row was written.
Result<void, AgentError> persist_acp_session_id(const shell::ApplicationHandle& app, const std::string& session_id,
                                                const std::string& acp_session_id, bool no_persist) {
  auto* state = app.state().try_get<AppState>();
  if (state == nullptr) return fail(protocol_error("application state unavailable while persisting ACP resume token"));
  // With no_persist the database is left alone, but the map below still gets the id.
  if (!no_persist) {
    // The row must take the id: a session whose row is gone could never be
    // resumed, so its start fails rather than running unrecorded.
    if (auto stored = storage::set_session_cli_session_id_strict(*state->database, session_id, acp_session_id);
        !stored) {
      return fail(protocol_error(
          fmt::format("failed to persist ACP resume token for {}: {}", session_id, stored.error().display())));
    }
  }
  // The lock is a temporary that lasts until the end of this statement; an id already held for the
  // session is replaced.
  state->cli_session_ids.lock()->insert_or_assign(session_id, acp_session_id);
  return {};
}

}  // namespace acp_handshake_detail

json::Value acp_initialize_params() {
  json::Object fs{{"readTextFile", false}, {"writeTextFile", false}};
  json::Object capabilities{{"fs", std::move(fs)}, {"terminal", false}};
  json::Object client_info{{"name", "quillarbor"}, {"title", "Quillarbor"}, {"version", kApplicationVersion}};
  return json::Object{{"protocolVersion", 1}, {"clientCapabilities", std::move(capabilities)},
                      {"clientInfo", std::move(client_info)}};
}

json::Value build_acp_session_params(const std::optional<std::string>& resume_token, const std::string& cwd,
                                     json::Array mcp_servers, const std::optional<std::string>& meta_key,
                                     const std::optional<std::string>& instructions) {
  // mcpServers is written even when the list is empty: resume token "a1", cwd "/w", no servers and
  // no instructions give {"sessionId":"a1","cwd":"/w","mcpServers":[]}.
  json::Object params;
  if (resume_token) params.insert_or_assign("sessionId", *resume_token);
  params.insert_or_assign("cwd", cwd);
  params.insert_or_assign("mcpServers", std::move(mcp_servers));
  if (meta_key && instructions && !is_blank(*instructions)) {
    params.insert_or_assign("_meta", json::Object{{*meta_key, *instructions}});
  }
  return params;
}

boost::asio::awaitable<Result<AcpHandshakeOutcome, AgentError>> run_acp_handshake(
    shell::ApplicationHandle app, std::shared_ptr<AcpConnection> connection, AcpHandshakeRequest request) {
  using namespace acp_handshake_detail;
  // Refers to the coroutine's own copy of the request, so it stays valid across each co_await.
  const std::string& sid = request.session_id;
  AcpHandshakeOutcome outcome;

  auto initialized = co_await connection->request("initialize", acp_initialize_params(), request.limit);
  if (!initialized) {
    AgentError error = protocol_error("initialize failed: " + display_text(initialized.error()));
    QZ_LOG_ERROR(kAcpTarget, "[acp {}] {} handshake failed against `{}`: {}", sid, agent_id_code(request.agent),
                 request.agent_binary, error.display());
    co_return fail(std::move(error));
  }
  outcome.initialize_result = std::move(*initialized);
  QZ_LOG_DEBUG(kAcpTarget, "[acp {}] initialize response: {}", sid, json::to_string(outcome.initialize_result));
  if (request.managed) {
    // The attest functions return the reason for a refusal, so a filled optional means failure.
    if (auto refused = attest_managed_initialize(outcome.initialize_result)) co_return fail(protocol_error(*refused));
  }
  static const json::Value kNoCapabilities;
  // When the agent sent capabilities, the reference below points into outcome.initialize_result,
  // so that value must not be moved or replaced while the reference is in use.
  const json::Value* found_capabilities = outcome.initialize_result.find("agentCapabilities");
  const json::Value& capabilities = found_capabilities != nullptr ? *found_capabilities : kNoCapabilities;

  json::Array mcp_servers = filter_mcp_servers_for_agent(request.internal_mcp_servers, capabilities);
  if (!request.internal_mcp_servers.empty()) {
    const AcpMcpServer& first = request.internal_mcp_servers.front();
    QZ_LOG_DEBUG(kAcpTarget, "[acp {}] injecting internal MCP server {} at {}", sid, first.name,
                 utils::redact_bridge_capability_urls(first.url));
  }

  if (request.resume_token) {
    // Both resume checks come before the session request, so a malformed token or an agent without
    // loadSession is refused with no session opened. loadSession has to be the boolean true;
    // absent, false or another type counts as unsupported.
    if (auto token = check_acp_session_id(*request.resume_token, "resume token"); !token) {
      co_return fail(std::move(token).error());
    }
    const json::Value* load = capabilities.find("loadSession");
    if (load == nullptr || load->as_bool() != true) {
      co_return fail(AgentError::unsupported(request.agent, "session/load (agent did not advertise loadSession)"));
    }
  }
  outcome.method = request.resume_token ? "session/load" : "session/new";
  const bool sent_servers = !mcp_servers.empty();
  // The name is looked up in the request's list, not in the records. This matches what is sent
  // because filter_mcp_servers_for_agent either drops the whole list or converts each server in
  // it.
  const bool offers_context = sent_servers && offers_project_context(request.internal_mcp_servers);
  // mcp_servers is copied here, not moved, since the retry below may need it again.
  json::Value params = build_acp_session_params(request.resume_token, request.cwd, mcp_servers,
                                                request.instructions_meta_key, request.instructions);
  auto opened = co_await connection->request(outcome.method, std::move(params), request.limit);
  bool retried = false;
  // The retry gets a full limit of its own. With the default of 15 s, initialize, the refused
  // session request and the retry can together take up to about 45 s.
  if (!opened && offers_context && std::holds_alternative<acp_request_error::Rpc>(opened.error())) {
    QZ_LOG_WARN(kAcpTarget,
                "[acp] {} was rejected ({}) — retrying without the internal Project Context MCP server so the session "
                "still opens",
                outcome.method, display_text(opened.error()));
    json::Value retry_params = build_acp_session_params(request.resume_token, request.cwd,
                                                        without_project_context_server(mcp_servers),
                                                        request.instructions_meta_key, request.instructions);
    opened = co_await connection->request(outcome.method, std::move(retry_params), request.limit);
    retried = true;
  }
  if (!opened) co_return fail(classify_session_request_error(outcome.method, opened.error()));
  outcome.session_result = std::move(*opened);

  auto acp_session_id = read_acp_session_id(outcome.method, outcome.session_result, request.resume_token);
  if (!acp_session_id) co_return fail(std::move(acp_session_id).error());
  outcome.acp_session_id = std::move(*acp_session_id);
  if (request.managed) {
    if (auto refused = attest_managed_session_new(outcome.session_result, request.planned_model)) {
      co_return fail(protocol_error(*refused));
    }
  }
  QZ_LOG_INFO(kAcpTarget, "[acp {}] {} \xE2\x86\x92 {}", sid, outcome.method, outcome.acp_session_id);
  // front() is valid here: records were sent, so the request's list was not empty.
  if (sent_servers && !retried) outcome.internal_mcp_server = request.internal_mcp_servers.front();

  // The job holds its own copies of the ids, so it does not refer to this coroutine's frame while
  // it runs elsewhere.
  auto persist = [app, sid, acp_session_id = outcome.acp_session_id, no_persist = request.no_persist] {
    return persist_acp_session_id(app, sid, acp_session_id, no_persist);
  };
  auto persisted = co_await rt::run_blocking(std::move(persist));
  // There are two layers of failure: the outer error comes from running the job on the pool and is
  // wrapped here, the inner one is what persist_acp_session_id returned and is passed on as it is.
  if (!persisted.has_value()) co_return fail(protocol_error(persisted.error().display()));
  if (!persisted->has_value()) co_return fail(std::move(*persisted).error());
  co_return outcome;
}

}  // namespace qz::agents::acp
