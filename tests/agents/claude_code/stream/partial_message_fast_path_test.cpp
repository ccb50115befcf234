/*
 * Holds try_decode_partial_message_line to the general JSON decoder, which serves as the
 * reference. Both results are rendered as text by describe and compared as strings, so a
 * difference in a rendered field fails the test. An empty answer from the fast path means that it
 * leaves the line to the general path, and is not an error in itself. One test uses a table that
 * also fixes which lines must be answered fast; the other damages captured lines byte by byte and
 * accepts either no answer or an equal one.
 */
#include "agents/claude_code/stream/partial_message_fast_path.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "agents/claude_code/stream/stream_decode.hpp"
#include "agents/events/frontend_event.hpp"
#include "core/json/parse.hpp"
#include "core/json/writer.hpp"
#include "core/overload.hpp"

namespace qz::agents::claude_code {
namespace {

// Everything a partial-message event holds, as text.
std::string describe(const RawStreamEvent& event) {
  // A missing index is printed as a word, so it cannot be mistaken for index 0.
  const auto index = [](const std::optional<std::uint32_t>& i) { return i ? std::to_string(*i) : std::string("none"); };
  // The extra members are part of the text, so one that only one of the two paths kept shows up as
  // a difference.
  const auto extra = [](const json::Object& o) { return json::to_string(json::Value(o)); };
  // Events without a branch of their own all become the word "variant" through the last lambda, so
  // their contents are not compared. An event type that the fast path starts to answer needs its
  // own branch here for the comparison to mean anything.
  return std::visit(
      Overload{
          [&](const stream_event::ContentBlockStart& e) {
            // "none" stands for an event without a block, while a block of an unrecognized type
            // gives "unknown"; the two must stay distinct.
            std::string block = "none";
            if (e.content_block) {
              // This visit has no catch-all, so a block type added to the variant does not compile
              // until it is given a text here.
              block = std::visit(Overload{[](const content_block::Text& b) { return "text:" + b.text; },
                                          [](const content_block::Thinking& b) { return "thinking:" + b.thinking; },
                                          [](const content_block::ToolUse& b) {
                                            // The input is serialized as well, so a nested value
                                            // such as {"b":1,"a":{"c":null}} takes part in the
                                            // comparison.
                                            return "tool:" + b.id + "," + b.name + "," + json::to_string(b.input);
                                          },
                                          [](const content_block::ToolResult&) { return std::string("result"); },
                                          [](const content_block::Unknown&) { return std::string("unknown"); }},
                                 *e.content_block);
            }
            return "start " + index(e.index) + " " + block + " " + extra(e.extra);
          },
          [&](const stream_event::ContentBlockDelta& e) {
            std::string delta = "none";
            if (e.delta) {
              delta = std::visit(Overload{[](const stream_delta::TextDelta& d) { return "text:" + d.text; },
                                          [](const stream_delta::ThinkingDelta& d) { return "thinking:" + d.thinking; },
                                          [](const stream_delta::InputJsonDelta& d) {
                                            // A null partial_json is an accepted shape, so the
                                            // optional may be empty here and must not be
                                            // dereferenced unchecked.
                                            return "input:" + d.partial_json.value_or("none");
                                          },
                                          [](const stream_delta::Unknown&) { return std::string("unknown"); }},
                                 *e.delta);
            }
            return "delta " + index(e.index) + " " + delta + " " + extra(e.extra);
          },
          [&](const stream_event::ContentBlockStop& e) { return "stop " + index(e.index) + " " + extra(e.extra); },
          [&](const stream_event::MessageStart& e) { return "message_start " + extra(e.extra); },
          [&](const stream_event::MessageStop& e) { return "message_stop " + extra(e.extra); },
          [&](const stream_event::MessageDelta& e) {
            std::string usage = "none";
            if (e.usage) {
              // The placeholder goes before the writer receives the string, so that "none" cannot
              // end up in front of real usage text.
              usage.clear();
              write_usage_info(usage, *e.usage);
            }
            return "message_delta " + (e.delta ? json::to_string(*e.delta) : "none") + " " + usage + " " + extra(e.extra);
          },
          [](const auto&) { return std::string("variant"); },
      },
      event);
}

// Runs a line through the full parse, unwrap and decode. The failure words "unparseable", "fails"
// and "unknown" are texts that describe never returns for a whole event, so a fast answer to a
// line that the general path rejects can never compare equal.
std::string general_path(std::string_view line) {
  auto value = json::parse(line);
  if (!value) return "unparseable";
  // Unwrapping gives either a finished event, which is described at once, or a JSON value that
  // still has to be decoded. That is why std::get below can rely on finding the value.
  auto unwrapped = unwrap_stream_event(std::move(*value));
  if (auto* event = std::get_if<RawStreamEvent>(&unwrapped)) return describe(*event);
  auto event = decode_stream_event(std::move(std::get<json::Value>(unwrapped)));
  if (!event) return "fails";
  // This has to come before describe, which would reduce an unknown event to "variant".
  if (std::holds_alternative<stream_event::Unknown>(*event)) return "unknown";
  return describe(*event);
}

// Where the fast path answers, it answers exactly what the general path
// does; where a line has an odd shape it leaves the line to the general path.
TEST(PartialMessageFastPathTest, AnswersLikeTheGeneralPath) {
  struct Case {
    const char* line;
    bool fast;  // whether the fast path is expected to answer
  };
  // The index cases sit on the edge of 32 bits: 4294967295 is the largest that fits and is
  // answered, while 4294967296 and -1 are left alone. The odd shapes include a type that does not
  // come first, repeated keys, missing or mistyped fields and text after the closing brace. The
  // types signature_delta and server_tool_use have no branch of their own in describe, yet they
  // must still be answered fast.
  const Case cases[] = {
      {R"({"type":"stream_event","event":{"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"He said \"hi\"\n\u00e9"}},"session_id":"s","parent_tool_use_id":null,"uuid":"u"})", true},
      {R"({"type":"stream_event","event":{"type":"content_block_delta","index":1,"delta":{"type":"input_json_delta","partial_json":"{\"a\": [1"}}})", true},
      {R"({"type":"stream_event","event":{"type":"content_block_delta","delta":{"type":"input_json_delta","partial_json":null,"x":{"y":[]}}}})", true},
      {R"({"type":"stream_event","event":{"type":"content_block_delta","index":2,"delta":{"type":"thinking_delta","thinking":""}}})", true},
      {R"({"type":"stream_event","event":{"type":"content_block_delta","index":2,"delta":{"type":"signature_delta","signature":"abc"}}})", true},
      {R"({"type":"stream_event","event":{"type":"content_block_delta","index":null,"delta":null,"z":1,"a":[2]}})", true},
      {R"({"type":"stream_event","event":{"type":"content_block_start","index":1,"content_block":{"type":"tool_use","id":"t","name":"Bash","input":{"b":1,"a":{"c":null}}}}})", true},
      {R"({"type":"stream_event","event":{"type":"content_block_start","index":0,"content_block":{"type":"thinking","thinking":"","signature":""}}})", true},
      {R"({"type":"stream_event","event":{"type":"content_block_start","index":0,"content_block":{"type":"thinking"}}})", true},
      {R"({"type":"stream_event","event":{"type":"content_block_start","index":0,"content_block":{"type":"text","text":"x","citations":null}}})", true},
      {R"({"type":"stream_event","event":{"type":"content_block_start","index":3,"content_block":{"type":"server_tool_use","id":"s"}}})", true},
      {R"({"type":"stream_event","event":{"type":"content_block_stop","index":4294967295}})", true},
      {R"({"type":"stream_event","event":{"type":"message_start","message":{"id":"m","usage":{"input_tokens":3}}}})", true},
      {R"({"type":"stream_event","event":{"type":"message_delta","delta":{"stop_reason":"end_turn"},"usage":{"output_tokens":5,"iterations":[]}}})", true},
      {R"({"type":"stream_event","event":{"type":"message_delta","delta":null,"usage":null}})", true},
      {R"({"type":"stream_event","event":{"type":"message_stop"},"session_id":"s"})", true},
      // Odd shapes: left to the general path, whatever that makes of them.
      {R"({"event":{"type":"message_stop"},"type":"stream_event"})", false},
      {R"({"type":"stream_event","event":{"index":1,"type":"content_block_stop"}})", false},
      {R"({"type":"stream_event","event":{"type":"content_block_stop","index":1},"type":"user"})", false},
      {R"({"type":"stream_event","event":{"type":"content_block_stop","index":1},"event":{"type":"message_stop"}})", false},
      {R"({"type":"stream_event","event":{"type":"content_block_stop","index":1,"index":2}})", false},
      {R"({"type":"stream_event","event":{"type":"content_block_stop","index":"x"}})", false},
      {R"({"type":"stream_event","event":{"type":"content_block_stop","index":4294967296}})", false},
      {R"({"type":"stream_event","event":{"type":"content_block_stop","index":-1}})", false},
      {R"({"type":"stream_event","event":{"type":"content_block_stop","z":1,"z":2}})", false},
      {R"({"type":"stream_event","event":{"type":"content_block_delta","delta":{"text":"a","type":"text_delta"}}})", false},
      {R"({"type":"stream_event","event":{"type":"content_block_delta","delta":{"type":"text_delta","text":"a","text":"b"}}})", false},
      {R"({"type":"stream_event","event":{"type":"content_block_delta","delta":{"type":"text_delta"}}})", false},
      {R"({"type":"stream_event","event":{"type":"content_block_delta","delta":{"type":1,"partial_json":"["}}})", false},
      // A repeated tag keeps its last value, which may name a known variant.
      {R"({"type":"stream_event","event":{"type":"content_block_delta","delta":{"type":"other","type":"text_delta","text":"a"}}})", false},
      {R"({"type":"stream_event","event":{"type":"content_block_start","content_block":{"type":"other","type":"text","text":"a"}}})", false},
      {R"({"type":"stream_event","event":{"type":"content_block_start","content_block":{"type":"tool_use","id":"t","name":"n"}}})", false},
      {R"({"type":"stream_event","event":{"type":"content_block_start","content_block":{"type":"tool_result","tool_use_id":"t"}}})", false},
      {R"({"type":"stream_event","event":{"type":"message_delta","usage":{"input_tokens":-1}}})", false},
      {R"({"type":"stream_event","event":{"type":"assistant","message":{}}})", false},
      {R"({"type":"stream_event","event":{"type":"message_stop"}} x)", false},
      {R"({"type":"stream_event","event":{"type":"message_stop"},"uuid":})", false},
      {R"({"type":"stream_event"})", false},
      {R"({"type":"user"})", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    auto fast = try_decode_partial_message_line(c.line);
    // Checked in both directions: answering an odd shape fails, and so does falling back on a line
    // marked true, which would otherwise only cost speed and go unnoticed.
    EXPECT_EQ(fast.has_value(), c.fast);
    // The expectation above does not end the test when it fails, so the optional may be empty
    // here.
    if (fast) {
      // For the stop event with index 4294967295, both texts begin "stop 4294967295 ", followed by
      // the extra members.
      EXPECT_EQ(describe(*fast), general_path(c.line));
    }
  }
}

}  // namespace
}  // namespace qz::agents::claude_code

