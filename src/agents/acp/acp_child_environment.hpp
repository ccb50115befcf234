#pragma once
// The environment of an ACP agent child and its optional wire log.
//
// A managed child (its plan's pairs hold QUILLARBOR_MANAGED_ORCHESTRATION=1)
// starts from an empty environment and inherits only a short allow-list of
// locale, temporary-folder, TLS-trust and proxy variables; any other child
// inherits everything. Then PATH is the augmented search path, then the
// plan's pairs are set in order (a later pair wins by exact name). Names are
// compared case-sensitively, as Linux does.
//
// The wire log copies every line exchanged with a non-managed agent into
// <data dir>/opencode-wire-logs/{label}-{ms}.ndjson (0600 in a 0700 folder),
// when QZ_OPENCODE_WIRE_LOG is exactly "1". Opening never fails loudly.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "agents/codex/codex_wire_log.hpp"

namespace qz::agents::acp {

using EnvPairs = std::vector<std::pair<std::string, std::string>>;

inline constexpr std::string_view kManagedOrchestrationEnv = "QUILLARBOR_MANAGED_ORCHESTRATION";
inline constexpr std::size_t kAcpWireLogsKept = 9;  // older logs left beside a new one

// True when a pair named exactly QUILLARBOR_MANAGED_ORCHESTRATION has the value "1".
[[nodiscard]] bool is_managed_orchestration_env(const EnvPairs& overrides);
// The allow-list of a managed child, exact names.
[[nodiscard]] bool is_allowed_child_env_var(std::string_view name);

// "NAME=value" entries of the child, from `parent` (the application's own
// "NAME=value" entries), the search path and the plan's pairs.
[[nodiscard]] std::vector<std::string> build_acp_child_env(const std::vector<std::string>& parent,
                                                           const std::string& path_value, const EnvPairs& overrides);

// QZ_OPENCODE_WIRE_LOG exactly "1".
[[nodiscard]] bool opencode_wire_log_enabled();
// "{label}-{ms}.ndjson", every character of the label other than an ASCII
// letter, digit or "-" replaced by one "_".
[[nodiscard]] std::string acp_wire_log_file_name(std::string_view label, std::uint64_t millis);
// Deletes the first ".ndjson" files in name order until at most 9 remain,
// then opens the new log for appending. Null on any failure.
// `data_dir` absent: the application's data folder.
[[nodiscard]] codex::CodexWireLogHandle open_opencode_wire_log(
    std::string_view label, std::uint64_t millis, std::optional<std::filesystem::path> data_dir = std::nullopt);

}  // namespace qz::agents::acp
