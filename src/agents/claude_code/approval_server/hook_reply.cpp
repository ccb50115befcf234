/*
 * Turns a decision into the JSON text of either hook dialect. Both writers first pass the reply
 * through written_fields, which checks a managed authorization's deadline against the clock, so
 * neither form can print an allow that has already expired. Tests or callers can pass now_ms to
 * fix the time.
 */
#include "agents/claude_code/approval_server/hook_reply.hpp"

#include <chrono>

#include "core/json/codec.hpp"
#include "core/json/builtin_codecs.hpp"

namespace qz::approval_server {

namespace {

std::int64_t epoch_ms_now() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The decision and reason as written: an expired managed allow becomes a deny.
std::pair<std::string_view, std::optional<std::string>> written_fields(const HookResponse& reply,
                                                                       std::optional<std::int64_t> now_ms) {
  // The returned decision may view the reply's own string, so the reply must outlive the pair.
  if (reply.managed) {
    if (auto expired = authorization_expiry_reason(*reply.managed, now_ms.value_or(epoch_ms_now()))) {
      return {"deny", std::move(expired)};
    }
  }
  return {reply.permission_decision, reply.reason};
}

}  // namespace

std::optional<std::string> authorization_expiry_reason(const ManagedToolAuthorization& authorization,
                                                       std::int64_t now_ms) {
  // The deadline itself counts as expired: with a deadline of 1000, 999 still passes and 1000 does
  // not.
  if (!authorization.deadline_ms || now_ms < *authorization.deadline_ms) return std::nullopt;
  return std::string(kManagedBudgetExpired);
}

std::string write_hook_reply(const HookResponse& reply, std::optional<std::int64_t> now_ms) {
  auto [decision, reason] = written_fields(reply, now_ms);
  std::string out = R"({"hookSpecificOutput":{"hookEventName":"PreToolUse","permissionDecision":)";
  out += json::encode_text(std::string(decision));
  if (reason) {
    out += R"(,"permissionDecisionReason":)";
    out += json::encode_text(*reason);
  }
  out += "}}";
  return out;
}

std::string write_grok_hook_reply(const HookResponse& reply, std::optional<std::int64_t> now_ms) {
  auto [decision, reason] = written_fields(reply, now_ms);
  // Anything but exactly "allow" is written as a deny, and an allow drops its reason.
  if (decision == "allow") return R"({"decision":"allow"})";
  std::string out = R"({"decision":"deny","reason":)";
  // This form always gives a reason with a deny, hence the fallback text.
  out += json::encode_text(reason.value_or("Quillarbor denied this tool call."));
  out += "}";
  return out;
}

}  // namespace qz::approval_server
