/*
 * Builds the parameters that open a Codex thread and carries out the start or resume exchange. The
 * parameter helpers work on one JSON object: build_thread_start_params creates it and the others
 * add to it. setup_codex_thread then picks the path: without an id it starts a thread, with one it
 * looks for the rollout on disk, tries to resume and classifies a refusal. An exact resume never
 * turns into a fresh thread; it succeeds with the requested id or fails. Success yields an
 * optional id, which is empty when the reply named none.
 */
#include "agents/codex/codex_thread.hpp"

#include <fmt/format.h>

#include <system_error>

#include "agents/codex/codex_io_tasks.hpp"
#include "core/json/enum_codec.hpp"
#include "core/json/writer.hpp"
#include "core/log/log.hpp"
#include "core/utf8.hpp"
#include "core/white_space.hpp"
#include "utils/redaction.hpp"

namespace qz::agents::codex {

namespace codex_thread_detail {

AgentError protocol(std::string text) { return AgentError(agent_error::ProtocolError{std::move(text)}); }

// Reads `thread.id` and gives null when either key is missing. The pointer leads into `result`, so
// callers copy the string before the reply goes away.
const std::string* reply_thread_id(const json::Value& result) {
  const json::Value* thread = result.find("thread");
  if (thread == nullptr) return nullptr;
  const json::Value* id = thread->find("id");
  return id != nullptr ? id->as_string() : nullptr;
}

// Changes only A to Z and leaves other bytes alone, so the result does not depend on the locale.
std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace codex_thread_detail

json::Value build_thread_start_params(const CodexThreadRequest& request, const settings::CodexSessionPolicy& policy) {
  json::Object params;
  // JSON text has to be valid UTF-8, which a path on disk need not be.
  params.insert_or_assign("cwd", to_valid_utf8(request.cwd));
  params.insert_or_assign("approvalPolicy", std::string(json::EnumCodec<settings::CodexApprovalPolicy>::name_of(policy.approval)));
  params.insert_or_assign("sandbox", std::string(json::EnumCodec<settings::CodexSandboxMode>::name_of(policy.sandbox)));
  params.insert_or_assign("personality", "pragmatic");
  params.insert_or_assign("serviceName", "quillarbor");
  // Without a model the key is left out and the app-server picks one; reply_model later reads that
  // choice from the reply.
  if (request.model && !request.model->empty()) params.insert_or_assign("model", *request.model);
  if (request.developer_instructions) params.insert_or_assign("developerInstructions", *request.developer_instructions);
  return params;
}

// Appends to instructions already present, with an empty line between the two: " A " and "B "
// become "A", an empty line, then "B". Blank or missing existing text is replaced, and a blank
// extra changes nothing.
void merge_developer_instructions(json::Value& params, const std::optional<std::string>& extra) {
  if (!extra) return;
  const auto added = trim_white_space(*extra);
  if (added.empty()) return;
  auto* object = params.as_object();
  if (object == nullptr) return;
  const json::Value* existing = object->find("developerInstructions");
  if (existing != nullptr && existing->is_string() && !is_blank(*existing->as_string())) {
    object->insert_or_assign("developerInstructions",
                             fmt::format("{}\n\n{}", trim_white_space(*existing->as_string()), added));
  } else {
    object->insert_or_assign("developerInstructions", std::string(added));
  }
}

// Three outcomes: a tier that is not set adds no key, one that is set but empty sends an explicit
// null, and a named one sends its string.
void add_service_tier_param(json::Value& params, const CodexServiceTier& tier) {
  if (!tier.is_set || params.as_object() == nullptr) return;
  params.as_object()->insert_or_assign("serviceTier", tier.tier ? json::Value(*tier.tier) : json::Value());
}

void add_config_overrides_param(json::Value& params, json::Object overrides) {
  if (overrides.empty() || params.as_object() == nullptr) return;
  params.as_object()->insert_or_assign("config", std::move(overrides));
}

// Works on a copy, because setup_codex_thread still needs the untouched start parameters if the
// resume is refused.
json::Value build_thread_resume_params(const json::Value& start_params, const std::string& thread_id) {
  json::Value params = start_params;
  if (auto* object = params.as_object()) object->insert_or_assign("threadId", thread_id);
  return params;
}

// False means the rollout is surely not there; true means it was found or could not be ruled out.
// A blank id or a failed walk therefore gives true and leaves the decision to the app-server,
// while a missing home or sessions folder gives false.
bool codex_rollout_exists(const std::string& thread_id, const std::optional<std::filesystem::path>& codex_home) {
  std::string_view id = trim_white_space(thread_id);
  // File names carry the id without this prefix: "thr_abc" is looked up as "-abc.jsonl", which
  // matches "rollout-x-abc.jsonl". A bare "thr_" becomes empty and is answered by the next line.
  if (id.size() >= 4 && id.starts_with("thr_")) id.remove_prefix(4);
  if (id.empty()) return true;
  if (!codex_home) return false;
  const auto sessions = *codex_home / "sessions";
  std::error_code error;
  // The folder itself may be a link (a Codex home kept elsewhere); only the
  // walk below stays inside it.
  if (!std::filesystem::is_directory(std::filesystem::status(sessions, error)) || error) return false;
  const std::string suffix = fmt::format("-{}.jsonl", id);
  std::filesystem::recursive_directory_iterator walk(sessions, std::filesystem::directory_options::none, error);
  if (error) return true;
  for (; walk != std::filesystem::recursive_directory_iterator(); walk.increment(error)) {
    if (error) return true;
    // Looks at the entry itself rather than at a link's target, so only real folders are skipped;
    // a linked file still has its name compared.
    const auto status = walk->symlink_status(error);
    if (error) return true;
    if (std::filesystem::is_directory(status)) continue;
    const std::string name = walk->path().filename().string();
    if (is_valid_utf8(name) && name.ends_with(suffix)) return true;
  }
  // A failed increment can end the walk early, so the error is checked once more here: an
  // unfinished search counts as "may exist".
  return !error ? false : true;
}

// Only an answer from the app-server can lead to a fresh thread; a failure of another kind, such
// as a broken transport, is fatal. For example, a different code with the text "No rollout found"
// still matches after lowercasing, and gives kFreshStart, or kExactFailure when `exact` is set.
ResumeFailure classify_resume_failure(bool exact, const RpcRequestError& error) {
  const auto* rpc = std::get_if<rpc_request_error::Rpc>(&error);
  if (rpc == nullptr) return ResumeFailure::kFatal;
  // The app-server refuses a thread it cannot load as an invalid request
  // (whatever its text); older ones only say that the rollout is missing.
  if (rpc->code == rpc::kInvalidRequest ||
      codex_thread_detail::lower_ascii(rpc->message).find("no rollout") != std::string::npos) {
    return exact ? ResumeFailure::kExactFailure : ResumeFailure::kFreshStart;
  }
  return ResumeFailure::kFatal;
}

// A blank name counts as none, so it can never be adopted as the session's model.
std::optional<std::string> reply_model(const json::Value& result) {
  const json::Value* model = result.find("model");
  if (model == nullptr || !model->is_string() || is_blank(*model->as_string())) return std::nullopt;
  return *model->as_string();
}

namespace codex_thread_detail {

void report_model(const json::Value& result, const std::function<void(std::string)>& on_reported_model) {
  if (!on_reported_model) return;
  if (auto model = reply_model(result)) on_reported_model(std::move(*model));
}

}  // namespace codex_thread_detail

// With "a" requested and "b" returned, an exact resume fails and any other accepts "b" as the
// thread to use from now on. A reply without an id fails only when exact; otherwise it is a
// success with an empty optional.
Result<std::optional<std::string>, std::string> check_resume_reply(const std::string& requested,
                                                                 const json::Value& result, bool exact) {
  if (const std::string* id = codex_thread_detail::reply_thread_id(result)) {
    if (!exact || *id == requested) return std::optional<std::string>(*id);
    return fail(fmt::format("exact Codex resume returned thread {}, expected {}", *id, requested));
  }
  if (exact) return fail(fmt::format("exact Codex resume returned no thread id; expected {}", requested));
  return std::optional<std::string>();
}

// Takes its arguments by value so that they live in the coroutine frame across the request.
boost::asio::awaitable<Result<std::optional<std::string>, AgentError>> start_codex_thread(
    std::string session_id, json::Value params, std::shared_ptr<rpc::RpcClient> client,
    std::function<void(std::string)> on_reported_model) {
  // Logged before the parameters are moved into the request, and redacted because their config
  // part can hold capability URLs.
  QZ_LOG_DEBUG(kCodexSpawnTarget, "[codex {}] sending thread/start with params: {}", session_id,
               utils::redact_bridge_capability_urls(json::to_string(params)));
  auto reply = co_await client->request("thread/start", std::move(params));
  if (!reply) {
    const auto text = rpc::display_text(reply.error());
    QZ_LOG_ERROR(kCodexSpawnTarget, "[codex {}] thread/start failed: {} — check Codex CLI version + wire format",
                 session_id, text);
    co_return fail(codex_thread_detail::protocol("thread/start failed: " + text));
  }
  codex_thread_detail::report_model(*reply, on_reported_model);
  if (const std::string* id = codex_thread_detail::reply_thread_id(*reply)) co_return std::optional<std::string>(*id);
  co_return std::optional<std::string>();
}

boost::asio::awaitable<Result<std::optional<std::string>, AgentError>> setup_codex_thread(
    json::Value params, std::shared_ptr<rpc::RpcClient> client, CodexThreadSetup setup) {
  using codex_thread_detail::protocol;
  // An empty id is treated like a missing one.
  const bool given = setup.resume_thread_id && !setup.resume_thread_id->empty();
  if (!given) {
    if (setup.exact_resume) co_return fail(protocol("exact resume was required, but no Codex thread id was supplied"));
    co_return co_await start_codex_thread(setup.session_id, std::move(params), client, setup.on_reported_model);
  }
  const std::string& resume_id = *setup.resume_thread_id;
  // Asked before any request is sent, so a thread known to be gone leads straight to a fresh
  // start, or to a clear error when the resume has to be exact.
  if (!codex_rollout_exists(resume_id, setup.codex_home)) {
    if (setup.exact_resume) co_return fail(protocol(fmt::format("exact Codex thread {} has no rollout on disk", resume_id)));
    QZ_LOG_INFO(kCodexSpawnTarget, "[codex {}] no rollout on disk for thread {} — starting a fresh thread",
                setup.session_id, resume_id);
    if (setup.emit_fresh_thread_notice) setup.emit_fresh_thread_notice();
    co_return co_await start_codex_thread(setup.session_id, std::move(params), client, setup.on_reported_model);
  }
  auto resume_params = build_thread_resume_params(params, resume_id);
  QZ_LOG_DEBUG(kCodexSpawnTarget, "[codex {}] sending thread/resume with params: {}", setup.session_id,
               utils::redact_bridge_capability_urls(json::to_string(resume_params)));
  auto reply = co_await client->request("thread/resume", std::move(resume_params));
  if (reply) {
    // Checked before the model is reported, so a reply for the wrong thread cannot set the
    // session's model.
    auto checked = check_resume_reply(resume_id, *reply, setup.exact_resume);
    if (!checked) co_return fail(protocol(std::move(checked).error()));
    codex_thread_detail::report_model(*reply, setup.on_reported_model);
    co_return std::move(*checked);
  }
  const auto text = rpc::display_text(reply.error());
  // The first two cases return by themselves; only kFatal leaves the switch and reaches the error
  // log and return below it.
  switch (classify_resume_failure(setup.exact_resume, reply.error())) {
    case ResumeFailure::kFreshStart:
      QZ_LOG_WARN(kCodexSpawnTarget, "[codex {}] thread/resume failed ({}) — starting a fresh thread",
                  setup.session_id, text);
      // As in the missing-rollout case, the notice goes out before thread/start is sent, so it
      // appears even if that request then fails.
      if (setup.emit_fresh_thread_notice) setup.emit_fresh_thread_notice();
      co_return co_await start_codex_thread(setup.session_id, std::move(params), client, setup.on_reported_model);
    case ResumeFailure::kExactFailure:
      co_return fail(protocol(fmt::format("exact Codex thread {} could not be resumed: {}", resume_id, text)));
    case ResumeFailure::kFatal:
      break;
  }
  QZ_LOG_ERROR(kCodexSpawnTarget, "[codex {}] thread/resume failed fatally: {} — check Codex CLI version + wire format",
               setup.session_id, text);
  co_return fail(protocol("thread/resume failed: " + text));
}

}  // namespace qz::agents::codex
