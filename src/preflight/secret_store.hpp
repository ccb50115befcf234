#pragma once
// The values the user enters for a project's capabilities, sealed with the
// installation's secret box, in <data dir>/preflight_secrets.json: {"slots":
// {"<projectPath>.<capabilityId>": "<Base64 of the sealed value>"}}.
//
// Every store is one read-change-write under a process-wide lock, written
// atomically with mode 0600, so overlapping stores never drop each other's
// slots and a crash leaves the old file or the new one. Only a missing file
// reads as empty: any other read failure, or content that does not parse,
// fails the operation and the file is never overwritten with less. Values
// are never logged. Lock order: a leaf; only the secret box's first
// key load happens inside it.

#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace qz::preflight {

inline constexpr const char* kSecretsFileName = "preflight_secrets.json";
inline constexpr std::string_view kSecretsLogTarget = "quillarbor_lib::preflight::secrets";

// Messages: "io error: …", "json error: …", "encryption error: …",
// "app data directory not found".
Result<void, std::string> store_preflight_secret(std::string_view project_path, std::string_view capability_id,
                                                 std::string_view value);
// None when no slot, or a slot that does not open (logged with its key).
Result<std::optional<std::string>, std::string> read_preflight_secret(std::string_view project_path,
                                                                      std::string_view capability_id);
Result<bool, std::string> has_preflight_secret(std::string_view project_path, std::string_view capability_id);

}  // namespace qz::preflight
