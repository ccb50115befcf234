#pragma once
// Decoding the CLI's stream-json records from a parsed JSON value tree.
//
// Every decoder consumes its value and yields the record or a decode error
// worded by the JSON layer ("invalid type: string \"3\", expected f64",
// "missing field `type`"); nothing matches on the wording. A failure
// anywhere inside a record fails the record, and with it the line: there is
// no partial record. Members are matched byte for byte; integers count only
// when written without fraction or exponent and within the field's width.
// The tree keeps one member per key (a repeated key keeps its last value at
// its first place), so a decoder never sees a member twice.
//
// Pure functions; callable from any thread.

#include <cstddef>
#include <string_view>
#include <variant>

#include "agents/claude_code/stream/stream_records.hpp"
#include "core/json/json_error.hpp"
#include "core/json/value.hpp"
#include "core/result.hpp"

namespace qz::agents::claude_code {

template <class T>
using DecodeResult = Result<T, json::JsonError>;

// The variant index of RawStreamEvent that a line's tag selects; every tag the
// stream does not name selects Unknown.
[[nodiscard]] std::size_t match_stream_event_tag(std::string_view tag);

// A whole line's value. Objects carry their tag in `type` (anywhere among the
// members); an array form is accepted only for tags that select Unknown.
DecodeResult<RawStreamEvent> decode_stream_event(json::Value value);

// Opens the `stream_event` wrapper of partial-message events: the decoded
// inner event, or the value to hand to decode_stream_event (the value itself
// when it is no wrapper; the wrapper without its `event` when the inner event
// did not decode, which then decodes to Unknown). Never fails.
std::variant<RawStreamEvent, json::Value> unwrap_stream_event(json::Value value);

DecodeResult<ContentBlock> decode_content_block(json::Value value);
DecodeResult<StreamDelta> decode_stream_delta(json::Value value);
DecodeResult<UsageInfo> decode_usage_info(json::Value value);
DecodeResult<RateLimitInfo> decode_rate_limit_info(json::Value value);
DecodeResult<AssistantMessage> decode_assistant_message(json::Value value);
// The members of a `result` line without its tag.
DecodeResult<ResultEvent> decode_result_event(json::Value value);

}  // namespace qz::agents::claude_code
