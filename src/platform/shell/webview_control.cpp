/*
 * Turns requests to a window into JSON events addressed to its label. Each request looks the
 * window up first and fails without emitting when there is none; success means only that the event
 * was handed to emit_json_to.
 */
#include "platform/shell/webview_control.hpp"

#include "core/json/writer.hpp"
#include "platform/shell/application_handle.hpp"

namespace qz::shell {

namespace webview_control_detail {

Result<void, std::string> require_window(const ApplicationHandle& app, std::string_view label) {
  if (!app.get_window(label)) return fail("window not found: " + std::string(label));
  return {};
}

}  // namespace webview_control_detail

Result<void, std::string> request_eval_script(const ApplicationHandle& app, std::string_view label,
                                              std::string_view script) {
  QZ_TRY_VOID(webview_control_detail::require_window(app, label));
  std::string payload = "{\"script\":";
  // The script is escaped as a JSON string, so quotes or line breaks in it cannot end the value
  // early.
  json::write_escaped_string(payload, script);
  payload.push_back('}');
  app.emit_json_to(label, kEvalScriptEvent, payload);
  return {};
}

Result<void, std::string> request_reload(const ApplicationHandle& app, std::string_view label) {
  QZ_TRY_VOID(webview_control_detail::require_window(app, label));
  app.emit_json_to(label, kReloadEvent, "null");
  return {};
}

Result<void, std::string> request_attention(const ApplicationHandle& app, std::string_view label, bool active) {
  auto window = app.get_window(label);
  if (!window) return fail("window not found: " + std::string(label));
  // The state is set before the event goes out, so an interface that reacts by listing the window
  // finds the new value.
  window->set_attention(active);
  app.emit_json_to(label, kAttentionEvent, active ? R"({"active":true})" : R"({"active":false})");
  return {};
}

}  // namespace qz::shell
