/*
 * Checks how one line of JSON text becomes a typed stream event, and how the nested usage, content
 * block and delta decoders treat their input. Whole lines go through decode_line, which chains
 * parsing, unwrapping and decoding, and decoded_as then takes out the expected variant. The usage,
 * block and delta tables parse their text and call their own decoder directly. Table rows are
 * named by SCOPED_TRACE, so a failure shows the input that caused it. Leftover and uninterpreted
 * JSON is compared as serialized text, which makes member order part of the result.
 */
#include "agents/claude_code/stream/stream_decode.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/json/parse.hpp"
#include "core/json/writer.hpp"

namespace qz::agents::claude_code {
namespace {

// The line as the parser sees it: parsed once, unwrapped, then decoded.
DecodeResult<RawStreamEvent> decode_line(std::string_view line) {
  auto value = json::parse(line);
  // The parse error becomes the result's own error, so callers see a refused line the same way
  // whether parsing or decoding refused it. Returning here also keeps the dereference below away
  // from an empty result.
  if (!value) return std::unexpected(value.error());
  // Unwrapping consumes the value and gives back either a finished event, which is returned as it
  // is, or a plain JSON value that still has to go through decode_stream_event.
  auto unwrapped = unwrap_stream_event(std::move(*value));
  if (auto* event = std::get_if<RawStreamEvent>(&unwrapped)) return std::move(*event);
  return decode_stream_event(std::move(std::get<json::Value>(unwrapped)));
}

// Variant must be default constructible and occur once among the event's alternatives. The helper
// returns a value, so it can't use the ASSERT macros; it records a non-fatal failure and returns
// an empty Variant instead. The calling test then carries on, and its field checks may fail too,
// so read the first failure.
template <class Variant>
Variant decoded_as(std::string_view line) {
  auto event = decode_line(line);
  EXPECT_TRUE(event.has_value()) << line << ": " << (event ? "" : event.error().display());
  // The test for an empty result must come first, because the variant can be inspected only when
  // decoding succeeded. A line that failed to decode reports twice: once above with its error,
  // once below with 99 in place of an index.
  if (!event || !std::holds_alternative<Variant>(*event)) {
    ADD_FAILURE() << line << " decoded to variant " << (event ? event->index() : 99);
    return Variant{};
  }
  return std::get<Variant>(std::move(*event));
}

// Comparing text instead of objects pins the order of the members as well as their values.
std::string text_of(const json::Object& object) { return json::to_string(json::Value(object)); }

// Index of the alternative that takes unrecognized events. The table compares index() with plain
// numbers, so inserting or reordering alternatives in RawStreamEvent means updating this constant
// and the literals in the rows.
constexpr std::size_t kUnknown = 13;
// Must stay outside the range of real variant indexes, or rows for that alternative would be taken
// as expected failures.
constexpr std::size_t kFails = 99;

// Which lines decode, to which variant, and which fail the line.
TEST(StreamDecodeTest, LineOutcomes) {
  // The first rows fix the routing. An unrecognized tag gives the unknown variant, while a missing
  // or non-string tag fails the line. A wrapper is opened once: a wrapper inside a wrapper is
  // unknown. A bad event inside a wrapper is also only unknown, although the same kind of mistake
  // in a bare event, such as a string for `index`, fails the line.
  struct Case {
    const char* line;
    std::size_t variant;  // kFails: the line fails
  };
  // Integer rows sit in pairs around a limit: 4294967295 fits 32 bits and decodes, 4294967296
  // fails; 65535 and 65536 do the same for 16 bits, and 18446744073709551615 is the last 64-bit
  // value. A number written with a fraction or exponent is refused even when it is whole, as with
  // 1.0 and 1e0. Giving both `cost_usd` and `total_cost_usd` fails because they fill one field.
  // Positional usage with six or eight entries fails, since the form takes seven, and a positional
  // iteration with four fails, since it takes five.
  const Case cases[] = {
      {R"({"type":"system"})", 0},
      {R"({"subtype":"init","type":"system"})", 0},
      {R"({"type":"System"})", kUnknown},
      {R"({"type":"stream_event"})", kUnknown},
      {R"({"type":"stream_event","event":{"type":"message_stop"}})", 8},
      {R"({"type":"stream_event","event":{"type":"content_block_delta","index":"x"}})", kUnknown},
      {R"({"type":"stream_event","event":{"type":"stream_event","event":{"type":"message_stop"}}})", kUnknown},
      {R"({"type":"stream_event","event":42})", kUnknown},
      {R"({"type":"telemetry","x":[1,2]})", kUnknown},
      {R"({"type":5})", kFails},
      {R"({"subtype":"init"})", kFails},
      {"null", kFails},
      {"42", kFails},
      {R"("system")", kFails},
      {"[]", kFails},
      {R"(["telemetry"])", kUnknown},
      {R"(["system"])", kFails},
      {R"([7])", kFails},
      {R"({"type":"assistant"})", kFails},
      {R"({"type":"assistant","message":null})", kFails},
      {R"({"type":"assistant","message":{}})", 1},
      {R"({"type":"assistant","message":{"content":"text of a user"}})", kFails},
      {R"({"type":"assistant","message":{"model":3}})", kFails},
      {R"({"type":"assistant","message":{"content":[{"type":"text","text":"a"},{"type":"text"},{"type":"text","text":"c"}]}})", kFails},
      {R"({"type":"assistant","message":{"content":[{"type":"image","source":{}}]}})", 1},
      {R"({"type":"user"})", 11},
      {R"({"type":"user","message":null})", 11},
      {R"({"type":"content_block_stop","index":4294967295})", 4},
      {R"({"type":"content_block_stop","index":4294967296})", kFails},
      {R"({"type":"content_block_stop","index":-1})", kFails},
      {R"({"type":"content_block_stop","index":1.5})", kFails},
      {R"({"type":"content_block_stop","index":1e0})", kFails},
      {R"({"type":"content_block_stop","index":"0"})", kFails},
      {R"({"type":"content_block_stop","index":null})", 4},
      {R"({"type":"tool_progress","elapsed_time_seconds":"3"})", kFails},
      {R"({"type":"system","tools":{}})", kFails},
      {R"({"type":"system","session_id":7})", kFails},
      {R"({"type":"result","api_error_status":65535})", 5},
      {R"({"type":"result","api_error_status":65536})", kFails},
      {R"({"type":"result","api_error_status":529.0})", kFails},
      {R"({"type":"result","num_turns":4294967296})", kFails},
      {R"({"type":"result","duration_ms":"12"})", kFails},
      {R"({"type":"result","is_error":"true"})", kFails},
      {R"({"type":"result","cost_usd":1,"total_cost_usd":1})", kFails},
      {R"({"type":"result","permission_denials":[{"tool_name":"a","tool_use_id":"b","tool_input":1},{"tool_name":null,"tool_use_id":"b","tool_input":1}]})", kFails},
      {R"({"type":"result","permission_denials":[["a","b"]]})", kFails},
      {R"({"type":"result","permission_denials":{}})", kFails},
      {R"({"type":"message_delta","usage":{"input_tokens":-1}})", kFails},
      {R"({"type":"message_delta","usage":{"input_tokens":1.0}})", kFails},
      {R"({"type":"message_delta","usage":{"input_tokens":1e3}})", kFails},
      {R"({"type":"message_delta","usage":{"input_tokens":"1"}})", kFails},
      {R"({"type":"message_delta","usage":{"input_tokens":18446744073709551615}})", 7},
      {R"({"type":"message_delta","usage":{"input_tokens":18446744073709551616}})", kFails},
      {R"({"type":"message_delta","usage":{"server_tool_use":{"web_search_requests":4294967296}}})", kFails},
      {R"({"type":"message_delta","usage":[1,2,null,null,null,null]})", kFails},
      {R"({"type":"message_delta","usage":[1,2,null,null,null,null,null,null]})", kFails},
      {R"({"type":"message_delta","usage":{"iterations":[{"output_tokens":true}]}})", kFails},
      {R"({"type":"message_delta","usage":{"iterations":[[1,2,3,4]]}})", kFails},
      {R"({"type":"message_delta","usage":{"iterations":["x"]}})", kFails},
      {R"({"type":"message_delta","usage":{"iterations":[{"type":5}]}})", kFails},
      {R"({"type":"message_delta","usage":7})", kFails},
      {R"({"type":"rate_limit_event","rate_limit_info":[]})", kFails},
      {R"({"type":"rate_limit_event","rate_limit_info":{"isUsingOverage":1}})", kFails},
      {R"({"type":"rate_limit_event","rate_limit_info":{"utilization":"0.4"}})", kFails},
      {R"({"type":"content_block_start","content_block":{"type":-1}})", kFails},
      {R"({"type":"content_block_start","content_block":{"type":true}})", kFails},
      {R"({"type":"content_block_start","content_block":{"type":1.0}})", kFails},
      {R"({"type":"content_block_delta","delta":{"type":"thinking_delta"}})", kFails},
      {R"({"type":"content_block_delta","delta":{"type":"text_delta","text":5}})", kFails},
      {R"({"type":"content_block_delta","delta":["other",1]})", kFails},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    auto event = decode_line(c.line);
    if (c.variant == kFails) {
      EXPECT_FALSE(event.has_value());
    } else {
      // This has to be an ASSERT, because the next line reads the event. It ends the whole test,
      // so later rows don't run after such a failure. The streamed message is evaluated only on
      // failure, so error() isn't called on a good result.
      ASSERT_TRUE(event.has_value()) << event.error().display();
      EXPECT_EQ(event->index(), c.variant);
    }
  }
}

// Unnamed members keep their input order in `extra`; a repeated key keeps its
// last value at its first place; `type` and named members never land there.
TEST(StreamDecodeTest, ExtraKeepsInputOrderAndLastValues) {
  // `b` is first read as 1 and later as 3, so `extra` holds 3 but keeps `b` in front of `a`. The
  // nested object keeps `y` before `x`, which shows that nothing sorts the keys.
  auto system = decoded_as<stream_event::System>(
      R"({"b":1,"type":"system","subtype":"init","session_id":"s1","tools":[],"a":{"y":1,"x":2},"b":3,"cwd":"/w"})");
  EXPECT_EQ(system.subtype, "init");
  EXPECT_EQ(system.session_id, "s1");
  // An empty list is present and must stay distinct from the absent `model` and `mcp_servers`
  // below.
  ASSERT_TRUE(system.tools);
  EXPECT_TRUE(system.tools->empty());
  EXPECT_FALSE(system.model);
  EXPECT_FALSE(system.mcp_servers);
  EXPECT_EQ(text_of(system.extra), R"({"b":3,"a":{"y":1,"x":2},"cwd":"/w"})");

  // For a user event `session_id` isn't a named member, so it lands in `extra`, unlike in the
  // system event above.
  auto user = decoded_as<stream_event::User>(R"({"type":"user","session_id":"c","uuid":"u"})");
  EXPECT_FALSE(user.message);
  EXPECT_EQ(text_of(user.extra), R"({"session_id":"c","uuid":"u"})");

  // Two keys differ from the fields they fill: `total_cost_usd` goes to cost_usd and `modelUsage`
  // to model_usage. `errors` has no field of its own and stays in `extra`. The turn count is the
  // largest 32-bit value.
  auto result = decoded_as<stream_event::Result>(
      R"({"type":"result","uuid":"u","total_cost_usd":0.0123,"num_turns":4294967295,"modelUsage":{"b":1,"a":2},"permission_denials":[],"errors":["x"]})");
  EXPECT_EQ(result.body.cost_usd, 0.0123);
  EXPECT_EQ(result.body.num_turns, 4294967295U);
  ASSERT_TRUE(result.body.model_usage);
  EXPECT_EQ(json::to_string(*result.body.model_usage), R"({"b":1,"a":2})");
  ASSERT_TRUE(result.body.permission_denials);
  EXPECT_TRUE(result.body.permission_denials->empty());
  EXPECT_EQ(text_of(result.body.extra), R"({"uuid":"u","errors":["x"]})");

  // A repeated named member also takes its last value, so `status` ends as "b". Whole numbers are
  // accepted for the floating-point fields. Spelling decides what counts as named:
  // `rate_limit_type` doesn't fill the field of that name and goes to `extra` instead. The number
  // 2.50 is written back as 2.5.
  auto rate = decoded_as<stream_event::RateLimitEvent>(
      R"({"type":"rate_limit_event","rate_limit_info":{"status":"a","x":1,"rate_limit_type":"y","status":"b","x":2.50,"resetsAt":1700000000,"utilization":1}})");
  ASSERT_TRUE(rate.rate_limit_info);
  EXPECT_EQ(rate.rate_limit_info->status, "b");
  EXPECT_EQ(rate.rate_limit_info->resets_at, 1700000000.0);
  EXPECT_EQ(rate.rate_limit_info->utilization, 1.0);
  EXPECT_FALSE(rate.rate_limit_info->rate_limit_type);
  EXPECT_EQ(text_of(rate.rate_limit_info->extra), R"({"x":2.5,"rate_limit_type":"y"})");

  // The wrapper's own members are not the event's.
  auto stop = decoded_as<stream_event::MessageStop>(
      R"({"type":"stream_event","event":{"type":"message_stop"},"session_id":"s","uuid":"u"})");
  EXPECT_TRUE(stop.extra.empty());

  // The response is kept as raw JSON, so its own `subtype` and `request_id` stay inside it and
  // nothing is lifted out.
  auto response = decoded_as<stream_event::ControlResponse>(
      R"({"type":"control_response","response":{"subtype":"success","request_id":"r","response":{"b":1,"a":2}}})");
  ASSERT_TRUE(response.response);
  EXPECT_EQ(json::to_string(*response.response),
            R"({"subtype":"success","request_id":"r","response":{"b":1,"a":2}})");
  EXPECT_FALSE(decoded_as<stream_event::ControlResponse>(R"({"type":"control_response","response":null})").response);

  // A null inside the raw delta is data and survives, while a null for the `usage` field itself
  // leaves that field empty.
  auto delta = decoded_as<stream_event::MessageDelta>(R"({"type":"message_delta","delta":{"z":1,"a":null},"usage":null})");
  ASSERT_TRUE(delta.delta);
  EXPECT_EQ(json::to_string(*delta.delta), R"({"z":1,"a":null})");
  EXPECT_FALSE(delta.usage);
}

// Absent and null both leave a field empty; zero and empty lists are values.
TEST(StreamDecodeTest, UsageShapesAndAbsence) {
  struct Case {
    const char* usage;
    // Members left out of the initializer are empty, so comparing the whole struct also proves
    // that nothing else was filled.
    UsageInfo expected;
  };
  // Other spellings such as `inputTokens` are ignored and don't overwrite the 12. In the
  // positional form entries fill members by place: [1,2,3,4,null] as an iteration gives input 1,
  // output 2, cache read 3 and cache creation 4, and the null leaves its member empty. An empty
  // `server_tool_use` object still yields a present record with empty counts.
  const Case cases[] = {
      {"{}", {}},
      {R"({"input_tokens":null,"server_tool_use":{}})", {.server_tool_use = ServerToolUse{}}},
      {R"({"input_tokens":12,"output_tokens":0,"inputTokens":5,"Input_Tokens":6,"cache_creation":{"a":[1]}})",
       {.input_tokens = 12, .output_tokens = 0}},
      {R"({"input_tokens":1,"input_tokens":2})", {.input_tokens = 2}},
      {R"([1,2,null,null,null,null,null])", {.input_tokens = 1, .output_tokens = 2}},
      {R"({"server_tool_use":[5,null],"iterations":[]})",
       {.server_tool_use = ServerToolUse{5, std::nullopt}, .iterations = std::vector<UsageIteration>{}}},
      {R"({"iterations":null,"service_tier":"standard"})", {.service_tier = "standard"}},
      {R"({"iterations":[{},{"input_tokens":0,"type":""},[1,2,3,4,null]]})",
       {.iterations = std::vector<UsageIteration>{
            {}, {.input_tokens = 0, .type = ""}, {.input_tokens = 1, .output_tokens = 2, .cache_read_input_tokens = 3,
                                                  .cache_creation_input_tokens = 4}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.usage);
    auto value = json::parse(c.usage);
    ASSERT_TRUE(value.has_value());
    auto usage = decode_usage_info(std::move(*value));
    ASSERT_TRUE(usage.has_value()) << usage.error().display();
    EXPECT_EQ(*usage, c.expected);
  }
  // The decoder needs an object or an array. Null fails here, though a null `usage` member of an
  // event merely leaves the field empty, so that case must be settled before this decoder is
  // called.
  for (const char* bad : {"5", R"("x")", "true", "null"}) {
    EXPECT_FALSE(decode_usage_info(*json::parse(bad)).has_value()) << bad;
  }
}

// Content blocks: tag anywhere, integer tags by position, the positional
// form, required members, and uninterpreted values kept in order.
TEST(StreamDecodeTest, ContentBlocks) {
  struct Case {
    const char* block;
    const char* expected;  // nullptr: the block fails
  };
  // Flattens a block to a string so that one table can cover different alternatives. "none" marks
  // an empty optional, while a JSON null that was kept prints as "null"; the `input` and `content`
  // rows rely on that difference.
  const auto render = [](const ContentBlock& block) -> std::string {
    if (const auto* b = std::get_if<content_block::Text>(&block)) return "text:" + b->text;
    if (const auto* b = std::get_if<content_block::ToolUse>(&block)) {
      return "tool_use:" + b->id + "," + b->name + "," + json::to_string(b->input);
    }
    if (const auto* b = std::get_if<content_block::ToolResult>(&block)) {
      // is_error has three states, and an explicit false must not be confused with an absent flag.
      return "tool_result:" + b->tool_use_id + "," + (b->content ? json::to_string(*b->content) : "none") + "," +
             (b->is_error ? (*b->is_error ? "true" : "false") : "none");
    }
    if (const auto* b = std::get_if<content_block::Thinking>(&block)) return "thinking:" + b->thinking;
    // Catches whatever the branches above don't handle, so a new block alternative needs its own
    // branch or it will read as "unknown".
    return "unknown";
  };
  // An integer tag selects by position: 1 decodes like "tool_use", and 7 is past the known kinds,
  // so it is unknown. An integer literal too big for 64 bits is unknown as well, but 1e30,
  // negative numbers and booleans fail. In the positional form the tag comes first and the entry
  // count must fit: ["text","hi"] works, ["text"] and ["text","a","b"] fail. ["thinking"] passes
  // because its text may be missing and then defaults to empty.
  const Case cases[] = {
      {R"({"type":"text","text":"hi"})", "text:hi"},
      {R"({"text":"hi","type":"text"})", "text:hi"},
      {R"({"type":"text"})", nullptr},
      {R"({"type":"text","text":null})", nullptr},
      {R"({"type":"thinking"})", "thinking:"},
      {R"({"type":"thinking","thinking":"t","signature":"sig"})", "thinking:t"},
      {R"({"type":"tool_use","id":"a","name":"b"})", nullptr},
      {R"({"type":"tool_use","id":"a","name":"b","input":null})", "tool_use:a,b,null"},
      {R"({"type":"tool_use","id":"a","name":"b","input":{"b":1,"a":2}})", R"(tool_use:a,b,{"b":1,"a":2})"},
      {R"({"type":"tool_result","tool_use_id":"a"})", "tool_result:a,none,none"},
      {R"({"type":"tool_result","tool_use_id":"a","content":null,"is_error":null})", "tool_result:a,none,none"},
      {R"({"type":"tool_result","tool_use_id":"a","content":[{"type":"text","text":"x"}]})",
       R"(tool_result:a,[{"type":"text","text":"x"}],none)"},
      {R"({"type":"tool_result","tool_use_id":"a","is_error":"true"})", nullptr},
      {R"({"type":"tool_result","tool_use_id":"a","is_error":false})", "tool_result:a,none,false"},
      {R"({"type":"Text","text":"hi"})", "unknown"},
      {R"({"type":"other","x":{}})", "unknown"},
      {R"({"type":1,"id":"a","name":"b","input":{}})", "tool_use:a,b,{}"},
      {R"({"type":7})", "unknown"},
      {R"({"type":18446744073709551616,"text":"hi"})", "unknown"},
      {R"([18446744073709551616])", "unknown"},
      {R"({"type":1e30})", nullptr},
      {R"({"type":-9223372036854775809})", nullptr},
      {R"({"type":-1})", nullptr},
      {R"({"type":true})", nullptr},
      {R"({"text":"hi"})", nullptr},
      {R"("text")", nullptr},
      {"3", nullptr},
      {"null", nullptr},
      {R"(["text","hi"])", "text:hi"},
      {R"(["text"])", nullptr},
      {R"(["text","a","b"])", nullptr},
      {R"(["thinking"])", "thinking:"},
      {R"(["other"])", "unknown"},
      {R"(["other",1])", nullptr},
      {"[]", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.block);
    // Rows must be valid JSON even when the block is meant to fail, because the parse result is
    // dereferenced unchecked.
    auto block = decode_content_block(*json::parse(c.block));
    // The null test must come before the comparison, since comparing a std::string with a null
    // pointer is undefined.
    if (c.expected == nullptr) {
      EXPECT_FALSE(block.has_value());
    } else {
      ASSERT_TRUE(block.has_value()) << block.error().display();
      EXPECT_EQ(render(*block), c.expected);
    }
  }
}

// Deltas follow the tag rules of content blocks but differ in what is required: text and thinking
// deltas need their string, while an input delta may lack `partial_json` or have it null.
TEST(StreamDecodeTest, StreamDeltas) {
  struct Case {
    const char* delta;
    const char* expected;  // nullptr: the delta fails
  };
  const auto render = [](const StreamDelta& delta) -> std::string {
    if (const auto* d = std::get_if<stream_delta::TextDelta>(&delta)) return "text:" + d->text;
    if (const auto* d = std::get_if<stream_delta::InputJsonDelta>(&delta)) {
      // The fragment is carried as plain text and never parsed here, so incomplete JSON such as
      // {"fi is a good value.
      return "input:" + d->partial_json.value_or("none");
    }
    if (const auto* d = std::get_if<stream_delta::ThinkingDelta>(&delta)) return "thinking:" + d->thinking;
    return "unknown";
  };
  // Tag 1 picks the input delta by position, and 5 is already unknown. An empty string satisfies
  // the required text, but null doesn't. Surplus members of an object, like `index` in the last
  // row, are ignored, whereas a surplus entry in the positional form fails.
  const Case cases[] = {
      {R"({"type":"text_delta","text":"Hel"})", "text:Hel"},
      {R"({"text":"Hel","type":"text_delta"})", "text:Hel"},
      {R"({"type":"text_delta"})", nullptr},
      {R"({"type":"text_delta","text":null})", nullptr},
      {R"({"type":"text_delta","text":""})", "text:"},
      {R"({"type":"input_json_delta","partial_json":"{\"fi"})", "input:{\"fi"},
      {R"({"type":"input_json_delta"})", "input:none"},
      {R"({"type":"input_json_delta","partial_json":null})", "input:none"},
      {R"({"type":"thinking_delta"})", nullptr},
      {R"({"type":"signature_delta","signature":"x"})", "unknown"},
      {R"({"type":"Unknown"})", "unknown"},
      {R"({"type":5})", "unknown"},
      {R"({"type":99999999999999999999})", "unknown"},
      {R"({"type":1e30})", nullptr},
      {R"({"type":1,"partial_json":"[1"})", "input:[1"},
      {R"({"type":-1})", nullptr},
      {R"(["text_delta","hi"])", "text:hi"},
      {R"(["text_delta"])", nullptr},
      {R"(["text_delta","a","b"])", nullptr},
      {R"(["input_json_delta",null])", "input:none"},
      {R"(["other"])", "unknown"},
      {R"({"type":"text_delta","text":"a","index":3})", "text:a"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.delta);
    auto delta = decode_stream_delta(*json::parse(c.delta));
    if (c.expected == nullptr) {
      EXPECT_FALSE(delta.has_value());
    } else {
      ASSERT_TRUE(delta.has_value()) << delta.error().display();
      EXPECT_EQ(render(*delta), c.expected);
    }
  }
}

// A message's own `type` and `id` are ordinary members; content order kept.
TEST(StreamDecodeTest, AssistantMessageRecord) {
  // `session_id` stands beside the message, so it belongs to the event, while the inner `type`
  // "message" must not be mistaken for the event's tag.
  auto event = decoded_as<stream_event::Assistant>(
      R"({"type":"assistant","message":{"id":"msg_1","type":"message","role":"assistant","content":[{"type":"text","text":"a"},{"type":"tool_use","id":"t","name":"n","input":{}}],"usage":null,"stop_reason":"tool_use"},"session_id":"c"})");
  EXPECT_EQ(event.message.role, "assistant");
  ASSERT_TRUE(event.message.content);
  EXPECT_EQ(event.message.content->size(), 2U);
  EXPECT_FALSE(event.message.usage);
  EXPECT_EQ(event.message.stop_reason, "tool_use");
  // Only the members without a field remain. The null `usage` is a named member, so it leaves no
  // trace here either.
  EXPECT_EQ(text_of(event.message.extra), R"({"id":"msg_1","type":"message"})");
  EXPECT_EQ(event.session_id, "c");
  // An empty content list is still a list; it must not collapse into the absent state.
  auto empty = decoded_as<stream_event::Assistant>(R"({"type":"assistant","message":{"content":[]}})");
  ASSERT_TRUE(empty.message.content);
  EXPECT_TRUE(empty.message.content->empty());
}

}  // namespace
}  // namespace qz::agents::claude_code
