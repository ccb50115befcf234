#include "agents/claude_code/approval_server/request_records.hpp"

#include <algorithm>
#include <array>
#include <span>
#include <vector>

#include <fmt/core.h>

#include "core/json/reader.hpp"

namespace qz::approval_server {

namespace {

struct FlatMember {
  std::string_view key;
  std::string_view alias;  // empty: none
  bool any_value = false;  // false: a text
  bool required = false;
};

constexpr std::string_view kDataPrefix = "Failed to deserialize the JSON body into the target type: ";

BodyRefusal syntax_refusal(const json::JsonError& error) {
  return {400, fmt::format("Failed to parse the request body as JSON: {}", error.display())};
}

BodyRefusal data_refusal(std::string_view path, const json::JsonError& error) {
  if (path.empty()) return {422, fmt::format("{}{}", kDataPrefix, error.display())};
  return {422, fmt::format("{}{}: {}", kDataPrefix, path, error.display())};
}

// Reads a flat object of `members` into `slots` (one per member; a null or
// missing member stays empty). The whole text has been checked for syntax.
Result<void, BodyRefusal> read_flat_object(std::string_view body, std::string_view record,
                                           std::span<const FlatMember> members,
                                           std::span<std::optional<json::Value>> slots) {
  json::Reader reader(body);
  const std::string expected = fmt::format("struct {}", record);
  if (reader.peek_token() != '{') return fail(data_refusal({}, reader.peek_invalid_type(expected)));
  reader.eat();
  bool first = true;
  for (;;) {
    auto more = reader.next_key(first);
    if (!more) return fail(syntax_refusal(more.error()));
    if (!*more) break;
    reader.eat();  // the key's opening quote
    auto key_view = reader.parse_string();
    if (!key_view) return fail(syntax_refusal(key_view.error()));
    const std::string key(*key_view);
    if (auto colon = reader.parse_colon(); !colon) return fail(syntax_refusal(colon.error()));
    std::size_t index = members.size();
    for (std::size_t i = 0; i < members.size(); ++i) {
      if (key == members[i].key || (!members[i].alias.empty() && key == members[i].alias)) index = i;
    }
    if (index == members.size()) {
      if (auto skipped = reader.skip_value(); !skipped) return fail(syntax_refusal(skipped.error()));
      continue;
    }
    const FlatMember& member = members[index];
    // A null leaves its member without a value, so the member's other key may
    // still give it one; only a second value is a duplicate.
    if (slots[index]) {
      return fail(data_refusal({}, reader.fix_position(json::JsonError::data(
                                       fmt::format("duplicate field `{}`", member.key)))));
    }
    const int next = reader.peek_token();
    if (next != 'n' && !member.any_value && next != '"') {
      return fail(data_refusal(key, reader.peek_invalid_type("a string")));
    }
    auto value = reader.parse_value();
    if (!value) return fail(data_refusal(key, value.error()));
    if (!value->is_null()) slots[index] = std::move(*value);
  }
  for (std::size_t i = 0; i < members.size(); ++i) {
    if (members[i].required && !slots[i]) {
      return fail(data_refusal({}, json::JsonError::data(fmt::format("missing field `{}`", members[i].key))));
    }
  }
  return {};
}

// The deepest nesting of arrays and objects in well-formed JSON text.
std::size_t nesting_depth(std::string_view text) {
  std::size_t depth = 0;
  std::size_t deepest = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      deepest = std::max(deepest, ++depth);
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return deepest;
}

constexpr std::size_t kMaxNesting = 127;

// The syntax rule: one value, nothing but white space after it, nested at
// most 127 containers deep.
Result<void, BodyRefusal> check_syntax(std::string_view body) {
  json::Reader reader(body);
  if (auto value = reader.skip_value(); !value) return fail(syntax_refusal(value.error()));
  if (auto end = reader.end(); !end) return fail(syntax_refusal(end.error()));
  if (nesting_depth(body) > kMaxNesting) {
    return fail(BodyRefusal{400, "Failed to parse the request body as JSON: recursion limit exceeded"});
  }
  return {};
}

std::optional<std::string> take_text(std::optional<json::Value>& slot) {
  if (!slot) return std::nullopt;
  return std::move(*slot->as_string());
}

}  // namespace

Result<HookInput, BodyRefusal> read_hook_input(std::string_view body) {
  static constexpr std::array<FlatMember, 5> kMembers = {{
      {"brindle_session_id", "brindleSessionId"},
      {"session_id", "sessionId"},
      {"cwd", ""},
      {"tool_name", "toolName"},
      {"tool_input", "toolInput", true},
  }};
  QZ_TRY_VOID(check_syntax(body));
  std::array<std::optional<json::Value>, 5> slots;
  QZ_TRY_VOID(read_flat_object(body, "HookInput", kMembers, slots));
  HookInput input;
  input.brindle_session_id = take_text(slots[0]);
  input.session_id = take_text(slots[1]);
  input.cwd = take_text(slots[2]);
  input.tool_name = take_text(slots[3]);
  input.tool_input = std::move(slots[4]);
  return input;
}

Result<OpenBrowserRequest, BodyRefusal> read_open_browser_request(std::string_view body) {
  static constexpr std::array<FlatMember, 1> kMembers = {{{"url", "", false, true}}};
  QZ_TRY_VOID(check_syntax(body));
  std::array<std::optional<json::Value>, 1> slots;
  QZ_TRY_VOID(read_flat_object(body, "OpenBrowserRequest", kMembers, slots));
  return OpenBrowserRequest{*take_text(slots[0])};
}

Result<ConsoleToChat, BodyRefusal> read_console_to_chat(std::string_view body) {
  static constexpr std::array<FlatMember, 1> kMembers = {{{"logs", "", false, true}}};
  QZ_TRY_VOID(check_syntax(body));
  std::array<std::optional<json::Value>, 1> slots;
  QZ_TRY_VOID(read_flat_object(body, "ConsoleToChat", kMembers, slots));
  return ConsoleToChat{*take_text(slots[0])};
}

bool is_json_content_type(std::string_view content_type) {
  auto essence = content_type.substr(0, content_type.find(';'));
  while (!essence.empty() && (essence.back() == ' ' || essence.back() == '\t')) essence.remove_suffix(1);
  while (!essence.empty() && (essence.front() == ' ' || essence.front() == '\t')) essence.remove_prefix(1);
  std::string lower(essence);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  auto slash = lower.find('/');
  if (slash == std::string::npos || slash == 0 || slash + 1 == lower.size()) return false;
  if (lower == "application/json") return true;
  return lower.ends_with("+json");
}

}  // namespace qz::approval_server
