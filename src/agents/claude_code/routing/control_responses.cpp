// The CLI's answers to our control requests: interrupt, set_model,
// initialize and set_permission_mode.

#include "agents/claude_code/routing/router_handlers.hpp"
#include "agents/app_state.hpp"
#include "core/log/log.hpp"
#include "core/overload.hpp"

namespace qz::agents::claude_code {
namespace control_responses_detail {

namespace fe = frontend_event;

// Puts the CLI's own error into the advice text, or a fixed phrase when the CLI gave none, so the
// user sees a complete sentence either way.
std::string handshake_failure_text(const std::optional<std::string>& error) {
  return fmt::format(
      "Initialize handshake failed: {}. This usually means the installed Claude Code CLI is too old. Update it "
      "from the Quillarbor Welcome screen (Re-check \xE2\x86\x92 Update), or run `claude update`, then restart "
      "Quillarbor.",
      error ? *error : std::string("no detail returned by CLI"));
}

// For log lines only. An error of bad mode comes out as Some("bad mode") and a missing one as
// None; quotes inside the text are not escaped.
std::string error_debug(const std::optional<std::string>& error) {
  return error ? fmt::format("Some(\"{}\")", *error) : std::string("None");
}

// Returns a copy that does not depend on inner staying alive. A missing key gives a
// default-constructed Value, so the event's field is filled in either case.
json::Value copied_member(const json::Value& inner, std::string_view key) {
  const json::Value* member = inner.find(key);
  return member != nullptr ? *member : json::Value();
}

// Settles a set_permission_mode request by calling the reply stored under the same request id.
// Unlike the other request kinds, it emits no chat event.
void answer_permission_mode(RouterContext& context, AppState& state, const std::string& request_id,
                            const PendingControlRequest& pending, const std::string& mode, bool succeeded,
                            const std::optional<std::string>& error) {
  // Starts out as success, so just the two failing branches assign it.
  Result<void, std::string> outcome;
  // The session check comes before the CLI's verdict: a request made for session A and answered in
  // session B gives the waiter an error even if the CLI reported success.
  if (pending.session_id != context.session_id) {
    outcome = std::unexpected(fmt::format("set_permission_mode response session mismatch: expected {}, got {}",
                                          pending.session_id, context.session_id));
  } else if (!succeeded) {
    outcome = std::unexpected(error ? *error : std::string("set_permission_mode was rejected by the CLI"));
  }
  PermissionModeReply reply;
  {
    // The reply is moved out and its entry erased under the lock, but called after the lock is
    // released, so the callback can use this table without deadlocking.
    auto waiters = state.permission_mode_waiters.lock();
    if (auto waiter = waiters->find(request_id); waiter != waiters->end()) {
      reply = std::move(waiter->second);
      waiters->erase(waiter);
    }
  }
  // Empty when nobody waits under this id; the result is then just logged.
  if (reply) reply(std::move(outcome));
  if (succeeded) {
    QZ_LOG_INFO(kRouterTarget, "[message_router] set_permission_mode '{}' succeeded", mode);
  } else {
    QZ_LOG_WARN(kRouterTarget, "[message_router] set_permission_mode '{}' failed: {}", mode, error_debug(error));
  }
}

}  // namespace control_responses_detail

using namespace control_responses_detail;

void handle_control_response(RouterContext& context, std::optional<json::Value> response) {
  if (!response) return;
  // A missing or non-string subtype leaves this null, which counts as failure further down.
  const auto* subtype = response->find("subtype") != nullptr ? response->find("subtype")->as_string() : nullptr;
  const json::Value* request_id_value = response->find("request_id");
  if (request_id_value == nullptr || !request_id_value->is_string()) {
    QZ_LOG_DEBUG(kRouterTarget, "Control response missing request_id");
    return;
  }
  const std::string request_id = *request_id_value->as_string();
  AppState* state = context.emitter.state();
  if (state == nullptr) return;
  std::optional<PendingControlRequest> pending;
  {
    // Taking the entry out makes each request answerable once: a second response with the same id
    // ends in the unknown-id warning. The lock is gone before any event is emitted.
    auto table = state->pending_control_requests.lock();
    if (auto entry = table->find(request_id); entry != table->end()) {
      pending = std::move(entry->second);
      table->erase(entry);
    }
  }
  const bool succeeded = subtype != nullptr && *subtype == "success";
  std::optional<std::string> error;
  // A non-string error counts as none, and the later steps then use their own fallback wording or
  // pass on an empty error.
  if (const json::Value* given = response->find("error"); given != nullptr && given->is_string()) {
    error = *given->as_string();
  }
  if (!pending) {
    QZ_LOG_WARN(kRouterTarget, "Control response for unknown request_id: {}", request_id);
    return;
  }
  // The stored kind, not the response, decides what the answer means. A new kind needs a handler
  // here or the visit does not compile. The handlers' asked refers into pending, which therefore
  // has to outlive the visit.
  std::visit(
      Overload{
          [&](const pending_control::Interrupt&) {
            context.emit_chat(fe::InterruptResult{context.session_id, succeeded, error}, "interrupt-result");
          },
          [&](const pending_control::SetModel& asked) {
            // A confirmed change is the session's model, the one its record
            // shows the interface and its close stores.
            if (succeeded) (void)set_live_session_model(context, asked.model);
            // Carries the model that was asked for, on failure too, so success tells whether it
            // took effect.
            context.emit_chat(fe::ModelChanged{context.session_id, asked.model, succeeded, error}, "model-changed");
          },
          [&](const pending_control::Initialize&) {
            if (succeeded) {
              // The capabilities sit one level deeper, in a member that is itself called response.
              const json::Value* found = response->find("response");
              const json::Value inner = found != nullptr ? *found : json::Value();
              context.emit_chat(fe::CapabilitiesDiscovered{context.session_id, copied_member(inner, "models"),
                                                           copied_member(inner, "commands"),
                                                           copied_member(inner, "agents"),
                                                           copied_member(inner, "account"),
                                                           copied_member(inner, "available_output_styles"),
                                                           std::nullopt},
                                "capabilities-discovered");
              return;
            }
            QZ_LOG_WARN(kRouterTarget, "[message_router] initialize failed: {}", error_debug(error));
            context.emit_chat(fe::ProcessError{context.session_id, handshake_failure_text(error), {}, {}},
                              "process-error");
          },
          [&](const pending_control::SetPermissionMode& asked) {
            answer_permission_mode(context, *state, request_id, *pending, asked.mode, succeeded, error);
          },
      },
      pending->kind);
}

}  // namespace qz::agents::claude_code
