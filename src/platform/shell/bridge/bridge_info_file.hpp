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

// Writes `<dir>/shell-bridge.json` (creating `dir` owner-only when missing);
// returns its path.
Result<std::filesystem::path> write_bridge_info_file(const std::filesystem::path& dir, const BridgeInfo& info);

// The process a bridge info file names. Fails when it cannot be read (a link
// is not followed) or holds no "pid".
Result<std::int64_t> read_bridge_info_pid(const std::filesystem::path& file);

// Removes the file if it still names process `pid` (one replaced since is
// someone else's and stays). Failures are ignored.
void remove_bridge_info_file(const std::filesystem::path& file, std::int64_t pid);

}  // namespace qz::shell::bridge
