#pragma once
// The Codex conversation thread of one app-server process: "thread/start" or
// an exact "thread/resume", decided from the rollout files on disk and the
// app-server's answers. Log target quillarbor_lib::agents::codex::spawn.

#include <boost/asio/awaitable.hpp>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "agents/agent_error.hpp"
#include "agents/rpc/rpc_client.hpp"
#include "core/json/value.hpp"
#include "core/result.hpp"
#include "settings/codex_session_policy.hpp"

namespace qz::agents::codex {

// Which tier the session asks for: not set (the member is left out), no tier
// (sent as null) or a tier name.
struct CodexServiceTier {
  bool is_set = false;
  std::optional<std::string> tier;
  friend bool operator==(const CodexServiceTier&, const CodexServiceTier&) = default;
};

struct CodexThreadRequest {
  std::string cwd;
  std::optional<std::string> model;
  std::optional<std::string> developer_instructions;
};

[[nodiscard]] json::Value build_thread_start_params(const CodexThreadRequest& request,
                                                    const settings::CodexSessionPolicy& policy);
// Trimmed extra text appended after two line feeds, or set when there is no
// non-blank string yet; a blank extra text changes nothing.
void merge_developer_instructions(json::Value& params, const std::optional<std::string>& extra);
void add_service_tier_param(json::Value& params, const CodexServiceTier& tier);
// Sets "config" to the thread's configuration overrides (dotted keys, as "-c"
// takes them); nothing when there are none. The parameters then carry
// credentials: what logs them redacts capability URLs first.
void add_config_overrides_param(json::Value& params, json::Object overrides);
[[nodiscard]] json::Value build_thread_resume_params(const json::Value& start_params, const std::string& thread_id);

// Whether <codex home>/sessions holds a file ending "-<id>.jsonl" (the id
// trimmed, one leading "thr_" dropped), found by a walk that follows no link
// below the sessions folder (the folder itself may be one). An empty id, and a
// walk that hits a read error, answer yes.
[[nodiscard]] bool codex_rollout_exists(const std::string& thread_id,
                                        const std::optional<std::filesystem::path>& codex_home);

enum class ResumeFailure { kFreshStart, kExactFailure, kFatal };
// An app-server error -32600 (invalid request), or one whose message
// mentions "no rollout", falls back to a fresh thread (an exact resume fails
// instead); everything else is fatal.
[[nodiscard]] ResumeFailure classify_resume_failure(bool exact, const RpcRequestError& error);
[[nodiscard]] Result<std::optional<std::string>, std::string> check_resume_reply(const std::string& requested,
                                                                               const json::Value& result, bool exact);

struct CodexThreadSetup {
  std::string session_id;
  std::optional<std::string> resume_thread_id;
  bool exact_resume = false;
  std::optional<std::filesystem::path> codex_home;
  // Emits the notice that the earlier conversation could not be restored.
  std::function<void()> emit_fresh_thread_notice;
  // Receives the model the accepted thread/start or thread/resume reply names.
  std::function<void(std::string)> on_reported_model;
};

// The model a thread/start or thread/resume reply names ("model"), when it is
// a non-blank string.
[[nodiscard]] std::optional<std::string> reply_model(const json::Value& result);

inline constexpr std::string_view kFreshThreadNotice =
    "The previous Codex conversation couldn't be restored (its rollout file is gone). Started a fresh thread \xE2\x80\x94 "
    "your earlier messages are still shown above.";

// The confirmed thread id (none when the reply named none), or Protocol. The
// reply's model, when it names one, goes to `on_reported_model`.
boost::asio::awaitable<Result<std::optional<std::string>, AgentError>> start_codex_thread(
    std::string session_id, json::Value params, std::shared_ptr<rpc::RpcClient> client,
    std::function<void(std::string)> on_reported_model = {});
boost::asio::awaitable<Result<std::optional<std::string>, AgentError>> setup_codex_thread(
    json::Value params, std::shared_ptr<rpc::RpcClient> client, CodexThreadSetup setup);

}  // namespace qz::agents::codex
