#include "commands/shell/window_attention.hpp"

#include "platform/shell/application_handle.hpp"
#include "platform/shell/webview_control.hpp"

namespace qz::commands {

void request_main_window_attention(const shell::ApplicationHandle& app, bool active) {
  // The only failure is a missing main window, which means nothing to flash.
  (void)shell::request_attention(app, "main", active);
}

}  // namespace qz::commands
