#pragma once
// The remote-access section of the settings and its switch: read afresh from
// the settings file, changed in one read-modify-write under the settings
// locks (a settings save landing in between is not reverted), and mirrored
// into the bus's switch only once the save has succeeded. Blocking (file
// system): callers run them on the blocking pool.

#include <filesystem>
#include <string>

#include "core/result.hpp"
#include "settings/remote_settings.hpp"

namespace qz::agents {
class RemoteEventBus;
}

namespace qz::remote {

using agents::RemoteEventBus;

[[nodiscard]] Result<settings::RemoteSettings, std::string> get_remote_settings(
    const std::filesystem::path& settings_path);

// Replaces the section whole: what is not sent takes its default.
[[nodiscard]] Result<void, std::string> update_remote_settings(const std::filesystem::path& settings_path,
                                                               RemoteEventBus& bus, settings::RemoteSettings remote);

// Changes only the switch; answers its new value.
[[nodiscard]] Result<bool, std::string> set_remote_enabled(const std::filesystem::path& settings_path,
                                                           RemoteEventBus& bus, bool enabled);

}  // namespace qz::remote
