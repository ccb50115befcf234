#pragma once
// The fast path for the lines the CLI writes most: partial-message events in
// their `stream_event` wrapper (text, thinking and input pieces, block starts
// and stops, message deltas). It decodes such a line straight from its text,
// without building the value tree, and yields exactly the event the general
// path (parse, unwrap, decode) yields for it.
//
// It answers only when the line has the usual shape: the wrapper's `type`
// first, the inner event's and its record's `type` first, no repeated named
// member, nothing that fails. For every other line it answers nothing and the
// caller takes the general path, which also words any failure. Pure.

#include <optional>
#include <string_view>

#include "agents/claude_code/stream/stream_records.hpp"

namespace qz::agents::claude_code {

[[nodiscard]] std::optional<RawStreamEvent> try_decode_partial_message_line(std::string_view line);

}  // namespace qz::agents::claude_code
