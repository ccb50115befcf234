#pragma once
// Asking the user to look at the application: the main window's attention
// request, set or withdrawn. Without a main window nothing happens, and a
// failure of the request is not reported (the interface has nothing to do
// about it).

namespace qz::shell {
class ApplicationHandle;
}

namespace qz::commands {

void request_main_window_attention(const shell::ApplicationHandle& app, bool active);

}  // namespace qz::commands
