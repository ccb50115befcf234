#include "agents/approval/project_context_switch.hpp"

#include "settings/settings_store.hpp"

namespace qz::approval_server {

ProjectContextSwitch::ProjectContextSwitch(std::function<std::optional<bool>()> load,
                                           std::function<Clock::time_point()> now)
    : load_(std::move(load)), now_(std::move(now)) {}

ProjectContextSwitch::ProjectContextSwitch()
    : ProjectContextSwitch(
          []() -> std::optional<bool> {
            auto loaded = settings::load_app_settings();
            if (!loaded) return std::nullopt;
            return loaded->project_context.enabled;
          },
          [] { return Clock::now(); }) {}

bool ProjectContextSwitch::read() {
  std::lock_guard lock(mutex_);
  const auto now = now_();
  if (cached_ && std::chrono::duration_cast<std::chrono::seconds>(now - cached_->first).count() == 0) {
    return cached_->second;
  }
  const bool value = load_().value_or(false);
  cached_ = std::make_pair(now, value);
  return value;
}

void ProjectContextSwitch::reset() {
  std::lock_guard lock(mutex_);
  cached_.reset();
}

const std::shared_ptr<ProjectContextSwitch>& shared_project_context_switch() {
  static const auto kShared = std::make_shared<ProjectContextSwitch>();
  return kShared;
}

}  // namespace qz::approval_server
