/*
 * Builds the two JSON-RPC requests for Grok Build and exchanges them over a ProbeChannel, one line
 * each. The billing request is written only after the reply to id 1 has arrived without an error
 * member, and its own reply is matched by id 2. Stream, protocol and decoding failures all come
 * back as a ProbeStop, while an answer without a result is a success with no value.
 */
#include "remote/usage/grok_usage_probe.hpp"

#include "core/app_version.hpp"
#include "core/json/writer.hpp"
#include "remote/usage/json_rpc_probe.hpp"

namespace qz::remote {
namespace {

constexpr std::string_view kGrokReadFailed = "Failed reading Grok usage probe output";
// Grok Build's own namespace for its protocol extensions.
constexpr std::string_view kGrokBillingMethod = "_x.ai/billing";

// The line feed ends the message: the conversation is one JSON value per line.
std::string request_line(json::Value request) { return json::to_string(request) + "\n"; }

}  // namespace

json::Value grok_initialize_request() {
  // The file and terminal abilities are declined because this probe answers no requests from the
  // agent; await_reply just reads past them.
  json::Object capabilities{{"fs", json::Object{{"readTextFile", false}, {"writeTextFile", false}}},
                            {"terminal", false}};
  json::Object client_info{{"name", "quillarbor"}, {"title", "Quillarbor"}, {"version", kApplicationVersion}};
  json::Object params{{"protocolVersion", 1}, {"clientCapabilities", capabilities}, {"clientInfo", client_info}};
  return json::Object{{"jsonrpc", "2.0"}, {"id", 1}, {"method", "initialize"}, {"params", params}};
}

json::Value grok_billing_request() {
  return json::Object{{"jsonrpc", "2.0"}, {"id", 2}, {"method", kGrokBillingMethod}, {"params", json::Object{}}};
}

ProbeResult<std::optional<GrokBillingResponse>> probe_grok_usage(ProbeChannel& channel) {
  channel.write(request_line(grok_initialize_request()));
  QZ_TRY(json::Object initialized, await_reply(channel, 1, "Grok Build closed its stream during initialize", kGrokReadFailed));
  if (auto error = reply_error(initialized, "Grok initialize failed: ")) return fail(ProbeStop{false, *error});

  channel.write(request_line(grok_billing_request()));
  QZ_TRY(json::Object reply,
         await_reply(channel, 2, "Grok Build closed its stream before answering the billing request", kGrokReadFailed));
  if (auto error = reply_error(reply, "Grok billing read failed: ")) return fail(ProbeStop{false, *error});
  const json::Value* result = reply.find("result");
  if (result == nullptr || result->is_null()) return std::optional<GrokBillingResponse>();
  auto read = read_grok_billing(*result);
  // The decoder's text is appended, so the message names what did not fit.
  if (!read.has_value()) return fail(ProbeStop{false, "Unrecognized Grok billing payload: " + read.error()});
  return std::optional<GrokBillingResponse>(std::move(*read));
}

}  // namespace qz::remote
