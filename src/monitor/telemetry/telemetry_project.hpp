#pragma once
// Preparing a project for the receiver: its token, its description and its
// set-up files, for the set-up command and for the bootstraps of a newly
// monitored or newly created project. Blocking (files and the secret store).
// Every file written is noted, with its port, in the set-up port record
// beside the secret store (setup_port_record.hpp).

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "core/result.hpp"
#include "monitor/telemetry/telemetry_setup.hpp"

namespace qz::monitor::telemetry {

// The set-up command: `environment` absent means "dev". With `enable` the
// project gets its token (when it has none yet) and both files are written
// afresh; without it nothing is written and the description shows whether a
// manifest is there. With the receiver listening, the answer lists the
// set-up files that name another port. Fails with "Project directory does not exist: <path>",
// "environment must be dev, staging or prod", the secret store's errors or
// those of setup_project_telemetry.
Result<TelemetrySetup, std::string> prepare_project_telemetry(const std::string& project_path,
                                                              const std::optional<std::string>& environment,
                                                              bool enable, std::optional<std::uint16_t> recorded_port,
                                                              const std::filesystem::path& secrets_store);

// The bootstrap: environment "dev", files already present left as they are.
Result<void, std::string> bootstrap_project_telemetry(const std::string& project_path,
                                                      std::optional<std::uint16_t> recorded_port,
                                                      const std::filesystem::path& secrets_store);

}  // namespace qz::monitor::telemetry
