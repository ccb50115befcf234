/*
 * Receives the preview page's requests over two channels, application events and cancelled qz-ipc
 * navigations, and brings both to one dispatcher on the blocking pool. The navigation path first
 * splits the address into a name and JSON data, while the event path reads both from its payload.
 * Console batches take their own route: warnings and errors are emitted at once, then the whole
 * batch is stored. The queued jobs refer to the PreviewState without owning it, so it must outlive
 * them.
 */
#include "preview/toolbar_actions.hpp"

#include "agents/claude_code/approval_server/preview_url.hpp"
#include "core/json/codec.hpp"
#include "core/log/log.hpp"
#include "core/runtime/blocking_pool.hpp"
#include "platform/opener/system_opener.hpp"
#include "preview/preview_log.hpp"
#include "preview/preview_state.hpp"
#include "preview/preview_window.hpp"
#include "preview/screenshot.hpp"

namespace qz::preview {
namespace toolbar_actions_detail {

// Returns -1 for anything that is not a hex digit, which form_decode uses to spot a broken escape.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Form decoding: "+" is a space, %XX a byte, a broken escape stays as it is.
std::string form_decode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      out.push_back(' ');
    } else if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
               hex_value(text[i + 2]) >= 0) {
      // "%41" becomes 4 * 16 + 1 = 65, the letter A. The step of 2 passes the digits together with
      // the loop's own increment; a "%4" at the end of the text fails the length test and is
      // copied as it stands.
      out.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (auto& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Picks the log wording for the channel. The result is a view of one of the arguments, so they
// must outlive it; the callers pass literals.
std::string_view tag(ActionChannel channel, std::string_view event_text, std::string_view nav_text) {
  return channel == ActionChannel::kEvent ? event_text : nav_text;
}

void open_in_browser(const shell::ApplicationHandle& app, ActionChannel channel, const std::string& url) {
  // The url comes from the page, so it has to parse as a web address first, and the parser's
  // normalised form is what gets opened, not the page's text.
  auto parsed = approval_server::parse_web_url(url);
  if (!parsed) {
    QZ_LOG_WARN(kPreviewLogTarget, "[preview] Rejected open with invalid URL: {}", url);
    return;
  }
  QZ_LOG_INFO(kPreviewLogTarget, "[preview] Opening in browser{}: {}", tag(channel, "", " (nav-ipc)"),
              parsed->normalised);
  (void)opener::application_opener(app)->open_url(parsed->normalised);
}

void take_screenshot(const shell::ApplicationHandle& app, PreviewState& preview, ActionChannel channel) {
  auto captured = capture_preview_screenshot(preview);
  if (!captured) {
    QZ_LOG_WARN(kPreviewLogTarget, "[preview] Screenshot failed{}: {}", tag(channel, "", " (nav-ipc)"),
                captured.error());
    return;
  }
  QZ_LOG_INFO(kPreviewLogTarget, "[preview] Screenshot captured{}: {}", tag(channel, "", " (nav-ipc)"), *captured);
  // The event carries the file's path, not the image. A failed capture is only logged and emits
  // nothing.
  app.emit(kScreenshotTakenEvent, *captured);
}

}  // namespace toolbar_actions_detail

std::optional<NavigationAction> qz_ipc_action(std::string_view address) {
  using namespace toolbar_actions_detail;
  const auto colon = address.find(':');
  // The scheme is compared without regard to case, so "QZ-IPC:" matches too.
  if (colon == std::string_view::npos || lower_ascii(address.substr(0, colon)) != "qz-ipc") return std::nullopt;
  std::string_view rest = address.substr(colon + 1);
  // The fragment goes before the query is looked for, because a "?" after "#" does not start a
  // query.
  if (auto hash = rest.find('#'); hash != std::string_view::npos) rest = rest.substr(0, hash);
  std::string_view query;
  if (auto question = rest.find('?'); question != std::string_view::npos) {
    query = rest.substr(question + 1);
    rest = rest.substr(0, question);
  }
  if (rest.starts_with("//")) {
    const auto path_start = rest.find('/', 2);
    rest = path_start == std::string_view::npos ? std::string_view() : rest.substr(path_start);
  }
  while (rest.starts_with('/')) rest.remove_prefix(1);
  NavigationAction action{std::string(rest), std::nullopt};
  while (!query.empty()) {
    const auto amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    const auto equals = pair.find('=');
    // Keys are decoded before the comparison, so "d%61ta" also counts as "data". A bare "data"
    // without "=" gives an empty string rather than none.
    if (form_decode(pair.substr(0, equals)) == "data") {
      action.data = equals == std::string_view::npos ? std::string() : form_decode(pair.substr(equals + 1));
      break;
    }
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return action;
}

void carry_out_toolbar_action(const shell::ApplicationHandle& app, PreviewState& preview, ActionChannel channel,
                              const std::string& name, const std::optional<ToolbarAction>& message) {
  using namespace toolbar_actions_detail;
  QZ_LOG_INFO(kPreviewLogTarget, "[preview] Toolbar action ({}): {}", tag(channel, "IPC", "nav-ipc"), name);
  if (name == "screenshot") {
    take_screenshot(app, preview, channel);
  } else if (name == "open") {
    // Without a url there is nothing to open, and the action ends after its log line.
    if (message && message->url) open_in_browser(app, channel, *message->url);
  } else if (name == "close") {
    request_preview_close(app, preview);
  } else if (name == "console_to_chat") {
    if (!message || !message->logs) return;
    if (channel == ActionChannel::kEvent) {
      QZ_LOG_INFO(kPreviewLogTarget, "[preview] Sending console logs to chat ({} bytes)", message->logs->size());
    } else {
      QZ_LOG_INFO(kPreviewLogTarget, "[preview] Console logs to chat (nav-ipc, {} bytes)", message->logs->size());
    }
    app.emit(kConsoleToChatEvent, *message->logs);
  } else {
    QZ_LOG_DEBUG(kPreviewLogTarget, "[preview] Unknown {}: {}", tag(channel, "toolbar action", "nav-ipc action"),
                 name);
  }
}

bool on_preview_navigation(const shell::ApplicationHandle& app, PreviewState& preview, const std::string& address) {
  auto action = qz_ipc_action(address);
  QZ_LOG_DEBUG(kPreviewLogTarget, "[preview] on_navigation: {} (scheme={})", address,
               address.substr(0, address.find(':')));
  if (!action) return true;
  std::optional<ToolbarAction> message;
  // Data that does not decode leaves the message empty, yet the action still runs: "screenshot"
  // and "close" need no message. The name comes from the address, not from the message.
  if (action->data) {
    auto read = json::decode_text<ToolbarAction>(*action->data);
    if (read) message = std::move(*read);
  }
  // The hook runs on the engine's event path; a screenshot needs that path to answer.
  rt::BlockingPool::shared().submit([app, &preview, name = std::move(action->name), message = std::move(message)] {
    carry_out_toolbar_action(app, preview, ActionChannel::kNavigation, name, message);
  });
  // Every qz-ipc address is cancelled, even one with an unknown action, since no page stands
  // behind it.
  return false;
}

void receive_console_batch(const shell::ApplicationHandle& app, PreviewState& preview,
                           std::vector<ConsoleLogEntry> batch) {
  // The events go out before the batch is moved into the store; afterwards its entries are no
  // longer usable. Both steps run on the caller's thread.
  for (const auto& entry : batch) {
    if (is_warning_or_error(entry)) app.emit(kConsoleEntryEvent, entry);
  }
  append_console_entries(preview, std::move(batch));
}

std::vector<shell::EventSubscription> listen_to_page_events(const shell::ApplicationHandle& app,
                                                            PreviewState& preview) {
  std::vector<shell::EventSubscription> listeners;
  listeners.push_back(app.listen(std::string(kIpcDiagEvent), [](const std::string& payload) {
    QZ_LOG_INFO(kPreviewLogTarget, "[preview] IPC diagnostic received from bridge JS: {}", payload);
  }));
  QZ_LOG_INFO(kPreviewLogTarget, "[preview] Registering IPC event listeners for toolbar actions and console batches");
  // Weak: the application keeps its listeners, and the preview state that it owns keeps these subscriptions.
  const shell::WeakApplicationHandle weak_app(app);
  listeners.push_back(app.listen(std::string(kToolbarActionEvent), [weak_app, &preview](const std::string& payload) {
    // The lock gives nothing once the application is gone, and the event is then dropped.
    // Otherwise the job takes the strong handle and keeps the application alive until the action
    // is done.
    auto live = weak_app.lock();
    auto message = json::decode_text<ToolbarAction>(payload);
    if (!live || !message) return;
    rt::BlockingPool::shared().submit([app = std::move(*live), &preview, message = std::move(*message)] {
      carry_out_toolbar_action(app, preview, ActionChannel::kEvent, message.action, message);
    });
  }));
  listeners.push_back(app.listen(std::string(kConsoleBatchEvent), [weak_app, &preview](const std::string& payload) {
    auto live = weak_app.lock();
    auto batch = read_console_batch(payload);
    if (!live || !batch) return;
    for (const auto& entry : *batch) {
      if (is_warning_or_error(entry)) live->emit(kConsoleEntryEvent, entry);
    }
    // Only the storing is queued; the entries above were emitted directly from the listener. The
    // lambda is mutable because it moves its batch on.
    rt::BlockingPool::shared().submit(
        [&preview, batch = std::move(*batch)]() mutable { append_console_entries(preview, std::move(batch)); });
  }));
  return listeners;
}

}  // namespace qz::preview
