#pragma once
// The largest event payload that goes to the interface, and how a larger one
// is made to fit.
//
// An event stream of the bridge holds at most its backlog (BridgeOptions::
// max_event_backlog_bytes, four times this limit) of events not yet written,
// and a stream that would pass it is dropped with every later event of its
// window. So no one event may come near the backlog: a payload over
// kMaxEventPayloadBytes has its longest texts cut (each on a character
// boundary, ending in "…") until it fits. Agent output is the usual cause:
// a tool result of a whole file, a long error output.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace qz::shell {

inline constexpr std::size_t kMaxEventPayloadBytes = std::size_t{8} << 20;

// The payload, as compact JSON, with its longest texts cut to the same
// length so that it takes at most `limit` bytes; nothing when that cannot
// make it fit (it is not JSON, or its size is in its structure and short
// values). For payloads over the limit only.
[[nodiscard]] std::optional<std::string> cut_event_payload(std::string_view payload_json, std::size_t limit);

}  // namespace qz::shell
