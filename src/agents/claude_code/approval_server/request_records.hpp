#pragma once
// The JSON bodies the approval server accepts, and the body rules every
// route that reads one applies before any handler code runs:
//   400  not one well-formed JSON value followed only by white space, or
//        nested deeper than 127 containers;
//   422  the value does not fit the route's record; the text names the field.
// (The content type (415) and size (413) are judged before the body is read.)
//
// HookInput: every member optional, a null member absent, snake_case keys with
// one camelCase alias each (not `cwd`), a member given twice under either key
// refused with "duplicate field `<snake key>`", other keys ignored, texts kept
// exactly as sent.

#include <optional>
#include <string>
#include <string_view>

#include "core/json/value.hpp"
#include "core/result.hpp"

namespace qz::approval_server {

struct HookInput {
  std::optional<std::string> brindle_session_id;
  std::optional<std::string> session_id;
  std::optional<std::string> cwd;
  std::optional<std::string> tool_name;
  std::optional<json::Value> tool_input;
};

struct OpenBrowserRequest {
  std::string url;
};

struct ConsoleToChat {
  std::string logs;
};

// Why a body was refused: the HTTP status (400 or 422) and a plain text.
struct BodyRefusal {
  unsigned status = 400;
  std::string text;
};

Result<HookInput, BodyRefusal> read_hook_input(std::string_view body);
Result<OpenBrowserRequest, BodyRefusal> read_open_browser_request(std::string_view body);
Result<ConsoleToChat, BodyRefusal> read_console_to_chat(std::string_view body);

// Whether a Content-Type names JSON: "application/json" or any type whose
// subtype ends in "+json", parameters allowed, case ignored.
[[nodiscard]] bool is_json_content_type(std::string_view content_type);

}  // namespace qz::approval_server
