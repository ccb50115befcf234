/*
 * Checks the codec between one line of text and an RpcMessage in both directions. parse_line trims
 * the line, checks its shape and gives a request, notification, response or error response, or
 * else an error whose text is compared here. encode_line writes a message as one line ending in a
 * line feed, and the encoding test feeds that line back to parse_line to get an equal message.
 */
#include "agents/rpc/rpc_message.hpp"

#include "core/json/parse.hpp"
#include "support/result_matchers.hpp"

namespace qz::agents::rpc {
namespace {

using json::Value;
using qz::testing::IsOk;

// Decoding faults are exact texts; the first rule that matches wins.
TEST(RpcMessageTest, ParseFailures) {
  struct Case {
    std::string_view line;
    std::string_view error;
  };
  // The order of the checks shows in lines with more than one fault. The line with a method, a
  // result and an error is refused for the last two, although its method and id alone would make a
  // request. The id 9223372036854775808 is one above the largest signed 64-bit integer, so it gets
  // the same text as 1.5, while `true` is no id kind at all. An error given as an array is read by
  // position as code, message and data.
  const Case cases[] = {
      {"", "missing required field: payload"},
      {" \t ", "missing required field: payload"},
      {"[1]", "message is not a JSON object"},
      {R"({"id":1,"method":"m","result":1,"error":{"code":1,"message":"x"}})", "response has both `result` and `error`"},
      {R"({"params":{}})", "missing required field: method|result|error"},
      {R"({"method":5})", "missing required field: method"},
      {R"({"id":null,"method":"m"})", "id field is null (use a notification instead)"},
      {R"({"id":1.5,"result":1})", "missing required field: integer id"},
      {R"({"id":9223372036854775808,"result":1})", "missing required field: integer id"},
      {R"({"id":true,"result":1})", "missing required field: id (number or string)"},
      {R"({"result":1})", "missing required field: id"},
      // An error record of the wrong shape is named as every decoder names it.
      {R"({"id":1,"error":"boom"})", R"(invalid JSON: invalid type: string "boom", expected struct RpcError)"},
      {R"({"id":1,"error":[1]})", "invalid JSON: invalid length 1, expected struct RpcError with 3 elements"},
      {R"({"id":1,"error":[1,"m",null,4]})", "invalid JSON: invalid length 4, expected fewer elements in array"},
      {R"({"id":1,"error":{"code":"1","message":"m"}})", R"(invalid JSON: invalid type: string "1", expected i32)"},
      {R"({"id":1,"error":[1,2]})", "invalid JSON: invalid type: integer `2`, expected a string"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    auto parsed = parse_line(c.line);
    ASSERT_FALSE(parsed.has_value());
    EXPECT_EQ(parsed.error().text, c.error);
  }
  // For these only the prefix is fixed, not the rest of the text. The code 2147483648 is one above
  // the 32-bit signed maximum.
  for (std::string_view bad : {R"({"id":1,"error":{"code":1}})", R"({"id":1,"error":{"code":2147483648,"message":"m"}})",
                               R"({"id":1,"error":[1]})", "{nope"}) {
    SCOPED_TRACE(bad);
    auto parsed = parse_line(bad);
    ASSERT_FALSE(parsed.has_value());
    EXPECT_TRUE(parsed.error().text.starts_with("invalid JSON: "));
  }
}

// A method decides the kind before a result does: with an id the line is a request, without one a
// notification. The "jsonrpc" member is accepted and leaves no trace in the message.
TEST(RpcMessageTest, ParseClassifiesAndTrims) {
  // Unicode white space (a no-break space, an ideographic space) is trimmed too.
  auto reply = parse_line("\xC2\xA0 {\"jsonrpc\":\"2.0\",\"id\":-5,\"result\":{\"ok\":true}}\xE3\x80\x80");
  ASSERT_THAT(reply, IsOk());
  EXPECT_EQ(*reply, RpcMessage(rpc_message::Response{std::int64_t{-5}, Value(json::Object{{"ok", true}})}));

  auto notification = parse_line(R"({"method":"turn/started","result":1})");
  ASSERT_THAT(notification, IsOk());
  // The stray result is dropped, and the absent params read as a null value.
  EXPECT_EQ(*notification, RpcMessage(rpc_message::Notification{"turn/started", Value()}));

  auto request = parse_line(R"({"id":"abc","method":"item/approve","params":[1]})");
  ASSERT_THAT(request, IsOk());
  EXPECT_EQ(*request, RpcMessage(rpc_message::Request{std::string("abc"), "item/approve", Value(json::Array{1})}));

  auto array_error = parse_line(R"({"id":3,"error":[-32000,"boom"]})");
  ASSERT_THAT(array_error, IsOk());
  // The third element, data, may be left out of the array form; [-32000,"boom"] gives an error
  // without data.
  EXPECT_EQ(*array_error, RpcMessage(rpc_message::ErrorResponse{std::int64_t{3}, RpcError{-32000, "boom", std::nullopt}}));
}

// No "jsonrpc" member, members in the fixed order, null params kept, data
// written only when present, ids echoed in their own kind.
TEST(RpcMessageTest, EncodeLines) {
  struct Case {
    RpcMessage message;
    std::string_view line;
  };
  const Case cases[] = {
      {rpc_message::Request{std::int64_t{0}, "initialize", Value()}, "{\"id\":0,\"method\":\"initialize\",\"params\":null}\n"},
      {rpc_message::Notification{"initialized", Value(json::Object{})}, "{\"method\":\"initialized\",\"params\":{}}\n"},
      {rpc_message::Response{std::string("7"), Value(json::Object{{"decision", "accept"}})},
       "{\"id\":\"7\",\"result\":{\"decision\":\"accept\"}}\n"},
      {rpc_message::ErrorResponse{std::int64_t{7}, RpcError{kMethodNotFound, "no", std::nullopt}},
       "{\"id\":7,\"error\":{\"code\":-32601,\"message\":\"no\"}}\n"},
      {rpc_message::ErrorResponse{std::int64_t{7}, RpcError{kInternalError, "x", Value(1)}},
       "{\"id\":7,\"error\":{\"code\":-32603,\"message\":\"x\",\"data\":1}}\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    auto line = encode_line(c.message);
    ASSERT_THAT(line, IsOk());
    EXPECT_EQ(*line, c.line);
    // The round trip also shows that the ending line feed is trimmed on reading, that the id 7 and
    // the id "7" stay different kinds, and that null params come back as the same null value.
    auto round = parse_line(*line);
    ASSERT_THAT(round, IsOk());
    EXPECT_EQ(*round, c.message);
  }
}

}  // namespace
}  // namespace qz::agents::rpc
