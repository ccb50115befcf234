#pragma once
// The newest installer a project's desktop build produced. Blocking (runs
// `cargo metadata` for at most 10 s and walks a few folders): call it on the
// blocking pool.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace qz::terminal {

// The target folders to search: the one `cargo metadata` reports for the
// project's src-tauri/Cargo.toml (only when the manifest exists), then
// src-tauri/target unless already listed. cargo runs contained, offline,
// in the project, within 10 s; any failure of it only drops its entry.
[[nodiscard]] std::vector<std::filesystem::path> build_target_directories(const std::filesystem::path& project);

// The full path of the installer with the newest modification time under
// each target's release then debug profile: bundle/deb "*.deb", bundle/rpm
// "*.rpm", bundle/appimage "*.AppImage" (extensions compared without regard
// to ASCII case). Nothing when there is none; never fails.
[[nodiscard]] std::optional<std::string> find_latest_build_artifact(const std::string& project_path);

// The artifact of a build that just ended: the most recently printed
// candidate of the first installer kind (.deb, .rpm, .AppImage) that still
// exists; else the newest installer of the project, for a failed build only
// when it was written at or after `not_before`.
[[nodiscard]] std::optional<std::string> resolve_build_artifact(bool succeeded,
                                                                const std::vector<std::string>& candidates,
                                                                const std::string& project_path,
                                                                std::chrono::system_clock::time_point not_before);

// resolve_build_artifact for the run task: blocking, so on the blocking pool.
[[nodiscard]] std::optional<std::string> scan_build_artifacts_blocking(bool succeeded,
                                                                       const std::vector<std::string>& candidates,
                                                                       const std::string& project_path,
                                                                       std::chrono::system_clock::time_point not_before);

}  // namespace qz::terminal
