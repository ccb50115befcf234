#pragma once
// What the preview page asks of the application: a screenshot for the chat,
// its address opened in the system browser, the preview closed, console text
// to the chat. The actions arrive as application events
// (preview-toolbar-action, preview-console-batch, preview-ipc-diag) or as a
// navigation to "qz-ipc://action/<name>?data=<json>" that the window's
// navigation hook cancels.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/record.hpp"
#include "platform/shell/application_handle.hpp"
#include "preview/console_entry.hpp"

namespace qz::preview {

class PreviewState;

inline constexpr std::string_view kToolbarActionEvent = "preview-toolbar-action";
inline constexpr std::string_view kConsoleBatchEvent = "preview-console-batch";
inline constexpr std::string_view kIpcDiagEvent = "preview-ipc-diag";
inline constexpr std::string_view kConsoleEntryEvent = "preview-console-entry";
inline constexpr std::string_view kConsoleToChatEvent = "preview-console-to-chat";
inline constexpr std::string_view kScreenshotTakenEvent = "preview-screenshot-taken";

struct ToolbarAction {
  std::string action;
  std::optional<std::string> url = std::nullopt;
  std::optional<std::string> logs = std::nullopt;
};

enum class ActionChannel : std::uint8_t { kEvent, kNavigation };

// A qz-ipc address: the action name (the path without its leading slashes)
// and the form-decoded value of its first "data" parameter. None for any
// other scheme.
struct NavigationAction {
  std::string name;
  std::optional<std::string> data;
  friend bool operator==(const NavigationAction&, const NavigationAction&) = default;
};
[[nodiscard]] std::optional<NavigationAction> qz_ipc_action(std::string_view address);

// Carries one action out (blocking: a screenshot writes a file). `message`
// supplies "open"'s url and "console_to_chat"'s logs.
void carry_out_toolbar_action(const shell::ApplicationHandle& app, PreviewState& preview, ActionChannel channel,
                              const std::string& name, const std::optional<ToolbarAction>& message);

// The window's navigation hook: true lets the navigation go on; a qz-ipc one
// is handed to the blocking pool and cancelled.
[[nodiscard]] bool on_preview_navigation(const shell::ApplicationHandle& app, PreviewState& preview,
                                         const std::string& address);

// Emits preview-console-entry for each warning and error, then appends the
// whole batch to the store (and the log file) on the blocking pool.
void receive_console_batch(const shell::ApplicationHandle& app, PreviewState& preview,
                           std::vector<ConsoleLogEntry> batch);

// The three page-event listeners of one window.
[[nodiscard]] std::vector<shell::EventSubscription> listen_to_page_events(const shell::ApplicationHandle& app,
                                                                          PreviewState& preview);

}  // namespace qz::preview

template <>
struct qz::json::RecordTraits<qz::preview::ToolbarAction> {
  using R = preview::ToolbarAction;
  static constexpr std::string_view name = "ToolbarAction";
  static constexpr auto fields =
      std::make_tuple(field("action", &R::action), field("url", &R::url), field("logs", &R::logs));
};
