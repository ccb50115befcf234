/*
 * Models each stdin line as a variant and tells the JSON codec how to write it. The outer variant
 * picks a prompt or a control request, and a control request holds a second variant for the action
 * asked for. The plain structs carry the data, while the trait specialisations in qz::json supply
 * the keys, tag strings and field order that serialize_stdin_line needs. Alternatives and tag
 * strings are paired by position, so a variant and its tags array have to change together.
 */
#pragma once
// The lines written to a Claude Code CLI's stdin (stream-json input): a user
// line carrying a prompt, and control request lines for turn control. Each is
// one compact JSON object in the key order below, followed by one line feed.
//
//   {"type":"user","message":{"role":"user","content":"<prompt>"}}
//   {"type":"control_request","request_id":"req_<32 hex>","request":{"subtype":"interrupt"}}
//   ... "request":{"subtype":"set_model","model":"<name>"}
//   ... "request":{"subtype":"initialize"}
//   ... "request":{"subtype":"set_permission_mode","mode":"dontAsk"}

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "core/json/enum_codec.hpp"
#include "core/json/record.hpp"
#include "core/json/variant_codec.hpp"

namespace qz::agents::claude_code {

// Index order is fixed: 0 default ... 5 bypassPermissions.
enum class ClaudePermissionMode : std::uint8_t { kDefault, kAcceptEdits, kPlan, kAuto, kDontAsk, kBypassPermissions };

struct ClaudeUserMessage {
  // Preset so that a caller who sets only content still sends the "user" role. It is an ordinary
  // field and is written from whatever value it holds.
  std::string role = "user";
  std::string content;
};

namespace claude_control_request {
// Holds no data, so its request object consists of the tag alone: {"subtype":"interrupt"}.
struct Interrupt {};
struct SetModel { std::string model; };
struct Initialize {};
// Left unset, the mode is kDefault, which is spelled "default" on the wire; the dontAsk line shown
// above needs kDontAsk set explicitly.
struct SetPermissionMode { ClaudePermissionMode mode = ClaudePermissionMode::kDefault; };
}  // namespace claude_control_request

// Tagged by "subtype", the tag first.
using ClaudeControlRequest =
    std::variant<claude_control_request::Interrupt, claude_control_request::SetModel,
                 claude_control_request::Initialize, claude_control_request::SetPermissionMode>;

namespace claude_stdin_message {
struct User { ClaudeUserMessage message; };
struct ControlRequest {
  // Starts empty and is not generated by this type, so whoever builds the request has to fill it
  // in. Nothing here enforces the form with 32 hex digits.
  std::string request_id;
  ClaudeControlRequest request;
};
}  // namespace claude_stdin_message

// Tagged by "type", the tag first.
using ClaudeStdinMessage = std::variant<claude_stdin_message::User, claude_stdin_message::ControlRequest>;

// The whole line: compact JSON and one trailing line feed, built in one
// buffer that starts at 128 bytes.
std::string serialize_stdin_line(const ClaudeStdinMessage& message);

}  // namespace qz::agents::claude_code

namespace qz::json {

template <>
struct EnumTraits<agents::claude_code::ClaudePermissionMode> {
  using M = agents::claude_code::ClaudePermissionMode;
  // Pairs each enumerator with its spelling in the JSON, in index order. A new mode needs an entry
  // here as well as in the enum.
  static constexpr auto names = std::to_array<EnumName<M>>({
      {M::kDefault, "default"},
      {M::kAcceptEdits, "acceptEdits"},
      {M::kPlan, "plan"},
      {M::kAuto, "auto"},
      {M::kDontAsk, "dontAsk"},
      {M::kBypassPermissions, "bypassPermissions"},
  });
};

template <>
struct RecordTraits<agents::claude_code::ClaudeUserMessage> {
  using R = agents::claude_code::ClaudeUserMessage;
  static constexpr std::string_view name = "ClaudeUserMessage";
  // Tuple order is key order in the output, so role stays ahead of content as in the sample line.
  static constexpr auto fields = std::make_tuple(field("role", &R::role), field("content", &R::content));
};

template <>
struct RecordTraits<agents::claude_code::claude_control_request::Interrupt> {
  // Repeats the name given in the VariantTraits of the variant this record belongs to. The wire
  // tag is a separate string, taken from the tags array there.
  static constexpr std::string_view enum_name = "ClaudeControlRequest";
  static constexpr std::string_view name = "Interrupt";
  static constexpr auto fields = std::make_tuple();
};

template <>
struct RecordTraits<agents::claude_code::claude_control_request::SetModel> {
  using R = agents::claude_code::claude_control_request::SetModel;
  static constexpr std::string_view enum_name = "ClaudeControlRequest";
  static constexpr std::string_view name = "SetModel";
  static constexpr auto fields = std::make_tuple(field("model", &R::model));
};

template <>
struct RecordTraits<agents::claude_code::claude_control_request::Initialize> {
  static constexpr std::string_view enum_name = "ClaudeControlRequest";
  static constexpr std::string_view name = "Initialize";
  static constexpr auto fields = std::make_tuple();
};

template <>
struct RecordTraits<agents::claude_code::claude_control_request::SetPermissionMode> {
  using R = agents::claude_code::claude_control_request::SetPermissionMode;
  static constexpr std::string_view enum_name = "ClaudeControlRequest";
  static constexpr std::string_view name = "SetPermissionMode";
  // The mode goes through the EnumTraits above, so it is written as a string such as "dontAsk" and
  // not as a number.
  static constexpr auto fields = std::make_tuple(field("mode", &R::mode));
};

template <>
struct VariantTraits<agents::claude_code::ClaudeControlRequest> {
  static constexpr std::string_view name = "ClaudeControlRequest";
  // Position is the only link to the variant: index 1 is SetModel and "set_model", index 3 is
  // SetPermissionMode and "set_permission_mode". Reordering one list alone would still compile but
  // send the wrong subtype.
  static constexpr std::array<std::string_view, 4> tags = {"interrupt", "set_model", "initialize",
                                                           "set_permission_mode"};
  static constexpr std::string_view tag_key = "subtype";
};

template <>
struct RecordTraits<agents::claude_code::claude_stdin_message::User> {
  using R = agents::claude_code::claude_stdin_message::User;
  static constexpr std::string_view enum_name = "ClaudeStdinMessage";
  static constexpr std::string_view name = "User";
  static constexpr auto fields = std::make_tuple(field("message", &R::message));
};

template <>
struct RecordTraits<agents::claude_code::claude_stdin_message::ControlRequest> {
  using R = agents::claude_code::claude_stdin_message::ControlRequest;
  static constexpr std::string_view enum_name = "ClaudeStdinMessage";
  static constexpr std::string_view name = "ControlRequest";
  // The request is itself a variant, so it becomes a nested object with its own "subtype" tag,
  // while "type" and request_id stay on the outer level.
  static constexpr auto fields = std::make_tuple(field("request_id", &R::request_id), field("request", &R::request));
};

template <>
struct VariantTraits<agents::claude_code::ClaudeStdinMessage> {
  static constexpr std::string_view name = "ClaudeStdinMessage";
  // Index 0 is User and index 1 is ControlRequest, the order of the alternatives in
  // ClaudeStdinMessage.
  static constexpr std::array<std::string_view, 2> tags = {"user", "control_request"};
  static constexpr std::string_view tag_key = "type";
};

}  // namespace qz::json
