#pragma once
// The telemetry bootstrap of a newly monitored or newly created project, for
// the monitor's configuration save and the scaffold.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "core/result.hpp"

namespace qz::monitor {

// The bootstrap (blocking): the missing set-up files, then the ignore line
// that keeps the token they hold out of git.
Result<void, std::string> bootstrap_telemetry_files(const std::string& project_path,
                                                    std::optional<std::uint16_t> receiver_port,
                                                    const std::filesystem::path& secrets_store);

}  // namespace qz::monitor
