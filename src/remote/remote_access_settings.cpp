/*
 * Reads and changes the remote-access section of the settings file and keeps the event bus's
 * switch in step with it. Both writers change the stored settings first and touch the bus last, so
 * a failed save returns its error and leaves the bus as it was.
 */
#include "remote/remote_access_settings.hpp"

#include <utility>

#include "agents/events/remote_event_bus.hpp"
#include "settings/settings_save.hpp"
#include "settings/settings_store.hpp"

namespace qz::remote {

Result<settings::RemoteSettings, std::string> get_remote_settings(const std::filesystem::path& settings_path) {
  QZ_TRY(settings::AppSettings loaded, settings::load_app_settings(settings_path));
  return std::move(loaded.remote);
}

Result<void, std::string> update_remote_settings(const std::filesystem::path& settings_path, RemoteEventBus& bus,
                                                 settings::RemoteSettings remote) {
  // Read before the save, because the lambda moves `remote` into the stored settings and the bus
  // still needs the value afterwards.
  const bool enabled = remote.enabled;
  QZ_TRY_VOID(settings::update_app_settings(
      settings_path, [&remote](settings::AppSettings& stored) { stored.remote = std::move(remote); }));
  bus.swap_enabled(enabled);
  return {};
}

Result<bool, std::string> set_remote_enabled(const std::filesystem::path& settings_path, RemoteEventBus& bus,
                                             bool enabled) {
  QZ_TRY_VOID(settings::update_app_settings(
      settings_path, [enabled](settings::AppSettings& stored) { stored.remote.enabled = enabled; }));
  bus.swap_enabled(enabled);
  return enabled;
}

}  // namespace qz::remote
