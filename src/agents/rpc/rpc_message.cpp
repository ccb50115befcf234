/*
 * Turns message variants into single JSON lines and back, and reads and builds the ids and error
 * objects inside them. Encoding streams straight into a string through json::Writer, with one
 * branch per message form. Decoding parses the whole line into a tree, picks the form from the
 * members that are present, then passes the id and the error object to their own readers, whose
 * failures become the failure of the line. Nothing is kept between calls, so they need no order.
 */
#include "agents/rpc/rpc_message.hpp"

#include <fmt/format.h>

#include <limits>

#include "core/json/decode_errors.hpp"
#include "core/json/parse.hpp"
#include "core/json/writer.hpp"
#include "core/overload.hpp"
#include "core/white_space.hpp"

namespace qz::agents::rpc {

namespace rpc_message_detail {

constexpr std::string_view kRpcErrorRecord = "struct RpcError";

// Also used for a value of the wrong kind, not just an absent one: an id of `true` gives "missing
// required field: id (number or string)".
RpcCodecError missing_field(std::string_view what) { return {fmt::format("missing required field: {}", what)}; }

void write_id(json::Writer& writer, const RpcRequestId& id) {
  std::visit(Overload{[&](std::int64_t n) { writer.integer(n); }, [&](const std::string& s) { writer.string(s); }},
             id);
}

// The streaming twin of rpc_error_value, which builds the same object as a tree; a change to the
// members of one belongs in the other too.
void write_error(json::Writer& writer, const RpcError& error) {
  writer.begin_object();
  writer.key("code");
  writer.integer(error.code);
  writer.key("message");
  writer.string(error.message);
  if (error.data) {
    writer.key("data");
    writer.value(*error.data);
  }
  writer.end_object();
}

// Checks in 64 bits before narrowing, so a code out of range is refused and not wrapped by the
// cast. -32601 passes; 1.5 stops at the double check; 2147483648 fits 64 bits but is one above the
// i32 maximum, so the range check refuses it.
Result<std::int32_t, std::string> read_error_code(const json::Value& code) {
  if (!code.is_number()) return fail(json::invalid_type(json::describe(code), "i32").message());
  const auto wide = code.as_i64();
  if (!wide || code.is_double()) return fail(fmt::format("invalid value: {}, expected i32", json::to_string(code)));
  if (*wide < std::numeric_limits<std::int32_t>::min() || *wide > std::numeric_limits<std::int32_t>::max()) {
    return fail(fmt::format("invalid value: integer `{}`, expected i32", *wide));
  }
  return static_cast<std::int32_t>(*wide);
}

}  // namespace rpc_message_detail

// The kind of the id is lost here: the integer 7 and the string "7" both give 7, so this text must
// not serve as a key for matching replies.
std::string request_id_text(const RpcRequestId& id) {
  return std::visit(Overload{[](std::int64_t n) { return std::to_string(n); }, [](const std::string& s) { return s; }},
                    id);
}

// Keeps the kind, unlike request_id_text: an integer stays a JSON number and a string stays a JSON
// string.
json::Value request_id_value(const RpcRequestId& id) {
  return std::visit(Overload{[](std::int64_t n) { return json::Value(n); },
                             [](const std::string& s) { return json::Value(s); }},
                    id);
}

json::Value rpc_error_value(const RpcError& error) {
  json::Object object{{"code", json::Value(error.code)}, {"message", json::Value(error.message)}};
  if (error.data) object.insert_or_assign("data", *error.data);
  return object;
}

Result<RpcError, std::string> read_rpc_error(const json::Value& value) {
  using rpc_message_detail::read_error_code;
  using rpc_message_detail::kRpcErrorRecord;
  RpcError error;
  if (const auto* object = value.as_object()) {
    // Both members are looked up before either is type-checked, so {"code":"x"} reports the
    // missing `message` and not the wrong type of `code`.
    const auto* code = object->find("code");
    if (code == nullptr) return fail(std::string("missing field `code`"));
    const auto* message = object->find("message");
    if (message == nullptr) return fail(std::string("missing field `message`"));
    auto read_code = read_error_code(*code);
    if (!read_code) return fail(std::move(read_code).error());
    if (!message->is_string()) return fail(json::invalid_type(json::describe(*message), "a string").message());
    error.code = *read_code;
    error.message = *message->as_string();
    // A `data` member that is present but null still fills the optional, which keeps it distinct
    // from an absent one; write_error then writes it back as null.
    if (const auto* data = object->find("data")) error.data = *data;
    return error;
  }
  if (const auto* array = value.as_array()) {
    // The array form of the record's three fields; `data`, the last, may
    // be left out as it may be in the object form.
    if (array->size() < 2) {
      return fail(json::invalid_length(array->size(), json::with_elements(kRpcErrorRecord, 3)).message());
    }
    // Only lengths 2 and 3 get past this line, so the reads of elements 0 and 1 below stay in
    // bounds. [-32600,"bad"] leaves `data` unset; a third element sets it.
    if (array->size() > 3) return fail(json::invalid_length(array->size(), "fewer elements in array").message());
    auto read_code = read_error_code((*array)[0]);
    if (!read_code) return fail(std::move(read_code).error());
    if (!(*array)[1].is_string()) return fail(json::invalid_type(json::describe((*array)[1]), "a string").message());
    error.code = *read_code;
    error.message = *(*array)[1].as_string();
    if (array->size() == 3) error.data = (*array)[2];
    return error;
  }
  return fail(json::invalid_type(json::describe(value), kRpcErrorRecord).message());
}

// Members come out in a fixed order, and `params` is written even when it is null. A request with
// id 3, method "ping" and null params gives {"id":3,"method":"ping","params":null} in the bare
// envelope.
Result<std::string, RpcCodecError> encode_line(const RpcMessage& message, RpcEnvelope envelope) {
  using namespace rpc_message_detail;
  std::string line;
  line.reserve(128);
  json::Writer writer(line);
  writer.begin_object();
  if (envelope == RpcEnvelope::kJsonRpc2) {
    writer.key("jsonrpc");
    writer.string("2.0");
  }
  std::visit(Overload{[&](const rpc_message::Request& m) {
                        writer.key("id");
                        write_id(writer, m.id);
                        writer.key("method");
                        writer.string(m.method);
                        writer.key("params");
                        writer.value(m.params);
                      },
                      [&](const rpc_message::Notification& m) {
                        writer.key("method");
                        writer.string(m.method);
                        writer.key("params");
                        writer.value(m.params);
                      },
                      [&](const rpc_message::Response& m) {
                        writer.key("id");
                        write_id(writer, m.id);
                        writer.key("result");
                        writer.value(m.result);
                      },
                      [&](const rpc_message::ErrorResponse& m) {
                        writer.key("id");
                        write_id(writer, m.id);
                        writer.key("error");
                        write_error(writer, m.error);
                      }},
             message);
  writer.end_object();
  line.push_back('\n');
  return line;
}

// An integer id must fit 64 signed bits. 1.0 is refused although it is whole, because the check is
// on the double kind and not on the value; a string is taken as it is, even if it holds digits.
Result<RpcRequestId, RpcCodecError> parse_request_id(const json::Value& value) {
  using rpc_message_detail::missing_field;
  if (value.is_null()) return fail(RpcCodecError{"id field is null (use a notification instead)"});
  if (value.is_number()) {
    if (value.is_double()) return fail(missing_field("integer id"));
    auto integer = value.as_i64();
    if (!integer) return fail(missing_field("integer id"));
    return RpcRequestId(*integer);
  }
  if (const auto* text = value.as_string()) return RpcRequestId(*text);
  return fail(missing_field("id (number or string)"));
}

Result<RpcMessage, RpcCodecError> parse_line(std::string_view line) {
  using rpc_message_detail::missing_field;
  const auto text = trim_white_space(line);
  if (text.empty()) return fail(missing_field("payload"));
  auto parsed = json::parse(text);
  if (!parsed) return fail(RpcCodecError{fmt::format("invalid JSON: {}", parsed.error().display())});
  auto* object = parsed->as_object();
  if (object == nullptr) return fail(RpcCodecError{"message is not a JSON object"});

  json::Value* method = object->find("method");
  json::Value* id = object->find("id");
  json::Value* result = object->find("result");
  json::Value* error = object->find("error");
  // This pair is refused whatever else the line holds. After that `method` decides: with it the
  // line is a request or a notification, and a lone `result` or `error` beside it is ignored.
  // Without it, `result` makes a response and `error` an error response.
  if (result != nullptr && error != nullptr) return fail(RpcCodecError{"response has both `result` and `error`"});
  if (result != nullptr && method == nullptr) {
    if (id == nullptr) return fail(missing_field("id"));
    QZ_TRY(auto read_id, parse_request_id(*id));
    return RpcMessage(rpc_message::Response{std::move(read_id), std::move(*result)});
  }
  if (method == nullptr && error != nullptr) {
    if (id == nullptr) return fail(missing_field("id"));
    QZ_TRY(auto read_id, parse_request_id(*id));
    auto read_error = read_rpc_error(*error);
    // A malformed error object fails the whole line, so the reply never reaches handle_response
    // and its waiter stays in the table.
    if (!read_error) return fail(RpcCodecError{fmt::format("invalid JSON: {}", read_error.error())});
    return RpcMessage(rpc_message::ErrorResponse{std::move(read_id), std::move(*read_error)});
  }
  if (method == nullptr) return fail(missing_field("method|result|error"));
  const auto* method_name = method->as_string();
  if (method_name == nullptr) return fail(missing_field("method"));
  json::Value* params = object->find("params");
  // Absent `params` become a default-constructed value. The move takes only this member out of the
  // parsed tree; `method_name` still points into that tree and is copied below.
  json::Value params_value = params != nullptr ? std::move(*params) : json::Value();
  // The presence of `id` selects the request form, not its value: {"id":null,"method":"x"} fails
  // in parse_request_id and does not pass as a notification.
  if (id != nullptr) {
    QZ_TRY(auto read_id, parse_request_id(*id));
    return RpcMessage(rpc_message::Request{std::move(read_id), *method_name, std::move(params_value)});
  }
  return RpcMessage(rpc_message::Notification{*method_name, std::move(params_value)});
}

}  // namespace qz::agents::rpc
