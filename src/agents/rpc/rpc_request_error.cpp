/*
 * Renders JSON values and request errors as one-line debug text that names the kind of each value.
 * The error form calls the value form for its `data`, and the value form calls itself for array
 * items and object members.
 */
#include "agents/rpc/rpc_request_error.hpp"

#include <array>

#include "core/json/writer.hpp"
#include "core/text_debug.hpp"

namespace qz::agents {

// {"a":[1,null]} gives Object {"a": Array [Number(1), Null]}, and an empty array gives Array [].
// The separator goes before every item but the first, so none trails.
std::string debug_form(const json::Value& value) {
  using Kind = json::Value::Kind;
  switch (value.kind()) {
    case Kind::kNull:
      return "Null";
    case Kind::kBool:
      return *value.as_bool() ? "Bool(true)" : "Bool(false)";
    case Kind::kUnsigned:
      return "Number(" + std::to_string(value.unsigned_unchecked()) + ")";
    case Kind::kSigned:
      return "Number(" + std::to_string(value.signed_unchecked()) + ")";
    case Kind::kDouble: {
      std::string number;
      json::write_double(number, value.double_unchecked());
      return "Number(" + number + ")";
    }
    case Kind::kString:
      return "String(" + debug_quote(*value.as_string()) + ")";
    case Kind::kArray: {
      std::string out = "Array [";
      bool first = true;
      for (const auto& item : *value.as_array()) {
        if (!first) out += ", ";
        first = false;
        out += debug_form(item);
      }
      return out + "]";
    }
    case Kind::kObject: {
      std::string out = "Object {";
      bool first = true;
      for (const auto& [key, item] : *value.as_object()) {
        if (!first) out += ", ";
        first = false;
        out += debug_quote(key) + ": " + debug_form(item);
      }
      return out + "}";
    }
  }
  return {};
}

std::string debug_form(const RpcRequestError& error) {
  if (const auto* rpc = std::get_if<rpc_request_error::Rpc>(&error)) {
    // Absent data gives None, while data that is present but null gives Some(Null).
    const std::string data = rpc->data ? "Some(" + debug_form(*rpc->data) + ")" : "None";
    return "Rpc { code: " + std::to_string(rpc->code) + ", message: " + debug_quote(rpc->message) +
           ", data: " + data + " }";
  }
  // Looked up by the variant's index, so the names must keep the order of its alternatives. A
  // reordering would give wrong names silently; an index above 4 makes at() throw.
  constexpr std::array<std::string_view, 5> kNames = {"Rpc", "Closed", "Cancelled", "Poisoned",
                                                      "OrchestrationEffectDeadlineExceeded"};
  return std::string(kNames.at(error.index()));
}

}  // namespace qz::agents
