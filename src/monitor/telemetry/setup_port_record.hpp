#pragma once
// Which port each written set-up file names: `telemetry-setup-ports.json`
// beside the monitor secret store in the data folder. An application reads
// its endpoint from those files, so when the receiver cannot have 4318 it
// first tries the port the set-up files were last written with, and any
// file that still names another port is reported (in the set-up command's
// answer and the start's log) until the set-up command rewrites it. Only
// the set-up writes the files; a user's edits in them are kept.
//
// One JSON object: "fallbackPort" (the last port other than 4318 written
// into a file) and "files" (file path to the port written into it). Written
// whole under a process-wide lock; blocking.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "monitor/telemetry/telemetry_setup.hpp"

namespace qz::monitor::telemetry {

inline constexpr const char* kSetupPortsFileName = "telemetry-setup-ports.json";

// The record of the data folder whose secret store is `secrets_store`.
[[nodiscard]] std::filesystem::path setup_ports_record(const std::filesystem::path& secrets_store);

// Notes that `files` were just written with `port`; entries of files that
// are gone are dropped. A failure is only logged: the files are written.
void note_written_setup_files(const std::filesystem::path& record, const std::vector<std::filesystem::path>& files,
                              std::uint16_t port);

// The port to try when 4318 is taken; none when no file was written with
// another one.
[[nodiscard]] std::optional<std::uint16_t> setup_fallback_port(const std::filesystem::path& record);

// The recorded files that still carry the endpoint of a port other than
// `receiver_port`, by path.
[[nodiscard]] std::vector<OutdatedSetupFile> outdated_setup_files(const std::filesystem::path& record,
                                                                  std::uint16_t receiver_port);

}  // namespace qz::monitor::telemetry
