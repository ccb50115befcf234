#pragma once
// Whether every path a read or write tool call names stays in its step's
// frozen workspace (and, for a scoped write, names a file of the write
// scope). Paths are judged twice: lexically, as written and joined to the
// workspace root, under a root and through no symbolic link; and physically,
// their canonical form under a canonical root. Path keys are the canonical
// path's bytes: no case folding, so a scope entry names exactly one file.
// A path that fails a test makes the answer false; only trouble with the
// workspace itself is an error. Reads file-system metadata only.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/value.hpp"
#include "core/result.hpp"
#include "orchestration/managed/frozen_step_profile.hpp"

namespace qz::orchestration::managed {

Result<bool, std::string> check_managed_tool_paths(const FrozenStepProfile& profile, std::string_view tool_name,
                                                   const json::Value* tool_input);

// The path fields of a tool input (also under `rawInput` and `locations`),
// trimmed, in the order found.
void collect_tool_input_paths(const json::Value& input, std::vector<std::string>& out);

// "managed tool path is not lexically rooted in its frozen workspace",
// "managed tool path contains a symlink or reparse component at {prefix}".
Result<void, std::string> check_managed_path_links(const std::filesystem::path& root,
                                                   const std::filesystem::path& path);

// The canonical path; of a file not there yet, its nearest existing
// ancestor's canonical form with the rest appended.
Result<std::filesystem::path, std::string> canonicalize_managed_tool_path(const std::filesystem::path& path);

}  // namespace qz::orchestration::managed