namespace qz::agents::claude_code {
namespace {

// Every captured partial-message line with one byte dropped or doubled: the
// fast path either leaves the damaged line alone or reads it exactly as the
// general path does.
TEST(PartialMessageFastPathTest, DamagedCapturedLinesNeverDiverge) {
  const char* source = std::getenv("QZ_SOURCE_DIR");
  // Has to stop the test here, because building a std::string from a null pointer below is
  // undefined.
  ASSERT_NE(source, nullptr);
  // Counts the damaged lines that the fast path still answered, which are the only ones compared.
  std::size_t answered = 0;
  std::size_t lines = 0;
  for (const char* name : {"tool_turn.jsonl", "subagent_turn.jsonl"}) {
    // A file that does not open simply yields no lines and raises no error here; the line count
    // after the loops catches a run that read nothing.
    std::ifstream file(std::string(source) + "/tests/fixtures/claude_stream/" + name);
    for (std::string line; std::getline(file, line);) {
      // The quotes are part of the search, so other captured lines are passed over and do not
      // count.
      if (line.find("\"stream_event\"") == std::string::npos) continue;
      ++lines;
      // The undamaged line must be answered; otherwise a fast path that declined everything would
      // pass the comparison below.
      ASSERT_TRUE(try_decode_partial_message_line(line)) << line;
      for (std::size_t at = 0; at < line.size(); ++at) {
        // For "abc" at position 1 the two strings are "ac" and "abbc": the second overlaps its
        // halves by one byte. A line of n bytes gives 2n damaged ones. At the last byte, substr(at
        // + 1) starts exactly at the end, which is allowed and gives an empty string.
        for (const std::string& damaged : {line.substr(0, at) + line.substr(at + 1),
                                           line.substr(0, at + 1) + line.substr(at)}) {
          // Damage inside a text value often leaves valid JSON, so an answer is legitimate as long
          // as the general path reads the same altered text.
          if (auto fast = try_decode_partial_message_line(damaged)) {
            ++answered;
            // Stops at the first divergence and prints the damaged line, which can then be added
            // to the table in the test above.
            ASSERT_EQ(describe(*fast), general_path(damaged)) << damaged;
          }
        }
      }
    }
  }
  // These two checks keep the test from passing without work: enough captured lines were found,
  // and at least one damaged line was really compared.
  EXPECT_GT(lines, 20U);
  EXPECT_GT(answered, 0U);
}

}  // namespace
}  // namespace qz::agents::claude_code
