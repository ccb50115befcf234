#pragma once
// Where a project's browser-proof data lives, and the two rules that keep a
// name from the interface inside it: an id names exactly one entry of its
// folder, and a relative reference may go down into sub-folders but never up
// or to a root.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace qz::browser_proof {

// `<projectPath>/.quillarbor/browser-proof`, the project path as given.
std::filesystem::path browser_proof_store(std::string_view project_path);

// A run or finding id: one plain component, not empty, not "." or "..", with
// no '/', '\' or ':'. Otherwise "Invalid Browser Proof id '<id>'.".
Result<void, std::string> check_browser_proof_id(std::string_view id);

// The reference split at '/' and '\' into a relative path, or nullopt when it
// is empty, starts at a root or a drive ("C:"), or has a ".." component.
// Empty and "." components are dropped.
std::optional<std::filesystem::path> plain_relative_reference(std::string_view reference);

}  // namespace qz::browser_proof
