#pragma once
// The desktop opener on Linux: xdg-open for URLs and paths, the file
// manager's D-Bus method org.freedesktop.FileManager1.ShowItems (called with
// gdbus) to reveal an item, and the item's folder opened with xdg-open when
// there is no gdbus or the call fails. Programs get argument vectors, never a
// shell; paths are handed on in their canonical (absolute) form.

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/opener/opener.hpp"
#include "platform/opener/opener_launcher.hpp"
#include "platform/shell/application_handle.hpp"

namespace qz::opener {

struct OpenerTools {
  std::optional<std::filesystem::path> xdg_open;
  std::optional<std::filesystem::path> gdbus;
};

// xdg-open and gdbus on the search path (the application's augmented PATH).
[[nodiscard]] OpenerTools find_opener_tools(std::string_view search_path);

// How long a reveal waits for the file manager to take the call. A call still
// running then is ended, and the reveal counts as handed over: the file
// manager is only slow, and a second window would not help.
inline constexpr std::chrono::milliseconds kRevealCallLimit{5000};

class SystemOpener final : public Opener {
 public:
  SystemOpener(OpenerTools tools, std::shared_ptr<OpenerLauncher> launcher)
      : tools_(std::move(tools)), launcher_(std::move(launcher)) {}

  Result<void, OpenerError> open_url(std::string_view url) override;
  Result<void, OpenerError> open_path(const std::filesystem::path& path) override;
  boost::asio::awaitable<Result<void, OpenerError>> reveal_path(std::filesystem::path path) override;

 private:
  Result<void, std::string> xdg_open(const std::string& target);

  OpenerTools tools_;
  std::shared_ptr<OpenerLauncher> launcher_;
};

// The opener with the tools found on the augmented search path, started
// through the contained spawn.
[[nodiscard]] std::shared_ptr<Opener> make_system_opener();

// The opener the application registered as managed state (a test's
// recorder), else the desktop's own.
[[nodiscard]] std::shared_ptr<Opener> application_opener(const shell::ApplicationHandle& app);

}  // namespace qz::opener
