/*
 * Finds one JSON-RPC reply in a stream of mixed lines and turns its error member into text. Probes
 * call await_reply after each request, then pass the object it returns to reply_error before
 * looking at the result.
 */
#include "remote/usage/json_rpc_probe.hpp"

#include <string>

#include "core/json/parse.hpp"
#include "core/json/writer.hpp"

namespace qz::remote {

ProbeResult<json::Object> await_reply(ProbeChannel& channel, std::int64_t id, std::string_view closed,
                                      std::string_view read_failed) {
  // The loop sets no limit of its own: a stream of unrelated lines is read until the channel
  // reports an end, a timeout or an error.
  while (true) {
    ProbeRead read = channel.read_line();
    if (read.kind == ProbeRead::Kind::kEnd) return fail(ProbeStop{false, std::string(closed)});
    if (read.kind == ProbeRead::Kind::kTimedOut) return fail(ProbeStop{true, {}});
    if (read.kind == ProbeRead::Kind::kReadError) {
      return fail(ProbeStop{false, std::string(read_failed) + ": " + read.text});
    }
    auto parsed = json::parse(read.text);
    if (!parsed.has_value() || !parsed->is_object()) continue;
    const json::Value* reply_id = parsed->find("id");
    // Only the JSON integer matches: a string, a fraction or another number never does.
    if (reply_id == nullptr || !reply_id->is_i64() || reply_id->as_i64() != id) continue;
    return std::move(*parsed->as_object());
  }
}

std::optional<std::string> reply_error(const json::Object& reply, std::string_view prefix) {
  const json::Value* error = reply.find("error");
  if (error == nullptr) return std::nullopt;
  // With the prefix "Codex initialize failed: " and an error of null, the text is "Codex
  // initialize failed: null".
  return std::string(prefix) + json::to_string(*error);
}

}  // namespace qz::remote
