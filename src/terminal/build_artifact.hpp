#pragma once
// The newest installer a project's desktop build produced. Blocking (runs
// `cargo metadata` for at most 10 s and walks a few folders): call it on the
// blocking pool.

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

}  // namespace qz::terminal
