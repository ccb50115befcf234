/*
 * Reads an account's usage from the Claude CLI over a line-based channel, in one of two ways.
 * probe_claude_usage talks in control requests, first a handshake and then the query, matching
 * answers by request id. collect_rate_limit_events writes nothing and gathers the rate-limit
 * events a turn prints. The two argument lists start the CLI with JSON lines as output, the form
 * both readers parse. Lines that don't concern the reader are skipped, and time limits come from
 * the channel.
 */
#include "remote/usage/claude_usage_probe.hpp"

#include <optional>

#include "agents/claude_code/stream/stream_decode.hpp"
#include "core/json/parse.hpp"

namespace qz::remote {
namespace {

constexpr std::string_view kHandshakeId = "qz_usage_init";
constexpr std::string_view kQueryId = "qz_usage_get";
constexpr std::string_view kEmptyServerMap = R"({"mcpServers":{}})";

// The id and subtype are inserted without JSON escaping, so they must be plain text like the
// constants here. The closing newline ends the request, since the exchange is one JSON object per
// line.
std::string control_request_line(std::string_view request_id, std::string_view subtype) {
  std::string line = R"({"type":"control_request","request_id":")";
  line += request_id;
  line += R"(","request":{"subtype":")";
  line += subtype;
  line += "\"}}\n";
  return line;
}

// The `response` object of a control_response line answering `request_id`.
std::optional<json::Value> control_response_for(const std::string& line, std::string_view request_id) {
  auto parsed = json::parse(line);
  if (!parsed.has_value() || !parsed->is_object()) return std::nullopt;
  const json::Value* type = parsed->find("type");
  if (type == nullptr || type->as_string() == nullptr || *type->as_string() != "control_response") return std::nullopt;
  json::Value* response = parsed->as_object()->find("response");
  if (response == nullptr || !response->is_object()) return std::nullopt;
  const json::Value* id = response->find("request_id");
  if (id == nullptr || id->as_string() == nullptr || *id->as_string() != request_id) return std::nullopt;
  // The object lies inside the parsed line, which ends with this function, so it is moved out
  // rather than pointed to.
  return std::move(*response);
}

// Called once a line and the end of output are ruled out. A timeout sets only the flag and carries
// no text; other failures carry the channel's text.
ProbeStop read_failure(const ProbeRead& read) {
  if (read.kind == ProbeRead::Kind::kTimedOut) return ProbeStop{true, {}};
  return ProbeStop{false, "Failed reading usage probe output: " + read.text};
}

// The answer to `request_id`; `closed` is the failure when the output ends.
ProbeResult<json::Value> await_response(ProbeChannel& channel, std::string_view request_id, std::string_view closed) {
  while (true) {
    ProbeRead read = channel.read_line();
    if (read.kind == ProbeRead::Kind::kEnd) return fail(ProbeStop{false, std::string(closed)});
    if (read.kind != ProbeRead::Kind::kLine) return fail(read_failure(read));
    // Other output and answers to other ids are passed over, so unrelated lines can come before
    // the answer.
    if (auto response = control_response_for(read.text, request_id)) return std::move(*response);
  }
}

// A missing or non-text member gives an empty view. Otherwise the view points into the object,
// which must outlive it.
std::string_view text_member(const json::Value& object, std::string_view key) {
  const json::Value* member = object.find(key);
  if (member == nullptr || member->as_string() == nullptr) return {};
  return *member->as_string();
}

}  // namespace

std::vector<std::string> claude_usage_probe_args() {
  return {"--input-format", "stream-json", "--output-format", "stream-json", "--verbose", "--model", "haiku",
          "--strict-mcp-config", "--mcp-config", std::string(kEmptyServerMap)};
}

std::vector<std::string> claude_wake_turn_args() {
  // The prompt is an argument here, so this turn needs no request written to its input.
  return {"-p",     "Reply with exactly: ok", "--output-format",     "stream-json",  "--verbose",
          "--model", "haiku",                 "--strict-mcp-config", "--mcp-config", std::string(kEmptyServerMap)};
}

bool is_unsupported_control_request(std::string_view text) {
  // Matches part of the text, case-sensitively, so a message that goes on to name the subtype
  // still counts.
  return text.find("Unsupported control request subtype") != std::string_view::npos;
}

ProbeResult<ClaudeUsageProbeOutcome> probe_claude_usage(ProbeChannel& channel) {
  channel.write(control_request_line(kHandshakeId, "initialize"));
  // The query waits for the handshake's answer, whose content is dropped; a closed stream, timeout
  // or read error ends the probe here.
  QZ_TRY_VOID(await_response(channel, kHandshakeId, "Claude CLI closed its stream during the usage handshake"));
  channel.write(control_request_line(kQueryId, "get_usage"));
  while (true) {
    QZ_TRY(json::Value response,
           await_response(channel, kQueryId, "Claude CLI closed its stream before answering the usage request"));
    const std::string_view subtype = text_member(response, "subtype");
    if (subtype == "error") {
      const std::string error(text_member(response, "error"));
      if (is_unsupported_control_request(error)) return ClaudeUsageProbeOutcome{ClaudeUsageUnsupported{}};
      return fail(ProbeStop{false, "get_usage failed: " + error});
    }
    // Any other subtype is not a final answer: the loop reads on for the same id without sending
    // the query again.
    if (subtype != "success") continue;
    const json::Value* nested = response.find("response");
    const json::Value* limits = nested != nullptr ? nested->find("rate_limits") : nullptr;
    // Missing or null limits are a successful answer with nothing in it, distinct from an
    // unsupported request and from a payload that can't be read.
    if (limits == nullptr || limits->is_null()) return ClaudeUsageProbeOutcome{GetUsageRateLimits{}};
    auto read = read_get_usage_rate_limits(*limits);
    if (!read.has_value()) return fail(ProbeStop{false, "Unrecognized get_usage payload: " + read.error()});
    return ClaudeUsageProbeOutcome{std::move(*read)};
  }
}

ProbeResult<std::vector<agents::claude_code::RateLimitInfo>> collect_rate_limit_events(ProbeChannel& channel) {
  std::vector<agents::claude_code::RateLimitInfo> collected;
  while (true) {
    ProbeRead read = channel.read_line();
    // The end of output is success, even with nothing collected, whereas a timeout or read error
    // discards the events gathered so far.
    if (read.kind == ProbeRead::Kind::kEnd) return collected;
    if (read.kind != ProbeRead::Kind::kLine) return fail(read_failure(read));
    auto parsed = json::parse(read.text);
    if (!parsed.has_value() || !parsed->is_object()) continue;
    const std::string_view type = text_member(*parsed, "type");
    if (type == "result") return collected;
    if (type != "rate_limit_event") continue;
    json::Value* info = parsed->as_object()->find("rate_limit_info");
    if (info == nullptr) continue;
    auto decoded = agents::claude_code::decode_rate_limit_info(std::move(*info));
    // An event that can't be decoded is skipped: a good event, a bad one, another good one and
    // then a result give two entries.
    if (decoded.has_value()) collected.push_back(std::move(*decoded));
  }
}

}  // namespace qz::remote
