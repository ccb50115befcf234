/*
 * Runs the Codex conversation over a ProbeChannel as two strict round trips. The initialize
 * request goes out as id 1 and its reply is checked only for an error; then the notification and
 * the rate-limits request go out as id 2, and that reply's result is decoded. The first failure at
 * any stage ends the probe with a ProbeStop.
 */
#include "remote/usage/codex_usage_probe.hpp"

#include "core/app_version.hpp"
#include "core/json/writer.hpp"
#include "remote/usage/json_rpc_probe.hpp"

namespace qz::remote {
namespace {

constexpr std::string_view kCodexReadFailed = "Failed reading Codex probe output";

std::string initialize_line() {
  json::Object client_info{{"name", "quillarbor"}, {"title", "Quillarbor"}, {"version", kApplicationVersion}};
  json::Object request{{"id", 1}, {"method", "initialize"}, {"params", json::Object{{"clientInfo", client_info}}}};
  return json::to_string(json::Value(std::move(request))) + "\n";
}

}  // namespace

std::vector<std::string> codex_usage_probe_args() { return {"app-server"}; }

ProbeResult<std::optional<CodexRateLimitsResponse>> probe_codex_usage(ProbeChannel& channel) {
  channel.write(initialize_line());
  QZ_TRY(json::Object initialized,
         await_reply(channel, 1, "Codex app-server closed its stream during initialize", kCodexReadFailed));
  if (auto error = reply_error(initialized, "Codex initialize failed: ")) return fail(ProbeStop{false, *error});

  // One write carries two lines. The notification has no id, so nothing is awaited for it;
  // await_reply below looks for id 2 alone.
  channel.write(
      "{\"method\":\"initialized\"}\n"
      "{\"id\":2,\"method\":\"account/rateLimits/read\",\"params\":null}\n");
  QZ_TRY(json::Object reply,
         await_reply(channel, 2, "Codex app-server closed its stream before answering the rate-limits request",
                     kCodexReadFailed));
  if (auto error = reply_error(reply, "Codex rate-limits read failed: ")) return fail(ProbeStop{false, *error});
  const json::Value* result = reply.find("result");
  // An absent or null result is a success holding an empty optional, so callers must tell it apart
  // from a ProbeStop.
  if (result == nullptr || result->is_null()) return std::optional<CodexRateLimitsResponse>();
  auto read = read_codex_rate_limits(*result);
  if (!read.has_value()) return fail(ProbeStop{false, "Unrecognized Codex rate-limits payload: " + read.error()});
  return std::optional<CodexRateLimitsResponse>(std::move(*read));
}

}  // namespace qz::remote
