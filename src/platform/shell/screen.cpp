/*
 * Keeps the monitor list behind a mutex and hands out copies, so a list a caller already holds
 * stays unchanged when set_monitors replaces the stored one.
 */
#include "platform/shell/screen.hpp"

#include "platform/shell/application_handle.hpp"

namespace qz::shell {

void Screen::set_monitors(std::vector<Monitor> monitors) {
  std::lock_guard lock(mutex_);
  monitors_ = std::move(monitors);
}

std::vector<Monitor> Screen::monitors() const {
  std::lock_guard lock(mutex_);
  return monitors_;
}

std::optional<std::vector<Monitor>> available_monitors(const ApplicationHandle& app) {
  const Screen* screen = app.state().try_get<Screen>();
  if (screen == nullptr) return std::nullopt;
  return screen->monitors();
}

}  // namespace qz::shell
