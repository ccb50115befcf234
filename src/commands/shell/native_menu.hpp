#pragma once
// The application's native menu: its tree, the handling of its two custom
// entries (the update entry tells the interface to open its update dialog,
// the help entry opens the documentation in the browser), the commands that
// switch the update entry between its two texts, and `set_native_chrome`,
// which hides or shows a window's frame and menu bar.

#include <boost/asio/awaitable.hpp>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "platform/shell/app_menu.hpp"

namespace qz::shell {
class ApplicationHandle;
class Window;
}  // namespace qz::shell

namespace qz::commands {

inline constexpr std::string_view kCheckForUpdatesId = "check_for_updates";
inline constexpr std::string_view kHelpWebsiteId = "help_website";
inline constexpr std::string_view kCheckForUpdatesText = "Check for Updates...";
inline constexpr std::string_view kOpenUpdateModalEvent = "open-update-modal";
inline constexpr std::string_view kProductWebsite = "https://quillarbor.dev";
inline constexpr std::string_view kProductWebsiteLabel = "quillarbor.dev";
inline constexpr std::string_view kProductDocsUrl = "https://quillarbor.dev/docs";

// The menu tree for this version ("1.35.0").
[[nodiscard]] std::vector<shell::MenuEntry> build_native_menu(std::string_view version);

// Opens a URL through the platform opener (the default browser); failures
// are ignored.
using UrlOpener = std::function<void(std::string_view url)>;
[[nodiscard]] UrlOpener system_url_opener();

// A chosen menu entry, on the main loop.
void handle_menu_event(const shell::ApplicationHandle& app, std::string_view entry_id, const UrlOpener& opener);

// `enable_update_menu_item` / `disable_update_menu_item`: "Restart to Update
// (v<version>)..." or "Check for Updates...", the entry enabled either way;
// "No app menu found" without a menu.
boost::asio::awaitable<Result<void, std::string>> enable_update_menu_item(shell::ApplicationHandle app,
                                                                          std::string version);
boost::asio::awaitable<Result<void, std::string>> disable_update_menu_item(shell::ApplicationHandle app);

// `set_native_chrome`: the calling window's decorations and menu bar.
boost::asio::awaitable<Result<void, std::string>> set_native_chrome(std::shared_ptr<shell::Window> window,
                                                                    shell::ApplicationHandle app, bool hidden);

}  // namespace qz::commands
