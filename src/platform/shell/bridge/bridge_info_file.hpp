#pragma once
// shell-bridge.json: how scripts, tests and front ends find the running core.
// It holds the bridge's access token, so it is written owner-only (0600) and
// replaced atomically; its folder is created owner-only (0700) when missing.

#include <cstdint>
#include <filesystem>
#include <string>

#include "core/app_error.hpp"
#include "core/result.hpp"

namespace qz::shell::bridge {

inline constexpr const char* kBridgeInfoFileName = "shell-bridge.json";

struct BridgeInfo {
  std::int64_t pid = 0;
  std::uint16_t port = 0;
  std::string token;
  std::string url;
};

// The file's JSON text: {"pid": …, "port": …, "token": "…", "url": "…"}.
[[nodiscard]] std::string bridge_info_json(const BridgeInfo& info);

// Writes `<dir>/shell-bridge.json`; returns its path.
Result<std::filesystem::path> write_bridge_info_file(const std::filesystem::path& dir, const BridgeInfo& info);

// Removes the file if it still holds exactly `expected_text` (a later process
// that replaced it keeps its own file). Failures are ignored.
void remove_bridge_info_file(const std::filesystem::path& file, const std::string& expected_text);

}  // namespace qz::shell::bridge
