#pragma once
// The one conversation shape the Codex and Grok probes share: read lines
// until the reply that carries a given integer id, skipping everything else
// (notifications, server requests, other ids, text that is not JSON).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json/value.hpp"
#include "remote/usage/probe_channel.hpp"

namespace qz::remote {


// The whole reply object; `closed` is the failure when the output ends
// first, `read_failed` the prefix of a read error's failure.
ProbeResult<json::Object> await_reply(ProbeChannel& channel, std::int64_t id, std::string_view closed,
                                      std::string_view read_failed);

// "{prefix}{compact JSON}" of the reply's error member, when it has one
// (also a null one).
[[nodiscard]] std::optional<std::string> reply_error(const json::Object& reply, std::string_view prefix);

}  // namespace qz::remote
